// What the host's tests share: a temporary panel (root, data and program
// folders, its own registry), the real zirovod-host started on it with
// ports of its own choosing, and a raw client that has passed the pairing
// challenge.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "devicelink/eth_client.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/memory_code_store.h"
#include "devicelink/packet.h"
#include "devicelink/pairing.h"
#include "kestro/panel_process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace devicelink::host_test {

constexpr DWORD kAnswerMs = 10000;  // a bound for answers that must come

// A panel's folders in a temporary folder: root/ (the panel's files, with
// root/temp unless it is to be empty), data/ (the pairing secret), programs/ (its programs),
// registry/ (its registry store) and outside/ (which nothing may reach).
struct PanelFolders {
  test_support::TempFolder temp{"lv-host"};
  std::string root = temp.path() + "/root";
  std::string data = temp.path() + "/data";
  std::string programs = temp.path() + "/programs";
  std::string registry = temp.path() + "/registry";
  std::string outside = temp.path() + "/outside";

  // A panel's root with its temp folder; or, for a panel before its first
  // deploy, an empty root.
  enum class Root { kWithTemp, kEmpty };
  explicit PanelFolders(Root kind = Root::kWithTemp) {
    for (const std::string& folder : {root, data, programs, registry, outside}) ::mkdir(folder.c_str(), 0755);
    if (kind == Root::kWithTemp) ::mkdir((root + "/temp").c_str(), 0755);
  }
  std::string Read(const std::string& path) const { return kestro_test::ReadWholeFile(path); }
  void Write(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// zirovod-host on the folders, serving with free ports (`extra` words may
// name others), started directly or through `launcher` (a program and its
// words before the host's, as `ip netns exec NAME`).
class HostProcess {
 public:
  explicit HostProcess(const PanelFolders& folders, std::vector<std::string> extra = {},
                       std::vector<std::string> launcher = {})
      : registry_("LUMIVANE_REGISTRY_DIR", folders.registry) {
    std::vector<std::string> arguments = {
        "--root",   folders.root,   "--data",      folders.data, "--programs",       folders.programs,
        "--helper", LV_TEST_HELPER, "--sync-port", "0",          "--discovery-port", "0",
        "--serial", "4242",         "--name",      "Lobby"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    {
      // A panel east of UTC, where a time answered or stored in local time
      // would be off by hours.
      test_support::ScopedVariable zone("TZ", "JST-9");
      std::string program = LV_HOST_PROGRAM;
      if (!launcher.empty()) {
        arguments.insert(arguments.begin(), program);
        arguments.insert(arguments.begin(), launcher.begin() + 1, launcher.end());
        program = launcher.front();
      }
      process_ =
          std::make_unique<kestro_test::PanelProcess>(program, arguments, folders.temp.path() + "/host");
    }
    const std::regex serving("serving TCP port ([0-9]+), UDP port ([0-9]+)");
    std::smatch match;
    test_support::WaitUntil(
        [&] {
          output_ = process_->Output();
          return std::regex_search(output_, match, serving) || process_->Ended();
        },
        kestro_test::kProcessLimit);
    if (std::regex_search(output_, match, serving)) {
      syncPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
      discoveryPort_ = static_cast<std::uint16_t>(std::stoi(match[2]));
    }
  }

  // Whatever the test did, the daemon reported no fault of its own (a
  // sanitizer's report, in the sanitizer builds).
  ~HostProcess() {
    const std::string errors = process_->Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Serving() const { return syncPort_ != 0; }
  std::uint16_t SyncPort() const { return syncPort_; }
  std::uint16_t DiscoveryPort() const { return discoveryPort_; }
  kestro_test::PanelProcess& process() { return *process_; }

 private:
  // The daemon's registry store, and this process's while the host lives.
  test_support::ScopedVariable registry_;
  std::unique_ptr<kestro_test::PanelProcess> process_;
  std::string output_;
  std::uint16_t syncPort_ = 0;
  std::uint16_t discoveryPort_ = 0;
};

// The pairing code as `zirovod-host --pairing-code` prints it.
inline std::string PairingCodeOf(const PanelFolders& folders) {
  kestro_test::PanelProcess print(LV_HOST_PROGRAM, {"--data", folders.data, "--pairing-code"},
                                  folders.temp.path() + "/code");
  if (print.WaitForExit() != 0) return std::string();
  std::string code = print.Output();
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  return code;
}

// Connects and pairs with the secret `code` names: the desktop's side of
// the handshake, the panel's proof checked.
inline CEthClientConnection::PairResult ConnectAndPair(CEthClientConnection& client, std::uint16_t port,
                                                       const std::string& code) {
  PairingSecret secret;
  if (!PairingSecret::FromCode(code, &secret) || !client.ConnectTo(SyncAddress::Loopback(port), kAnswerMs))
    return CEthClientConnection::PairResult::kUnproven;
  return client.Pair(secret, kAnswerMs, kAnswerMs);
}

// Payload builders for raw requests.
struct Payload {
  std::vector<std::uint8_t> bytes;
  Payload& U32(std::uint32_t value) {
    WriteBE32(bytes, value);
    return *this;
  }
  Payload& Text(const std::u16string& text) {
    WriteSyncString(bytes, text);
    return *this;
  }
  Payload& Raw(const std::vector<std::uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

// The two words of an ack or nack: {type answered, value or error}.
inline std::pair<std::uint32_t, std::uint32_t> Words(const CSyncPacket& packet) {
  std::uint32_t type = 0xFFFFFFFF, value = 0xFFFFFFFF;
  ReadAckWords(packet, &type, &value);
  return {type, value};
}

// Every name in a folder, hidden ones included, in order.
inline std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A desktop's deploy target that knows the host's code, connected and paired.
template <typename Target = CEthDeploy>
inline std::unique_ptr<Target> PairedTarget(std::uint16_t port, const std::string& code) {
  EthDeployOptions options;
  options.requestTimeoutMs = kAnswerMs;
  options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, code);
  auto target = std::make_unique<Target>(options);
  DiscoveredDevice device;
  device.address = SyncAddress::Loopback(port);
  device.serial = 4242;
  device.name = u"Lobby";
  device.text = DeviceText(device.address, device.serial, device.name);
  target->AddDevice(device);
  EXPECT_TRUE(target->Connect(std::u16string(device.text.begin(), device.text.end())));
  return target;
}

}  // namespace devicelink::host_test
