/*
 * Tests the log pane CTPLogView and the choice of font family it uses. Reset clears the pane to a
 * start line, and appended text follows verbatim. The pane's 12-pixel font family comes from
 * ChooseLogFontFamily, which prefers a fixed-pitch DejaVu Sans Mono, then any other fixed-pitch
 * family, and otherwise returns nothing. A pane that was never created ignores all calls. CAppLog
 * lines written from a worker thread reach the pane in order once the UI thread pumps events.
 */
#include "frame/log_view.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <thread>

#include "frame/logging.h"
#include "frame_ui_support.h"
#include "platform/base/strings.h"
#include "platform/ui/top_level_window.h"

namespace {

using frame_ui_test::FrameUiTest;
using frame_ui_test::kBoundMs;

// The pane is created inside the frame, and TearDown destroys them in the reverse order.
class LogViewTest : public FrameUiTest {
 protected:
  void SetUp() override {
    FrameUiTest::SetUp();
    ASSERT_TRUE(frame_.Create(u"frame", 0, 0, 400, 300));
    ASSERT_TRUE(pane_.Create(frame_));
  }
  void TearDown() override {
    pane_.Destroy();
    frame_.Destroy();
    FrameUiTest::TearDown();
  }
  platform::ui::TopLevelWindow frame_;
  CTPLogView pane_;
};

TEST_F(LogViewTest, ResetStartsTheLogAndLinesFollow) {
  // This text is discarded by the Reset that follows.
  pane_.AppendText(u"left from before");
  pane_.Reset();
  EXPECT_EQ(pane_.Text(), u"LOG START\r\n");
  pane_.AppendText(u"Project loaded");
  pane_.AppendText(u"\r\n");
  // An empty append adds nothing, as the expected text shows.
  pane_.AppendText(u"");
  pane_.AppendText(u"\r\n");
  EXPECT_EQ(pane_.Text(), u"LOG START\r\nProject loaded\r\n\r\n");
  const QFontInfo font(pane_.Font());
  EXPECT_EQ(font.pixelSize(), 12);
  // The family the pane asked for is the one chosen among this machine's
  // fixed-pitch families (whichever they are).
  const std::u16string chosen = ChooseLogFontFamily(platform::ui::InstalledFontFamilies());
  ASSERT_FALSE(chosen.empty()) << "no fixed-pitch family installed";
  EXPECT_EQ(pane_.Font().family().toStdU16String(), chosen);
}

TEST(LogFontTest, ChoosesAnInstalledFixedPitchFamily) {
  using platform::ui::InstalledFontFamily;
  const InstalledFontFamily kDejaVu{u"DejaVu Sans Mono", true};
  const InstalledFontFamily kSans{u"DejaVu Sans", false};
  // What "monospace" may resolve to without being flagged fixed-pitch.
  const InstalledFontFamily kLooksMono{u"Noto Sans Mono CJK", false};
  const InstalledFontFamily kOtherMono{u"Liberation Mono", true};
  const struct {
    const char* name;
    std::vector<InstalledFontFamily> installed;
    std::u16string chosen;
  } kCases[] = {
      {"DejaVu Sans Mono first, wherever it is listed",
       {kLooksMono, kOtherMono, kSans, kDejaVu},
       u"DejaVu Sans Mono"},
      {"without it, the first fixed-pitch family", {kSans, kLooksMono, kOtherMono}, u"Liberation Mono"},
      {"a family of one foundry among several",
       {kOtherMono, {u"DejaVu Sans Mono [Foundry]", true}},
       u"DejaVu Sans Mono [Foundry]"},
      {"a DejaVu Sans Mono not flagged fixed-pitch is passed over",
       {{u"DejaVu Sans Mono", false}, kOtherMono},
       u"Liberation Mono"},
      {"a family that only begins with the name is another family",
       {{u"DejaVu Sans Mono Wide", true}, kDejaVu},
       u"DejaVu Sans Mono"},
      {"no fixed-pitch family at all", {kSans, kLooksMono}, u""},
      {"nothing installed", {}, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ToUtf8(ChooseLogFontFamily(c.installed)), platform::ToUtf8(c.chosen));
  }
}

TEST_F(LogViewTest, APaneWithoutAWindowIgnoresEverything) {
  // This pane is never created, so even Reset leaves it empty.
  CTPLogView pane;
  pane.AppendText(u"x");
  pane.Reset();
  EXPECT_EQ(pane.Text(), u"");
}

// The application's log writes from any thread; the lines arrive in the
// pane in order, on the UI thread.
TEST_F(LogViewTest, LinesFromAnotherThreadArriveInOrder) {
  CAppLog log(nullptr);
  log.SetEditMode(true);
  // Lines logged through CAppLog reach the pane through the pane's Writer.
  log.SetLogPane(pane_.Writer());
  pane_.Reset();
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) log.Log(u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i)));
  });
  std::u16string expected = u"LOG START\r\n";
  for (int i = 0; i < 20; ++i)
    expected += u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"\r\n";
  // The worker's lines appear only while UI events are pumped. PumpUntil keeps pumping until the
  // text matches or kBoundMs runs out.
  const bool arrived = platform::ui::PumpUntil([&] { return pane_.Text() == expected; }, kBoundMs);
  worker.join();
  EXPECT_TRUE(arrived);
  log.Log(u"from the UI thread");
  // This is checked without pumping, so a line logged on the UI thread reaches the pane at once.
  EXPECT_EQ(pane_.Text(), expected + u"from the UI thread\r\n");

  // A line for a pane that is gone is dropped.
  pane_.Destroy();
  // The test only requires that this call returns without failing.
  log.Log(u"nobody");
}

}  // namespace
