// The page window on the real browser view: what it answers the control,
// the element behaviours of its own factory in the pages it loads, its
// view's size, and which messages its filter hands to the view.
#include "runtime/page_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_window_test_util.h"
#include "platform/com/dispatch_table.h"
#include "runtime/runtime_test_util.h"

// An interface with nothing beyond IDispatch, given its own interface id so that TestFrame's
// DispatchObject has a type to expose and QueryInterface can answer for it.
struct ITestFrame : IDispatch {};
LV_INTERFACE_ID(ITestFrame, 0x5B0E7A41, 0x2C6D, 0x4E8F, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08);

namespace {

using page_window_test::EvalTextIn;
using page_window_test::PageWindowTest;
using page_window_test::U16;
using page_window_test::U8;

// A page window whose object (window.external of its pages) logs, and that
// records the pages it completed.
class TestFrame final : public platform::DispatchObject<TestFrame, ITestFrame>, public CHTMLFrame {
 public:
  // One method, Log, under the id below; Invoke uses this table to tell calls from page script
  // apart from every other dispatch id.
  static platform::DispTable<TestFrame> DispatchMembers() {
    static const platform::DispMember<TestFrame> kMembers[] = {
        platform::DispMethod(u"Log", 0x60020000, &TestFrame::Log),
    };
    return kMembers;
  }

  // The dispatch object answers first; only its E_NOINTERFACE sends the search on to the frame's
  // interfaces, so any other result from it, success or failure, is returned as it is. A found
  // interface is AddRef'd because the caller owns the pointer it gets.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr = DispatchObject::QueryInterface(riid, ppv);
    if (hr != E_NOINTERFACE) return hr;
    IUnknown* found = FindFrameInterface(riid);
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
  }
  // Both bases are counted by DispatchObject, so the frame's interfaces and ITestFrame share one
  // reference count and one lifetime.
  STDMETHODIMP_(ULONG) AddRef() override { return DispatchObject::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DispatchObject::Release(); }
  // Members of the table, else the browser's events.
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override {
    // Any id missing from the table, whatever its flags, is handed with its parameters to
    // OnBrowserEvent, and its result is returned unchanged.
    if (DispatchMembers().FindId(id))
      return DispatchObject::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    return OnBrowserEvent(id, params);
  }

  // The length comes from SysStringLen rather than a terminating null, so the whole BSTR is kept.
  HRESULT Log(BSTR text) {
    log.push_back(U8(std::u16string_view(text, SysStringLen(text))));
    return S_OK;
  }
  void OnDocumentComplete(IDispatch*, const VARIANT& url) override {
    // The URL may come wrapped as a by-reference VARIANT; one level is unwrapped, and anything
    // that is not then a string is recorded as "<?>".
    const VARIANT* value = url.vt == (VT_VARIANT | VT_BYREF) ? url.pvarVal : &url;
    completed.push_back(value && value->vt == VT_BSTR ? U8(std::u16string_view(value->bstrVal)) : "<?>");
  }
  // TearDown calls this before dropping frame_, so the window and view go before the last
  // reference does.
  void Close() { DestroyWindowAndView(); }
  // The keys the control offers the host are recorded, and taken while
  // takeKeys is set.
  HRESULT OnTranslateAccelerator(const platform::MSG* msg, const GUID*, DWORD) override {
    // A null message is logged as 0. The KeyRange test reads this list to see which messages the
    // filter passed on to the control.
    offered.push_back(msg ? msg->message : 0);
    return takeKeys ? S_OK : E_NOTIMPL;
  }

  std::vector<std::string> log;
  std::vector<std::string> completed;
  std::vector<UINT> offered;
  bool takeKeys = false;

 protected:
  // Protected, so the frame is ended only by its reference count and is made through
  // MakeComObject.
  ~TestFrame() override = default;
  // The dispatch object's identity stands for the frame; the tests compare the client site and
  // window.external against it.
  IUnknown* FrameIdentity() override { return Identity(); }
};

class PageHostTest : public PageWindowTest {
 protected:
  // The frame covers the whole test area. ASSERT stops the test when CreateFrame fails, before any
  // use of the window.
  void SetUp() override {
    PageWindowTest::SetUp();
    frame_ = platform::MakeComObject<TestFrame>();
    ASSERT_TRUE(frame_->CreateFrame(*main_, RECT{0, 0, kWidth, kHeight}));
  }
  // The frame is closed and released before the base tears down the main window it was created in.
  void TearDown() override {
    if (frame_) frame_->Close();
    frame_.Reset();
    PageWindowTest::TearDown();
  }
  std::string Eval(std::u16string_view code) { return EvalTextIn(frame_->GetDocument().Get(), code); }

  ComPtr<TestFrame> frame_;
};

// Creation alone completes exactly one navigation, to about:blank, so later tests find their page
// at index 1.
TEST_F(PageHostTest, StartsHiddenOnAboutBlank) {
  EXPECT_FALSE(frame_->IsVisible());
  ComPtr<IWebBrowser2> browser = frame_->GetBrowser();
  ASSERT_TRUE(browser);
  ComBSTR location;
  ASSERT_EQ(browser->get_LocationURL(&location), S_OK);
  EXPECT_EQ(location.View(), u"about:blank");
  EXPECT_TRUE(frame_->GetDocument());
  ASSERT_EQ(frame_->completed.size(), 1u);
  EXPECT_EQ(frame_->completed[0], "about:blank");
  // The control knows the frame as its client site.
  ComPtr<IOleClientSite> site;
  ASSERT_EQ(ComPtr<IOleObject>::QueryFrom(browser.Get())->GetClientSite(site.AddressOf()), S_OK);
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(site.Get()).Get(), frame_->Identity());
}

// The flag word is compared as a whole, so any change to the host flags shows up here.
TEST_F(PageHostTest, HostAnswers) {
  DOCHOSTUIINFO info{};
  ASSERT_EQ(frame_->GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, 0x0020010Cu);
  EXPECT_EQ(info.dwDoubleClick, DOCHOSTUIDBLCLK_DEFAULT);
  EXPECT_EQ(info.pchHostCss, nullptr);
  EXPECT_EQ(info.pchHostNS, nullptr);
  // The browser's own context menu and keys; no show-UI of its own.
  POINT point{0, 0};
  EXPECT_EQ(frame_->ShowContextMenu(0, &point, nullptr, nullptr), E_NOTIMPL);
  platform::MSG f5{nullptr, platform::WM_KEYDOWN, 0x74, 0, 0};
  EXPECT_EQ(frame_->TranslateAccelerator(&f5, nullptr, 0), E_NOTIMPL);
  ComPtr<IDocHostShowUI> showUI;
  EXPECT_EQ(frame_->QueryInterface(IID_IDocHostShowUI, reinterpret_cast<void**>(showUI.AddressOf())),
            E_NOINTERFACE);
  // window.external is the window's own object.
  ComPtr<IDispatch> external;
  ASSERT_EQ(frame_->GetExternal(external.AddressOf()), S_OK);
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(external.Get()).Get(), frame_->Identity());
}

TEST_F(PageHostTest, ServicesOfTheFrame) {
  // A null out pointer is refused with E_POINTER even for a service the frame provides.
  EXPECT_EQ(frame_->QueryService(IID_IHostBehaviorInit, IID_IHostBehaviorInit, nullptr), E_POINTER);
  struct Case {
    const char* what;
    const GUID& service;
    const IID& riid;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"host behaviour init", IID_IHostBehaviorInit, IID_IHostBehaviorInit, S_OK},
      {"behaviour factory", SID_SElementBehaviorFactory, IID_IElementBehaviorFactory, S_OK},
      {"namespace factory", SID_SElementBehaviorFactory, IID_IElementNamespaceFactory, S_OK},
      {"anything else", IID_IDocHostUIHandler, IID_IDocHostUIHandler, E_NOINTERFACE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ComPtr<IUnknown> answer;
    EXPECT_EQ(frame_->QueryService(c.service, c.riid, reinterpret_cast<void**>(answer.AddressOf())),
              c.expected);
    // The out pointer is set exactly when the call returns S_OK, and left empty on E_NOINTERFACE.
    EXPECT_EQ(static_cast<bool>(answer), c.expected == S_OK);
  }
}

// Nothing is pumped after Navigate: the log and the completion list are already filled when it
// returns.
TEST_F(PageHostTest, PagesGetTheBehavioursAndTheExternalObject) {
  const std::string page = WritePage("page.html", R"(<html xmlns:lumivane><body>
<lumivane:button id="b1" style="position:absolute; left:10px; top:10px; width:80px; height:30px">Go</lumivane:button>
<lumivane:other id="o1"></lumivane:other>
<script>window.external.Log("loaded");</script>
</body></html>)");
  frame_->Navigate(U16(page).c_str());
  EXPECT_EQ(frame_->log, std::vector<std::string>{"loaded"});
  // Entry 0 is the about:blank load from SetUp; the page is entry 1.
  ASSERT_EQ(frame_->completed.size(), 2u);
  EXPECT_EQ(frame_->completed[1], page);
  // The button's cells; an unknown tag of the namespace has no behaviour.
  EXPECT_EQ(Eval(u"document.getElementById('b1_txt').innerHTML"), "Go");
  EXPECT_EQ(Eval(u"document.getElementById('o1').innerHTML"), "");
}

// Move(20, 30, 300, 200) sets the frame; the view sits at 0,0 inside it at 301 by 201.
TEST_F(PageHostTest, ViewIsOnePixelLargerThanTheFrame) {
  frame_->Show();
  frame_->Move(20, 30, 300, 200);
  ASSERT_TRUE(frame_->View());
  const QRect view = frame_->View()->geometry();
  EXPECT_EQ(view.x(), 0);
  EXPECT_EQ(view.y(), 0);
  EXPECT_EQ(view.width(), 301);
  EXPECT_EQ(view.height(), 201);
}

// before is taken after the page has loaded. The reload that F5 starts finishes later, so
// PumpUntil waits for exactly one more completion.
TEST_F(PageHostTest, FilterHandsInputToTheVisibleViewOnly) {
  const std::string page =
      WritePage("page.html", "<html><body><script>var loads = (loads || 0);</script></body></html>");
  frame_->Navigate(U16(page).c_str());
  const size_t before = frame_->completed.size();
  platform::MSG f5{frame_->View()->hwnd(), platform::WM_KEYDOWN, 0x74, 0, 0};
  platform::MSG click{frame_->View()->hwnd(), platform::WM_LBUTTONDOWN, 0, 0, 0};
  platform::MSG other{frame_->View()->hwnd(), platform::WM_SIZE, 0, 0, 0};
  // Hidden: nothing goes to the view.
  EXPECT_FALSE(frame_->PreTranslateMessage(click));
  EXPECT_FALSE(frame_->PreTranslateMessage(f5));
  EXPECT_EQ(frame_->completed.size(), before);
  // Shown: F5 is the browser's own and reloads the page.
  frame_->Show();
  // WM_SIZE falls outside the ranges passed on, so it is refused even while the view is shown.
  EXPECT_FALSE(frame_->PreTranslateMessage(other));
  EXPECT_TRUE(frame_->PreTranslateMessage(f5));
  EXPECT_TRUE(PumpUntil([&] { return frame_->completed.size() == before + 1; }));
}

// The keyboard range handed to the view: up to 0x0109 on the desktop, up
// to 0x0108 on the panel; the first mouse message goes in both.
TEST_F(PageHostTest, KeyRangeOfTheFilterFollowsTheBuild) {
  // takeKeys makes the control take every message offered, so the filter's return value is set by
  // the range check alone.
  const std::string page = WritePage("keys.html", "<html><body></body></html>");
  frame_->Navigate(U16(page).c_str());
  frame_->Show();
  frame_->takeKeys = true;
  struct Case {
    BuildKind build;
    UINT message;
    bool handed;
  } const cases[] = {
      {BuildKind::kDesktop, 0x0108, true}, {BuildKind::kDesktop, 0x0109, true},
      {BuildKind::kPanel, 0x0108, true},   {BuildKind::kPanel, 0x0109, false},
      {BuildKind::kPanel, 0x0100, true},   {BuildKind::kPanel, 0x010A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.build == BuildKind::kPanel ? "panel " : "desktop ") << c.message);
    // The build kind holds only for this case's scope; offered is cleared so each case sees only
    // its own message.
    runtime_test::ScopedBuild build(c.build);
    frame_->offered.clear();
    platform::MSG key{frame_->View()->hwnd(), c.message, 0x41, 0, 0};
    EXPECT_EQ(frame_->PreTranslateMessage(key), c.handed);
    // A message that is passed on is offered to the control exactly once; a message that is not
    // passed on is never offered.
    EXPECT_EQ(frame_->offered, c.handed ? std::vector<UINT>{c.message} : std::vector<UINT>{});
  }
}

}  // namespace
