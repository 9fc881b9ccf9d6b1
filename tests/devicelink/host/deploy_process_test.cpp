// The desktop's Ethernet deploy target against the real zirovod-host on
// 127.0.0.1: every deploy operation, the pairing, confinement to the root,
// invokes of the installed helper only, and SIGTERM.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"
#include "platform/base/strings.h"
#include "support/service_doubles.h"

namespace devicelink::host_test {
namespace {

using devicelink_test::MemoryCodeStore;

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  return time;
}

class DeployToHostTest : public ::testing::Test {
 protected:
  // The host with `extra` words on its command line.
  explicit DeployToHostTest(std::vector<std::string> extra = {}) : host_(folders_, std::move(extra)) {}

  void SetUp() override {
    ASSERT_TRUE(host_.Serving()) << host_.process().Errors();
    code_ = PairingCodeOf(folders_);
    ASSERT_FALSE(code_.empty());
  }

  // A deploy target that knows the host as discovery would have listed
  // it, and answers the pairing question with `code`.
  std::unique_ptr<CEthDeploy> Target(const std::string& code) {
    EthDeployOptions options;
    options.store = store_;
    options.requestTimeoutMs = kAnswerMs;
    options.installerTimeoutMs = kAnswerMs;
    options.pairingCode = [code](const std::string&, std::uint32_t, std::string* out) {
      *out = code;
      return true;
    };
    auto target = std::make_unique<CEthDeploy>(options);
    DiscoveredDevice device;
    device.address = SyncAddress::Loopback(host_.SyncPort());
    device.serial = 4242;
    device.name = u"Lobby";
    device.text = DeviceText(device.address, device.serial, device.name);
    target->AddDevice(device);
    text_ = std::u16string(device.text.begin(), device.text.end());
    return target;
  }

  std::unique_ptr<CEthDeploy> Connected() {
    auto target = Target(code_);
    EXPECT_TRUE(target->Connect(text_));
    return target;
  }

  static std::string MadeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    return path;
  }

  PanelFolders folders_;
  // What the host and the helper library ask of the services that change
  // the machine (set before the host starts, which inherits it).
  test_support::ServiceDoublesIn doubles_{folders_.temp.path() + "/records"};
  // The helper library's data folder (its traces), and the file the test
  // helper makes once it is stuck in a call.
  test_support::ScopedVariable panelData_{"LUMIVANE_DATA", MadeFolder(folders_.temp.path() + "/panel-data")};
  test_support::ScopedVariable stallMark_{"LV_TEST_STALL_MARK", folders_.temp.path() + "/stalled"};
  HostProcess host_;
  std::string code_;
  std::shared_ptr<MemoryCodeStore> store_ = std::make_shared<MemoryCodeStore>();
  std::u16string text_;
};

TEST_F(DeployToHostTest, EveryDeployOperation) {
  auto target = Connected();
  ASSERT_NE(target->OperationId(), 0u);

  CEOSVERSIONINFO version;
  ASSERT_TRUE(target->GetVersion(&version));
  EXPECT_EQ(version.dwOSVersionInfoSize, 276u);
  EXPECT_EQ(version.dwMajorVersion, 6u);  // the "\NANDFLASH\" layout

  // A folder; making it again is "exists", which is no error.
  EXPECT_TRUE(target->CreateDirectory(u"\\NANDFLASH\\Razuroduzi Files"));
  EXPECT_FALSE(target->CreateDirectory(u"\\NANDFLASH\\Razuroduzi Files"));
  EXPECT_FALSE(target->HasError());
  EXPECT_EQ(target->GetFileAttributes(u"\\NANDFLASH\\Razuroduzi Files"), kFileAttributeDirectory);

  // Copies, a whole file and an empty one, with their times: stored and
  // answered as the last-write time in UTC.
  folders_.Write(folders_.temp.path() + "/Start.htm", std::string(200000, 'x') + "end");
  folders_.Write(folders_.temp.path() + "/Empty.js", "");
  const SYSTEMTIME written = Time(2024, 7, 1, 23, 30, 4);
  for (const char* name : {"Start.htm", "Empty.js"}) {
    const std::u16string remote =
        u"\\NANDFLASH\\Razuroduzi Files\\" + std::u16string(name, name + std::strlen(name));
    ASSERT_EQ(target->CopyFileToDevice(folders_.temp.path() + "/" + name, remote, &written), 0) << name;
    ASSERT_EQ(target->SettleCopies(), 0) << name;  // in place, as at the end of a deploy
    EXPECT_EQ(folders_.Read(folders_.root + "/Razuroduzi Files/" + name),
              folders_.Read(folders_.temp.path() + "/" + name));
    struct stat status {};
    ASSERT_EQ(::stat((folders_.root + "/Razuroduzi Files/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1719876604) << name;  // 2024-07-01 23:30:04 UTC
    SYSTEMTIME answered{};
    ASSERT_TRUE(target->GetRemoteFileTime(remote, &answered));
    EXPECT_EQ(answered.wYear * 10000 + answered.wMonth * 100 + answered.wDay, 20240701) << name;
    EXPECT_EQ(answered.wHour * 10000 + answered.wMinute * 100 + answered.wSecond, 233004) << name;
  }

  // The operations one by one.
  const DWORD handle =
      target->CreateFile(u"\\temp\\log.txt", kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(handle, kInvalidRemoteHandle);
  DWORD count = 0;
  EXPECT_TRUE(target->WriteFile(handle, "abc", 3, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(target->SetFileTime(handle, written, written, written));
  EXPECT_TRUE(target->CloseFile(handle));
  EXPECT_FALSE(target->CloseFile(handle));
  EXPECT_EQ(target->LastError(), static_cast<LONG>(kErrorUnknownId));
  EXPECT_EQ(target->SettleCopies(), 0);
  EXPECT_EQ(folders_.Read(folders_.root + "/temp/log.txt"), "abc");

  EXPECT_EQ(target->GetFileAttributes(u"\\TEMP\\log.txt"), kFileAttributeNormal);
  EXPECT_TRUE(target->SetFileAttributes(u"\\temp\\log.txt", kFileAttributeReadOnly));
  EXPECT_EQ(target->GetFileAttributes(u"\\temp\\log.txt"), kFileAttributeReadOnly);
  EXPECT_EQ(target->GetFileAttributes(u"\\temp\\missing.txt"), kInvalidFileAttributes);
  EXPECT_EQ(target->LastError(), 2);

  // The panel application of the program folder starts, named as the old
  // system named it (".exe", any letter case), with no signal blocked (the
  // daemon blocks SIGTERM for itself). What it was started with is what it
  // writes.
  const auto stand_in = [&](const std::string& name) {
    folders_.Write(folders_.programs + "/" + name,
                   "#!/bin/sh\nprintf '%s|%s' \"$*\" \"$(grep SigBlk /proc/$$/status | cut -f2)\" > '" +
                       folders_.temp.path() + "/" + name + ".tmp' && mv '" + folders_.temp.path() + "/" +
                       name + ".tmp' '" + folders_.temp.path() + "/" + name + ".started'\n");
    ::chmod((folders_.programs + "/" + name).c_str(), 0755);
  };
  const auto started = [&](const std::string& name) {
    return ::access((folders_.temp.path() + "/" + name + ".started").c_str(), F_OK) == 0;
  };
  for (const char* name : {"kestro", "zirovod-host", "marker"}) stand_in(name);
  EXPECT_EQ(target->StartProgram(u"\\NANDFLASH\\Razuroduzi Files\\Kestro.EXE", nullptr), 1);
  EXPECT_TRUE(test_support::WaitUntil([&] { return started("kestro"); }, kestro_test::kProcessLimit));
  EXPECT_EQ(folders_.Read(folders_.temp.path() + "/kestro.started"), "|0000000000000000");

  // Nothing else starts: no other program of the folder (a second host on
  // another root least of all), no words from the desktop, nothing from
  // elsewhere.
  struct Refusal {
    const char16_t* program;
    const char16_t* commandLine;
  };
  const Refusal refusals[] = {
      {u"\\NANDFLASH\\zirovod-host", u"--root / --data /tmp"},
      {u"zirovod-host", nullptr},
      {u"\\NANDFLASH\\Razuroduzi Files\\Kestro.exe", u"--root /"},
      {u"Kestro.exe", u"-panic"},
      {u"\\NANDFLASH\\Marker.EXE", nullptr},
      {u"\\Windows\\sh", u"-c true"},
      {u"\\NANDFLASH\\..\\..\\bin\\true", nullptr},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(target->StartProgram(refusal.program, refusal.commandLine), 0);
    EXPECT_EQ(target->LastError(), static_cast<LONG>(kErrorAccessDenied));
  }
  // What was refused never ran (the start of kestro above shows how soon
  // a program that runs has written).
  ::unlink((folders_.temp.path() + "/kestro.started").c_str());
  EXPECT_EQ(target->StartProgram(u"Kestro.exe", nullptr), 1);
  EXPECT_TRUE(test_support::WaitUntil([&] { return started("kestro"); }, kestro_test::kProcessLimit));
  EXPECT_FALSE(started("zirovod-host"));
  EXPECT_FALSE(started("marker"));

  // The helper library's export, with its output.
  const BYTE input[] = {1, 2, 3};
  DWORD outputSize = 0;
  BYTE* output = nullptr;
  EXPECT_EQ(
      target->Invoke(u"\\temp\\Reapex.dll", u"CeSetScreenMode", 3, input, &outputSize, &output, nullptr),
      0x1234);
  ASSERT_EQ(outputSize, 3u);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(std::vector<BYTE>(output, output + 3), (std::vector<BYTE>{3, 2, 1}));
  target->FreeBuffer(output);
}

TEST_F(DeployToHostTest, ACutCopyLeavesTheOldFileWhole) {
  const std::string folder = folders_.root + "/Razuroduzi Files";
  ::mkdir(folder.c_str(), 0755);
  const std::string page = folder + "/Start.html";
  const std::string old(1612, 'o');
  folders_.Write(page, old);
  struct stat before {};
  ASSERT_EQ(::stat(page.c_str(), &before), 0);
  const auto entries = [&] {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' || (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")))
          names.push_back(entry->d_name);
      ::closedir(dir);
    }
    return names;
  };
  const std::u16string remote = u"\\NANDFLASH\\Razuroduzi Files\\Start.html";
  const SYSTEMTIME stamp = Time(2030, 1, 2, 3, 4, 5);
  {
    // The copy is cut after its first 100 bytes: the desktop goes away.
    auto target = Connected();
    const DWORD handle =
        target->CreateFile(remote, kGenericRead | kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
    ASSERT_NE(handle, kInvalidRemoteHandle);
    const std::string start(100, 'n');
    ASSERT_TRUE(target->WriteFile(handle, start.data(), 100, nullptr));
    ASSERT_TRUE(target->SetFileTime(handle, stamp, stamp, stamp));
    // Until the copy is complete, the panel's file is the old one.
    EXPECT_EQ(folders_.Read(page), old);
  }
  // The host lets go of what the cut copy wrote: the old file stays as it
  // was, with its time, and nothing else is left in the folder.
  EXPECT_TRUE(test_support::WaitUntil([&] { return entries() == std::vector<std::string>{"Start.html"}; }))
      << ::testing::PrintToString(entries());
  EXPECT_EQ(folders_.Read(page), old);
  struct stat after {};
  ASSERT_EQ(::stat(page.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);

  // A whole copy replaces it, with the time it was given.
  folders_.Write(folders_.temp.path() + "/Start.html", std::string(1700, 'n'));
  auto target = Connected();
  ASSERT_EQ(target->CopyFileToDevice(folders_.temp.path() + "/Start.html", remote, &stamp), 0);
  ASSERT_EQ(target->SettleCopies(), 0);
  EXPECT_EQ(folders_.Read(page), std::string(1700, 'n'));
  ASSERT_EQ(::stat(page.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, 1893553445);  // 2030-01-02 03:04:05 UTC
  EXPECT_EQ(entries(), std::vector<std::string>{"Start.html"});
}

TEST_F(DeployToHostTest, DiscoveryFindsTheHostAndConnects) {
  // Discovery aimed at the host's port on 127.0.0.1 only: the answer
  // carries the address of the interface it came in on, the sync port, the
  // serial number and the name.
  EthDeployOptions options;
  options.store = store_;
  options.requestTimeoutMs = kAnswerMs;
  options.discovery.destinations = {SyncAddress::Loopback(host_.DiscoveryPort())};
  options.discovery.sourcePort = 0;
  options.discovery.quietMs = 300;
  options.discovery.localAddresses = [] {
    return std::vector<SyncAddress>{SyncAddress::Make(127, 0, 0, 1, 0)};
  };
  const std::string code = code_;
  options.pairingCode = [code](const std::string&, std::uint32_t, std::string* out) {
    *out = code;
    return true;
  };
  CEthDeploy target(options);
  std::vector<std::u16string> devices;
  EXPECT_TRUE(target.EnumDevices(devices));
  ASSERT_EQ(devices, (std::vector<std::u16string>{u"Lobby - Serial:4242"}));
  ASSERT_TRUE(target.Connect(devices[0]));
  CEOSVERSIONINFO version;
  EXPECT_TRUE(target.GetVersion(&version));
}

TEST_F(DeployToHostTest, NothingOutsideTheRootIsReached) {
  folders_.Write(folders_.outside + "/secret", "secret");
  ASSERT_EQ(::symlink(folders_.outside.c_str(), (folders_.root + "/out").c_str()), 0);
  ASSERT_EQ(::symlink((folders_.outside + "/secret").c_str(), (folders_.root + "/secret-link").c_str()), 0);
  auto target = Connected();

  const std::u16string escapes[] = {
      u"\\NANDFLASH\\..\\outside\\made.txt",  // ".."
      u"\\NANDFLASH\\out\\made.txt",          // a link to a folder outside
      u"\\NANDFLASH\\secret-link",            // a link to a file outside
  };
  for (const std::u16string& path : escapes) {
    EXPECT_EQ(target->CreateFile(path, kGenericWrite, 0, kCreateAlways, 0), kInvalidRemoteHandle)
        << platform::ToUtf8(path);
    EXPECT_TRUE(target->HasError());
    SYSTEMTIME time{};
    EXPECT_FALSE(target->GetRemoteFileTime(path, &time));
  }
  EXPECT_FALSE(target->CreateDirectory(u"\\out\\made"));
  EXPECT_TRUE(target->HasError());
  EXPECT_EQ(folders_.Read(folders_.outside + "/secret"), "secret");
  EXPECT_NE(::access((folders_.outside + "/made.txt").c_str(), F_OK), 0);
  EXPECT_NE(::access((folders_.outside + "/made").c_str(), F_OK), 0);
}

TEST_F(DeployToHostTest, InvokeRunsOnlyTheInstalledHelper) {
  auto target = Connected();
  // The desktop uploads its own copy of the helper first; whatever folder
  // and name an invoke gives it, the installed one runs.
  for (const char16_t* uploaded : {u"\\temp\\Reapex.dll", u"\\NANDFLASH\\libreapex.so"})
    ASSERT_EQ(target->CopyFileToDevice(LV_TEST_UPLOAD, uploaded, nullptr), 0);
  struct Case {
    const char16_t* library;
    const char16_t* exportName;
    HRESULT result;
  } cases[] = {
      {u"\\temp\\Reapex.dll", u"CeSetScreenMode", 0x1234},
      {u"\\NANDFLASH\\libreapex.so", u"CeSetScreenMode", 0x1234},
      {u"REAPEX.DLL", u"CeSetScreenMode", 0x1234},
      {u"\\temp\\other.dll", u"CeSetScreenMode", LV_HR(0x80004005)},  // any other library: refused
      {u"\\temp\\Reapex.dll", u"system", LV_HR(0x80004005)},          // not one of the six exports
      {u"\\temp\\Reapex.dll", u"CeRegisterDLL", LV_HR(0x80004005)},   // one of them, not in this helper
  };
  for (const Case& c : cases) {
    DWORD outputSize = 0;
    BYTE* output = nullptr;
    EXPECT_EQ(target->Invoke(c.library, c.exportName, 0, nullptr, &outputSize, &output, nullptr), c.result);
    EXPECT_EQ(outputSize, 0u);
    target->FreeBuffer(output);
  }
}

TEST_F(DeployToHostTest, InvokedPathsResolveBeneathTheRoot) {
  folders_.Write(folders_.root + "/temp/kestro.tar", "inside");
  folders_.Write(folders_.outside + "/secret", "secret");
  ASSERT_EQ(::symlink((folders_.outside + "/secret").c_str(), (folders_.root + "/temp/link").c_str()), 0);
  auto target = Connected();
  const auto terminated = [](const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t unit : text) {
      bytes.push_back(static_cast<BYTE>(unit & 0xFF));
      bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  struct Case {
    std::u16string path;
    const char* read;  // null: refused
  } cases[] = {
      {u"\\Temp\\kestro.tar", "inside"},
      {u"\\NANDFLASH\\..\\outside\\secret", nullptr},
      {u"\\temp\\link", nullptr},
      {u"/etc/hostname", nullptr},  // the host's own paths are not the panel's
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> input = terminated(c.path);
    DWORD outputSize = 0;
    BYTE* output = nullptr;
    const HRESULT result =
        target->Invoke(u"\\temp\\Reapex.dll", u"CeGetFileVersion", static_cast<DWORD>(input.size()),
                       input.data(), &outputSize, &output, nullptr);
    if (c.read) {
      EXPECT_EQ(result, 0) << target->LastError();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(output), outputSize), c.read);
    } else {
      EXPECT_NE(result, 0);
      EXPECT_EQ(outputSize, 0u);
    }
    target->FreeBuffer(output);
  }
}

TEST_F(DeployToHostTest, PairingCodeMustBeRight) {
  PairingSecret other;
  std::string error;
  ASSERT_TRUE(PairingSecret::Generate(&other, &error));
  auto wrong = Target(other.Code());
  EXPECT_FALSE(wrong->Connect(text_));
  EXPECT_EQ(wrong->LastError(), static_cast<LONG>(kErrorAccessDenied));
  EXPECT_TRUE(store_->codes.empty());

  auto right = Target(code_);
  EXPECT_TRUE(right->Connect(text_));
  EXPECT_EQ(store_->codes[4242], code_);
}

// On a panel the unit names the panel application's unit: the deploy's
// stop (the helper library's, the installed one) and its start of the
// application or the watchdog go to the service manager (its double
// here), and nothing is started from the program folder (empty here, so
// that a start of the host's own could only fail).
class PanelUnitDeployTest : public DeployToHostTest {
 protected:
  PanelUnitDeployTest()
      : DeployToHostTest({"--panel-unit", "watchdog.service", "--helper", LV_PANEL_FOLDER "/libreapex.so"}) {}
};

TEST_F(PanelUnitDeployTest, StopAndStartGoToTheServiceManager) {
  auto target = Connected();
  DWORD outputSize = 0xDEAD;
  BYTE* output = nullptr;
  EXPECT_EQ(target->Invoke(u"\\temp\\Reapex.dll", u"CeReapex", 0, nullptr, &outputSize, &output, nullptr), 0);
  EXPECT_EQ(outputSize, 0u);
  target->FreeBuffer(output);
  EXPECT_EQ(target->StartProgram(u"\\NANDFLASH\\Razuroduzi Files\\Kestro.exe", nullptr), 1);
  EXPECT_EQ(target->StartProgram(u"\\NANDFLASH\\Razuroduzi Files\\Watchdog.exe", nullptr), 1);
  // What no start may run stays refused, and asks the manager nothing.
  EXPECT_EQ(target->StartProgram(u"zirovod-host", nullptr), 0);
  EXPECT_EQ(target->LastError(), static_cast<LONG>(kErrorAccessDenied));
  EXPECT_EQ(target->StartProgram(u"Kestro.exe", u"-panic"), 0);
  EXPECT_EQ(target->LastError(), static_cast<LONG>(kErrorAccessDenied));

  EXPECT_EQ(doubles_.Record(platform::device::kServiceManagerRecord),
            (std::vector<std::string>{"stop watchdog.service", "start watchdog.service",
                                      "start watchdog.service"}));
}

// Every name a panel can hold (up to 255 bytes) can be written, though the
// file is made under a longer temporary name beside it first.
TEST_F(DeployToHostTest, NamesOfEveryLengthAreWritten) {
  auto target = Connected();
  const std::string local = folders_.temp.path() + "/page.htm";
  folders_.Write(local, "page");
  for (const std::size_t length : {237u, 238u, 255u}) {
    SCOPED_TRACE(length);
    std::string name(length - 4, 'n');
    name += ".htm";
    EXPECT_EQ(target->CopyFileToDevice(local, u"\\" + std::u16string(name.begin(), name.end()), nullptr), 0);
    EXPECT_EQ(target->SettleCopies(), 0);
    EXPECT_EQ(folders_.Read(folders_.root + "/" + name), "page");
  }
}

// A request that never ends (an export waiting on what never comes) does
// not hold the host's stop: SIGTERM ends it within its grace, without that
// request.
TEST_F(DeployToHostTest, SigtermEndsTheDaemonWhateverARequestIsDoing) {
  CEthClientConnection client;
  ASSERT_EQ(ConnectAndPair(client, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  ASSERT_NE(client.OpenOperation(kAnswerMs), 0u);
  const std::vector<std::uint8_t> stall = {'s', 't', 'a', 'l', 'l'};
  ASSERT_TRUE(client.Send(
      CSyncPacket(ptInvoke, client.OperationId(),
                  Payload().Text(u"\\temp\\Reapex.dll").Text(u"CeSetScreenMode").U32(5).Raw(stall).bytes)));
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return ::access((folders_.temp.path() + "/stalled").c_str(), F_OK) == 0; }));
  ASSERT_EQ(::kill(host_.process().Pid(), SIGTERM), 0);
  EXPECT_EQ(host_.process().WaitForExit(std::chrono::seconds(20)), 0) << host_.process().Errors();
  const std::string errors = host_.process().Errors();
  EXPECT_NE(errors.find("ending without 1 request(s) still under way"), std::string::npos) << errors;
  EXPECT_NE(errors.find("ended on signal 15"), std::string::npos) << errors;
}

// The host keeps a deploy's stop of the application in a runtime folder of
// its own (made before the host, which is given it).
struct RuntimeFolder {
  test_support::TempFolder runtime{"lv-runtime"};
  std::string StopFile() const { return runtime.path() + "/application-stopped"; }
};
class KeptStopDeployTest : protected RuntimeFolder, public DeployToHostTest {
 protected:
  KeptStopDeployTest() : DeployToHostTest({"--runtime", runtime.path()}) {}

  // Asks the helper to stop the application, with `input`.
  static void SendStop(CEthClientConnection& client, const std::string& input) {
    ASSERT_NE(client.OpenOperation(kAnswerMs), 0u);
    ASSERT_TRUE(client.Send(CSyncPacket(ptInvoke, client.OperationId(),
                                        Payload()
                                            .Text(u"\\temp\\Reapex.dll")
                                            .Text(u"CeReapex")
                                            .U32(static_cast<std::uint32_t>(input.size()))
                                            .Raw(std::vector<std::uint8_t>(input.begin(), input.end()))
                                            .bytes)));
  }
};

// The stop is kept before the service manager is asked for it (a stop
// lasts as long as the application takes to close): a host killed while
// it is under way leaves it to the next host, which starts the
// application again. A stop the helper could not make is not kept.
TEST_F(KeptStopDeployTest, AHostKilledWhileTheApplicationStopsLeavesTheStopKept) {
  {
    CEthClientConnection client;
    ASSERT_EQ(ConnectAndPair(client, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
    SendStop(client, "fail");
    CSyncPacket answer;
    ASSERT_TRUE(client.WaitAnswer(ptInvoke, &answer, kAnswerMs));
    EXPECT_NE(::access(StopFile().c_str(), F_OK), 0) << "a stop that failed is kept";
  }
  CEthClientConnection client;
  ASSERT_EQ(ConnectAndPair(client, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  SendStop(client, "stall");
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return ::access((folders_.temp.path() + "/stalled").c_str(), F_OK) == 0; }));
  ASSERT_EQ(::kill(host_.process().Pid(), SIGKILL), 0);
  host_.process().WaitForExit(std::chrono::seconds(20));

  HostProcess next(folders_, {"--runtime", runtime.path()});
  ASSERT_TRUE(next.Serving()) << next.process().Errors();
  const std::string errors = next.process().Errors();
  EXPECT_NE(errors.find("the panel application was stopped for a deploy at"), std::string::npos) << errors;
}

// The panel's own helper library.
class InstalledHelperDeployTest : public DeployToHostTest {
 protected:
  InstalledHelperDeployTest() : DeployToHostTest({"--helper", LV_PANEL_FOLDER "/libreapex.so"}) {}
};

// The panel programs' user may write the data folder's temp/: a FIFO it
// renames over the installer package the desktop has just copied there is
// never opened or waited on. The install is refused at once, and the host
// still ends at once.
TEST_F(InstalledHelperDeployTest, AFifoSwappedInForTheInstallerPackageHoldsNothing) {
  auto target = Connected();
  const std::string package = folders_.temp.path() + "/installer.cab";
  folders_.Write(package, "a package");
  ASSERT_EQ(target->CopyFileToDevice(package, u"\\temp\\installer.cab", nullptr), 0);
  ASSERT_EQ(target->SettleCopies(), 0);  // the upload in place: then the FIFO goes over it
  const std::string fifo = folders_.root + "/temp/.swap";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::rename(fifo.c_str(), (folders_.root + "/temp/installer.cab").c_str()), 0);

  std::vector<BYTE> input;
  for (char16_t unit : std::u16string(u"\\temp\\installer.cab")) {
    input.push_back(static_cast<BYTE>(unit & 0xFF));
    input.push_back(static_cast<BYTE>(unit >> 8));
  }
  input.insert(input.end(), {0, 0});
  DWORD outputSize = 0;
  BYTE* output = nullptr;
  EXPECT_EQ(target->Invoke(u"\\temp\\Reapex.dll", u"CeLaunchInstaller", static_cast<DWORD>(input.size()),
                           input.data(), &outputSize, &output, nullptr),
            E_FAIL);
  EXPECT_TRUE(target->LastFailureRefused()) << "refused, not left unanswered";
  EXPECT_EQ(target->LastError(), static_cast<LONG>(kErrorAccessDenied));

  ASSERT_EQ(::kill(host_.process().Pid(), SIGTERM), 0);
  EXPECT_EQ(host_.process().WaitForExit(std::chrono::seconds(20)), 0) << host_.process().Errors();
}

TEST_F(DeployToHostTest, SigtermEndsTheDaemonCleanly) {
  auto target = Connected();
  const DWORD handle = target->CreateFile(u"\\open.txt", kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(handle, kInvalidRemoteHandle);
  ASSERT_EQ(::kill(host_.process().Pid(), SIGTERM), 0);
  EXPECT_EQ(host_.process().WaitForExit(), 0) << host_.process().Errors();
  EXPECT_NE(host_.process().Errors().find("ended on signal 15"), std::string::npos);
  // The peer's close fails later requests.
  EXPECT_EQ(target->GetFileAttributes(u"\\open.txt"), kInvalidFileAttributes);
}

}  // namespace
}  // namespace devicelink::host_test
