// An alert reached by recursion: while its box waits, what runs nested in
// the waiting script (the console's lines, the page's timers) still has
// room to run, and the box shows its text. (The box of an alert at the
// bottom of a recursion was empty, and the console evaluated nothing until
// it was closed: all that ran meanwhile failed with "out of stack space".)
#include "host_test_support.h"
#include "platform/ui/message_box.h"

namespace host_test {
namespace {

class DeepAlertTest : public HostTest {};

TEST_F(DeepAlertTest, ABoxOpensOnlyWithRoomForWhatRunsWhileItWaits) {
  site_->answerShowUI = false;
  auto ole = ComPtr<IOleObject>::QueryFrom(browser_.Get());
  ASSERT_EQ(ole->SetClientSite(static_cast<IOleClientSite*>(site_.Get())), S_OK);
  const struct {
    const char* what;
    const char* alert;
  } kCases[] = {
      {"the error itself", "alert(e)"},
      {"a text made of it", "alert('deep: ' + e.message)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> boxes;
    std::vector<std::string> nested;
    auto previous = platform::ui::SetMessageBoxHandler(
        [&](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
          boxes.push_back(U8(text));
          // What the console would run while the box waits: a few hundred
          // calls deep.
          nested.push_back(EvalText(u"(function r(n) { return n ? r(n - 1) : 'nested ' + 'ran'; })(500)"));
          return platform::ui::IDOK;
        });
    const std::string page = WritePage(
        "deep.html", std::string("<html><body><script>function f(n) { try { f(n + 1); } catch (e) { ") +
                         c.alert + "; } } f(0);</script></body></html>");
    ASSERT_EQ(Navigate(page), S_OK);
    platform::ui::SetMessageBoxHandler(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("ut of stack space"), std::string::npos) << boxes[0];
    EXPECT_EQ(nested, std::vector<std::string>{"nested ran"});
  }
}

}  // namespace
}  // namespace host_test
