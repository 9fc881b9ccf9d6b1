// zirovod-host: the panel's link host daemon (see devicelink/host/eth_host.h).
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "devicelink/host/host_command_line.h"
#include "devicelink/pairing.h"
#include "platform/kernel/program_version.h"

namespace {

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<size_t>(length));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : text.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace devicelink::host;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  HostCommandLine command;
  std::string error;
  if (!ParseHostCommandLine(arguments, ProgramFolder(), &command, &error)) {
    std::fprintf(stderr, "zirovod-host: %s\n%s", error.c_str(), HostUsage().c_str());
    return 2;
  }
  if (command.action == HostCommandLine::Action::kHelp) {
    std::fputs(HostUsage().c_str(), stdout);
    return 0;
  }
  if (command.action == HostCommandLine::Action::kVersion) {
    std::printf("%s\n", platform::VersionLine("zirovod-host").c_str());
    return 0;
  }
  if (command.action == HostCommandLine::Action::kPairingCode) {
    devicelink::PairingSecret secret;
    if (!devicelink::PairingSecret::LoadOrCreate(command.options.dataFolder, &secret, &error)) {
      std::fprintf(stderr, "zirovod-host: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", secret.Code().c_str());
    return 0;
  }

  // The signals that end the daemon are taken by this thread alone; every
  // thread started from here on inherits the blocked set.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  CEthHost host(command.options);
  if (!host.Start(&error)) {
    std::fprintf(stderr, "zirovod-host: %s\n", error.c_str());
    return 1;
  }
  std::printf("serving TCP port %u, UDP port %u\n", static_cast<unsigned>(host.SyncPort()),
              static_cast<unsigned>(host.DiscoveryPort()));
  std::fflush(stdout);
  int signal = 0;
  while (sigwait(&ending, &signal) != 0) {
  }
  // A stop ends within a bound whatever a request is doing: a connection
  // stuck in one is left behind, and the process ends without releasing
  // what it uses.
  const bool joined = host.Stop(command.options.limits.stopGraceMs);
  std::fprintf(stderr, "zirovod-host: ended on signal %d\n", signal);
  if (!joined) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  return 0;
}
