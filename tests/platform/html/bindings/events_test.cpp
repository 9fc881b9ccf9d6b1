// Events of the page: mouse input, bubbling, handlers, capture, defaults.
#include "page_test_util.h"

namespace page_test {
namespace {

using platform::html::MouseButton;
using platform::html::Point;

// Inner spans 50 to 100 inside outer's 0 to 200, so Centre(u"inner") is 75,75; far spans 400 to
// 500, centred at 450; the link sits at 0,300.
constexpr char16_t kEventsPage[] =
    uR"html(<html><body style="margin:0">
<div id="outer" style="position:absolute; left:0; top:0; width:200px; height:200px"
     onclick="log.push('outer:' + this.id + ':' + event.srcElement.id)">
  <div id="inner" style="position:absolute; left:50px; top:50px; width:50px; height:50px"
       onclick="log.push('inner:' + this.id + ':' + (window.event === event) + ':' + event.button);
                if (stop) event.cancelBubble = true;"></div>
</div>
<div id="far" style="position:absolute; left:400px; top:0; width:100px; height:100px"></div>
<a id="link" href="next.html" style="position:absolute; left:0; top:300px; width:100px; height:20px">next</a>
<script>
var log = [];
var stop = false;
function onDocument(e) { log.push("document:" + e.srcElement.id + ":" + (window.event === e)); }
document.attachEvent("onclick", onDocument);
window.attachEvent("onclick", function (e) { log.push("window:" + e.type); });
</script>
</body></html>)html";

class EventsTest : public PageFixture {
 protected:
  // Reads the page's log array as one space-joined string and empties it, so each check sees only
  // the events since the previous one.
  std::string Log() {
    std::string log = EvalText(u"log.join(' ')");
    Eval(u"log = []");
    return log;
  }
};

TEST_F(EventsTest, ClickReachesTheElementAndBubblesToDocumentAndWindow) {
  Load(kEventsPage);
  Click(Centre(u"inner"));
  // The inner handler sees button 1 for the left button. The event then bubbles to outer (this is
  // outer, srcElement still inner), to the document's attached handler and last to the window.
  EXPECT_EQ(Log(), "inner:inner:true:1 outer:outer:inner document:inner:true window:click");
  EXPECT_EQ(EvalText(u"window.event"), "null");  // only while an event is dispatched
  // cancelBubble stops the event at the element that sets it.
  Eval(u"stop = true");
  Click(Centre(u"inner"));
  EXPECT_EQ(Log(), "inner:inner:true:1");
  EXPECT_EQ(Errors(), "");
}

TEST_F(EventsTest, ClickNeedsTheReleaseOnThePressedElement) {
  Load(kEventsPage);
  page_->MouseDown(Centre(u"inner"), MouseButton::kLeft);
  // The press and the release are on different elements, so no click fires anywhere.
  page_->MouseUp(Centre(u"far"), MouseButton::kLeft);
  EXPECT_EQ(Log(), "");
  // Released inside the pressed element (outer holds inner): a click on outer.
  page_->MouseDown(Point{10, 10}, MouseButton::kLeft);
  page_->MouseUp(Centre(u"inner"), MouseButton::kLeft);
  EXPECT_EQ(Log(), "outer:outer:outer document:outer:true window:click");
}

TEST_F(EventsTest, HandlerAttachedTwiceRunsOnceAndDetachRemovesIt) {
  Load(kEventsPage);
  Eval(
      uR"(
    var far = document.getElementById("far");
    function count(e) { log.push("count:" + e.type); }
    far.attachEvent("onmousedown", count);
    far.attachEvent("onmousedown", count);
  )");
  // A handler attached twice is run once, so a single count entry is logged.
  page_->MouseDown(Centre(u"far"), MouseButton::kLeft);
  EXPECT_EQ(Log(), "count:mousedown");
  Eval(u"far.detachEvent('onmousedown', count)");
  page_->MouseDown(Centre(u"far"), MouseButton::kLeft);
  EXPECT_EQ(Log(), "");
  // A handler property runs with this = the element, before attached handlers.
  Eval(
      uR"(far.onmousedown = function () { log.push("prop:" + this.id); };
           far.attachEvent("onmousedown", count);)");
  page_->MouseDown(Centre(u"far"), MouseButton::kLeft);
  EXPECT_EQ(Log(), "prop:far count:mousedown");
}

TEST_F(EventsTest, CaptureRoutesTheMouseToTheCapturingElement) {
  Load(kEventsPage);
  Eval(
      uR"(
    var outer = document.getElementById("outer");
    outer.attachEvent("onmousemove", function (e) { log.push("outer:" + e.srcElement.id + "@" + e.clientX); });
    document.getElementById("far").attachEvent("onmousemove", function (e) { log.push("far"); });
    outer.setCapture();
  )");
  // Over another element: the capturing element hears it; srcElement is what the pointer is over.
  page_->MouseMove(Centre(u"far"));
  // 450 is far's centre, 400 + 100/2; while captured, outer hears the move and srcElement is far.
  EXPECT_EQ(Log(), "outer:far@450");
  // Over a part of the capturing element: still the capturing element, with that part as source.
  page_->MouseMove(Centre(u"inner"));
  // 75 is inner's centre, 50 + 50/2.
  EXPECT_EQ(Log(), "outer:inner@75");
  Eval(u"outer.releaseCapture()");
  page_->MouseMove(Centre(u"far"));
  EXPECT_EQ(Log(), "far");
  // A capturing element taken out of the page loses the capture.
  Eval(u"outer.setCapture(); document.body.removeChild(outer)");
  page_->MouseMove(Centre(u"far"));
  EXPECT_EQ(Log(), "far");
}

TEST_F(EventsTest, ReturnValueFalseCancelsALinksNavigation) {
  Load(kEventsPage);
  Click(Centre(u"link"));
  ASSERT_EQ(host_.navigations.size(), 1u);
  // "next.html" resolves against the page's folder.
  EXPECT_EQ(U8(host_.navigations[0]), "/srv/project/next.html");
  Eval(u"document.getElementById('link').onclick = function () { return false; }");
  // Both return false and event.returnValue = false cancel the navigation, so the count stays at
  // the first one.
  Click(Centre(u"link"));
  Eval(u"document.getElementById('link').onclick = function () { event.returnValue = false; }");
  Click(Centre(u"link"));
  EXPECT_EQ(host_.navigations.size(), 1u);
}

TEST_F(EventsTest, SelectStartFollowsMouseDownAndCanBeCancelled) {
  Load(kEventsPage);
  Eval(
      uR"(
    document.attachEvent("onmousedown", function (e) { log.push("down:" + e.srcElement.id); });
    document.attachEvent("onselectstart", function (e) {
      log.push("select:" + e.srcElement.id);
      e.cancelBubble = true;
      e.returnValue = false;
    });
  )");
  page_->MouseDown(Centre(u"far"), MouseButton::kLeft);
  // selectstart follows mousedown, with the same source element.
  EXPECT_EQ(Log(), "down:far select:far");
}

TEST_F(EventsTest, ImageLoadArrivesAfterTheScriptThatSetItsAddress) {
  host_.images.Add("/srv/project/handle.gif", 20, 10);
  Load(kEventsPage);
  Eval(
      uR"(
    var img = document.createElement("IMG");
    img.src = "handle.gif";
    log.push("height:" + img.height);
    img.attachEvent("onload", function (e) { log.push("load:" + e.srcElement.src); });
  )");
  // The height, 10, is known as soon as src is set; the onload handler, attached after that, still
  // runs, because the load event waits for Advance.
  EXPECT_EQ(Log(), "height:10");
  Advance();
  EXPECT_EQ(Log(), "load:handle.gif");
}

TEST_F(EventsTest, AHandlerThatRemovesItsElementEndsTheDispatchCleanly) {
  Load(kEventsPage);
  Eval(
      uR"(document.getElementById("inner").onclick = function () {
             log.push("inner");
             document.body.removeChild(document.getElementById("outer"));
             throw new Error("after the removal");
           };)");
  Click(Centre(u"inner"));
  // The path was fixed when the event started: the outer element still hears it.
  EXPECT_EQ(Log(), "inner outer:outer:inner document:inner:true window:click");
  ASSERT_EQ(host_.errors.size(), 1u);
  EXPECT_NE(U8(host_.errors[0].message).find("after the removal"), std::string::npos);
  // The removed element is gone from the page, so a lookup by id finds nothing.
  EXPECT_EQ(ById(u"outer"), nullptr);
  Click(Point{75, 75});  // nothing there any more
  // With nothing under 75,75, the click reaches the document with an empty srcElement id, giving
  // "document::true".
  EXPECT_EQ(Log(), "document::true window:click");
}

}  // namespace
}  // namespace page_test
