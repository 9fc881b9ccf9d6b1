// A scripted deploy thread: records each request as a line of text with its
// cookie, so that a test sees the order of the requests and answers the
// ones it chooses.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "devicelink/deploy/deploy_thread.h"
#include "platform/base/strings.h"

namespace deploy_test {

// Stands in for the deploy thread's request interface: each Post call appends one line of text to
// log and returns that line's 1-based position as its cookie, so a test reads the order of
// requests and maps a cookie back to its line with Request. Register writes show only their first
// four data bytes as a little-endian number, invokes also keep their input under the export name,
// and the device and version queries answer whatever the test stored in the public fields.
// PostSettle logs a line only when settles is set, and otherwise returns cookie 0, which matches
// no line.
class FakeRequests : public devicelink::DeployRequests {
 public:
  DWORD PostConnect(const std::u16string& device) override { return Add("Connect " + U8(device)); }
  DWORD PostQuery() override { return Add("Query"); }
  DWORD PostRegCreateKey(HKEY, const std::u16string& subKey, const std::u16string&) override {
    return Add("RegCreate " + U8(subKey));
  }
  DWORD PostRegDeleteValue(HKEY, const std::u16string&, const std::u16string& name) override {
    return Add("RegDelete " + U8(name));
  }
  DWORD PostRegSetValue(HKEY, const std::u16string&, const std::u16string& name, DWORD,
                        std::vector<std::uint8_t> data) override {
    std::uint32_t value = 0;
    // Reads up to four bytes, least significant first, so data {0x2C, 0x01} gives 300; bytes past
    // the fourth are ignored and empty data gives 0.
    for (std::size_t i = 0; i < data.size() && i < 4; ++i) value |= std::uint32_t(data[i]) << (8 * i);
    return Add("RegSet " + U8(name) + "=" + std::to_string(value));
  }
  DWORD PostRegClose(HKEY, const std::u16string&) override { return Add("RegClose"); }
  DWORD PostDeleteFile(const std::u16string& path) override { return Add("Delete " + U8(path)); }
  DWORD PostReadRemoteDate(const std::u16string& path) override { return Add("Date " + U8(path)); }
  DWORD PostCopy(const std::string& local, const std::u16string& remote, const SYSTEMTIME*) override {
    const std::size_t slash = local.find_last_of('/');
    // Keeps only the part after the last '/'; with no slash, npos + 1 wraps to 0 and the whole
    // path is kept, so "/tmp/p/a.htm" logs as "a.htm".
    return Add("Copy " + local.substr(slash + 1) + " " + U8(remote));
  }
  DWORD PostInvoke(const std::u16string&, const std::u16string& exportName,
                   std::vector<std::uint8_t> input) override {
    // A later invoke of the same export replaces the input stored earlier.
    inputs[exportName] = input;
    return Add("Invoke " + U8(exportName));
  }
  DWORD PostStartProgram(const std::u16string& program, const std::u16string&) override {
    return Add("Start " + U8(program));
  }
  // Posted only when the test asks for it (a link that has something to
  // make sure of).
  DWORD PostSettle() override { return settles ? Add("Settle") : 0; }
  std::vector<std::u16string> Devices() const override { return devices; }
  std::u16string DevicesProblem() const override { return devicesProblem; }
  std::u16string ConnectedDevice() const override { return connected; }
  DWORD PanelMajorVersion() const override { return major; }

  // The request that took `cookie`.
  std::string Request(DWORD cookie) const {
    // Cookies start at 1, so 0 or any number past the end of the log gives an empty string.
    return cookie >= 1 && cookie <= log.size() ? log[cookie - 1] : "";
  }

  std::vector<std::string> log;
  std::map<std::u16string, std::vector<std::uint8_t>> inputs;
  std::vector<std::u16string> devices;
  std::u16string devicesProblem;
  std::u16string connected;
  DWORD major = 6;
  bool settles = false;

 private:
  static std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }
  DWORD Add(std::string line) {
    log.push_back(std::move(line));
    // The new size is the line's 1-based index, which Request turns back into the line.
    return static_cast<DWORD>(log.size());
  }
};

}  // namespace deploy_test
