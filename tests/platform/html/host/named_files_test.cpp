// What a page names that is no file to read: a FIFO, a device, a file past
// the bound, as the page itself, its style sheet, its script or its image.
// Each is refused without being read (before, /dev/zero was read until the
// heap was gone and the program aborted, and a FIFO held it in the open for
// good), the refusal is said, and the page goes on. One picture named in
// many spellings is decoded and held once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_test_support.h"
#include "platform/html/host/browser_control.h"
#include "platform/html/parser/page_text.h"
#include "platform/html/parser/parser.h"

namespace host_test {
namespace {

// Lets a read blocked in the open of a FIFO go on after a while, by
// opening it for writing, and remembers that it had to: a regression then
// fails the test instead of hanging it.
class FifoRelease {
 public:
  explicit FifoRelease(std::string fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
      blocked_ = true;
      const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    });
  }
  ~FifoRelease() { Finish(); }
  // Whether a read had to be let go.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return blocked_;
  }

 private:
  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> blocked_{false};
  std::thread thread_;
};

class NamedFilesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    platform::html::SetPageLog([this](const std::string& line) { pageLog_.push_back(line); });
  }
  void TearDown() override {
    platform::html::SetPageLog(nullptr);
    HostTest::TearDown();
  }
  // The page log's lines that hold `text`.
  size_t Said(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : pageLog_) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  std::vector<std::string> pageLog_;
};

TEST_F(NamedFilesTest, WhatIsNoFileToReadIsRefusedAndSaid) {
  const std::string fifo = Path("fifo.css");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = WriteFile("huge.html", "");
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(platform::html::kMaxPageFileBytes) + 1), 0);
  std::filesystem::create_directory(Path("folder.js"));

  struct Case {
    const char* what;
    std::string page;    // the page's markup; empty: `target` is navigated to
    std::string target;  // what the page names
    std::string said;    // why, in the page log
    bool scriptError;    // said as a script error of the page too
  };
  const Case cases[] = {
      {"a FIFO as the style sheet", "<link rel=stylesheet href='" + fifo + "'>", fifo, "not a regular file",
       false},
      {"a device as the style sheet", "<link rel=stylesheet href='/dev/zero'>", "/dev/zero",
       "not a regular file", false},
      {"a device as the script", "<script src='/dev/zero'></script>", "/dev/zero", "not a regular file",
       true},
      {"a FIFO as the script", "<script src='" + fifo + "'></script>", fifo, "not a regular file", true},
      {"a folder as the script", "<script src='folder.js'></script>", "folder.js", "Is a directory", true},
      {"a device as the page", "", "/dev/zero", "not a regular file", false},
      {"a FIFO as the page", "", fifo, "not a regular file", false},
      {"a page past the bound", "", huge, "File too large", false},
      {"a device through the page's location", "<script>location.href = '/dev/zero'</script>", "/dev/zero",
       "not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pageLog_.clear();
    siteRecord_.scriptErrors.clear();
    FifoRelease release(fifo);
    if (c.page.empty()) {
      ASSERT_EQ(Navigate(c.target), S_OK);
    } else {
      ASSERT_EQ(Navigate(WritePage("page.html", "<html><head>" + c.page + "</head><body>here</body></html>")),
                S_OK);
      Pump();
    }
    EXPECT_FALSE(release.Finish()) << "the read blocked";
    // The page (or the empty page shown in its place) goes on.
    EXPECT_EQ(EvalText(u"document.readyState"), "complete");
    EXPECT_EQ(Said(c.target), 1u) << ::testing::PrintToString(pageLog_);
    EXPECT_EQ(Said(c.said), 1u) << ::testing::PrintToString(pageLog_);
    // A script that cannot be read is the page's script error too.
    ASSERT_EQ(siteRecord_.scriptErrors.size(), c.scriptError ? 1u : 0u);
    if (c.scriptError) {
      EXPECT_NE(siteRecord_.scriptErrors[0].description.find(c.said), std::string::npos)
          << siteRecord_.scriptErrors[0].description;
    }
  }
}

// One picture named in many spellings is decoded once and held once (it
// was decoded and held once per spelling: a page of one 4000 x 4000 picture
// named a hundred ways took 3 GB and half a minute), and the pictures a
// page holds stay within the bound, the one that does not fit being said.
TEST_F(NamedFilesTest, APictureIsHeldOnceWhateverItsSpellingAndThePageHoldsNoMoreThanTheBound) {
  WriteImage("images/big.png", 2000, 1000, QColor(200, 0, 0));
  std::filesystem::create_directory(Path("images/sub"));
  std::string markup;
  for (int i = 0; i < 40; ++i) {
    std::string spelling = "images/";
    for (int k = 0; k < i % 4; ++k) spelling += "./";
    if (i % 5 == 1) spelling += "sub/../";
    if (i % 3 == 2) spelling = "./" + spelling;
    markup += "<img id=i" + std::to_string(i) + " src='" + spelling + "big.png'>";
  }
  // Larger than what a page may hold by itself: 8000 x 5000 pixels.
  WriteImage("images/huge.png", 8000, 5000, QColor(0, 0, 200));
  markup += "<img id=huge src='images/huge.png'>";
  ASSERT_EQ(Navigate(WritePage("pictures.html", "<html><body>" + markup + "</body></html>")), S_OK);
  Pump();
  EXPECT_EQ(EvalText(u"document.getElementById('i39').width"), "2000");
  EXPECT_EQ(EvalText(u"document.getElementById('huge').width"), "0");
  auto* control = dynamic_cast<platform::html::BrowserControl*>(browser_.Get());
  ASSERT_NE(control, nullptr);
  auto& images = dynamic_cast<platform::html::FileImageLoader&>(control->Images());
  EXPECT_EQ(images.decodedBytes(), size_t{2000} * 1000 * 4);
  EXPECT_EQ(Said("images/huge.png (8000 x 5000 pixels) is not shown"), 1u)
      << ::testing::PrintToString(pageLog_);
}

}  // namespace
}  // namespace host_test
