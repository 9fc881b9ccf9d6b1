// The far end of the network for tests and benchmarks of the network
// handler: a pseudo-terminal pair whose slave side the port opens (on the
// kit's far end, support/pty_far_end.h), and the registry in a folder of its
// own. Free of GoogleTest, so benchmarks use it too.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "objects/link/frames.h"
#include "objects/link/serial_line.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "support/pty_far_end.h"
#include "support/report.h"
#include "support/temp_folder.h"

namespace network_test {

using Bytes = std::vector<BYTE>;

// Seven bytes and their check byte.
inline Bytes Frame(Bytes seven) {
  seven.push_back(ShortFrameChecksum(seven.data(), seven.size()));
  return seven;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A pseudo-terminal pair whose slave side, set up as the port sets up a
// line, the test hands to the port (TakeSlave); the test plays the bus on
// the master side (see test_support::PtyFarEnd).
class PtyPair : public test_support::PtyFarEnd {
 public:
  PtyPair() {
    if (!PtyFarEnd::ok()) return;
    // The slave carries the line settings: raw, so the pair echoes and
    // translates nothing.
    std::string error;
    configured_ = ConfigureSerialLine(SlaveFd(), kDefaultBaudRate, &error);
    if (!configured_) test_support::ReportFailure("cannot set up the pty's line: " + error);
  }

  bool ok() const { return PtyFarEnd::ok() && configured_; }
  SerialLine TakeSlave() { return SerialLine(ReleaseSlave()); }

 private:
  bool configured_ = false;
};

// The registry in a temporary folder for the life of the object.
class RegistryFolder {
 public:
  RegistryFolder() { ::setenv("LUMIVANE_REGISTRY_DIR", folder_.path().c_str(), 1); }
  ~RegistryFolder() { ::unsetenv("LUMIVANE_REGISTRY_DIR"); }
  RegistryFolder(const RegistryFolder&) = delete;
  RegistryFolder& operator=(const RegistryFolder&) = delete;

  // Values under HKEY_CURRENT_USER\`key`; false when they cannot be set.
  bool SetDword(const char16_t* key, const char16_t* name, DWORD value) {
    return platform::WriteRegistryDword(HKEY_CURRENT_USER, key, name, value);
  }
  bool SetString(const char16_t* key, const char16_t* name, const std::u16string& value) {
    return platform::WriteRegistryString(HKEY_CURRENT_USER, key, name, value);
  }
  const std::string& folder() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_{"handler_registry"};
};

// The far end of the panel's network port as Global opens it: a pty whose
// slave the registry names as the port's device (Register, in the registry
// folder of the test), so Start opens it as it opens a real line. The
// master side never blocks.
class DeviceFarEnd : public test_support::PtyFarEnd {
 public:
  DeviceFarEnd() { CloseSlave(); }

  // Names the pty as the device of the default network port.
  bool Register() {
    if (path().empty()) return false;
    const std::u16string value = u"COM" + platform::FromUtf8(std::to_string(kDefaultNetworkPortNumber));
    return platform::WriteRegistryString(HKEY_CURRENT_USER, kSerialDevicesKey, value.c_str(),
                                         platform::FromUtf8(path()));
  }

  // A new line in place of the old one (a new pty, named as the network
  // port's device), as an adapter plugged in again may come back under
  // another name.
  bool Replace() {
    if (!Reopen()) return false;
    CloseSlave();
    return Register();
  }

  const std::string& Name() const { return path(); }
};

}  // namespace network_test
