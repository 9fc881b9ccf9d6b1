// The command line of zirovod-host.
#pragma once

#include <string>
#include <vector>

#include "devicelink/host/eth_host.h"

namespace devicelink::host {

struct HostCommandLine {
  enum class Action { kServe, kHelp, kVersion, kPairingCode };
  Action action = Action::kServe;
  HostOptions options;
};

// The help text of --help.
std::string HostUsage();

// Reads the arguments (without the program's name). `programFolder` is the
// folder of the program itself, the default of the program folder and the
// folder of the default helper library. False, with the reason, for an
// unknown option or a bad value.
bool ParseHostCommandLine(const std::vector<std::string>& arguments, const std::string& programFolder,
                          HostCommandLine* out, std::string* error);

}  // namespace devicelink::host
