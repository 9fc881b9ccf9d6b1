// Copies to the real zirovod-host that do not complete: the panel's disk
// fills up halfway, the user aborts the deploy in the middle of a file, or
// the host is killed in the middle of one and started again.
// Whatever happens, the panel keeps its old file whole under its name, and
// no temporary file stays behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"

namespace devicelink::host_test {
namespace {

constexpr const char16_t* kRemotePage = u"\\NANDFLASH\\Razuroduzi Files\\Start.html";

TEST(InterruptedCopyTest, ADiskThatFillsUpLeavesTheOldFileWhole) {
  // The panel's root is a small file system of its own (a tmpfs of 128 KiB
  // in a mount namespace made for the host), which the copy overflows. The
  // test sees it through the host's /proc entry.
  const std::string unshare = kestro_test::FindOnPath("unshare");
  if (unshare.empty() ||
      std::system((unshare + " --mount --propagation private true 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "mount namespaces cannot be made here (`unshare --mount` needs root or CAP_SYS_ADMIN): "
                    "the full disk is not made";
  }
  PanelFolders folders;
  HostProcess host(folders, {},
                   {unshare, "--mount", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs -o size=128k lvfull \"$0\" && exec \"$@\"", folders.root});
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  const std::string root = "/proc/" + std::to_string(host.process().Pid()) + "/root" + folders.root;
  const std::string folder = root + "/Razuroduzi Files";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string old(1612, 'o');
  folders.Write(folder + "/Start.html", old);
  ASSERT_EQ(folders.Read(folder + "/Start.html"), old);

  const std::string local = folders.temp.path() + "/Start.html";
  folders.Write(local, std::string(300 * 1024, 'n'));
  auto target = PairedTarget(host.SyncPort(), PairingCodeOf(folders));
  EXPECT_EQ(target->CopyFileToDevice(local, kRemotePage, nullptr), 112);  // the disk is full

  // The copy is reported as failed, the old page is still there, and so
  // is the room it took.
  const std::string page = folders.Read(folder + "/Start.html");
  EXPECT_EQ(page.size(), old.size());
  EXPECT_TRUE(page == old) << "the panel's page was replaced";
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"Start.html"});
}

// A deploy target whose user presses Abort once a copy has begun: its file
// made on the panel, its chunks about to go out.
class AbortingTarget : public CEthDeploy {
 public:
  using CEthDeploy::CEthDeploy;
  HRESULT WriteContents(int fd, DWORD handle, bool* refused) override {
    abort_ = true;
    return CEthDeploy::WriteContents(fd, handle, refused);
  }
  std::atomic<bool> abort_{false};
};

TEST(InterruptedCopyTest, AnAbortedCopyLeavesTheOldFileWhole) {
  PanelFolders folders;
  HostProcess host(folders);
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  const std::string folder = folders.root + "/Razuroduzi Files";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string old(1612, 'o');
  folders.Write(folder + "/Start.html", old);
  struct stat before {};
  ASSERT_EQ(::stat((folder + "/Start.html").c_str(), &before), 0);

  const std::string local = folders.temp.path() + "/Start.html";
  folders.Write(local, std::string(3 * kCopyChunkBytes, 'n'));
  {
    auto target = PairedTarget<AbortingTarget>(host.SyncPort(), PairingCodeOf(folders));
    target->SetStopFlag(&target->abort_);
    EXPECT_EQ(target->CopyFileToDevice(local, kRemotePage, nullptr), E_ABORT);
    // The host has served all the copy sent once it answers the next
    // request.
    target->abort_ = false;
    EXPECT_EQ(target->GetFileAttributes(kRemotePage), kFileAttributeNormal);

    const std::string page = folders.Read(folder + "/Start.html");
    EXPECT_EQ(page.size(), old.size());
    EXPECT_TRUE(page == old) << "the panel's page was replaced by what the aborted copy sent";
    struct stat after {};
    ASSERT_EQ(::stat((folder + "/Start.html").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  // Once the desktop has gone, nothing of the aborted copy is left.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return Entries(folder) == std::vector<std::string>{"Start.html"};
  })) << ::testing::PrintToString(Entries(folder));
}

TEST(InterruptedCopyTest, AHostKilledMidCopyLeavesNothingBehindOnceStartedAgain) {
  PanelFolders folders;
  const std::string folder = folders.root + "/Razuroduzi Files";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string old(1612, 'o');
  folders.Write(folder + "/Start.html", old);
  // Hidden files of the panel's own, named nearly like the host's
  // temporary files: they stay.
  const std::vector<std::string> kept = {".keep", ".Start.html.zirovod-", ".Start.html.zirovod-0123456g",
                                         ".Start.html.zirovod-0123456789"};
  for (const std::string& name : kept) folders.Write(folder + "/" + name, "mine");

  auto host = std::make_unique<HostProcess>(folders);
  ASSERT_TRUE(host->Serving()) << host->process().Errors();
  const std::string code = PairingCodeOf(folders);
  auto target = PairedTarget(host->SyncPort(), code);
  // Two copies under way: a deploy's file, and an upload into a folder of
  // its own.
  const DWORD handle =
      target->CreateFile(kRemotePage, kGenericRead | kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(handle, kInvalidRemoteHandle);
  ASSERT_TRUE(target->WriteFile(handle, std::string(100, 'n').data(), 100, nullptr));
  ASSERT_TRUE(target->CreateDirectory(u"\\NANDFLASH\\Razuroduzi Files\\images"));
  CSyncPacket answer;
  CEthClientConnection& link = target->connection();
  Payload upload;
  upload.Text(u"\\NANDFLASH\\Razuroduzi Files\\images\\logo.png");
  ASSERT_TRUE(link.Transact(CSyncPacket(ptPutFile, 0, upload.bytes), &answer, kAnswerMs));
  ASSERT_EQ(Words(answer), std::make_pair(std::uint32_t{ptPutFile}, 0u));
  ASSERT_TRUE(link.Send(CSyncPacket(ptData, answer.operationId, std::vector<std::uint8_t>(500, 'p'))));
  ASSERT_EQ(target->GetFileAttributes(kRemotePage), kFileAttributeNormal);  // the data has been served
  ASSERT_EQ(Entries(folder).size(), 1 + kept.size() + 2);                   // the two files in the making
  ASSERT_EQ(Entries(folder + "/images").size(), 1u);

  ASSERT_EQ(::kill(host->process().Pid(), SIGKILL), 0);
  host->process().WaitForExit();
  target.reset();
  host = std::make_unique<HostProcess>(folders);
  ASSERT_TRUE(host->Serving()) << host->process().Errors();

  // The host started again has removed what the killed one was writing;
  // the panel's own files are as they were.
  std::vector<std::string> expected = kept;
  expected.push_back("Start.html");
  expected.push_back("images");
  std::vector<std::string> entries = Entries(folder);
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(Entries(folder + "/images"), std::vector<std::string>{});
  EXPECT_TRUE(folders.Read(folder + "/Start.html") == old);
  for (const std::string& name : kept) EXPECT_EQ(folders.Read(folder + "/" + name), "mine") << name;
}

// A host ended in the middle of an install (killed, or stopped without the
// request stuck in it) leaves the installer's temporary files in the
// program folder: the host started again removes them, and only them.
TEST(InterruptedCopyTest, AnInstallCutByTheHostsEndLeavesNothingOnceStartedAgain) {
  PanelFolders folders;
  ASSERT_EQ(::mkdir((folders.programs + "/lib").c_str(), 0755), 0);
  const std::vector<std::string> left = {".kestro.install-4242-1", "lib/.libobrix.so.install-4242-7"};
  const std::vector<std::string> kept = {"kestro", ".kestro.install-", ".kestro.install-12-x", ".install-1-2",
                                         "lib/libobrix.so"};
  for (const std::string& name : left) folders.Write(folders.programs + "/" + name, "cut");
  for (const std::string& name : kept) folders.Write(folders.programs + "/" + name, "mine");
  HostProcess host(folders);
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  for (const std::string& name : left)
    EXPECT_NE(::access((folders.programs + "/" + name).c_str(), F_OK), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(folders.Read(folders.programs + "/" + name), "mine") << name;
}

// The folder a file is being written into, moved out of the root by a panel
// user (who may write the data folder) before the file is closed: nothing
// is put outside the root, and the desktop is told the file did not get in
// place (the close queues it; the request that makes sure of it is refused).
TEST(InterruptedCopyTest, AFileWhoseFolderWasMovedOutOfTheRootIsNotPutInPlace) {
  PanelFolders folders;
  ASSERT_EQ(::mkdir((folders.root + "/pages").c_str(), 0755), 0);
  HostProcess host(folders);
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  auto target = PairedTarget(host.SyncPort(), PairingCodeOf(folders));
  const DWORD handle = target->CreateFile(u"\\NANDFLASH\\pages\\Start.html", kGenericRead | kGenericWrite, 0,
                                          kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(handle, kInvalidRemoteHandle);
  ASSERT_TRUE(target->WriteFile(handle, "moved", 5, nullptr));
  ASSERT_EQ(::rename((folders.root + "/pages").c_str(), (folders.outside + "/pages").c_str()), 0);
  EXPECT_TRUE(target->CloseFile(handle));
  EXPECT_NE(target->SettleCopies(), 0);
  EXPECT_EQ(Entries(folders.outside + "/pages"), std::vector<std::string>{});
}

}  // namespace
}  // namespace devicelink::host_test
