// Keys through the view's window: a click gives the focus, the keys go
// there with Shift and Ctrl as Qt reports them, and a keydown that a
// handler cancels types no keypress.
#include <utility>

#include "host_test_support.h"

namespace host_test {
namespace {

class KeyFocusTest : public HostTest {
 protected:
  std::vector<std::string> Log() { return std::exchange(external_->log, {}); }
};

TEST_F(KeyFocusTest, KeysGoToTheClickedFieldWithTheirModifiers) {
  const std::string page = WritePage("keys.html", R"html(<html><body style="margin:0">
<input id=name style="position:absolute; left:0; top:0; width:100px; height:20px">
<script>
function tell(e) {
  external.Log(e.type + " " + e.srcElement.tagName + " " + e.keyCode + " " + e.shiftKey + " " + e.ctrlKey);
  if (e.type == "keydown" && e.keyCode == 66) e.returnValue = false;
}
document.attachEvent("onkeydown", tell);
document.attachEvent("onkeypress", tell);
</script></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  Key(Qt::Key_A, "a");
  EXPECT_EQ(Log(), (std::vector<std::string>{"keydown BODY 65 false false", "keypress BODY 97 false false"}));
  Click(50, 10);
  Key(Qt::Key_A, "A", Qt::ShiftModifier);
  EXPECT_EQ(Log(), (std::vector<std::string>{"keydown INPUT 65 true false", "keypress INPUT 65 true false"}));
  Key(Qt::Key_C, QString(QChar(3)), Qt::ControlModifier);
  EXPECT_EQ(Log(), (std::vector<std::string>{"keydown INPUT 67 false true", "keypress INPUT 3 false true"}));
  // Cancelled on its way down: no character.
  Key(Qt::Key_B, "b");
  EXPECT_EQ(Log(), (std::vector<std::string>{"keydown INPUT 66 false false"}));
}

}  // namespace
}  // namespace host_test
