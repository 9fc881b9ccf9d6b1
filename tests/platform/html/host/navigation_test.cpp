// Navigation of the browser control: addresses, the browser events in
// order, cancelling, the page's life across navigations, and what the
// client site answers on the way (external, alerts, host information,
// script errors).
#include "host_test_support.h"
#include "platform/html/host/browser_control.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_messages.h"

namespace host_test {
namespace {

using Events = std::vector<std::string>;

// Fixture for the browser control's navigation. The checks read the events that the fixture's sink
// records, which pile up in sink_->events across navigations until they are taken.
class NavigationTest : public HostTest {
 protected:
  // Returns what the sink has recorded and leaves its list empty, so each check sees only the
  // events since the last take.
  Events TakeEvents() { return std::exchange(sink_->events, {}); }
  // The four events of one navigation that got through.
  static Events Complete(const std::string& url) {
    // Only "Download" carries no address. For example, Complete("about:blank") gives Before,
    // Navigate and Document about:blank, then Download. A cancelled navigation stops after its
    // Before event.
    return {"Before " + url, "Navigate " + url, "Document " + url, "Download"};
  }
};

TEST_F(NavigationTest, AddressesOfEveryFormShowTheirPage) {
  const std::string a = WritePage("pages/Start.html", "<html><body><div id=here>start</div></body></html>");
  // Each case gives the address as handed to Navigate2 and the address that Url() and the Navigate
  // and Document events report after it. hasElement says whether the page holding the div "here"
  // should be the one shown.
  struct Case {
    const char* what;
    std::u16string address;
    std::string expectedUrl;
    bool hasElement;
  } cases[] = {
      {"a Linux path", U16(a), a, true},
      {"a file:\\\\ URL with backslashes", u"file:\\\\" + U16(Path("pages")) + u"\\Start.html", a, true},
      {"a file URL of other letter case", u"file:\\\\" + U16(Path("PAGES")) + u"\\start.HTML", a, true},
      {"about:blank", u"about:blank", "about:blank", false},
      {"an empty address", u"", "about:blank", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Navigate(c.address), S_OK);
    // Before carries the address as it was given, with an empty one reported as about:blank.
    // Navigate and Document carry the resolved path, so the backslash URL and the other-case URL
    // both end at the same path a.
    EXPECT_EQ(TakeEvents(), (Events{"Before " + U8(c.address.empty() ? u"about:blank" : c.address),
                                    "Navigate " + c.expectedUrl, "Document " + c.expectedUrl, "Download"}));
    EXPECT_EQ(Url(), c.expectedUrl);
    EXPECT_EQ(static_cast<bool>(ById(u"here")), c.hasElement);
    EXPECT_EQ(EvalText(u"document.readyState"), "complete");
  }
  // Checked once, after all five navigations, over every event the sink heard.
  EXPECT_TRUE(sink_->browserArgumentsAreTheControl);
}

TEST_F(NavigationTest, BeforeTheFirstNavigationThereIsNoDocument) {
  ComPtr<IDispatch> document;
  EXPECT_EQ(browser_->get_Document(document.AddressOf()), S_OK);
  EXPECT_FALSE(document);
  EXPECT_EQ(Url(), "");
  // Navigate2 is given a number variant (VT_I4 3) and then a null pointer. Both fail with
  // E_INVALIDARG, and neither reaches the sinks.
  VARIANT number;
  number.vt = VT_I4;
  number.lVal = 3;
  EXPECT_EQ(browser_->Navigate2(&number, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(browser_->Navigate2(nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(sink_->events.empty());
}

TEST_F(NavigationTest, AMissingPageShowsEmptyAndStillCompletes) {
  // The folder does not exist either. The control still fires all four events and shows an empty
  // body rather than failing.
  const std::string missing = Path("nowhere/Missing.html");
  ASSERT_EQ(Navigate(missing), S_OK);
  EXPECT_EQ(TakeEvents(), Complete(missing));
  ASSERT_TRUE(Document());
  EXPECT_EQ(EvalText(u"document.body.innerHTML"), "");
  // An address that names no file keeps its own form.
  ASSERT_EQ(Navigate(u"res://Atrivo.exe/#23/#1"), S_OK);
  EXPECT_EQ(TakeEvents(), Complete("res://Atrivo.exe/#23/#1"));
  EXPECT_EQ(Url(), "res://Atrivo.exe/#23/#1");
}

// A page looks for each of its image files once: one added while it is
// shown is not seen (it stays as laid out), and the page shown again
// (F5, or a navigation back to it) finds it.
TEST_F(NavigationTest, AnImageFileAddedLaterIsFoundWhenThePageIsShownAgain) {
  const std::string page = WritePage("late.html", "<html><body><img id=late src=late.png></body></html>");
  ASSERT_EQ(Navigate(page), S_OK);
  // Width and height are read as one string, which is "0x0" while the image file has not been
  // found.
  auto size = [&] {
    return EvalText(u"document.getElementById('late').width + 'x' + document.getElementById('late').height");
  };
  EXPECT_EQ(size(), "0x0");
  WriteImage("late.png", 30, 20, QColor(200, 0, 0));
  // Changing the margin forces a new layout. The size staying "0x0" shows that layout alone does
  // not look for the file again.
  Eval(u"document.body.style.marginLeft = '3px'");  // laid out again
  EXPECT_EQ(size(), "0x0");
  // F5 reloads the page, and Pump lets the reload run before the size is read again.
  Key(Qt::Key_F5);
  Pump();
  EXPECT_EQ(size(), "30x20");

  // The file goes and comes back with another size: the next page shown sees each.
  std::filesystem::remove(Path("late.png"));
  // Navigating to the same page counts as showing it again. The removed file is missed here, and
  // the rewritten 12 x 8 file is found on the next navigation.
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(size(), "0x0");
  WriteImage("late.png", 12, 8, QColor(0, 0, 200));
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(size(), "12x8");
}

TEST_F(NavigationTest, DocumentCompleteComesAfterThePagesScriptsAndOnload) {
  const std::string page = WritePage("a.html", R"html(<html><body onload="loaded = true">
<script>var ran = 'inline'; var loaded = false;</script>
<script src="more.js"></script></body></html>)html");
  WriteFile("more.js", "ran += ' file';");
  std::string seen;
  // Runs inside DocumentComplete. By then the inline script and more.js have both run and onload
  // has set loaded, so the string reads "inline file true complete".
  sink_->onDocumentComplete = [&](const std::string&) {
    seen = EvalText(u"ran + ' ' + loaded + ' ' + document.readyState");
  };
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(seen, "inline file true complete");
}

TEST_F(NavigationTest, ASinkCancelsBeforeNavigateAndThePageStays) {
  const std::string a =
      WritePage("a.html", "<html><body onunload=\"external.Log('unload a')\">a</body></html>");
  const std::string b = WritePage("cancel-b.html", "<html><body>b</body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  ComPtr<IHTMLDocument2> first = Document();
  TakeEvents();
  // From here the sink cancels BeforeNavigate for addresses that contain "cancel". b's file name
  // does and a's does not.
  sink_->cancelWhen = "cancel";
  ASSERT_EQ(Navigate(b), S_OK);
  EXPECT_EQ(TakeEvents(), (Events{"Before " + b}));
  // Only Before was heard. The document is still the same object, and the URL is still a.
  EXPECT_EQ(Document().Get(), first.Get());
  EXPECT_EQ(Url(), a);
  // a's onunload never ran, so nothing was logged.
  EXPECT_TRUE(external_->log.empty());
}

TEST_F(NavigationTest, TheOldPageUnloadsBeforeTheNewOneStarts) {
  const std::string a = WritePage("a.html", R"html(<html><body onunload="external.Log('unload a')">
<script>external.Log('start a'); setTimeout(function () { external.Log('late timer of a'); }, 100);</script>
</body></html>)html");
  const std::string b =
      WritePage("b.html", "<html><body><script>external.Log('start b')</script></body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  ComPtr<IHTMLDocument2> old = Document();
  ASSERT_EQ(Navigate(b), S_OK);
  // Moves time past a's 100 ms timer. The timer's line is missing from the log, so unloading a
  // dropped it.
  Advance(500);
  EXPECT_EQ(external_->log, (std::vector<std::string>{"start a", "unload a", "start b"}));
  // What the host still holds of the old page answers without a page.
  BSTR state = nullptr;
  // The old document's interface still answers with S_OK after its page is gone. The BSTR it hands
  // out is freed here.
  EXPECT_EQ(old->get_readyState(&state), S_OK);
  SysFreeString(state);
  EXPECT_NE(Document().Get(), old.Get());
}

TEST_F(NavigationTest, ScriptNavigationIsQueuedUntilTheScriptReturns) {
  const std::string b = WritePage("b.html", "<html><body><div id=b>b</div></body></html>");
  const std::string a = WritePage("a.html", R"html(<html><body><div id=a>a</div>
<button id=go onclick="location.href = 'b.html'; external.Log('still on ' + document.getElementById('a').id)">go</button>
</body></html>)html");
  ASSERT_EQ(Navigate(a), S_OK);
  TakeEvents();
  // Calling onclick runs the handler at once. Setting location only queues the navigation, so the
  // handler's next line still finds div a and no event fires yet.
  Eval(u"document.getElementById('go').onclick()");
  EXPECT_EQ(external_->log, (std::vector<std::string>{"still on a"}));
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(ById(u"a"));
  // Pump runs the loop, which carries out the queued navigation to b with its four events.
  Pump();
  EXPECT_EQ(TakeEvents(), Complete(b));
  EXPECT_TRUE(ById(u"b"));
}

TEST_F(NavigationTest, OnlyTheLastRequestOfAScriptCountsAndAReplacedPageAsksForNothing) {
  const std::string b = WritePage("b.html", "<html><body>b</body></html>");
  const std::string c = WritePage("c.html", "<html><body>c</body></html>");
  const std::string d = WritePage("d.html", "<html><body>d</body></html>");
  const std::string a = WritePage("a.html", "<html><body>a</body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  // Two requests in one script, window.navigate to b and then location to c. After the pump only c
  // is shown.
  Eval(u"window.navigate('b.html'); location = 'c.html'");
  Pump();
  EXPECT_EQ(Url(), c);
  // A request of a page that the host replaces before the loop runs it.
  Eval(u"location = 'b.html'");
  // The page has queued b and the host now goes straight to d. The queued b is dropped with the
  // old page, so the pump fires nothing and d stays.
  ASSERT_EQ(Navigate(d), S_OK);
  TakeEvents();
  Pump();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(Url(), d);
}

TEST_F(NavigationTest, AHostNavigationFromInsideAHandlerRunsAfterTheHandler) {
  const std::string b =
      WritePage("b.html", "<html><body><script>external.Log('start b')</script></body></html>");
  const std::string a = WritePage("a.html", R"html(<html><body onunload="external.Log('unload a')">
<div id=hot style="position:absolute; left:0; top:0; width:100px; height:100px"
  onclick="external.Navigate(this.getAttribute('title')); external.Log('handler goes on')"></div>
</body></html>)html");
  ASSERT_EQ(Navigate(a), S_OK);
  // The div's title holds b's full path, which the click handler passes to external.Navigate.
  ById(u"hot")->setAttribute(ComBSTR(u"title"), ComVariant(std::u16string_view(U16(b))), 0);
  TakeEvents();
  // The click at 50,50 lands in the 100 x 100 div at the page's corner. The host navigation asked
  // for inside the handler waits until the handler has logged; only the pump then unloads a and
  // starts b.
  Click(50, 50);
  EXPECT_EQ(external_->log, (std::vector<std::string>{"handler goes on"}));
  EXPECT_TRUE(TakeEvents().empty());
  Pump();
  EXPECT_EQ(external_->log, (std::vector<std::string>{"handler goes on", "unload a", "start b"}));
  EXPECT_EQ(TakeEvents(), Complete(b));
}

TEST_F(NavigationTest, SinksAreAdvisedOnceAndUnadvisedSinksHearNothing) {
  DWORD cookie = 0;
  // The fixture's sink_ is already advised, so advising it a second time fails with E_FAIL.
  EXPECT_EQ(browser_->Advise(sink_.Get(), &cookie), E_FAIL);
  auto second = platform::MakeComObject<TestSink>();
  DWORD secondCookie = 0;
  ASSERT_EQ(browser_->Advise(second.Get(), &secondCookie), S_OK);
  EXPECT_NE(secondCookie, sinkCookie_);
  ASSERT_EQ(Navigate(u"about:blank"), S_OK);
  EXPECT_EQ(second->events, Complete("about:blank"));
  EXPECT_EQ(browser_->Unadvise(secondCookie), S_OK);
  // A cookie can be unadvised once. The second attempt fails.
  EXPECT_EQ(browser_->Unadvise(secondCookie), E_FAIL);
  ASSERT_EQ(Navigate(u"about:blank"), S_OK);
  // After being unadvised, the second sink keeps only the 4 events of the first navigation.
  EXPECT_EQ(second->events.size(), 4u);
  // sink_ heard both navigations: 4 events each, 8 in all.
  EXPECT_EQ(sink_->events.size(), 8u);
}

TEST_F(NavigationTest, ASinkThatNavigatesFromDocumentCompleteTakesOver) {
  const std::string a = WritePage("a.html", "<html><body>a</body></html>");
  const std::string b = WritePage("b.html", "<html><body>b</body></html>");
  auto late = platform::MakeComObject<TestSink>();
  DWORD cookie = 0;
  ASSERT_EQ(browser_->Advise(late.Get(), &cookie), S_OK);
  bool once = false;
  // Starts b from the first sink's DocumentComplete for a, only once. This happens before the sink
  // advised later hears Document for a.
  sink_->onDocumentComplete = [&](const std::string& url) {
    if (url == a && !once) {
      once = true;
      Navigate(b);
    }
  };
  ASSERT_EQ(Navigate(a), S_OK);
  // The second sink never hears that a completed: b replaced it first.
  EXPECT_EQ(late->events, (Events{"Before " + a, "Navigate " + a, "Before " + b, "Navigate " + b,
                                  "Document " + b, "Download"}));
  EXPECT_EQ(Url(), b);
  browser_->Unadvise(cookie);
}

TEST_F(NavigationTest, TheSiteAnswersExternalHostInfoAndNamespacesForEachPage) {
  const std::string a =
      WritePage("a.html", "<html><body><script>external.Log('hello')</script></body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  EXPECT_EQ(external_->log, (std::vector<std::string>{"hello"}));
  const auto& calls = siteRecord_.calls;
  // Counts the entries of siteRecord_.calls equal to the given name.
  auto count = [&](const std::string& what) { return std::count(calls.begin(), calls.end(), what); };
  EXPECT_EQ(count("GetHostInfo"), 1);
  EXPECT_EQ(count("PopulateNamespaceTable"), 1);
  // The namespaces reach the document being started, through the browser.
  EXPECT_EQ(count("namespace table"), 1);
  // Each new page asks the site again, so the host information and the namespace table are fetched
  // once per navigation.
  ASSERT_EQ(Navigate(u"about:blank"), S_OK);
  EXPECT_EQ(count("GetHostInfo"), 2);
  EXPECT_EQ(count("PopulateNamespaceTable"), 2);
  // Without an external object from the site, the page sees null.
  site_->external = nullptr;
  ASSERT_EQ(Navigate(u"about:blank"), S_OK);
  // The page reads window.external as "null".
  EXPECT_EQ(EvalText(u"window.external"), "null");
}

TEST_F(NavigationTest, AlertsGoToTheSiteElseToAMessageBox) {
  const std::string a = WritePage("a.html", "<html><body><script>alert('one')</script></body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  EXPECT_EQ(siteRecord_.messages, (std::vector<std::string>{"one"}));

  // With answerShowUI off, the site no longer takes alerts. SetClientSite is called again so the
  // control asks the site anew.
  site_->answerShowUI = false;
  auto ole = ComPtr<IOleObject>::QueryFrom(browser_.Get());
  ASSERT_EQ(ole->SetClientSite(static_cast<IOleClientSite*>(site_.Get())), S_OK);
  std::vector<std::string> boxes;
  // Replaces the message box with a recorder of the text, the caption and whether the owner is the
  // view's window. It answers IDOK, and the previous handler is put back after the navigation.
  auto previous = platform::ui::SetMessageBoxHandler(
      [&](platform::HWND owner, std::u16string_view text, std::u16string_view caption, UINT) {
        boxes.push_back(U8(text) + " / " + U8(caption) + (owner == view_->hwnd() ? " / view" : " / other"));
        return platform::ui::IDOK;
      });
  ASSERT_EQ(Navigate(a), S_OK);
  platform::ui::SetMessageBoxHandler(previous);
  // Still only the one alert from the first navigation; the second went to the box.
  EXPECT_EQ(siteRecord_.messages.size(), 1u);
  EXPECT_EQ(boxes, (std::vector<std::string>{"one / Message from webpage / view"}));
}

TEST_F(NavigationTest, ScriptErrorsGoToTheSitesScriptSiteElseToStandardError) {
  const std::string a =
      WritePage("a.html", "<html><body>\n<script>\nvar x = 1;\nnoSuchFunction();\n</script></body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  ASSERT_EQ(siteRecord_.scriptErrors.size(), 1u);
  const auto& error = siteRecord_.scriptErrors[0];
  EXPECT_NE(error.description.find("noSuchFunction"), std::string::npos) << error.description;
  // Line 4 of the page, counted from 0 as script sites count.
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.lineText, "noSuchFunction();");
  EXPECT_EQ(error.context, 0u);

  // As with alerts, once the site answers no script site, the error goes to standard error. That
  // output is captured around the navigation.
  site_->answerScriptSite = false;
  auto ole = ComPtr<IOleObject>::QueryFrom(browser_.Get());
  ASSERT_EQ(ole->SetClientSite(static_cast<IOleClientSite*>(site_.Get())), S_OK);
  testing::internal::CaptureStderr();
  ASSERT_EQ(Navigate(a), S_OK);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(siteRecord_.scriptErrors.size(), 1u);
  // The printed line counts from 1, where the site was told 3 for the same line.
  EXPECT_NE(printed.find("line 4"), std::string::npos) << printed;
  EXPECT_NE(printed.find("noSuchFunction"), std::string::npos) << printed;
}

TEST_F(NavigationTest, TheViewGoingClosesTheControl) {
  const std::string a =
      WritePage("a.html", "<html><body onunload=\"external.Log('unload')\">a</body></html>");
  ASSERT_EQ(Navigate(a), S_OK);
  // This second reference keeps the control alive after the view that held it is reset.
  ComPtr<IWebBrowser2> browser = browser_;
  // Destroying the view closes the control. The page unloads, get_Document gives no document,
  // later navigations give E_UNEXPECTED, and the client site is released.
  view_.reset();
  EXPECT_EQ(external_->log, (std::vector<std::string>{"unload"}));
  ComPtr<IDispatch> document;
  EXPECT_EQ(browser->get_Document(document.AddressOf()), S_OK);
  EXPECT_FALSE(document);
  EXPECT_EQ(Navigate(a), E_UNEXPECTED);
  // The site and the sinks were let go.
  auto ole = ComPtr<IOleObject>::QueryFrom(browser.Get());
  ComPtr<IOleClientSite> site;
  EXPECT_EQ(ole->GetClientSite(site.AddressOf()), S_OK);
  EXPECT_FALSE(site);
}

TEST_F(NavigationTest, AViewDestroyedFromInsideItsPagesHandlerLetsTheHandlerFinish) {
  const std::string a = WritePage("a.html", R"html(<html><body onunload="external.Log('unload')">
<div style="position:absolute; left:0; top:0; width:100px; height:100px"
  onclick="external.Log('close'); external.Log('after ' + document.body.tagName)"></div></body></html>)html");
  ASSERT_EQ(Navigate(a), S_OK);
  // When the click handler logs "close", the view is destroyed from inside that handler.
  external_->onLog = [this] {
    if (external_->log.back() == "close") view_.reset();
  };
  Click(50, 50);
  // Cleared so the lambda cannot run on any later log line.
  external_->onLog = nullptr;
  EXPECT_FALSE(view_);
  // The page unloaded under its handler, which ran on without its page.
  ASSERT_GE(external_->log.size(), 2u);
  EXPECT_EQ(external_->log[0], "close");
  EXPECT_EQ(external_->log[1], "unload");
  // Lets any work still queued after the view went run to its end.
  Pump();
}

TEST_F(NavigationTest, AControlLetGoWithoutCloseStillUnloadsItsPage) {
  const std::string a = WritePage("a.html", R"html(<html><body onunload="external.Log('unload')">
<script>setTimeout(function () { external.Log('late'); }, 10);</script></body></html>)html");
  // A control built apart from the fixture's view and given only the client site.
  auto control = platform::MakeComObject<platform::html::BrowserControl>();
  auto ole = ComPtr<IOleObject>::QueryFrom(static_cast<IWebBrowser2*>(control.Get()));
  ASSERT_EQ(ole->SetClientSite(static_cast<IOleClientSite*>(site_.Get())), S_OK);
  ComVariant address(std::u16string_view(U16(a)));
  ASSERT_EQ(control->Navigate2(&address, nullptr, nullptr, nullptr, nullptr), S_OK);
  // Both references are dropped without Close. The unload logged right after shows that releasing
  // the control unloads its page.
  ole = nullptr;
  control = nullptr;
  EXPECT_EQ(external_->log, (std::vector<std::string>{"unload"}));
  // Moves past the 10 ms timer. "late" never appears, because the unload dropped the timer.
  Advance(100);
  EXPECT_EQ(external_->log.size(), 1u);
}

}  // namespace
}  // namespace host_test
