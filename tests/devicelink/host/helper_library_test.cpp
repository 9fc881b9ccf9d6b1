// The helper library's place and what the host loads: a development
// layout of the user running the host (its own files, in its own folders)
// is taken, places others could fill are not, and the library loaded at
// each invoke is the file the host looked at, whatever lies at its name
// afterwards.
#include "devicelink/host/helper_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"

namespace devicelink::host_test {
namespace {

namespace fs = std::filesystem;

TEST(HelperLibraryPlaceTest, TheUsersOwnLayoutIsTakenAndPlacesOthersCouldFillAreNot) {
  test_support::TempFolder temp("lv-helper-own");
  const std::string base = temp.path();
  ::chmod(base.c_str(), 0755);
  const auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = base + "/" + name;
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    return path;
  };
  const auto library = [&](const std::string& in, mode_t mode) {
    const std::string path = in + "/libreapex.so";
    std::ofstream(path) << "library";
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string mine = folder("mine", 0755);
  const std::string sticky = folder("sticky", 01777);
  const std::string open = folder("open", 0777);
  const std::string shared = folder("shared", 0775);
  const std::string intoSticky = mine + "/to-sticky";
  ASSERT_EQ(::symlink(sticky.c_str(), intoSticky.c_str()), 0);
  const std::string dangling = mine + "/dangling.so";
  ASSERT_EQ(::symlink((sticky + "/nothing-yet.so").c_str(), dangling.c_str()), 0);

  host::HelperTrust developer;  // a host that its packaged unit does not run
  developer.user = ::geteuid();
  developer.userToo = true;
  host::HelperTrust packaged;  // the packaged unit's: root alone
  packaged.user = ::geteuid();
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::string path;
    bool forDeveloper;
    bool forPackaged;
  } cases[] = {
      {"the user's own, in the user's folder", library(mine, 0644), true, root},
      {"not there yet, in the user's folder", mine + "/missing.so", true, root},
      {"not there yet, below a folder not there yet", mine + "/new/libreapex.so", true, root},
      {"the user's own, in a sticky folder", library(sticky, 0644), true, root},
      {"not there yet, in a sticky folder others may write", sticky + "/missing.so", false, false},
      {"not there yet, through a link into a sticky folder", intoSticky + "/missing.so", false, false},
      {"in a folder others may write", library(open, 0644), false, false},
      {"not there yet, in a folder others may write", open + "/missing.so", false, false},
      {"in a folder its group may write", library(shared, 0644), false, false},
      {"a file its group may write", library(folder("group-file", 0755), 0664), false, false},
      {"a name that is not absolute", "libreapex.so", false, false},
      // A link (its owner trusted) to nothing: whoever may make the name it
      // leads to could put the library there.
      {"a link to nothing", dangling, false, false},
  };
  for (const Case& c : cases) {
    for (const auto& [trust, taken] :
         {std::make_pair(developer, c.forDeveloper), std::make_pair(packaged, c.forPackaged)}) {
      std::string reason;
      EXPECT_EQ(host::HelperPlaceIsSafe(c.path, trust, &reason), taken)
          << c.name << " (owners " << trust.Owners() << "): " << reason;
      EXPECT_EQ(reason.empty(), taken) << c.name;
    }
  }
}

TEST(HelperLibraryPlaceTest, OnlyThePackagedUnitsControlGroupOrUserMakesTheRuleRootsAlone) {
  test_support::TempFolder temp("lv-helper-cgroup");
  const struct {
    const char* cgroup;
    bool packaged;
  } cases[] = {
      {"0::/system.slice/zirovod-host.service\n", true},
      {"12:pids:/system.slice/zirovod-host.service\n0::/system.slice/zirovod-host.service\n", true},
      {"0::/system.slice/zirovod-host.service/extra\n", true},
      {"0::/user.slice/user-1001.slice/session-3.scope\n", false},
      {"0::/system.slice/zirovod-host.service-not\n", false},
      {"0::/system.slice/my-zirovod-host.service\n", false},
  };
  // The test's own user is not the packaged unit's (no machine running the
  // tests has that user run them).
  for (const auto& c : cases) {
    const std::string file = temp.path() + "/cgroup";
    std::ofstream(file) << c.cgroup;
    EXPECT_EQ(host::RunByPackagedUnit(file), c.packaged) << c.cgroup;
  }
}

// What the real host runs when the library at its --helper name changes
// after its start: a copy put in its place (renamed over it, as any
// installer or attacker would), or a library put where none was.
class HelperLayoutTest : public ::testing::Test {
 protected:
  // The host with `helper` as its helper library, and a desktop paired
  // with it. A failed step ends the test at the caller too (through
  // ASSERT_NO_FATAL_FAILURE), as the steps after it use the pairing.
  void StartHost(const std::string& helper) {
    host_ = std::make_unique<HostProcess>(folders_, std::vector<std::string>{"--helper", helper});
    ASSERT_TRUE(host_->Serving()) << host_->process().Errors();
    EthDeployOptions options;
    options.requestTimeoutMs = kAnswerMs;
    options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, PairingCodeOf(folders_));
    target_ = std::make_unique<CEthDeploy>(options);
    DiscoveredDevice device;
    device.address = SyncAddress::Loopback(host_->SyncPort());
    device.serial = 4242;
    device.name = u"Lobby";
    device.text = DeviceText(device.address, device.serial, device.name);
    target_->AddDevice(device);
    ASSERT_TRUE(target_->Connect(std::u16string(device.text.begin(), device.text.end())));
  }

  // The result of the helper's CeSetScreenMode: 0x1234 from the installed
  // library, 0x666 from the other one; a negative HRESULT when the invoke
  // failed.
  HRESULT ScreenMode() {
    const BYTE input[20] = {1};
    DWORD size = 0;
    BYTE* output = nullptr;
    const HRESULT result = target_->Invoke(u"\\temp\\Reapex.dll", u"CeSetScreenMode", sizeof input, input,
                                           &size, &output, nullptr);
    if (output) target_->FreeBuffer(output);
    return result;
  }

  // `library` put at `path` as a whole, by a rename over what is there.
  static void PutInPlace(const std::string& library, const std::string& path) {
    fs::copy_file(library, path + ".new", fs::copy_options::overwrite_existing);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }

  PanelFolders folders_;
  std::string helperFolder_ = folders_.temp.path() + "/helper";
  std::string helper_ = helperFolder_ + "/libreapex.so";
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<CEthDeploy> target_;
};

TEST_F(HelperLayoutTest, ALibraryPutAtTheNameAfterTheStartIsNeverRun) {
  ASSERT_EQ(::mkdir(helperFolder_.c_str(), 0755), 0);
  fs::copy_file(LV_TEST_HELPER, helper_);
  ASSERT_NO_FATAL_FAILURE(StartHost(helper_));
  EXPECT_EQ(ScreenMode(), 0x1234);
  PutInPlace(LV_TEST_UPLOAD, helper_);
  EXPECT_EQ(ScreenMode(), 0x1234) << "the library put in place after the start ran inside the host";
  ASSERT_EQ(::unlink(helper_.c_str()), 0);
  EXPECT_EQ(ScreenMode(), 0x1234);
}

TEST_F(HelperLayoutTest, ALibraryMissingAtTheStartIsTakenLaterOnlyFromAPlaceNoOneElseCouldFill) {
  // The host's user alone may write the folder: the library it puts there
  // later is checked and run.
  ASSERT_EQ(::mkdir(helperFolder_.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(StartHost(helper_));
  EXPECT_LT(ScreenMode(), 0) << "a library that is not there answered";
  PutInPlace(LV_TEST_HELPER, helper_);
  EXPECT_EQ(ScreenMode(), 0x1234);
}

TEST_F(HelperLayoutTest, AHostWhoseMissingLibraryOthersCouldPutInPlaceDoesNotStart) {
  ASSERT_EQ(::mkdir(helperFolder_.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(helperFolder_.c_str(), 01777), 0);
  HostProcess host(folders_, {"--helper", helper_});
  EXPECT_FALSE(host.Serving());
  EXPECT_EQ(host.process().WaitForExit(), 1);
  EXPECT_NE(host.process().Errors().find("the helper library is refused"), std::string::npos)
      << host.process().Errors();
}

}  // namespace
}  // namespace devicelink::host_test
