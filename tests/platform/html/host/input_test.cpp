// The view's input and paints: clicks through the window reach the page's
// handlers, capture, keys with the accelerators, the context menu, and
// script changes repainted where they happened.
#include "platform/ui/input.h"

#include <QEvent>
#include <QPaintEvent>
#include <QWidget>
#include <fstream>

#include "host_test_support.h"

namespace host_test {
namespace {

// Pure channel values that match the page styles (#ff0000, #0000ff, #008000); the checks compare
// them through Near, so small rendering differences still pass.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);

// Records the areas the view's window paints.
class PaintCounter : public QObject {
 public:
  // Records the rectangle of each paint event and returns false, so the widget still gets and
  // handles the paint.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
  std::vector<QRect> rects;
};

// The host's message filter, as a frame hands key and mouse messages to the
// view while it is visible.
class ForwardingFilter : public platform::ui::MessageFilter {
 public:
  explicit ForwardingFilter(platform::html::BrowserView& view) : view_(view) {}
  // Forwards first and records afterwards, so `forwarded` lists every message the loop offered,
  // whether or not the view took it; the view's answer becomes the filter's answer.
  bool PreTranslateMessage(platform::MSG& msg) override {
    const bool taken = view_.ForwardMessage(msg);
    forwarded.push_back(msg.message);
    return taken;
  }
  std::vector<UINT> forwarded;

 private:
  platform::html::BrowserView& view_;
};

class InputTest : public HostTest {
 protected:
  // std::exchange hands back what was logged and leaves the log empty, so each check sees only
  // what happened since the previous call.
  std::vector<std::string> Log() { return std::exchange(external_->log, {}); }
};

TEST_F(InputTest, AClickReachesTheElementBubblesToTheDocumentAndStopsOnCancelBubble) {
  const std::string page = WritePage("click.html", R"html(<html><body style="margin:0">
<div id=outer style="position:absolute; left:100px; top:100px; width:200px; height:200px"
  onclick="external.Log('outer ' + event.srcElement.id)">
  <div id=inner style="position:absolute; left:50px; top:50px; width:50px; height:50px"
    onclick="external.Log('inner ' + event.button + ' ' + event.clientX + ',' + event.clientY + ' ' + this.id)"></div>
</div>
<script>document.attachEvent('onclick', function (e) { external.Log('document ' + e.srcElement.id); });</script>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  // With margin 0, inner spans 150..200 on both axes, so (170,160) is inside it; the handlers run
  // inner, outer, then the document, and clientX/clientY equal the window point.
  Click(170, 160);
  EXPECT_EQ(Log(), (std::vector<std::string>{"inner 1 170,160 inner", "outer inner", "document inner"}));
  // A press on one element and a release on another is no click.
  Press(170, 160);
  // The press lands on inner, but (110,110) lies in outer (100..300) and outside inner (150..200).
  Release(110, 110);
  EXPECT_TRUE(Log().empty());
  // Replaces inner's handler with one that sets cancelBubble, so neither outer nor the document
  // hears the next click on inner.
  Eval(
      u"document.getElementById('inner').onclick = function () { external.Log('stopped'); event.cancelBubble "
      u"= true; }");
  Click(170, 160);
  EXPECT_EQ(Log(), (std::vector<std::string>{"stopped"}));
  // A click on outer alone bubbles from outer, so srcElement is outer for both handlers.
  Click(110, 110);
  EXPECT_EQ(Log(), (std::vector<std::string>{"outer outer", "document outer"}));
}

TEST_F(InputTest, CaptureRoutesMovesAndTheReleaseToTheCapturingElement) {
  const std::string page = WritePage("capture.html", R"html(<html><body style="margin:0">
<div id=handle style="position:absolute; left:10px; top:10px; width:20px; height:20px"
  onmousedown="this.setCapture(); external.Log('down')"
  onmousemove="external.Log('move ' + (event.srcElement.id || event.srcElement.tagName) + ' ' + event.button + ' ' + event.clientX)"
  onmouseup="this.releaseCapture(); external.Log('up ' + (event.srcElement.id || event.srcElement.tagName))"></div>
<div id=other style="position:absolute; left:300px; top:10px; width:50px; height:50px"
  onmousemove="external.Log('other')"></div>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  Press(20, 20);
  // (320,20) lies inside other (300..350, 10..60); under capture only handle logs the move, which
  // is why the log holds exactly four entries.
  Move(320, 20, Qt::LeftButton);
  Move(500, 400, Qt::LeftButton);
  Release(500, 400);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "down");
  // The capturing element hears moves anywhere; srcElement stays what is
  // under the pointer.
  EXPECT_EQ(log[1], "move other 1 320");
  // The body's tag name comes from the page itself, so the expected text follows the document's
  // own letter case.
  EXPECT_EQ(log[2], "move " + EvalText(u"document.body.tagName") + " 1 500");
  EXPECT_EQ(log[3], "up " + EvalText(u"document.body.tagName"));
  // Without the capture the other element hears its own moves.
  Move(320, 20);
  EXPECT_EQ(Log(), (std::vector<std::string>{"other"}));
}

TEST_F(InputTest, ScriptChangesAreRepaintedWhereTheyHappened) {
  const std::string page = WritePage("change.html", R"html(<html><head><style>
  .cold { background-color:#0000ff } .warm { background-color:#ff0000 }
</style></head><body style="margin:0; background-color:#c0c0c0">
<div id=mover style="position:absolute; left:10px; top:10px; width:40px; height:40px; background-color:#ff0000"></div>
<div id=holder style="position:absolute; left:200px; top:200px; width:60px; height:60px"></div>
<div id=swatch class=cold style="position:absolute; left:400px; top:300px; width:30px; height:30px"></div>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  PaintCounter paints;
  // Installed after the navigation, and the list is cleared before the script runs, so only the
  // repaints the script causes are counted.
  view_->widget()->installEventFilter(&paints);
  // Lets pending paints land before the backing store is read.
  Pump();
  QImage before = Screen();
  EXPECT_TRUE(Near(before.pixelColor(30, 30), kRed)) << Hex(before.pixelColor(30, 30));
  EXPECT_TRUE(Near(before.pixelColor(130, 30), kPageBackground));
  EXPECT_TRUE(Near(before.pixelColor(230, 230), kPageBackground));
  EXPECT_TRUE(Near(before.pixelColor(415, 315), kBlue));

  paints.rects.clear();
  // Three kinds of change: mover moves from x 10..50 to 110..150, holder gets a green child over
  // 200..260, and swatch swaps its class from blue to red.
  Eval(
      uR"js(
    document.getElementById('mover').style.left = '110px';
    document.getElementById('holder').innerHTML =
        '<div style="width:60px; height:60px; background-color:#008000"></div>';
    document.getElementById('swatch').className = 'warm';
  )js");
  Pump();
  QImage after = Screen();
  EXPECT_TRUE(Near(after.pixelColor(30, 30), kPageBackground)) << Hex(after.pixelColor(30, 30));
  EXPECT_TRUE(Near(after.pixelColor(130, 30), kRed)) << Hex(after.pixelColor(130, 30));
  EXPECT_TRUE(Near(after.pixelColor(230, 230), kGreen)) << Hex(after.pixelColor(230, 230));
  EXPECT_TRUE(Near(after.pixelColor(415, 315), kRed)) << Hex(after.pixelColor(415, 315));
  // Only the changed area was painted again, not the whole view.
  ASSERT_FALSE(paints.rects.empty());
  QRect painted;
  // Unites the painted areas. A rectangle of 10,10 and 140x40 spans both the old and the new place
  // of mover, and the whole union must still be smaller than the 640x480 view.
  for (const QRect& r : paints.rects) painted = painted.united(r);
  EXPECT_TRUE(painted.contains(QRect(10, 10, 140, 40)))
      << painted.x() << "," << painted.y() << " " << painted.width() << "x" << painted.height();
  EXPECT_LT(painted.width() * painted.height(), kWidth * kHeight);
  // Untouched parts of the screen kept what they showed.
  EXPECT_TRUE(Near(after.pixelColor(600, 50), before.pixelColor(600, 50)));
  view_->widget()->removeEventFilter(&paints);
}

TEST_F(InputTest, CurrentStyleAnswersUnknownPropertiesFromClassRulesAndInlineStyle) {
  const std::string page = WritePage("style.html", R"html(<html><head><style>
  .gang { upImage: url('up.gif'); pr-rows: 2 }
</style></head><body>
<div id=g class=gang style="pr-rows: 3; dont_layout: true"></div>
<div id=plain></div>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  struct Case {
    const char16_t* id;
    const char16_t* property;
    const char* expected;
  } cases[] = {
      {u"g", u"upImage", "url('up.gif')"},  // from the class rule
      {u"g", u"UPIMAGE", "url('up.gif')"},  // any letter case
      {u"g", u"pr-rows", "3"},              // inline style wins over the rule
      {u"g", u"dont_layout", "true"},       // inline only
      {u"plain", u"upImage", "null"},       // nothing sets it
  };
  // Builds script text such as document.getElementById('g').currentStyle.getAttribute('upImage');
  // when nothing sets the property, its text comes back as "null".
  for (const Case& c : cases) {
    EXPECT_EQ(EvalText(u"document.getElementById('" + std::u16string(c.id) +
                       u"').currentStyle.getAttribute('" + c.property + u"')"),
              c.expected)
        << U8(c.id) << " " << U8(c.property);
  }
}

TEST_F(InputTest, KeysReachThePageAfterTheAcceleratorsAndF5Reloads) {
  const std::string page =
      WritePage("keys.html", R"html(<html><body onkeydown="external.Log('down ' + event.keyCode)"
  onkeypress="external.Log('press ' + event.keyCode)"><div id=v>one</div></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  Key(Qt::Key_A, "a");
  // 65 is the keyCode of the A key on keydown; 97 is the character code of 'a' on keypress.
  EXPECT_EQ(Log(), (std::vector<std::string>{"down 65", "press 97"}));
  auto asked = [&] {
    // rfind at position 0 is a prefix test; it counts the site's key-down accelerator calls, and
    // the key must be offered exactly once.
    return std::count_if(siteRecord_.calls.begin(), siteRecord_.calls.end(),
                         [](const std::string& c) { return c.rfind("TranslateAccelerator 256 ", 0) == 0; });
  };
  EXPECT_EQ(asked(), 1);

  // F5 reads the page again.
  std::ofstream(page) << "<html><body><div id=v>two</div></body></html>";
  // Cleared so the reload's own events can be counted: exactly four must follow the F5.
  sink_->events.clear();
  Key(Qt::Key_F5);
  // F5 is taken before the page sees it, so the body's key handlers log nothing.
  EXPECT_TRUE(Log().empty());
  Pump();
  EXPECT_EQ(EvalText(u"document.getElementById('v').innerHTML"), "two");
  EXPECT_EQ(sink_->events.size(), 4u);

  // A host that swallows F5 keeps the page.
  site_->swallowF5 = true;
  std::ofstream(page) << "<html><body><div id=v>three</div></body></html>";
  Key(Qt::Key_F5);
  Pump();
  EXPECT_EQ(EvalText(u"document.getElementById('v').innerHTML"), "two");
}

TEST_F(InputTest, TheHostsFilterOffersKeysOnceAndLeavesMouseMessagesToTheView) {
  const std::string page =
      WritePage("keys.html", R"html(<html><body onkeydown="external.Log('down ' + event.keyCode)">
<div style="position:absolute; left:0; top:0; width:50px; height:50px" onmousedown="external.Log('mouse')"></div>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  ForwardingFilter filter(*view_);
  loop_->AddMessageFilter(&filter);
  // Cleared so only the accelerator calls from the key below are counted.
  siteRecord_.calls.clear();
  Key(Qt::Key_B, "b");
  Press(5, 5);
  Release(5, 5);
  loop_->RemoveMessageFilter(&filter);
  // The key was offered to the site's accelerators once (down and up), then
  // reached the page; the mouse was not taken by the filter.
  std::vector<std::string> accelerators;
  for (const std::string& call : siteRecord_.calls) {
    if (call.rfind("TranslateAccelerator", 0) == 0) accelerators.push_back(call);
  }
  EXPECT_EQ(accelerators,
            (std::vector<std::string>{"TranslateAccelerator 256 66", "TranslateAccelerator 257 66"}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"down 66", "mouse"}));
  // Four messages passed through the filter, even though the site saw just the two key messages
  // and the page got the mouse press.
  EXPECT_EQ(filter.forwarded.size(), 4u);

  // A key the site swallows never reaches the page.
  site_->swallowF5 = true;
  // Sent to ForwardMessage directly, outside the loop; the view takes the swallowed key and
  // returns true.
  platform::MSG f5{view_->hwnd(), platform::WM_KEYDOWN, 0x74, 1, 0};
  EXPECT_TRUE(view_->ForwardMessage(f5));
  platform::MSG mouse{view_->hwnd(), platform::WM_LBUTTONDOWN, 0, 0, 0};
  // Mouse messages are never taken, so they stay with the view's normal dispatch.
  EXPECT_FALSE(view_->ForwardMessage(mouse));
  view_->Hide();
  // Once the view is hidden, ForwardMessage takes nothing, even a key the site would swallow.
  EXPECT_FALSE(view_->ForwardMessage(f5));
}

TEST_F(InputTest, TheRightButtonAsksTheSiteForTheContextMenu) {
  const std::string page = WritePage("menu.html", R"html(<html><body style="margin:0">
<div id=target style="position:absolute; left:0; top:0; width:100px; height:100px"
  onmouseup="external.Log('up ' + event.button)"></div></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  Click(50, 50, Qt::RightButton);
  // The site records the id of the element under the pointer, and the page still gets mouseup,
  // with button 2 for the right button.
  EXPECT_EQ(siteRecord_.contextMenus, (std::vector<std::string>{"target"}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"up 2"}));
  // A site that leaves the menu to the control: there is none to show.
  site_->handleContextMenu = false;
  Click(50, 50, Qt::RightButton);
  // The site is still asked when it leaves the menu to the control, so a second entry is recorded;
  // a left click asks nothing.
  EXPECT_EQ(siteRecord_.contextMenus.size(), 2u);
  Click(50, 50);
  EXPECT_EQ(siteRecord_.contextMenus.size(), 2u);
}

}  // namespace
}  // namespace host_test
