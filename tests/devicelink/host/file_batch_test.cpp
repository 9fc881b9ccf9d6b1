// Files finished by the desktop and put in place together: until the batch
// lands the targets are as they were and the new files wait under their
// temporary names; a request that looks at one lands it first; a flush or
// a rename that fails leaves the targets it did not reach as they were,
// leaves nothing behind, and is reported on the link on every request that
// follows, never taken for success.
#include "devicelink/host/file_batch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/eth_host.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"

namespace devicelink::host_test {
namespace {

using host::FileBatch;
using host::PanelRoot;
using host::ReplacementFile;

std::u16string Panel(const std::string& name) {
  const std::string path = "\\NANDFLASH\\pages\\" + name;
  return std::u16string(path.begin(), path.end());
}

// The flush replaced for one test: fails with `error` from the `failAt`th
// flush on (counting from 1; 0: never), counting the flushes.
class FlushScript {
 public:
  explicit FlushScript(int error = 0, int failAt = 0) {
    FileBatch::SetFlushForTesting([this, error, failAt](int) {
      const int n = ++calls;
      return failAt != 0 && n >= failAt ? error : 0;
    });
  }
  ~FlushScript() { FileBatch::SetFlushForTesting(nullptr); }
  std::atomic<int> calls{0};
};

class FileBatchTest : public ::testing::Test {
 protected:
  FileBatchTest() {
    ::mkdir(pages.c_str(), 0755);
    for (const char* name : {"a.htm", "b.htm", "c.htm"}) folders.Write(pages + "/" + name, "old");
  }
  // A file written and finished into the batch.
  void Add(FileBatch& batch, const std::string& name, const std::string& text) {
    auto file = std::make_unique<ReplacementFile>();
    ASSERT_EQ(file->Begin(root, Panel(name), ReplacementFile::Mode::kReplace), 0);
    ASSERT_EQ(::write(file->fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(batch.Add(std::move(file)), 0);
  }

  PanelFolders folders;
  std::string pages = folders.root + "/pages";
  PanelRoot root{folders.root};
};

TEST_F(FileBatchTest, FilesWaitUnderTemporaryNamesUntilTheBatchLandsInOrder) {
  FileBatch batch;
  Add(batch, "a.htm", "new a");
  Add(batch, "d.htm", "new d");
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "old");
  EXPECT_NE(::access((pages + "/d.htm").c_str(), F_OK), 0);
  EXPECT_EQ(Entries(pages).size(), 5u);  // a, b, c and the two temporary files
  // Its names, however spelled, are held; the others are not.
  EXPECT_TRUE(batch.Holds(root, Panel("a.htm")));
  EXPECT_TRUE(batch.Holds(root, u"\\NANDFLASH\\pages\\.\\d.htm"));
  EXPECT_TRUE(batch.Holds(root, u"\\NANDFLASH\\absent\\d.htm"));  // not resolved: held to be safe
  EXPECT_FALSE(batch.Holds(root, Panel("b.htm")));
  EXPECT_FALSE(batch.Holds(root, u"\\NANDFLASH\\a.htm"));

  EXPECT_EQ(batch.Land(), 0);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "new a");
  EXPECT_EQ(folders.Read(pages + "/d.htm"), "new d");
  EXPECT_EQ(Entries(pages), (std::vector<std::string>{"a.htm", "b.htm", "c.htm", "d.htm"}));
}

TEST_F(FileBatchTest, AFailingFlushPutsNoFileInPlaceAndLeavesNothingBehind) {
  FlushScript flush(EIO, 1);
  FileBatch batch;
  Add(batch, "a.htm", "new a");
  Add(batch, "b.htm", "new b");
  Add(batch, "c.htm", "new c");
  EXPECT_EQ(batch.Land(), EIO);
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) EXPECT_EQ(folders.Read(pages + "/" + name), "old");
  EXPECT_EQ(Entries(pages), (std::vector<std::string>{"a.htm", "b.htm", "c.htm"}));
}

TEST_F(FileBatchTest, AFailingRenameLeavesItsTargetAndPlacesTheOthers) {
  FileBatch batch;
  Add(batch, "a.htm", "new a");
  // A folder moved out of the root while its file waited (a panel user may
  // write the data folder): that file goes nowhere, the others land.
  ::mkdir((pages + "/sub").c_str(), 0755);
  Add(batch, "sub/e.htm", "new e");
  Add(batch, "b.htm", "new b");
  ASSERT_EQ(::rename((pages + "/sub").c_str(), (folders.outside + "/sub").c_str()), 0);
  EXPECT_EQ(batch.Land(), ENOENT);  // the path leads to no folder now
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "new a");
  EXPECT_EQ(folders.Read(pages + "/b.htm"), "new b");
  EXPECT_EQ(Entries(folders.outside + "/sub"), std::vector<std::string>{});
  EXPECT_EQ(Entries(pages), (std::vector<std::string>{"a.htm", "b.htm", "c.htm"}));
}

// A panel user (who may write the folder) swaps a link and a pipe over two
// waiting files: neither takes its target's place as if it were the file
// the desktop sent, nothing is opened through them, and the landing says
// so.
TEST_F(FileBatchTest, ALinkOrAPipeSwappedOverAWaitingFileNeverTakesItsPlace) {
  folders.Write(folders.outside + "/secret", "secret");
  FileBatch batch;
  Add(batch, "a.htm", "new a");
  Add(batch, "b.htm", "new b");
  std::string waitingA, waitingB;
  for (const std::string& name : Entries(pages)) {
    if (name.rfind(".a.htm.", 0) == 0) waitingA = pages + "/" + name;
    if (name.rfind(".b.htm.", 0) == 0) waitingB = pages + "/" + name;
  }
  ASSERT_FALSE(waitingA.empty() || waitingB.empty());
  ASSERT_EQ(::symlink((folders.outside + "/secret").c_str(), (pages + "/.swap1").c_str()), 0);
  ASSERT_EQ(::rename((pages + "/.swap1").c_str(), waitingA.c_str()), 0);
  ASSERT_EQ(::mkfifo((pages + "/.swap2").c_str(), 0666), 0);
  ASSERT_EQ(::rename((pages + "/.swap2").c_str(), waitingB.c_str()), 0);

  EXPECT_EQ(batch.Land(), EACCES);
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "old");
  EXPECT_EQ(folders.Read(pages + "/b.htm"), "old");
  EXPECT_EQ(folders.Read(folders.outside + "/secret"), "secret");
  EXPECT_EQ(Entries(pages), (std::vector<std::string>{"a.htm", "b.htm", "c.htm"}));
}

// The host in this process, so that its flush can be made to fail.
class BatchedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(pages.c_str(), 0755);
    host::HostOptions options;
    options.rootFolder = folders.root;
    options.dataFolder = folders.data;
    options.programFolder = folders.programs;
    options.syncPort = 0;
    options.discoveryPort = 0;
    options.log = [](const std::string&) {};
    host_ = std::make_unique<host::CEthHost>(options);
    std::string error;
    ASSERT_TRUE(host_->Start(&error)) << error;
    PairingSecret secret;
    ASSERT_TRUE(PairingSecret::LoadOrCreate(folders.data, &secret, &error)) << error;
    code_ = secret.Code();
    local_ = folders.temp.path() + "/local.htm";
    folders.Write(local_, "new page");
  }
  void TearDown() override { host_->Stop(); }

  PanelFolders folders;
  std::string pages = folders.root + "/pages";
  std::unique_ptr<host::CEthHost> host_;
  std::string code_;
  std::string local_;
};

TEST_F(BatchedHostTest, ALookAtAFileWaitingInTheBatchSeesItInPlace) {
  auto target = PairedTarget(host_->SyncPort(), code_);
  SYSTEMTIME stamp{2024, 5, 0, 17, 8, 30, 0, 0};
  ASSERT_EQ(target->CopyFileToDevice(local_, Panel("a.htm"), &stamp), 0);
  ASSERT_EQ(target->CopyFileToDevice(local_, Panel("b.htm"), &stamp), 0);
  // Answered, not in place yet: their closes did not wait for the flush.
  EXPECT_NE(::access((pages + "/a.htm").c_str(), F_OK), 0);
  // The file-times check of one of them lands the batch before it answers.
  SYSTEMTIME seen{};
  ASSERT_TRUE(target->GetRemoteFileTime(Panel("a.htm"), &seen));
  EXPECT_EQ(seen.wYear, 2024);
  EXPECT_EQ(seen.wMinute, 30);
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "new page");
  EXPECT_EQ(folders.Read(pages + "/b.htm"), "new page");
  EXPECT_EQ(Entries(pages), (std::vector<std::string>{"a.htm", "b.htm"}));
  EXPECT_EQ(target->SettleCopies(), 0);
}

TEST_F(BatchedHostTest, TheEndOfTheLinkPutsTheClosedFilesInPlace) {
  {
    auto target = PairedTarget(host_->SyncPort(), code_);
    ASSERT_EQ(target->CopyFileToDevice(local_, Panel("a.htm"), nullptr), 0);
  }
  EXPECT_TRUE(test_support::WaitUntil([&] { return folders.Read(pages + "/a.htm") == "new page"; }));
  EXPECT_EQ(Entries(pages), std::vector<std::string>{"a.htm"});
}

TEST_F(BatchedHostTest, AFailedFlushFailsTheSettleAndEveryLaterRequestOfTheLink) {
  folders.Write(pages + "/a.htm", "old");
  FlushScript flush(EIO, 1);
  auto target = PairedTarget(host_->SyncPort(), code_);
  ASSERT_EQ(target->CopyFileToDevice(local_, Panel("a.htm"), nullptr), 0);
  ASSERT_EQ(target->CopyFileToDevice(local_, Panel("b.htm"), nullptr), 0);
  // The end of the copy asks whether they are in place: they are not.
  EXPECT_EQ(target->SettleCopies(), static_cast<HRESULT>(host::error::kWriteFault));
  EXPECT_TRUE(target->HasError());
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "old");
  EXPECT_EQ(Entries(pages), std::vector<std::string>{"a.htm"});
  // Nothing more is done on that link: a copy after it fails too, and
  // the one after the one that failed to land is never taken as done.
  EXPECT_NE(target->CopyFileToDevice(local_, Panel("c.htm"), nullptr), 0);
  EXPECT_NE(target->SettleCopies(), 0);
  EXPECT_EQ(Entries(pages), std::vector<std::string>{"a.htm"});
}

TEST_F(BatchedHostTest, AFailureMetByARequestThatLandsTheBatchIsItsAnswer) {
  FlushScript flush(EIO, 1);
  auto target = PairedTarget(host_->SyncPort(), code_);
  ASSERT_EQ(target->CopyFileToDevice(local_, Panel("a.htm"), nullptr), 0);
  // The next copy's look at the same name lands the batch, and is refused;
  // so is its copy.
  EXPECT_EQ(target->GetFileAttributes(Panel("a.htm")), kInvalidFileAttributes);
  EXPECT_EQ(target->LastError(), static_cast<LONG>(host::error::kWriteFault));
  EXPECT_EQ(target->CopyFileToDevice(local_, Panel("a.htm"), nullptr),
            static_cast<HRESULT>(host::error::kWriteFault));
  EXPECT_EQ(Entries(pages), std::vector<std::string>{});
  // A new link to the panel starts afresh.
  FileBatch::SetFlushForTesting(nullptr);
  target = PairedTarget(host_->SyncPort(), code_);
  ASSERT_EQ(target->CopyFileToDevice(local_, Panel("a.htm"), nullptr), 0);
  EXPECT_EQ(target->SettleCopies(), 0);
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "new page");
}

// The real zirovod-host killed while files wait in its batch: the old
// files are whole, and the host started again removes the waiting ones.
TEST(BatchedHostProcessTest, AHostKilledMidBatchLeavesTheOldFilesAndNothingOnceStartedAgain) {
  PanelFolders folders;
  const std::string pages = folders.root + "/pages";
  ASSERT_EQ(::mkdir(pages.c_str(), 0755), 0);
  folders.Write(pages + "/a.htm", "old");
  const std::string local = folders.temp.path() + "/local.htm";
  folders.Write(local, "new page");
  auto host = std::make_unique<HostProcess>(folders);
  ASSERT_TRUE(host->Serving()) << host->process().Errors();
  auto target = PairedTarget(host->SyncPort(), PairingCodeOf(folders));
  for (const char* name : {"a.htm", "b.htm", "c.htm"})
    ASSERT_EQ(target->CopyFileToDevice(local, Panel(name), nullptr), 0) << name;
  ASSERT_EQ(Entries(pages).size(), 4u);  // a.htm and three waiting files

  ASSERT_EQ(::kill(host->process().Pid(), SIGKILL), 0);
  host->process().WaitForExit();
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "old");
  // The desktop does not take the copies for done.
  EXPECT_NE(target->SettleCopies(), 0);
  target.reset();

  host = std::make_unique<HostProcess>(folders);
  ASSERT_TRUE(host->Serving()) << host->process().Errors();
  EXPECT_EQ(Entries(pages), std::vector<std::string>{"a.htm"});
  EXPECT_EQ(folders.Read(pages + "/a.htm"), "old");
}

}  // namespace
}  // namespace devicelink::host_test
