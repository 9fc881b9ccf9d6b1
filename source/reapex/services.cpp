#include "reapex/services.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/descriptor_io.h"

namespace reapex {

namespace {

std::mutex g_servicesLock;
bool g_overridden = false;
Services g_services;

}  // namespace

bool RecordingDisplayService::SetTiming(const DisplayTiming& timing, std::string* error) {
  std::string line;
  for (std::size_t i = 0; i < timing.size(); ++i) {
    char word[32];
    std::snprintf(word, sizeof word, "%sLCCR%zu=0x%08X", i ? " " : "", i, static_cast<unsigned>(timing[i]));
    line += word;
  }
  line += "\n";
  const std::string temporary = path_ + ".new-" + std::to_string(::getpid());
  int fd;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = "cannot write \"" + temporary + "\": " + std::strerror(errno);
    return false;
  }
  const bool written = platform::WriteAllToDescriptor(fd, line) && ::fsync(fd) == 0;
  const int code = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    if (error) *error = "cannot write \"" + path_ + "\": " + std::strerror(written ? errno : code);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void OverrideServices(const Services* services) {
  std::lock_guard<std::mutex> hold(g_servicesLock);
  g_overridden = services != nullptr;
  g_services = services ? *services : Services();
}

Services CurrentServices() {
  Services services;
  {
    std::lock_guard<std::mutex> hold(g_servicesLock);
    if (g_overridden) services = g_services;
  }
  if (services.programFolder.empty()) services.programFolder = OwnLibraryFolder();
  if (services.applicationProgram.empty()) services.applicationProgram = "kestro";
  if (services.closeWaitMs < 0) services.closeWaitMs = 0;
  return services;
}

std::string OwnLibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnLibraryFolder), &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return {};
  std::string path = resolved;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace reapex
