// Deploying over the Ethernet link on loopback: the desktop's deploy target
// copies a project folder to a link host running in this process, file by
// file as a deploy does (create, 64 KiB writes, times, close): 10 MB in 40
// files of 256 KiB, and 300 files of 4 KiB in folders three deep. The
// figures are the copy's rate in MB/s ("bytes_per_second") and in files a
// second; connecting and pairing are outside the timing. Each runs with the
// host's paths resolved by openat2 (/0) and by the walk it takes where
// openat2 is refused, as under its unit (/1).
//
// The deploy against a plain copy of the same data over the same link
// (loopback): one file of 128 MB, and 5,000 files of 4 KiB in folders. The
// plain copy is one TCP connection that carries each file's name, size and
// bytes, written at the other end under a temporary name renamed into place
// (as rsync does it), without (/0) or with (/1) a flush of each file before
// its rename, as the host makes it (a file it puts in place is on the panel's
// storage).
//
// And the panel's discovery answers under a crowd: requests from as many
// different loopback sources as the argument says (more than the host
// remembers, for the largest), each answered or withheld by its source's
// allowance; the figure is requests served a second ("items_per_second"),
// which must not fall as the crowd grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/discovery.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/host/eth_host.h"
#include "devicelink/host/panel_paths.h"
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

// A project's files, by their paths below the project folder, each of
// `bytes` bytes.
struct ProjectShape {
  std::vector<std::string> files;
  size_t bytes;
};

// 40 pages of 256 KiB in the project's folder.
ProjectShape LargePages() {
  ProjectShape shape{{}, 256 * 1024};
  for (int i = 0; i < 40; ++i) shape.files.push_back("page" + std::to_string(i) + ".htm");
  return shape;
}

// A project as integrators make them: 300 files of 4 KiB (pages, scripts,
// pictures), most in folders three deep ("images/rooms/lobby/f12.png").
ProjectShape ManySmallFiles() {
  ProjectShape shape{{}, 4 * 1024};
  const char* const folders[] = {"", "user/js/", "images/rooms/lobby/", "images/rooms/hall/",
                                 "images/icons/dark/"};
  for (int i = 0; i < 300; ++i)
    shape.files.push_back(std::string(folders[i % 5]) + "f" + std::to_string(i) + ".png");
  return shape;
}

// The panel's path of a file of the project.
std::u16string PanelPath(const std::string& file) {
  std::string panel = "\\NANDFLASH\\Razuroduzi Files";
  if (!file.empty()) panel += "\\";
  for (char c : file) panel += c == '/' ? '\\' : c;
  return std::u16string(panel.begin(), panel.end());
}

void CopyProject(benchmark::State& state, const ProjectShape& shape) {
  // 0: openat2; 1: the walk.
  devicelink::host::UseOpenat2ForTesting(state.range(0) == 0);
  test_support::TempFolder temp("lv-devicelink-bench");
  const std::string root = temp.path() + "/root", data = temp.path() + "/data",
                    project = temp.path() + "/project";
  for (const std::string& folder : {root, data, project}) ::mkdir(folder.c_str(), 0755);
  std::string contents(shape.bytes, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 + i / 7);
  for (const std::string& file : shape.files) {
    std::filesystem::create_directories(std::filesystem::path(project + "/" + file).parent_path());
    std::ofstream(project + "/" + file) << contents;
  }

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
  // The folders, as a deploy makes them before its copies.
  target.CreateDirectory(PanelPath(""));
  for (const std::string& file : shape.files) {
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      target.CreateDirectory(PanelPath(file.substr(0, slash)));
  }

  for (auto _ : state) {
    for (const std::string& file : shape.files) {
      if (target.CopyFileToDevice(project + "/" + file, PanelPath(file), nullptr) != 0) {
        state.SkipWithError("a copy failed");
        return;
      }
    }
    // The files are in place on the panel, as at the end of a deploy.
    if (target.SettleCopies() != 0) {
      state.SkipWithError("the copied files did not get in place");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(shape.files.size() * shape.bytes));
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * shape.files.size()), benchmark::Counter::kIsRate);
  devicelink::host::UseOpenat2ForTesting(true);
}

// One installer package's worth in one file.
ProjectShape OneLargeFile() { return ProjectShape{{"package.bin"}, std::size_t{128} << 20}; }

// 5,000 files of 4 KiB, in folders as a large project has them.
ProjectShape FiveThousandSmallFiles() {
  ProjectShape shape{{}, 4 * 1024};
  for (int i = 0; i < 5000; ++i)
    shape.files.push_back("d" + std::to_string(i % 20) + "/e" + std::to_string(i % 7) + "/f" +
                          std::to_string(i));
  return shape;
}

// The plain copy's receiving end: takes one connection and writes each file
// it carries beneath `folder` (its folders made beforehand), until the
// connection ends; after each batch (a name of length 0) it answers one byte.
void ReceivePlainCopy(int listener, const std::string& folder, bool flush) {
  const int connection = ::accept(listener, nullptr, nullptr);
  if (connection < 0) return;
  const auto readAll = [connection](void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::recv(connection, at, size, 0);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    std::uint32_t nameLength = 0;
    if (!readAll(&nameLength, sizeof nameLength)) break;
    if (nameLength == 0) {
      const char done = 1;
      ::send(connection, &done, 1, MSG_NOSIGNAL);
      continue;
    }
    std::string name(nameLength, '\0');
    std::uint64_t size = 0;
    if (!readAll(name.data(), nameLength) || !readAll(&size, sizeof size)) break;
    const std::string target = folder + "/" + name;
    const std::string temporary = target + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    while (size > 0) {
      const std::size_t piece = std::min<std::uint64_t>(size, buffer.size());
      if (!readAll(buffer.data(), piece)) break;
      if (fd >= 0 && ::write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) break;
      size -= piece;
    }
    if (fd >= 0) {
      if (flush) ::fsync(fd);
      ::close(fd);
      ::rename(temporary.c_str(), target.c_str());
    }
  }
  ::close(connection);
}

void PlainCopy(benchmark::State& state, const ProjectShape& shape) {
  const bool flush = state.range(0) == 1;
  test_support::TempFolder temp("lv-devicelink-bench");
  const std::string project = temp.path() + "/project", received = temp.path() + "/received";
  std::string contents(shape.bytes, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 + i / 7);
  for (const std::string& file : shape.files) {
    for (const std::string& root : {project, received})
      std::filesystem::create_directories(std::filesystem::path(root + "/" + file).parent_path());
    std::ofstream(project + "/" + file) << contents;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = devicelink::SyncAddress::Loopback(0).ToSockaddr();
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("cannot listen on loopback");
    ::close(listener);
    return;
  }
  std::thread receiver([&] { ReceivePlainCopy(listener, received, flush); });
  const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const auto sendAll = [sender](const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::send(sender, at, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    for (const std::string& file : shape.files) {
      const int fd = ::open((project + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      ::fstat(fd, &status);
      const std::uint32_t nameLength = static_cast<std::uint32_t>(file.size());
      const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
      sendAll(&nameLength, sizeof nameLength);
      sendAll(file.data(), file.size());
      sendAll(&size, sizeof size);
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sendAll(buffer.data(), n);
      ::close(fd);
    }
    const std::uint32_t batchEnd = 0;
    char done = 0;
    sendAll(&batchEnd, sizeof batchEnd);
    ::recv(sender, &done, 1, MSG_WAITALL);
  }
  ::close(sender);
  receiver.join();
  ::close(listener);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(shape.files.size() * shape.bytes));
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * shape.files.size()), benchmark::Counter::kIsRate);
}

void BM_CopyProjectFolder(benchmark::State& state) { CopyProject(state, LargePages()); }
BENCHMARK(BM_CopyProjectFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyManySmallFiles(benchmark::State& state) { CopyProject(state, ManySmallFiles()); }
BENCHMARK(BM_CopyManySmallFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeployLargeFile(benchmark::State& state) { CopyProject(state, OneLargeFile()); }
BENCHMARK(BM_DeployLargeFile)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopyLargeFile(benchmark::State& state) { PlainCopy(state, OneLargeFile()); }
BENCHMARK(BM_PlainCopyLargeFile)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeployFiveThousandSmallFiles(benchmark::State& state) {
  CopyProject(state, FiveThousandSmallFiles());
}
BENCHMARK(BM_DeployFiveThousandSmallFiles)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainCopyFiveThousandSmallFiles(benchmark::State& state) {
  PlainCopy(state, FiveThousandSmallFiles());
}
BENCHMARK(BM_PlainCopyFiveThousandSmallFiles)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DiscoveryCrowd(benchmark::State& state) {
  devicelink::DiscoveryResponder responder(devicelink::HostIdentity{1, u"bench", 1456});
  std::string error;
  if (!responder.Open(0, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  devicelink::CSyncPacket request(devicelink::ptDiscover, 0);
  devicelink::WriteSyncAddress(request.payload, devicelink::SyncAddress::Make(127, 0, 0, 1, 3421));
  const std::vector<std::uint8_t> frame = request.Serialised();
  const sockaddr_in to = devicelink::SyncAddress::Loopback(responder.BoundPort()).ToSockaddr();
  const int sources = static_cast<int>(state.range(0));
  constexpr int kBatch = 64;  // well within the socket's receive buffer
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++next) {
      const int source = next % sources;
      const in_addr from = devicelink::SyncAddress::Make(127, 2, static_cast<std::uint8_t>(source / 256),
                                                         static_cast<std::uint8_t>(source % 256), 0)
                               .ToSockaddr()
                               .sin_addr;
      devicelink::SendFromAddress(sender, to, from, frame, 0);
    }
    responder.ServeReadable();
  }
  ::close(sender);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DiscoveryCrowd)->Arg(64)->Arg(1000)->Arg(20000)->UseRealTime();

}  // namespace
