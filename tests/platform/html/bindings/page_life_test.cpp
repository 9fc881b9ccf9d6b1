// The page's life: loading from files, its script engine and namespace,
// timers, script errors, unloading.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "page_test_util.h"
#include "platform/com/dispatch_table.h"
#include "platform/script/script_engine.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

struct ICounter : IDispatch {};
struct IClockMover : IDispatch {};
LV_INTERFACE_ID(ICounter, 0x2F1C33A0, 0x6D2B, 0x4E71, 0x9A, 0x10, 0x77, 0x21, 0x3B, 0x4C, 0x5D, 0x6E);
LV_INTERFACE_ID(IClockMover, 0x2F1C33A1, 0x6D2B, 0x4E71, 0x9A, 0x10, 0x77, 0x21, 0x3B, 0x4C, 0x5D, 0x6E);

namespace page_test {
namespace {

using platform::html::MouseButton;

// An object a host puts into the page (as "RazurOduzi" or "Global").
class Counter : public platform::DispatchObject<Counter, ICounter> {
 public:
  static platform::DispTable<Counter> DispatchMembers() {
    static const platform::DispMember<Counter> kMembers[] = {
        platform::DispMethod(u"Add", 1, &Counter::Add),
        platform::DispProp(u"Total", 2, &Counter::get_Total),
    };
    return kMembers;
  }
  HRESULT Add(LONG n) {
    total += n;
    return S_OK;
  }
  HRESULT get_Total(LONG* out) {
    *out = total;
    return S_OK;
  }
  LONG total = 0;
};

// Lets page script move the page's clock, as time passing while it runs.
class ClockMover : public platform::DispatchObject<ClockMover, IClockMover> {
 public:
  static platform::DispTable<ClockMover> DispatchMembers() {
    static const platform::DispMember<ClockMover> kMembers[] = {
        platform::DispMethod(u"Pass", 1, &ClockMover::Pass),
    };
    return kMembers;
  }
  HRESULT Pass(LONG ms) {
    clock->Advance(static_cast<DWORD>(ms));
    return S_OK;
  }
  platform::ManualClock* clock = nullptr;
};

// A folder of project files, removed afterwards.
using test_support::TempFolder;

class PageLifeTest : public PageFixture {};

TEST_F(PageLifeTest, ObjectsPutIntoTheScriptNamespaceAreGlobalsAndPageFunctionsAreCallable) {
  Load(
      uR"html(<body><script>
    var inits = 0;
    function Init() { inits++; RazurOduzi.Add(5); return "ready"; }
  </script></body>)html");
  auto counter = platform::MakeComObject<Counter>();
  // As the host does it: the name made, then the object put into it.
  ComPtr<IDispatchEx> script = ComPtr<IDispatchEx>::QueryFrom(Script().Get());
  ASSERT_TRUE(script);
  ComBSTR name(u"RazurOduzi");
  DISPID id;
  ASSERT_EQ(script->GetDispID(name, fdexNameEnsure | fdexNameCaseSensitive, &id), S_OK);
  ComVariant value(static_cast<IDispatch*>(counter.Get()));
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  ASSERT_EQ(script->Invoke(id, IID_NULL, 0x0400, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
            S_OK);
  // The host calls the page's Init by name.
  ComVariant result;
  ASSERT_EQ(Call(u"Init", {}, &result), S_OK);
  EXPECT_EQ(counter->total, 5);
  EXPECT_EQ(U8(std::u16string_view(result.bstrVal)), "ready");
  // window.x and a global x are one variable, both ways.
  Eval(u"window.shared = 7; var other = 8;");
  EXPECT_EQ(EvalText(u"shared + ',' + window.other + ',' + (window.RazurOduzi === RazurOduzi)"), "7,8,true");
  EXPECT_EQ(Call(u"NoSuchFunction"), DISP_E_UNKNOWNNAME);
}

// A page's message box shows the start of a long message, never more than
// the box can lay out at once (an alert of four million characters froze
// the program in the box's layout).
TEST_F(PageLifeTest, AnAlertShowsTheStartOfALongMessage) {
  Load(u"<body><script>var s = 'ab'; while (s.length < (1 << 22)) s += s;</script></body>");
  Eval(
      u"var p = ''; while (p.length < 4095) p += 'x'; alert(s); alert(p + '\\ud83d\\ude00' + s); "
      u"alert('short')");
  ASSERT_EQ(host_.alerts.size(), 3u);
  EXPECT_LE(host_.alerts[0].size(), 4097u);
  EXPECT_EQ(host_.alerts[0].substr(0, 6), u"ababab");
  EXPECT_EQ(host_.alerts[0].back(), u'\u2026');
  const char16_t beforeMark = host_.alerts[1][host_.alerts[1].size() - 2];
  EXPECT_FALSE(beforeMark >= 0xD800 && beforeMark <= 0xDBFF) << "a pair cut in two";
  EXPECT_EQ(U8(host_.alerts[2]), "short");
}

TEST_F(PageLifeTest, WindowMembersAreGlobals) {
  host_.external = static_cast<IDispatch*>(platform::MakeComObject<Counter>().Get());
  Load(
      u"<body><script>alert('hello ' + (external.Total + 1)); document.title2 = window.document === document;"
      u"var loaded = false, top = 1; onload = function () { loaded = true; };</script></body>");
  EXPECT_EQ(EvalText(u"loaded"), "true");  // the window's onload is a global of page script
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(U8(host_.alerts[0]), "hello 1");
  EXPECT_EQ(EvalText(u"document.title2 + ',' + (document.parentWindow.document === document)"), "true,true");
  Eval(u"location = 'other.html'");
  Eval(u"window.location.href = 'third.html'");
  ASSERT_EQ(host_.navigations.size(), 2u);
  EXPECT_EQ(U8(host_.navigations[0]), "/srv/project/other.html");
  EXPECT_EQ(U8(host_.navigations[1]), "/srv/project/third.html");
  EXPECT_EQ(EvalText(u"location"), "/srv/project/page.html");
}

TEST_F(PageLifeTest, ReadyStatesBehavioursAndLoadComeInOrder) {
  Load(
      uR"html(<body onload="log.push('load:' + document.readyState)"><script>
    var log = ["script:" + document.readyState];
    document.attachEvent("onreadystatechange", function () { log.push("ready:" + document.readyState); });
  </script></body>)html");
  EXPECT_EQ(EvalText(u"log.join(' ')"), "script:loading ready:interactive ready:complete load:complete");
  EXPECT_EQ(U8(page_->readyState()), "complete");
}

TEST_F(PageLifeTest, ScriptErrorsReachTheHostWithTheirLineAndThePageGoesOn) {
  Load(
      u"<html><head>\n"                         // line 1
      u"<script>\n"                             // 2
      u"var a = 1;\n"                           // 3
      u"missing();\n"                           // 4
      u"</script>\n"                            // 5
      u"<script>var later = 'ran';</script>\n"  // 6
      u"</head><body><div id=\"h\" style=\"position:absolute; width:20px; height:20px\" onclick=\"\n  "
      u"nothing.here = 1\">"
      u"</div></body></html>");  // lines 7 and 8: an error in a handler
  ASSERT_GE(host_.errors.size(), 1u);
  EXPECT_EQ(host_.errors[0].line, 4u) << Errors();
  EXPECT_EQ(U8(host_.errors[0].source), "/srv/project/page.html");
  EXPECT_EQ(U8(host_.errors[0].sourceLine), "missing();");
  // The next script still ran; a handler's error names the handler's own line.
  EXPECT_EQ(EvalText(u"later"), "ran");
  host_.errors.clear();
  Click(Centre(u"h"));
  ASSERT_EQ(host_.errors.size(), 1u) << Errors();
  EXPECT_EQ(host_.errors[0].line, 2u);
}

TEST_F(PageLifeTest, TimersRunOnTheClockAndCanBeCleared) {
  Load(
      uR"html(<body><script>
    var log = [];
    var first = setTimeout(function () { log.push("function"); }, 1000);
    var second = window.setTimeout("log.push('text')", 1500);
    var third = setTimeout(function () { log.push("cleared"); }, 1000);
    clearTimeout(third);
  </script></body>)html");
  EXPECT_NE(EvalText(u"first"), "0");
  EXPECT_NE(EvalText(u"first"), EvalText(u"second"));
  Advance(999);
  EXPECT_EQ(EvalText(u"log.join(' ')"), "");
  Advance(1);
  EXPECT_EQ(EvalText(u"log.join(' ')"), "function");
  Advance(500);
  EXPECT_EQ(EvalText(u"log.join(' ')"), "function text");
  Advance(5000);  // one-shot
  EXPECT_EQ(EvalText(u"log.join(' ')"), "function text");
}

// A timer that sets two more each time it fires doubles the page's timers
// every turn; it froze the program. Once the page has too many waiting,
// they are all cleared and the call that asked for one more fails: one
// script error, and the page goes on (its timers work again).
TEST_F(PageLifeTest, TimeoutsThatMultiplyAreStoppedWithOneError) {
  Load(
      uR"html(<body><script>
    var fired = 0;
    function g() { ++fired; setTimeout(g, 10); setTimeout(g, 10); }
    g();
  </script></body>)html");
  for (int turn = 0; turn < 16 && host_.timers.pending() > 0; ++turn) Advance(10);
  EXPECT_EQ(host_.timers.pending(), 0u);
  ASSERT_EQ(host_.errors.size(), 1u) << Errors();
  EXPECT_EQ(host_.errors[0].scode, E_OUTOFMEMORY);
  EXPECT_GE(std::stoi(EvalText(u"fired")), 5000);
  Eval(u"var later = 0; setTimeout(function () { later = 1; }, 10);");
  Advance(10);
  EXPECT_EQ(EvalText(u"later"), "1");
}

// Code given as text is the program's to keep until it runs: pending
// timeouts hold at most as many characters as the page may (9,000 of
// megabytes each were gigabytes). One past that is refused with "Out of
// memory"; those waiting still run, and what ran or was cleared makes
// room again.
TEST_F(PageLifeTest, TimeoutsHoldABoundedAmountOfCodeText) {
  Load(
      u"<body><script>var ran = 0; var code = 'ran++; /*'; while (code.length < (1 << 20)) code += code;"
      u" code += '*/';</script></body>");
  EXPECT_EQ(
      EvalText(u"(function () { var ids = [];"
               u" try { for (var i = 0; i < 64; ++i) ids.push(setTimeout(code, 10)); return 'all taken'; }"
               u" catch (e) { return ids.length + ' ' + e.message; } })()"),
      "7 Out of memory");
  Advance(10);
  EXPECT_EQ(EvalText(u"ran"), "7");
  EXPECT_EQ(EvalText(u"(function () { for (var i = 0; i < 7; ++i) clearTimeout(setTimeout(code, 10));"
                     u" setTimeout(code, 10); return 'taken'; })()"),
            "taken");
  Advance(10);
  EXPECT_EQ(EvalText(u"ran"), "8");
}

TEST_F(PageLifeTest, PagesAndScriptsLoadFromTheirFolder) {
  TempFolder folder;
  folder.Write("page.htm",
               "<html><head><script src=\"lib\\Code.JS\"></script><link rel=stylesheet href=theme.css></head>"
               "<body><div id=d class=k></div><script>var fromPage = fromFile + 1;</script></body></html>");
  system(("mkdir -p '" + folder.path() + "/lib'").c_str());
  folder.Write("lib/code.js", "var fromFile = 41;\n");
  folder.Write("theme.css", ".k { sl-gap: 12 }");
  std::u16string error;
  page_ = Page::Open(host_, U16("file:\\\\" + folder.path() + "/page.htm"), &error);
  ASSERT_TRUE(page_) << U8(error);
  page_->Start();
  EXPECT_EQ(EvalText(u"fromPage"), "42");
  EXPECT_EQ(EvalText(u"document.getElementById('d').currentStyle.getAttribute('sl-gap')"), "12");
  EXPECT_EQ(Errors(), "");
  EXPECT_FALSE(Page::Open(host_, U16(folder.path() + "/missing.htm"), &error));
  EXPECT_NE(U8(error).find("missing.htm"), std::string::npos);
  EXPECT_TRUE(Page::Open(host_, u"about:blank"));
}

TEST_F(PageLifeTest, UnloadRunsOnUnloadThenNothingMore) {
  auto counter = platform::MakeComObject<Counter>();
  host_.external = static_cast<IDispatch*>(counter.Get());
  Load(
      uR"html(<body><div id="d" style="position:absolute; width:50px; height:50px"
     onmousedown="external.Add(100)"></div><script>
    window.attachEvent("onunload", function () { external.Add(1); });
    setTimeout(function () { external.Add(1000); }, 10);
  </script></body>)html");
  page_->Unload();
  EXPECT_EQ(counter->total, 1);
  page_->MouseDown(platform::html::Point{10, 10}, MouseButton::kLeft);
  Advance(100);
  EXPECT_EQ(counter->total, 1);
  EXPECT_EQ(host_.timers.pending(), 0u);
  EXPECT_FALSE(page_->DocumentObject());
  page_->Unload();  // again: nothing
}

TEST_F(PageLifeTest, AScriptThatDoesNotEndCanBeInterrupted) {
  Load(u"<body><div id=\"d\" style=\"position:absolute; width:50px; height:50px\"></div></body>");
  Eval(u"document.getElementById('d').onmousedown = function () { for (;;) {} }; var after = 0;");
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    // Keep asking until the loop is there to be stopped.
    EXPECT_TRUE(test_support::WaitUntil([&] {
      if (done.load()) return true;
      page_->InterruptScript();
      return false;
    }));
  });
  page_->MouseDown(platform::html::Point{10, 10}, MouseButton::kLeft);
  done = true;
  stopper.join();
  // The page and its engine go on.
  Eval(u"after = 1");
  EXPECT_EQ(EvalText(u"after"), "1");
}

// Page script has the same time limit as every engine: a script or a
// handler that does not end is stopped with its line, and the page goes on.
TEST_F(PageLifeTest, ScriptPastItsTimeLimitIsStoppedAndThePageGoesOn) {
  struct Limit {
    Limit() : previous(platform::GetScriptTimeLimit()) { platform::SetScriptTimeLimit(1000); }
    ~Limit() { platform::SetScriptTimeLimit(previous); }
    DWORD previous;
  } limit;
  auto mover = platform::MakeComObject<ClockMover>();
  mover->clock = &clock_;
  host_.external = static_cast<IDispatch*>(mover.Get());
  Load(
      u"<html><body>\n"                                                            // line 1
      u"<script>\n"                                                                // 2
      u"var before = 1;\n"                                                         // 3
      u"external.Pass(1000); while (true) {}\n"                                    // 4
      u"</script>\n"                                                               // 5
      u"<script>var later = 'ran';</script>\n"                                     // 6
      u"<div id=\"d\" style=\"position:absolute; width:50px; height:50px\"\n"      // 7
      u" onmousedown=\"external.Pass(1000); for (;;) {}\"></div></body></html>");  // 8
  ASSERT_EQ(host_.errors.size(), 1u) << Errors();
  EXPECT_EQ(host_.errors[0].scode, platform::kScriptTimedOut);
  EXPECT_EQ(host_.errors[0].line, 4u);
  EXPECT_EQ(U8(host_.errors[0].source), "/srv/project/page.html");
  EXPECT_EQ(U8(host_.errors[0].sourceLine), "external.Pass(1000); while (true) {}");
  EXPECT_EQ(EvalText(u"later"), "ran");
  page_->MouseDown(Centre(u"d"), MouseButton::kLeft);
  ASSERT_EQ(host_.errors.size(), 2u) << Errors();
  EXPECT_EQ(host_.errors[1].scode, platform::kScriptTimedOut);
  EXPECT_EQ(U8(host_.errors[1].sourceLine), "external.Pass(1000); for (;;) {}");
  EXPECT_EQ(EvalText(u"1 + 1"), "2");
}

}  // namespace
}  // namespace page_test
