// What the control gives the page core: timers on the UI loop's clock and
// sounds that stay silent where nothing can play them.
#include "host_test_support.h"

namespace host_test {
namespace {

class ServicesTest : public HostTest {};

TEST_F(ServicesTest, PageTimersRunOnTheUiLoopsClock) {
  const std::string page = WritePage("t.html", R"html(<html><body><script>
setTimeout(function () { external.Log('100'); }, 100);
var later = setTimeout("external.Log('250')", 250);
setTimeout(function () { external.Log('0'); }, 0);
</script></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_TRUE(external_->log.empty());  // never from inside the page's start
  Pump();
  EXPECT_EQ(external_->log, (std::vector<std::string>{"0"}));
  Advance(99);
  EXPECT_EQ(external_->log.size(), 1u);
  Advance(1);
  EXPECT_EQ(external_->log, (std::vector<std::string>{"0", "100"}));
  Eval(u"clearTimeout(later)");
  Advance(1000);
  EXPECT_EQ(external_->log.size(), 2u);
  // A page that goes takes its timers with it.
  Eval(u"setTimeout(function () { external.Log('late'); }, 10)");
  ASSERT_EQ(Navigate(u"about:blank"), S_OK);
  Advance(100);
  EXPECT_EQ(external_->log.size(), 2u);
}

TEST_F(ServicesTest, SoundsAreSilentAndSaidSoWithoutAnAudioDevice) {
  WriteFile("click.wav", "RIFF");
  const std::string page = WritePage("s.html", R"html(<html><body>
<embed id=s src="click.wav" hidden=true></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  testing::internal::CaptureStderr();
  Eval(u"document.getElementById('s').Play(); document.getElementById('s').Play()");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("sounds are not played"), std::string::npos) << said;
  // Once, not for every sound.
  EXPECT_EQ(said.find("sounds are not played"), said.rfind("sounds are not played"));
}

}  // namespace
}  // namespace host_test
