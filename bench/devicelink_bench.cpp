// Deploying over the Ethernet link on loopback: the desktop's deploy target
// copies a project folder of 10 MB (40 files of 256 KiB) to a link host
// running in this process, file by file as a deploy does (create, 64 KiB
// writes, times, close). The figure is the copy's rate in MB/s
// ("bytes_per_second"); connecting and pairing are outside the timing.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/eth_host.h"
#include "devicelink/pairing.h"
#include "support/temp_folder.h"

namespace {

// The pairing code is given each time, never kept in the user's registry.
class NoCodeStore : public devicelink::PairingCodeStore {
 public:
  bool Load(std::uint32_t, std::string*) override { return false; }
  void Save(std::uint32_t, const std::string&) override {}
  void Forget(std::uint32_t) override {}
};

constexpr int kFiles = 40;
constexpr size_t kFileBytes = 256 * 1024;

void BM_CopyProjectFolder(benchmark::State& state) {
  test_support::TempFolder temp("lv-devicelink-bench");
  const std::string root = temp.path() + "/root", data = temp.path() + "/data",
                    project = temp.path() + "/project";
  for (const std::string& folder : {root, data, project}) ::mkdir(folder.c_str(), 0755);
  std::string contents(kFileBytes, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 + i / 7);
  for (int i = 0; i < kFiles; ++i) std::ofstream(project + "/page" + std::to_string(i) + ".htm") << contents;

  devicelink::host::HostOptions options;
  options.rootFolder = root;
  options.dataFolder = data;
  options.syncPort = 0;
  options.discoveryPort = 0;
  options.log = [](const std::string&) {};
  devicelink::host::CEthHost host(options);
  std::string error;
  devicelink::PairingSecret secret;
  if (!host.Start(&error) || !devicelink::PairingSecret::LoadOrCreate(data, &secret, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  devicelink::EthDeployOptions deployOptions;
  deployOptions.store = std::make_shared<NoCodeStore>();
  const std::string code = secret.Code();
  deployOptions.pairingCode = [code](const std::string&, std::uint32_t, std::string* out) {
    *out = code;
    return true;
  };
  devicelink::CEthDeploy target(deployOptions);
  devicelink::DiscoveredDevice device;
  device.address = devicelink::SyncAddress::Loopback(host.SyncPort());
  device.serial = 1;
  device.text = "bench - Serial:1";
  target.AddDevice(device);
  if (!target.Connect(u"bench - Serial:1")) {
    state.SkipWithError("cannot connect to the host");
    return;
  }
  target.CreateDirectory(u"\\NANDFLASH\\Razuroduzi Files");

  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "page" + std::to_string(i) + ".htm";
      const std::u16string remote =
          u"\\NANDFLASH\\Razuroduzi Files\\" + std::u16string(name.begin(), name.end());
      if (target.CopyFileToDevice(project + "/" + name, remote, nullptr) != 0) {
        state.SkipWithError("a copy failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_CopyProjectFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
