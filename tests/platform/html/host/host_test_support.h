// The browser view's tests: one offscreen Qt application per test program
// on the main thread (the UI thread, a single-threaded apartment), a fresh
// loop, a shown parent window holding a browser view, a client site and an
// event sink that record what the control asks and tells, pages written
// into a temporary folder, and time on a ManualClock.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/dispatch_table.h"
#include "platform/html/host/browser_view.h"
#include "platform/html/interfaces.h"
#include "platform/kernel/clock.h"
#include "platform/script/active_script.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/top_level_window.h"
#include "support/dispatch_stub.h"
#include "support/temp_folder.h"

struct ITestExternal : IDispatch {};
LV_INTERFACE_ID(ITestExternal, 0x6E2B7C1D, 0x3F4A, 0x4B5C, 0x9D, 0x6E, 0x7F, 0x80, 0x91, 0xA2, 0xB3, 0xC4);

namespace host_test {

inline std::string U8(std::u16string_view s) { return platform::ToUtf8(s); }
inline std::u16string U16(std::string_view s) { return platform::FromUtf8(s); }

// window.external of the test pages: Log(text) records, Navigate(url) asks
// the browser to navigate from inside the page's handler.
class TestExternal final : public platform::DispatchObject<TestExternal, ITestExternal> {
 public:
  static platform::DispTable<TestExternal> DispatchMembers();
  HRESULT Log(BSTR text);
  HRESULT Navigate(BSTR url);

  std::vector<std::string> log;
  std::function<void()> onLog;   // runs at each Log
  ComPtr<IWebBrowser2> browser;  // set by the fixture
};

// What the site was asked, in order.
struct SiteRecord {
  std::vector<std::string> calls;         // "GetHostInfo", "PopulateNamespaceTable", ...
  std::vector<std::string> messages;      // ShowMessage texts
  std::vector<std::string> contextMenus;  // id of the element under the pointer
  struct Error {
    std::string description;
    std::string lineText;
    ULONG line = 0;
    DWORD context = 0;
  };
  std::vector<Error> scriptErrors;
};

// The client site, as a host window answers the control.
class TestSite final : public platform::ComObject<IOleClientSite, IDocHostUIHandler, IDocHostShowUI,
                                                  IServiceProvider, IHostBehaviorInit, IActiveScriptSite> {
 public:
  explicit TestSite(SiteRecord& record) : record_(record) {}

  // Which parts the site answers.
  bool answerShowUI = true;
  bool answerScriptSite = true;
  bool swallowF5 = false;
  bool handleContextMenu = true;
  ComPtr<IDispatch> external;
  ComPtr<IUnknown> behaviorFactory;  // IElementBehaviorFactory and the namespace factory
  ComPtr<IWebBrowser2> browser;      // for PopulateNamespaceTable

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return S_OK; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IUnknown** moniker) override;
  STDMETHODIMP GetContainer(IUnknown** container) override;
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IDocHostUIHandler
  STDMETHODIMP ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) override;
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override;
  STDMETHODIMP ShowUI(DWORD, IUnknown*, IUnknown*, IUnknown*, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP HideUI() override { return E_NOTIMPL; }
  STDMETHODIMP UpdateUI() override { return E_NOTIMPL; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP ResizeBorder(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(const platform::MSG* msg, const GUID* group, DWORD command) override;
  STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override;
  STDMETHODIMP GetDropTarget(IUnknown*, IUnknown** replacement) override;
  STDMETHODIMP GetExternal(IDispatch** out) override;
  STDMETHODIMP TranslateUrl(DWORD, LPOLESTR, LPOLESTR* translated) override;
  STDMETHODIMP FilterDataObject(IUnknown*, IUnknown** replacement) override;

  // IDocHostShowUI
  STDMETHODIMP ShowMessage(void* window, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile,
                           DWORD helpContext, LONG* result) override;
  STDMETHODIMP ShowHelp(void*, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return E_NOTIMPL; }

  // IServiceProvider
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override;

  // IHostBehaviorInit
  STDMETHODIMP PopulateNamespaceTable() override;

  // IActiveScriptSite
  STDMETHODIMP GetLCID(LCID* lcid) override;
  STDMETHODIMP GetItemInfo(LPCOLESTR, DWORD, IUnknown** item, ITypeInfo** info) override;
  STDMETHODIMP GetDocVersionString(BSTR* version) override;
  STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override;
  STDMETHODIMP OnEnterScript() override { return S_OK; }
  STDMETHODIMP OnLeaveScript() override { return S_OK; }

 private:
  SiteRecord& record_;
};

// The browser events as a sink records them: "Before <url>", "Navigate
// <url>", "Document <url>", "Download".
class TestSink final : public test_support::DispatchStub<platform::ComObject<IDispatch>> {
 public:
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override;

  std::vector<std::string> events;
  // Cancels BeforeNavigate2 for addresses that hold this text (when set).
  std::string cancelWhen;
  // Runs at each DocumentComplete, with its URL.
  std::function<void(const std::string& url)> onDocumentComplete;
  bool browserArgumentsAreTheControl = true;
  IDispatch* control = nullptr;  // what the browser argument must be
};

class HostTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  void SetUp() override;
  void TearDown() override;

  // A file of the test's folder; its path.
  std::string WriteFile(const std::string& name, const std::string& bytes);
  std::string WritePage(const std::string& name, const std::string& html) { return WriteFile(name, html); }
  // A PNG of one colour.
  std::string WriteImage(const std::string& name, int width, int height, QColor color);
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  HRESULT Navigate(std::u16string_view url);
  HRESULT Navigate(const std::string& path) { return Navigate(std::u16string_view(U16(path))); }
  ComPtr<IHTMLDocument2> Document();
  std::string Url();

  // Page script, run through the page's own eval.
  ComVariant Eval(std::u16string_view code);
  std::string EvalText(std::u16string_view code);

  ComPtr<IHTMLElement> ById(std::u16string_view id);
  struct Box {
    LONG left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Box& o) const {
      return left == o.left && top == o.top && width == o.width && height == o.height;
    }
  };
  // offsetLeft, offsetTop, offsetWidth, offsetHeight through the object model.
  Box Offsets(std::u16string_view id);
  // The same, from the page's origin (offsets summed up the offset parents).
  Box PageBox(std::u16string_view id);

  // Input through the view's window, as Qt delivers it.
  void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton);
  void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton);
  void Move(int x, int y, Qt::MouseButtons held = Qt::NoButton);
  void Click(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    Press(x, y, button);
    Release(x, y, button);
  }
  void Key(int qtKey, const QString& text = QString(), Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  // Runs what the loop has for now (posted work, paints) without moving time.
  void Pump();
  // Lets `ms` pass on the clock and fires what is due.
  void Advance(DWORD ms);

  // The page painted offscreen at the view's size (through SaveImage).
  QImage Render();
  // What the parent window's backing store shows now (the real paints).
  QImage Screen();

  platform::ManualClock clock_{1000};
  std::unique_ptr<platform::ScopedClock> clockScope_;
  std::unique_ptr<platform::ui::MessageLoop> loop_;
  std::unique_ptr<platform::ui::TopLevelWindow> parent_;
  std::unique_ptr<platform::html::BrowserView> view_;
  ComPtr<IWebBrowser2> browser_;
  SiteRecord siteRecord_;
  ComPtr<TestSite> site_;
  ComPtr<TestSink> sink_;
  DWORD sinkCookie_ = 0;
  ComPtr<TestExternal> external_;
  std::optional<test_support::TempFolder> temp_;
  std::filesystem::path folder_;
};

// The background colour the test pages give their body (#c0c0c0).
inline const QColor kPageBackground(0xc0, 0xc0, 0xc0);

// "#rrggbb" of a pixel, for messages.
std::string Hex(QColor color);
// Whether two colours are the same within `tolerance` per channel.
bool Near(QColor a, QColor b, int tolerance = 8);
// The smallest rectangle of pixels inside `area` that differ from `color`;
// empty when none does.
QRect BoundsNotOf(const QImage& image, QColor color, QRect area);

}  // namespace host_test
