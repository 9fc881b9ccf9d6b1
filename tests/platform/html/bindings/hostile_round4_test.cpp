// Hostile page script against the page core's bookkeeping: script objects
// of elements let go and made again, expandos and handlers added and taken
// away while an event is dispatched, script finalizers that run page script
// while the core is in the middle of a change, and elements that leave and
// join the page between layouts. Each case must leave the page working, and
// the sanitizers quiet.
#include <string>

#include "page_test_util.h"
#include "platform/html/bindings/node_binding.h"
#include "platform/html/dom/work_counts.h"
#include "platform/html/paint/recording_painter.h"

namespace page_test {
namespace {

using platform::html::Rect;

constexpr char16_t kPage[] =
    uR"(<html><body style="margin:0">
<div id="a" style="position:absolute; left:0; top:0; width:100px; height:100px">a</div>
<div id="b" style="position:absolute; left:200px; top:0; width:100px; height:100px"><span id="c">c</span></div>
<script>
var log = [];
// An object whose finalizer runs `f` when the script engine frees it.
function bomb(f) { var o = {}; Duktape.fin(o, function () { f(); }); return o; }
</script>
</body></html>)";

class HostileRound4Test : public PageFixture {
 protected:
  ~HostileRound4Test() override { page_.reset(); }

  void Paint() {
    platform::html::RecordingPainter painter(800, 480);
    page_->Paint(painter, Rect{0, 0, 800, 480});
  }
  void ClickA() { Click(platform::html::Point{50, 50}); }
};

// Each script runs on a fresh page, then the page is clicked, collected,
// laid out, painted and unloaded; "log" must say what the case expects.
TEST_F(HostileRound4Test, FinalizersAndLostScriptObjectsLeaveThePageSound) {
  struct Case {
    const char* name;
    const char16_t* script;
    const char* log;
  };
  const Case cases[] = {
      {"an expando replaced while its old value's finalizer adds more",
       uR"(var a = document.getElementById('a');
           a.v = bomb(function () { for (var i = 0; i < 64; ++i) a['x' + i] = i; });
           a.v = 1; Duktape.gc(); Duktape.gc();
           log.push(a.v + ':' + a.x63);)",
       "1:63"},
      {"an expando replaced while its old value's finalizer deletes it",
       uR"(var a = document.getElementById('a');
           a.w = 5;
           a.v = bomb(function () { delete a.v; delete a.w; });
           a.v = 2; Duktape.gc(); Duktape.gc();
           log.push('done');)",
       "done"},
      {"an expando deleted while its value's finalizer adds more",
       uR"(var a = document.getElementById('a');
           a.v = bomb(function () { for (var i = 0; i < 64; ++i) a['y' + i] = i; });
           delete a.v; Duktape.gc(); Duktape.gc();
           log.push(a.y10);)",
       "10"},
      {"a handler property replaced while the old one's finalizer sets others",
       uR"(var a = document.getElementById('a');
           var f = function () {}; f.b = bomb(function () {
             var ev = ['onmousedown','onmouseup','onmouseover','onmouseout','onkeydown','onfocus','onblur'];
             for (var i = 0; i < ev.length; ++i) a[ev[i]] = function () {};
             a.onclick = function () { log.push('late'); }; });
           a.onclick = f; f = null;
           a.onclick = function () { log.push('new'); }; Duktape.gc(); Duktape.gc();)",
       ""},
      {"a script object let go and the element looked up again keeps its handlers",
       uR"((function () { var a = document.getElementById('a');
             a.attachEvent('onclick', function () { log.push('kept'); }); })();
           Duktape.gc(); Duktape.gc();
           document.getElementById('a').expando = 1; Duktape.gc();)",
       "kept"},
      {"a handler detaches every handler, drops the element and collects",
       uR"((function () { var a = document.getElementById('a');
             var h = [];
             for (var i = 0; i < 20; ++i) (function (n) {
               var f = function () {
                 log.push(n);
                 for (var j = 0; j < h.length; ++j) a.detachEvent('onclick', h[j]);
                 h = []; a = null; Duktape.gc(); Duktape.gc(); };
               h.push(f); document.getElementById('a').attachEvent('onclick', f); })(i);
             a = null; })();
           Duktape.gc();)",
       "0"},
      {"a handler re-attaches itself under other spellings while it runs",
       uR"(var a = document.getElementById('a');
           var n = 0;
           function g() { log.push('g' + (n++));
             a.detachEvent('onclick', g); a.attachEvent('OnClick', g); a.attachEvent('click', g);
             a.detachEvent('ONCLICK', g); a.attachEvent('onclick', g); }
           a.attachEvent('onclick', g);)",
       "g0"},
      {"a handler removes its element and the element's script object goes",
       uR"((function () { var a = document.getElementById('a');
             a.attachEvent('onclick', function () {
               var me = document.getElementById('a'); me.parentNode.removeChild(me);
               me.detachEvent('onclick', arguments.callee); me = null;
               Duktape.gc(); Duktape.gc(); log.push('gone'); });
             a.onclick = function () { log.push('prop'); }; })();
           Duktape.gc();)",
       "prop gone"},
      {"a finalizer detaches the handlers of an element while it is dispatched to",
       uR"((function () { var a = document.getElementById('a');
             var fs = [];
             for (var i = 0; i < 5; ++i) (function (n) { var f = function () { log.push('h' + n);
               if (n == 0) { holder = null; Duktape.gc(); Duktape.gc(); } }; fs.push(f);
               a.attachEvent('onclick', f); })(i);
             holder = bomb(function () { for (var j = 0; j < fs.length; ++j)
               document.getElementById('a').detachEvent('onclick', fs[j]); fs = null; }); })();
           Duktape.gc();)",
       "h0"},
      {"a finalizer moves elements around while the page collects",
       uR"(var b = document.getElementById('b');
           for (var i = 0; i < 50; ++i) (function (k) { bomb(function () {
             var d = document.createElement('div'); d.innerHTML = '<b>' + k + '</b>';
             d.attachEvent('onclick', function () {}); d.k = k;
             document.body.appendChild(d); if (k % 2) document.body.removeChild(d); }); })(i);
           Duktape.gc(); Duktape.gc();
           log.push(document.body.children.length);)",
       "28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kPage);
    Advance();
    Eval(c.script);
    Paint();
    ClickA();
    Eval(u"Duktape.gc(); Duktape.gc();");
    Paint();
    ClickA();
    EXPECT_EQ(EvalText(u"log.join(' ')").substr(0, std::string(c.log).size()), c.log);
    page_.reset();
  }
}

// Script deletes an expando it gave an element: reading it again gives
// undefined, as for a name never set, not a function of the engine's own.
TEST_F(HostileRound4Test, ADeletedExpandoReadsAsUndefined) {
  Load(kPage);
  Eval(u"var a = document.getElementById('a'); a.w = 5; var deleted = delete a.w;");
  EXPECT_EQ(EvalText(u"deleted + ':' + typeof a.w + ':' + typeof a.neverSet"), "true:undefined:undefined");
}

// Elements that leave the page and come back, again and again, between
// layouts, with the script objects of some of them let go: the layout's
// records are reused and must never name an element that has gone.
TEST_F(HostileRound4Test, ElementsLeavingAndJoiningThePageKeepLayoutSound) {
  Load(kPage);
  Advance();
  Eval(
      uR"(
    var pool = [];
    for (var i = 0; i < 200; ++i) {
      var d = document.createElement(i % 3 ? 'div' : 'span');
      d.style.cssText = 'position:absolute; left:' + (i % 40) * 10 + 'px; top:' + (i % 17) * 9 +
                        'px; width:9px; height:9px; font-size:' + (8 + i % 5) + 'px';
      d.innerHTML = i % 2 ? '<i>x</i><b>y</b>' : 'text ' + i;
      document.body.appendChild(d); pool.push(d);
    }
    function churn(round) {
      for (var i = 0; i < pool.length; ++i) {
        var d = pool[i];
        if ((i + round) % 3 == 0 && d.parentNode) d.parentNode.removeChild(d);
        else if ((i + round) % 3 == 1 && !d.parentNode) document.body.appendChild(d);
        else if ((i + round) % 5 == 2) { d.innerHTML = '<u>' + round + '</u>' + d.innerHTML.length; }
        else if ((i + round) % 7 == 3) {
          // Into another pooled element; refused where that would make a loop.
          try { pool[(i * 7) % pool.length].appendChild(d); } catch (e) {}
        }
      }
      if (round % 4 == 0) { pool = pool.slice(50).concat(pool.slice(0, 50)); Duktape.gc(); }
    })");
  for (int round = 0; round < 60; ++round) {
    Eval(u"churn(" + U16(std::to_string(round)) + u")");
    // Half the rounds are laid out, some painted, some hit-tested.
    if (round % 2) Paint();
    if (round % 3 == 0) ClickA();
  }
  Paint();
  EXPECT_EQ(Errors(), "");
}

// An element that left the page is held last by the page's own records
// (its layout, its style): when they let go, its handlers go with it, and a
// script finalizer on one of them runs page script right then. That script
// may ask for the layout and the styles again.
TEST_F(HostileRound4Test, FinalizerRunWhenTheLayoutLetsGoOfAnElement) {
  Load(kPage);
  Advance();
  Eval(
      uR"(
    function plant(n) {
      for (var i = 0; i < n; ++i) {
        var d = document.createElement('div');
        d.style.cssText = 'position:absolute; left:' + i + 'px; top:200px; width:5px; height:5px';
        d.innerHTML = '<span>x</span>';
        document.body.appendChild(d);
        var f = function () {};
        Duktape.fin(f, function () {
          log.push('fin');
          var p = document.createElement('p'); p.innerHTML = 'late';
          document.body.appendChild(p);
          log.push(document.body.offsetWidth > 0 ? 'w' : '0');
          log.push(document.getElementById('a').currentStyle.width);
        });
        d.attachEvent('onclick', f); f = null;
      }
    }
    plant(30);
    var w = document.body.offsetWidth;
    while (document.body.lastChild && document.body.lastChild.tagName == 'DIV')
      document.body.removeChild(document.body.lastChild);
    Duktape.gc(); Duktape.gc();)");
  // The records let go of the elements at the next layout.
  Eval(u"var w2 = document.body.offsetWidth; Duktape.gc(); Duktape.gc();");
  Paint();
  Eval(u"var w3 = document.getElementById('b').offsetLeft;");
  Paint();
  EXPECT_EQ(Errors(), "");
  page_.reset();
}

// Listeners by the thousand on one element, each attached, looked at and
// detached once: the work grows with their number, not its square.
TEST_F(HostileRound4Test, ManyListenersCostLinearWork) {
  auto work = [this](int n) {
    Load(kPage);
    Advance();
    const auto before = platform::html::ThreadWorkCounts().listenersExamined;
    Eval(
        u"var a = document.getElementById('a'); var fs = [];"
        u"for (var i = 0; i < " +
        U16(std::to_string(n)) +
        u"; ++i) { var f = function () {}; fs.push(f); a.attachEvent(i % 2 ? 'onclick' : 'onmouseup', f); }"
        u"for (var i = 0; i < fs.length; ++i) a.detachEvent(i % 2 ? 'onclick' : 'onmouseup', fs[i]);");
    return platform::html::ThreadWorkCounts().listenersExamined - before;
  };
  const auto small = work(1000);
  const auto large = work(8000);
  EXPECT_LE(large, small * 8 + 100);
}

}  // namespace
}  // namespace page_test
