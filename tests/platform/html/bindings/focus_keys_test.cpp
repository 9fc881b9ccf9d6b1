// Keys of the page: which element a press gives the focus to, how key
// events reach it and bubble on with their codes and modifiers, and images
// that arrive after their address was set.
#include "page_test_util.h"
#include "platform/html/paint/recording_painter.h"

namespace page_test {
namespace {

using platform::html::MouseButton;

constexpr char16_t kFocusPage[] =
    uR"html(<html><body style="margin:0">
<div id="form" style="position:absolute; left:0; top:0; width:400px; height:300px"
     onkeydown="log.push('form')">
  <input id="field" style="position:absolute; left:0; top:0; width:100px; height:20px"
         onkeydown="log.push('field'); if (stop) event.cancelBubble = true;">
  <button id="btn" style="position:absolute; left:0; top:30px; width:100px; height:20px"><span
      id="label" style="position:absolute; left:10px; top:2px; width:50px; height:10px">OK</span></button>
  <textarea id="area" style="position:absolute; left:0; top:60px; width:100px; height:20px"></textarea>
  <select id="choice" style="position:absolute; left:0; top:90px; width:100px; height:20px"></select>
  <a id="link" href="next.html" style="position:absolute; left:0; top:120px; width:100px; height:20px">a</a>
  <a id="anchor" style="position:absolute; left:0; top:150px; width:100px; height:20px">b</a>
  <div id="tab" tabindex="-1" style="position:absolute; left:0; top:180px; width:100px; height:40px"><div
      id="inside" style="position:absolute; left:10px; top:10px; width:20px; height:20px"></div></div>
  <div id="plain" style="position:absolute; left:0; top:230px; width:100px; height:20px"></div>
  <input id="off" disabled style="position:absolute; left:0; top:260px; width:100px; height:20px">
</div>
<script>
var log = [];
var stop = false, cancelAt = "";
document.attachEvent("onkeydown", function (e) {
  log.push("document:" + (e.srcElement.id || e.srcElement.tagName) + ":" + e.keyCode + ":" + e.shiftKey +
           ":" + e.ctrlKey);
  if (cancelAt == "document") e.returnValue = false;
});
window.attachEvent("onkeydown", function (e) { log.push("window"); });
</script>
</body></html>)html";

class FocusKeysTest : public PageFixture {
 protected:
  std::string Log() {
    std::string log = EvalText(u"log.join(' ')");
    Eval(u"log = []");
    return log;
  }
  // The element key events go to now, as the document's handler sees it.
  std::string KeyTarget() {
    page_->Key(u"keydown", 65);
    std::string log = Log();
    const size_t from = log.find("document:");
    return from == std::string::npos ? "<none>" : log.substr(from + 9, log.find(':', from + 9) - from - 9);
  }
};

TEST_F(FocusKeysTest, APressGivesTheFocusToWhatCanTakeIt) {
  Load(kFocusPage);
  EXPECT_EQ(KeyTarget(), "BODY");  // nothing pressed yet
  struct Case {
    const char16_t* pressed;
    const char* focused;
  } cases[] = {
      {u"field", "field"}, {u"btn", "btn"},       {u"label", "btn"},  // inside the button
      {u"area", "area"},   {u"choice", "choice"}, {u"link", "link"},  {u"anchor", "BODY"},  // no href
      {u"tab", "tab"},     {u"inside", "tab"},    {u"plain", "BODY"}, {u"off", "BODY"},     // disabled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.pressed));
    // From a focused field each time, so that "BODY" means the focus moved.
    page_->MouseDown(Centre(u"field"), MouseButton::kLeft);
    page_->MouseUp(Centre(u"field"), MouseButton::kLeft);
    page_->MouseDown(Centre(c.pressed), MouseButton::kLeft);
    page_->MouseUp(Centre(c.pressed), MouseButton::kLeft);
    EXPECT_EQ(KeyTarget(), c.focused);
  }
  // A press outside every element gives the focus back to the body too.
  Click(Centre(u"field"));
  Click(platform::html::Point{600, 400});
  EXPECT_EQ(KeyTarget(), "BODY");
  // The focused element leaves the document: keys go to the body.
  Click(Centre(u"field"));
  Eval(u"document.getElementById('form').removeChild(document.getElementById('field'))");
  EXPECT_EQ(KeyTarget(), "BODY");
  EXPECT_EQ(Errors(), "");
}

TEST_F(FocusKeysTest, KeysBubbleFromTheFocusWithTheirCodesAndModifiers) {
  Load(kFocusPage);
  Click(Centre(u"field"));
  struct Case {
    const char16_t* setup;
    int keyCode;
    bool shift, ctrl;
    const char* log;
    bool allowed;
  } cases[] = {
      {u"", 13, false, false, "field form document:field:13:false:false window", true},
      {u"", 65, true, false, "field form document:field:65:true:false window", true},
      {u"", 67, false, true, "field form document:field:67:false:true window", true},
      {u"stop = true", 65, false, false, "field", true},
      {u"cancelAt = 'document'", 27, false, false, "field form document:field:27:false:false window", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Eval(u"stop = false, cancelAt = ''");
    if (*c.setup) Eval(c.setup);
    EXPECT_EQ(page_->Key(u"keydown", c.keyCode, c.shift, c.ctrl), c.allowed);
    EXPECT_EQ(Log(), c.log);
  }
  EXPECT_EQ(EvalText(u"window.event"), "null");
  EXPECT_EQ(Errors(), "");
}

TEST_F(FocusKeysTest, AnImageThatArrivesLateFiresItsLoadThen) {
  Load(kFocusPage);
  Eval(
      uR"(
    var img = document.createElement("IMG");
    img.attachEvent("onload", function (e) { log.push("load:" + e.srcElement.id + ":" + img.height); });
    img.id = "late";
    img.src = "late.gif";
    document.body.appendChild(img);
  )");
  Advance();
  page_->ImagesArrived();  // nothing has arrived
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(EvalText(u"img.height"), "0");

  host_.images.Add("/srv/project/late.gif", 30, 12);
  page_->ImagesArrived();
  EXPECT_EQ(Log(), "load:late:12");
  page_->ImagesArrived();  // once only
  Advance();
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Errors(), "");
}

// Images the page named before it started, and backgrounds, fire no load,
// but the page is laid out again when they arrive too.
TEST_F(FocusKeysTest, ImagesArrivingLaterAreLaidOut) {
  Load(
      u"<html><body style=\"margin:0\"><img id=\"parsed\" src=\"parsed.gif\">"
      u"<div id=\"bg\" style=\"position:absolute; left:0; top:100px; width:10px; height:10px;"
      u" background-image:url(bg.gif)\"></div></body></html>");
  auto hasBackground = [&] {
    platform::html::RecordingPainter painter(800, 480);
    page_->Layout()->Paint(painter, platform::html::Rect{0, 0, 800, 480});
    return painter.Dump().find("tiled 5x5") != std::string::npos;
  };
  EXPECT_EQ(EvalText(u"document.getElementById('parsed').offsetHeight"), "0");
  EXPECT_FALSE(hasBackground());

  host_.images.Add("/srv/project/parsed.gif", 30, 12);
  page_->ImagesArrived();
  EXPECT_EQ(EvalText(u"document.getElementById('parsed').offsetHeight"), "12");

  host_.images.Add("/srv/project/bg.gif", 5, 5);
  page_->ImagesArrived();
  EXPECT_TRUE(hasBackground());
  EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace page_test
