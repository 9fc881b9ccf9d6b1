/*
 * Turns the host's arguments into an action and a HostOptions, and supplies the usage text.
 * ParseHostCommandLine first fills the defaults from the environment and the program folder, then
 * walks the arguments: the flag options only set the action, and every other option takes the next
 * argument as its value, which is checked before it is stored. The helper library, serial and name
 * get their defaults only after the loop, and only when they were not given; those defaults come
 * from the program folder, /etc/machine-id and the host name.
 */
#include "devicelink/host/host_command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/strings.h"
#include "platform/device/service_manager.h"

namespace devicelink::host {

namespace {

// Only one to ten plain decimal digits pass, so a sign, spaces or a 0x prefix that strtoul would
// take are refused; the value must then be at most `limit`, e.g. "65536" fails for a port whose
// limit is 65535.
bool ReadNumber(const std::string& text, unsigned long limit, unsigned long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
    return false;
  *value = std::strtoul(text.c_str(), nullptr, 10);
  return *value <= limit;
}

// The panel's serial number when none is given: the first eight hex digits
// of the machine id, so each machine answers discovery with its own.
std::uint32_t DefaultSerial() {
  // A missing or unreadable file leaves `id` empty, so the serial becomes 0, as it does for an id
  // shorter than eight characters.
  std::ifstream in("/etc/machine-id");
  std::string id;
  in >> id;
  if (id.size() < 8) return 0;
  // strtoul reads the first eight characters in base 16, e.g. "1a2b3c4d…" gives 0x1a2b3c4d; eight
  // hex digits always fit the 32-bit serial.
  return static_cast<std::uint32_t>(std::strtoul(id.substr(0, 8).c_str(), nullptr, 16));
}

std::string DefaultName() {
  char name[256] = {};
  // The zeroed buffer and the length one short of its size keep the name terminated even when
  // gethostname cuts it without a terminator; a failure gives "panel".
  if (::gethostname(name, sizeof name - 1) != 0) return "panel";
  return name;
}

}  // namespace

std::string HostUsage() {
  return "Usage: zirovod-host [OPTION]...\n"
         "The panel's link host: answers the desktop's discovery and serves its deploys.\n"
         "\n"
         "  --root DIR            the panel's files (\"\\NANDFLASH\\\", \"\\temp\\\", ...) live beneath it\n"
         "                        (default: $LUMIVANE_DATA, else /var/lib/lumivane)\n"
         "  --data DIR            the folder of the pairing secret, outside the root\n"
         "                        (default: /var/lib/zirovod-host)\n"
         "  --programs DIR        the panel's programs, the only ones a program start runs, and\n"
         "                        the folder an upgrade unpacks into (default: the folder of\n"
         "                        zirovod-host)\n"
         "  --helper FILE         the installed helper library, the only one an invoke calls\n"
         "                        (default: libreapex.so beside zirovod-host); the host refuses\n"
         "                        to start when anyone but root (and, outside its packaged\n"
         "                        unit, its own user) could put or replace it\n"
         "  --runtime DIR         the host's runtime folder, emptied at a reboot, where a deploy's\n"
         "                        stop of the panel application outlives the host (default:\n"
         "                        $RUNTIME_DIRECTORY, as the service manager gives it; none: a\n"
         "                        stop is forgotten with the host)\n"
         "  --panel-unit UNIT     the service manager's unit of the panel application\n"
         "                        (watchdog.service on a panel): program starts start it and\n"
         "                        the helper library's stop stops it, through the manager\n"
         "                        (default: none; the host starts the programs itself)\n"
         "  --sync-port N         TCP port of the deploy connections (default 1456; 0: any)\n"
         "  --discovery-port N    UDP port of discovery (default 3421; 0: any)\n"
         "  --serial N            serial number told to discovery (default: from the machine id)\n"
         "  --name TEXT           name told to discovery (default: the host name)\n"
         "  --pairing-code        print the panel's pairing code (made on first use) and end\n"
         "  --help, -h            print this text and end\n"
         "  --version             print the program's version and end\n"
         "\n"
         "Once serving it prints \"serving TCP port N, UDP port M\"; SIGTERM or SIGINT end it.\n";
}

bool ParseHostCommandLine(const std::vector<std::string>& arguments, const std::string& programFolder,
                          HostCommandLine* out, std::string* error) {
  HostOptions& options = out->options;
  const char* data = std::getenv("LUMIVANE_DATA");
  // A set but empty LUMIVANE_DATA counts as unset.
  options.rootFolder = data && *data ? data : "/var/lib/lumivane";
  options.dataFolder = "/var/lib/zirovod-host";
  options.programFolder = programFolder;
  // The service manager's RuntimeDirectory= (the first, should it name
  // several).
  const char* runtime = std::getenv("RUNTIME_DIRECTORY");
  // Only the part before the first ':' is kept, e.g. "/run/a:/run/b" gives "/run/a"; an unset
  // variable gives "", which means no runtime folder.
  options.runtimeFolder = runtime ? std::string(runtime).substr(0, std::string(runtime).find(':')) : "";
  std::string helper;
  bool serialGiven = false;
  bool nameGiven = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // The flags take no value, and the last one given decides the action; parsing goes on, so a
    // later bad option still fails the whole line.
    if (option == "--help" || option == "-h") {
      out->action = HostCommandLine::Action::kHelp;
      continue;
    }
    if (option == "--version") {
      out->action = HostCommandLine::Action::kVersion;
      continue;
    }
    if (option == "--pairing-code") {
      out->action = HostCommandLine::Action::kPairingCode;
      continue;
    }
    // Every other argument needs a value after it: a last argument is named as an option lacking
    // its value when it starts with "--", otherwise as a stray argument.
    if (i + 1 >= arguments.size()) {
      *error = option.compare(0, 2, "--") == 0 ? "the option " + option + " is unknown or needs a value"
                                               : "unexpected argument " + option;
      return false;
    }
    // The next argument is taken as the value even when it looks like an option, e.g. "--root
    // --data" sets the root to "--data"; an unknown option also swallows its neighbour before it
    // is reported.
    const std::string& value = arguments[++i];
    unsigned long number = 0;
    if (option == "--root") {
      options.rootFolder = value;
    } else if (option == "--data") {
      options.dataFolder = value;
    } else if (option == "--runtime") {
      options.runtimeFolder = value;
    } else if (option == "--programs") {
      options.programFolder = value;
    } else if (option == "--helper") {
      helper = value;
    } else if (option == "--panel-unit") {
      if (!platform::device::IsServiceUnitName(value)) {
        *error =
            "bad unit " + value + " for --panel-unit: the name of a service unit, such as watchdog.service";
        return false;
      }
      options.panelUnit = value;
    } else if (option == "--sync-port" || option == "--discovery-port") {
      if (!ReadNumber(value, 65535, &number)) {
        *error = "bad port " + value + " for " + option;
        return false;
      }
      (option == "--sync-port" ? options.syncPort : options.discoveryPort) =
          static_cast<std::uint16_t>(number);
    } else if (option == "--serial") {
      if (!ReadNumber(value, 0xFFFFFFFFul, &number)) {
        *error = "bad serial number " + value;
        return false;
      }
      options.serial = static_cast<std::uint32_t>(number);
      serialGiven = true;
    } else if (option == "--name") {
      options.name = platform::FromUtf8(value);
      nameGiven = true;
    } else {
      *error = "unknown option " + option;
      return false;
    }
  }
  // The helper comes with the host, not with the programs it upgrades.
  options.helperLibrary = helper.empty() ? programFolder + "/libreapex.so" : helper;
  // These run after the loop so that a given value is never overwritten, and the machine id and
  // host name are read only when needed.
  if (!serialGiven) options.serial = DefaultSerial();
  if (!nameGiven) options.name = platform::FromUtf8(DefaultName());
  return true;
}

}  // namespace devicelink::host
