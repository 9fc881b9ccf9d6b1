// Watches on the UI thread's loop: a descriptor that has something to
// read, a window that moves or is resized, and a window that becomes the
// active one or stops being it.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/activation_watch.h"
#include "platform/ui/descriptor_watch.h"
#include "platform/ui/geometry_watch.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

// A pipe whose ends close with the test.
struct WatchedPipe {
  WatchedPipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
  ~WatchedPipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Write(const std::string& text) const {
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string ReadAll() const {
    std::string out;
    char buffer[16];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int fds[2] = {-1, -1};
};

class WatchTest : public UiTest {
 protected:
  // Pumps until a thread message posted now has come through the loop:
  // everything that was ready before it has had its turn.
  void PumpOneRound() {
    bool arrived = false;
    loop_->SetThreadMessageHandler([&](const MSG& msg) { arrived = arrived || msg.message == WM_APP + 7; });
    ASSERT_TRUE(platform::PostThreadMessage(GetCurrentThreadId(), WM_APP + 7, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return arrived; }, kBoundMs));
    loop_->SetThreadMessageHandler(nullptr);
  }
};

TEST_F(WatchTest, ADescriptorIsReadInTheLoopsTurnUntilTheWatchGoes) {
  WatchedPipe pipe;
  std::string got;
  auto watch = std::make_unique<DescriptorWatch>(pipe.fds[0], [&] { got += pipe.ReadAll(); });
  ASSERT_TRUE(watch->IsWatching());

  pipe.Write("ab");
  EXPECT_EQ(got, "") << "nothing before the loop's turn";
  ASSERT_TRUE(PumpUntil([&] { return got == "ab"; }, kBoundMs));
  // From another thread, as a signal handler would write.
  std::thread writer([&] { pipe.Write("c"); });
  writer.join();
  ASSERT_TRUE(PumpUntil([&] { return got == "abc"; }, kBoundMs));

  // Gone: what arrives stays in the pipe for its owner.
  watch.reset();
  pipe.Write("d");
  PumpOneRound();
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(pipe.ReadAll(), "d");

  EXPECT_FALSE(DescriptorWatch(-1, [] {}).IsWatching());
}

TEST_F(WatchTest, MovesAndResizesAreHeardWithWhereTheWindowIs) {
  TopLevelWindow frame;
  ASSERT_TRUE(frame.Create(u"frame", 10, 20, 100, 80));
  frame.Show();
  std::vector<std::pair<QRect, bool>> moves;
  std::vector<std::pair<QRect, bool>> resizes;
  GeometryWatch moveWatch(frame, GeometryWatch::Change::kMove, [&](const QRect& geometry, bool visible) {
    moves.emplace_back(geometry, visible);
  });
  auto resizeWatch = std::make_unique<GeometryWatch>(
      frame, GeometryWatch::Change::kResize,
      [&](const QRect& geometry, bool visible) { resizes.emplace_back(geometry, visible); });
  ASSERT_TRUE(moveWatch.IsWatching());

  frame.Move(30, 40, 100, 80);
  ASSERT_TRUE(
      PumpUntil([&] { return !moves.empty() && moves.back().first == QRect(30, 40, 100, 80); }, kBoundMs));
  EXPECT_TRUE(moves.back().second) << "a shown frame";

  frame.Move(30, 40, 200, 150);
  ASSERT_TRUE(PumpUntil([&] { return !resizes.empty() && resizes.back().first == QRect(30, 40, 200, 150); },
                        kBoundMs));

  // A watch that is gone hears nothing more; the other goes on.
  resizeWatch.reset();
  const size_t resizesBefore = resizes.size();
  frame.Move(50, 60, 120, 90);
  ASSERT_TRUE(PumpUntil([&] { return moves.back().first == QRect(50, 60, 120, 90); }, kBoundMs));
  EXPECT_EQ(resizes.size(), resizesBefore);

  // The window may go first.
  frame.Destroy();
  TopLevelWindow none;
  EXPECT_FALSE(GeometryWatch(none, GeometryWatch::Change::kMove, nullptr).IsWatching());
}

TEST_F(WatchTest, ActivationIsHeardWithWhetherAnOwnWindowTookOver) {
  TopLevelWindow frame;
  ASSERT_TRUE(frame.Create(u"frame", 0, 0, 100, 80));
  TopLevelWindow other;
  ASSERT_TRUE(other.Create(u"other", 200, 0, 100, 80));
  frame.Show();
  other.Show();
  // A dialog the frame owns: a top-level window whose parent is the frame.
  QWidget owned(frame.widget(), Qt::Dialog);
  owned.resize(50, 40);
  owned.show();

  std::vector<std::pair<bool, bool>> heard;
  ActivationWatch watch(frame,
                        [&](bool active, bool toOwnWindow) { heard.emplace_back(active, toOwnWindow); });
  ASSERT_TRUE(watch.IsWatching());
  auto activate = [&](QWidget* widget) {
    widget->activateWindow();
    return PumpUntil([&] { return QApplication::activeWindow() == widget; }, kBoundMs);
  };
  ASSERT_TRUE(activate(other.widget()));
  ASSERT_TRUE(activate(frame.widget()));
  ASSERT_TRUE(
      PumpUntil([&] { return !heard.empty() && heard.back() == std::make_pair(true, false); }, kBoundMs));
  ASSERT_TRUE(activate(&owned));
  ASSERT_TRUE(PumpUntil([&] { return heard.back() == std::make_pair(false, true); }, kBoundMs));
  ASSERT_TRUE(activate(frame.widget()));
  ASSERT_TRUE(activate(other.widget()));
  ASSERT_TRUE(PumpUntil([&] { return heard.back() == std::make_pair(false, false); }, kBoundMs));

  TopLevelWindow none;
  EXPECT_FALSE(ActivationWatch(none, nullptr).IsWatching());
}

}  // namespace
}  // namespace ui_test
