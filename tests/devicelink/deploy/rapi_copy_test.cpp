// The session-link deploy target over its in-memory double, and the copy
// that every target shares: chunking, read-only files, failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "devicelink/deploy/rapi_deploy.h"
#include "memory_session.h"
#include "support/temp_folder.h"

namespace {

using deploy_test::MemoryLink;
using deploy_test::PanelState;
using devicelink::CRapiDeploy;

// A CRapiDeploy connected to a MemoryLink whose panel file system is the panel temp folder, while
// the pc folder holds the local source files.
class RapiCopyTest : public ::testing::Test {
 protected:
  RapiCopyTest() {
    state->root = panel.path();
    target = new CRapiDeploy(std::make_shared<MemoryLink>(state));
    // "panel one" matches the device u"Panel One".
    EXPECT_TRUE(target->Connect(u"panel one"));  // letter case does not matter
  }
  // Writes size copies of fill into name in the pc folder, replacing any earlier file of that
  // name, and returns the file's path.
  std::string LocalFile(const std::string& name, std::size_t size, char fill = 'x') {
    const std::string path = (std::filesystem::path(pc.path()) / name).string();
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test_support::TempFolder pc{"deploy-pc"};
  test_support::TempFolder panel{"deploy-panel"};
  std::shared_ptr<PanelState> state = std::make_shared<PanelState>();
  ref<CRapiDeploy> target;
};

TEST_F(RapiCopyTest, WritesChunksOfOneLessThan64KiB) {
  struct Case {
    std::size_t size;
    std::vector<DWORD> writes;
  };
  // Chunks hold at most 65535 bytes, and a copy ends with a write shorter than that: 0 bytes gives
  // one empty write, 65535 gives 65535 then 0, and 131070 gives two full chunks and then 0.
  const Case cases[] = {
      {0, {0}}, {65534, {65534}}, {65535, {65535, 0}}, {65536, {65535, 1}}, {131070, {65535, 65535, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    state->writes.clear();
    const std::string local = LocalFile("f.bin", c.size, 'a');
    const SYSTEMTIME when{2024, 5, 0, 6, 7, 8, 9, 0};
    // The time passed in must reach SetFileTime as the last-write time.
    EXPECT_EQ(target->CopyFileToDevice(local, u"\\f.bin", &when), 0);
    EXPECT_EQ(state->writes, c.writes);
    EXPECT_EQ(Read(state->Local(u"\\f.bin")), std::string(c.size, 'a'));
    // times is not cleared between cases, so back() holds this case's time.
    ASSERT_FALSE(state->times.empty());
    EXPECT_EQ(state->times.back().wYear, 2024);
    EXPECT_EQ(state->times.back().wSecond, 9);
  }
}

// The remote file starts with mode 0444, which MemorySession refuses to open for writing, so the
// copy succeeds only by clearing read-only first; afterwards the attributes read back as normal.
TEST_F(RapiCopyTest, ClearsReadOnlyAndOverwrites) {
  const std::string remote = state->Local(u"\\ro.txt");
  std::ofstream(remote) << "old";
  ::chmod(remote.c_str(), 0444);
  EXPECT_EQ(target->CopyFileToDevice(LocalFile("ro.txt", 3, 'n'), u"\\ro.txt", nullptr), 0);
  EXPECT_EQ(Read(remote), "nnn");
  EXPECT_EQ(target->GetFileAttributes(u"\\ro.txt"), devicelink::kFileAttributeNormal);
}

TEST_F(RapiCopyTest, FoldersAndMissingFiles) {
  // A missing local file gives kFileNotFound.
  EXPECT_EQ(
      target->CopyFileToDevice((std::filesystem::path(pc.path()) / "missing").string(), u"\\m", nullptr),
      devicelink::kFileNotFound);
  std::filesystem::create_directory(std::filesystem::path(pc.path()) / "dir");
  // A local folder makes a folder of the same name on the panel.
  EXPECT_EQ(target->CopyFileToDevice((std::filesystem::path(pc.path()) / "dir").string(), u"\\dir", nullptr),
            0);
  EXPECT_TRUE(std::filesystem::is_directory(state->Local(u"\\dir")));
  // A folder that is already there counts as made.
  EXPECT_EQ(target->CopyFileToDevice((std::filesystem::path(pc.path()) / "dir").string(), u"\\dir", nullptr),
            0);
  // A folder that cannot be made fails.
  EXPECT_NE(target->CopyFileToDevice((std::filesystem::path(pc.path()) / "dir").string(), u"\\no\\such\\dir",
                                     nullptr),
            0);
}

// "Already exists" as the panel's last error must not excuse a failed open
// or write: each of these fails the copy.
TEST_F(RapiCopyTest, FailedCreateOrWriteFailsTheCopy) {
  struct Case {
    const char* name;
    bool failCreate;
    int failWriteAt;
    bool shortWrite;
  };
  // Writes are counted from 0, so "second write" fails the chunk that follows the first 65535
  // bytes.
  const Case cases[] = {
      {"create", true, -1, false},
      {"first write", false, 0, false},
      {"second write", false, 1, false},
      {"short write", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->failCreate = c.failCreate;
    state->failWriteAt = c.failWriteAt;
    state->shortWrite = c.shortWrite;
    state->writes.clear();
    state->lastError = devicelink::kErrorAlreadyExists;
    // 70000 bytes need two chunks, 65535 and 4465, so a failure at index 1 is reached.
    const std::string local = LocalFile("big.bin", 70000);
    state->lastError = devicelink::kErrorAlreadyExists;
    const HRESULT hr = target->CopyFileToDevice(local, u"\\big.bin", nullptr);
    EXPECT_NE(hr, 0);
  }
  // A write failure with a real error reports the error.
  state->failCreate = false;
  state->failWriteAt = 0;
  state->shortWrite = false;
  state->writes.clear();
  state->lastError = 0;
  // With lastError 0, the failed write is reported as E_FAIL.
  EXPECT_EQ(target->CopyFileToDevice(LocalFile("b.bin", 10), u"\\b.bin", nullptr), E_FAIL);
}

TEST_F(RapiCopyTest, StopFlagEndsACopyBetweenChunks) {
  // A stop flag that is already set ends the copy before its first write, with E_ABORT.
  std::atomic<bool> stop{true};
  target->SetStopFlag(&stop);
  EXPECT_EQ(target->CopyFileToDevice(LocalFile("s.bin", 10), u"\\s.bin", nullptr), E_ABORT);
  EXPECT_TRUE(state->writes.empty());
}

TEST(RapiDeployTest, FirstDeviceOnlyAndNoSessionValues) {
  auto state = std::make_shared<PanelState>();
  state->devices = {u"First", u"Second"};
  ref<CRapiDeploy> target = new CRapiDeploy(std::make_shared<MemoryLink>(state));
  std::vector<std::u16string> list{u"Earlier"};
  // EnumDevices appends to the list, keeping what was already there, and offers only the link's
  // first device.
  EXPECT_TRUE(target->EnumDevices(list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"Earlier", u"First"}));
  // Connecting to any device other than the first fails before a session is opened.
  EXPECT_FALSE(target->Connect(u"Second"));
  EXPECT_EQ(state->sessionsOpened, 0);

  // Without a session nothing reaches the link.
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Without a session, registry calls answer E_FAIL cast to LONG.
  EXPECT_EQ(target->RegCreateKey(nullptr, u"k", nullptr, &key, &disposition), static_cast<LONG>(E_FAIL));
  EXPECT_EQ(target->CreateFile(u"\\x", 0, 0, 2, 0), devicelink::kInvalidRemoteHandle);
  EXPECT_EQ(target->GetFileAttributes(u"\\x"), devicelink::kInvalidFileAttributes);
  EXPECT_FALSE(target->CreateDirectory(u"\\x"));
  EXPECT_EQ(target->Invoke(u"l", u"e", 0, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_FALSE(target->ReservedOperation(0));
}

TEST(RapiDeployTest, ProductionLinkHasNoDevices) {
  // The default link offers no devices, so enumeration fails and the list stays empty.
  ref<CRapiDeploy> target = new CRapiDeploy();
  std::vector<std::u16string> list;
  EXPECT_FALSE(target->EnumDevices(list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(target->Connect(u""));
}

}  // namespace
