/*
 * Test scaffolding for hosting the browser control. HostTest::SetUp builds a top-level window, a
 * BrowserView and its control. It then wires three test objects to that control: a TestSite that
 * answers the control's host queries and records them in a SiteRecord, a TestExternal that page
 * script reaches as window.external, and a TestSink that logs browser events. The fixture's
 * helpers navigate, run script, send Qt mouse and key events straight to the view's widget, pump
 * posted work and timers against a test clock, and read rendered images. TearDown undoes SetUp in
 * reverse: the control goes before the message loop, the clock scope and the temporary folder.
 */
#include "host_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <fstream>

#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/kernel/message_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/timers.h"
#include "platform/ui/ui_environment.h"

namespace host_test {

namespace {

// Registers the UI environment once, before any test runs; gtest owns the environment, and the
// variable exists only so the call happens at static initialisation.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ui_test::UiEnvironment);

// The text of a NUL-terminated wide string (not a BSTR; null is empty).
std::u16string_view WideText(const OLECHAR* text) {
  // Measures up to the terminator with platform::WideLength; a null pointer gives an empty view
  // instead of a crash.
  return text ? std::u16string_view(text, platform::WideLength(text)) : std::u16string_view();
}

// Removes every pending message without dispatching it, so nothing queued by an earlier test or by
// teardown reaches the next one.
void DrainQueue() {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
  }
}

// The text of a browser event's URL argument (text by reference).
std::string UrlText(const VARIANT* v) {
  // Browser events pass the URL as a by-reference VARIANT; one level is unwrapped, and the markers
  // make malformed arguments visible in the event log instead of failing.
  if (!v) return "<none>";
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  if (v->vt != VT_BSTR) return "<not text>";
  return U8(platform::BstrText(v->bstrVal));
}

}  // namespace

// ---------------------------------------------------------------- external

platform::DispTable<TestExternal> TestExternal::DispatchMembers() {
  // The DISPIDs here (1 and 2) are what page script's calls on window.external dispatch to.
  static const platform::DispMember<TestExternal> kMembers[] = {
      platform::DispMethod(u"Log", 1, &TestExternal::Log),
      platform::DispMethod(u"Navigate", 2, &TestExternal::Navigate),
  };
  return kMembers;
}

HRESULT TestExternal::Log(BSTR text) {
  // The line is appended before onLog runs, so the callback already sees it.
  log.push_back(U8(platform::BstrText(text)));
  if (onLog) onLog();
  return S_OK;
}

HRESULT TestExternal::Navigate(BSTR url) {
  // Fails once TearDown has cleared the back-pointer.
  if (!browser) return E_FAIL;
  ComVariant address(platform::BstrText(url));
  return browser->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- site

STDMETHODIMP TestSite::QueryInterface(REFIID riid, void** ppv) {
  // The out-pointer is nulled first so a refusal never leaves it stale; clearing answerShowUI or
  // answerScriptSite hides those interfaces, so the control cannot reach ShowMessage or the
  // script-site methods through this site.
  if (ppv) *ppv = nullptr;
  if ((riid == IID_IDocHostShowUI && !answerShowUI) || (riid == IID_IActiveScriptSite && !answerScriptSite))
    return E_NOINTERFACE;
  return ComObject::QueryInterface(riid, ppv);
}

STDMETHODIMP TestSite::GetMoniker(DWORD, DWORD, IUnknown** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TestSite::GetContainer(IUnknown** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP TestSite::ShowContextMenu(DWORD id, POINT*, IUnknown*, IDispatch* object) {
  std::string element = "<none>";
  if (auto e = ComPtr<IHTMLElement>::QueryFrom(object)) {
    BSTR text = nullptr;
    e->get_id(&text);
    element = U8(platform::BstrText(text));
    SysFreeString(text);
  }
  record_.contextMenus.push_back(element);
  return handleContextMenu ? S_OK : S_FALSE;
}

STDMETHODIMP TestSite::GetHostInfo(DOCHOSTUIINFO* info) {
  record_.calls.push_back("GetHostInfo");
  if (!info) return E_POINTER;
  info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_DIV_BLOCKDEFAULT |
                  DOCHOSTUIFLAG_NO3DOUTERBORDER;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  // A host style sheet is the caller's to free (the control takes none).
  static const char16_t kCss[] = u"body { margin: 0 }";
  // sizeof(kCss) includes the terminating NUL, and std::copy copies the whole array with it, so
  // the string handed over is terminated.
  auto* css = static_cast<OLECHAR*>(CoTaskMemAlloc(sizeof(kCss)));
  std::copy(std::begin(kCss), std::end(kCss), css);
  info->pchHostCss = css;
  info->pchHostNS = nullptr;
  return S_OK;
}

STDMETHODIMP TestSite::TranslateAccelerator(const platform::MSG* msg, const GUID*, DWORD) {
  if (!msg) return E_POINTER;
  record_.calls.push_back("TranslateAccelerator " + std::to_string(msg->message) + " " +
                          std::to_string(msg->wParam));
  // Every accelerator is recorded first; with swallowF5 set, only a key-down whose wParam is 0x74
  // is consumed (S_OK), and all else returns S_FALSE.
  if (swallowF5 && msg->message == platform::WM_KEYDOWN && msg->wParam == 0x74) return S_OK;
  return S_FALSE;
}

STDMETHODIMP TestSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key) *key = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TestSite::GetDropTarget(IUnknown*, IUnknown** replacement) {
  if (replacement) *replacement = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TestSite::GetExternal(IDispatch** out) {
  record_.calls.push_back("GetExternal");
  if (!out) return E_POINTER;
  *out = nullptr;
  // Without an external object the control gets E_NOTIMPL; otherwise CopyTo hands out its own
  // reference.
  if (!external) return E_NOTIMPL;
  return external.CopyTo(out);
}

STDMETHODIMP TestSite::TranslateUrl(DWORD, LPOLESTR, LPOLESTR* translated) {
  // S_FALSE with a null output leaves the URL as the control gave it.
  if (translated) *translated = nullptr;
  return S_FALSE;
}

STDMETHODIMP TestSite::FilterDataObject(IUnknown*, IUnknown** replacement) {
  if (replacement) *replacement = nullptr;
  return S_FALSE;
}

STDMETHODIMP TestSite::ShowMessage(void*, LPOLESTR text, LPOLESTR caption, DWORD, LPOLESTR, DWORD,
                                   LONG* result) {
  record_.messages.push_back(U8(WideText(text)));
  if (result) *result = 1;
  return S_OK;
}

STDMETHODIMP TestSite::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The site itself answers the IHostBehaviorInit service, which is how the control is offered
  // PopulateNamespaceTable; the behaviour factory is offered only while one is set.
  if (service == IID_IHostBehaviorInit) return QueryInterface(riid, ppv);
  if (service == SID_SElementBehaviorFactory && behaviorFactory)
    return behaviorFactory->QueryInterface(riid, ppv);
  return E_NOINTERFACE;
}

// Returns S_OK on every path; the calls record shows how far it got, with "namespace table"
// present only if the document's table was reached.
STDMETHODIMP TestSite::PopulateNamespaceTable() {
  record_.calls.push_back("PopulateNamespaceTable");
  // As a page host does: the document being started, its namespace table,
  // and the host's namespace with its factory.
  if (!browser) return S_OK;
  ComPtr<IDispatch> document;
  if (FAILED(browser->get_Document(document.AddressOf())) || !document) return S_OK;
  auto ole = ComPtr<IOleObject>::QueryFrom(document.Get());
  auto services = ComPtr<IServiceProvider>::QueryFrom(ole.Get());
  ComPtr<IElementNamespaceTable> table;
  if (!services || FAILED(services->QueryService(IID_IElementNamespaceTable, IID_IElementNamespaceTable,
                                                 reinterpret_cast<void**>(table.AddressOf()))))
    return S_OK;
  record_.calls.push_back("namespace table");
  if (!behaviorFactory) return S_OK;
  ComVariant factory(behaviorFactory.Get());
  ComBSTR name(u"lumivane");
  // QUERYFORUNKNOWNTAGS makes the namespace ask its factory about tags it does not list, which is
  // how TestFactory::Resolve adds "slidergang" on demand.
  table->AddNamespace(name, nullptr, ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS, &factory);
  return S_OK;
}

STDMETHODIMP TestSite::GetLCID(LCID* lcid) {
  if (!lcid) return E_POINTER;
  *lcid = 0x0800;
  return S_OK;
}

STDMETHODIMP TestSite::GetItemInfo(LPCOLESTR, DWORD, IUnknown** item, ITypeInfo** info) {
  if (item) *item = nullptr;
  if (info) *info = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

STDMETHODIMP TestSite::GetDocVersionString(BSTR* version) {
  if (version) *version = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TestSite::OnScriptError(IActiveScriptError* error) {
  SiteRecord::Error e;
  EXCEPINFO info{};
  // The three EXCEPINFO strings belong to this caller and are freed here; the column position is
  // read but discarded.
  if (SUCCEEDED(error->GetExceptionInfo(&info))) {
    e.description = U8(platform::BstrText(info.bstrDescription));
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
  }
  LONG position = 0;
  error->GetSourcePosition(&e.context, &e.line, &position);
  BSTR line = nullptr;
  if (SUCCEEDED(error->GetSourceLineText(&line))) e.lineText = U8(platform::BstrText(line));
  SysFreeString(line);
  record_.scriptErrors.push_back(e);
  return S_OK;
}

// ---------------------------------------------------------------- sink

STDMETHODIMP TestSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                              UINT*) {
  const UINT count = params ? params->cArgs : 0;
  // DISPPARAMS holds arguments last-first, so argument i is rgvarg[count-1-i]. For
  // BeforeNavigate2's seven arguments, argument(1), the URL, is rgvarg[5] and argument(6), the
  // cancel flag, is rgvarg[0]; an out-of-range index gives null.
  auto argument = [&](UINT i) -> const VARIANT* {
    return i < count ? &params->rgvarg[count - 1 - i] : nullptr;
  };
  // Each event except DownloadComplete must carry the control as its first argument. Identity is
  // compared through IUnknown, as COM requires, and the flag is only ever cleared here, never set
  // back.
  if (id != DISPID_DOWNLOADCOMPLETE) {
    const VARIANT* browser = argument(0);
    if (!browser || browser->vt != VT_DISPATCH) {
      browserArgumentsAreTheControl = false;
    } else if (control) {
      auto a = ComPtr<IUnknown>::QueryFrom(browser->pdispVal);
      auto b = ComPtr<IUnknown>::QueryFrom(control);
      if (a.Get() != b.Get()) browserArgumentsAreTheControl = false;
    }
  }
  switch (id) {
    case DISPID_BEFORENAVIGATE2: {
      const std::string url = UrlText(argument(1));
      events.push_back("Before " + url);
      const VARIANT* cancel = argument(6);
      // A malformed BeforeNavigate2 is logged and never cancelled; otherwise any URL containing
      // cancelWhen is cancelled through the by-reference bool.
      if (count != 7 || !cancel || cancel->vt != (VT_BOOL | VT_BYREF)) {
        events.push_back("bad BeforeNavigate2 arguments");
      } else if (!cancelWhen.empty() && url.find(cancelWhen) != std::string::npos) {
        *cancel->pboolVal = VARIANT_TRUE;
      }
      break;
    }
    case DISPID_NAVIGATECOMPLETE2:
      events.push_back("Navigate " + UrlText(argument(1)));
      break;
    case DISPID_DOCUMENTCOMPLETE: {
      const std::string url = UrlText(argument(1));
      events.push_back("Document " + url);
      if (onDocumentComplete) onDocumentComplete(url);
      break;
    }
    case DISPID_DOWNLOADCOMPLETE:
      events.push_back(count == 0 ? "Download" : "bad DownloadComplete arguments");
      break;
    default:
      events.push_back("event " + std::to_string(id));
      break;
  }
  return S_OK;
}

// ---------------------------------------------------------------- fixture

void HostTest::SetUp() {
  // Messages are drained before the clock and loop exist, so timers and posted work of this test
  // run against the test clock only.
  DrainQueue();
  clockScope_ = std::make_unique<platform::ScopedClock>(clock_);
  loop_ = std::make_unique<platform::ui::MessageLoop>();
  temp_.emplace("lv_host");
  folder_ = temp_->path();

  parent_ = std::make_unique<platform::ui::TopLevelWindow>();
  ASSERT_TRUE(parent_->Create(u"host test", 0, 0, kWidth, kHeight));
  parent_->Show();
  view_ = platform::html::BrowserView::Create(*parent_, RECT{0, 0, kWidth, kHeight});
  ASSERT_TRUE(view_);
  browser_ = view_->GetBrowser();
  ASSERT_TRUE(browser_);

  external_ = platform::MakeComObject<TestExternal>();
  external_->browser = browser_;
  site_ = platform::MakeComObject<TestSite>(siteRecord_);
  site_->external = static_cast<IDispatch*>(external_.Get());
  site_->browser = browser_;
  auto ole = ComPtr<IOleObject>::QueryFrom(browser_.Get());
  ASSERT_TRUE(ole);
  // The site is attached after external and browser are wired into it, so the control's first
  // queries already find them.
  ASSERT_EQ(ole->SetClientSite(static_cast<IOleClientSite*>(site_.Get())), S_OK);

  sink_ = platform::MakeComObject<TestSink>();
  sink_->control = browser_.Get();
  // The cookie is kept for TearDown's Unadvise.
  ASSERT_EQ(browser_->Advise(sink_.Get(), &sinkCookie_), S_OK);
}

void HostTest::TearDown() {
  // The sink is detached first so no event reaches it during teardown. The back-pointers are then
  // cleared so neither the site nor the external object holds the control once browser_ is
  // dropped.
  if (browser_) browser_->Unadvise(sinkCookie_);
  if (site_) {
    site_->browser = nullptr;
    site_->behaviorFactory = nullptr;
  }
  if (external_) external_->browser = nullptr;
  browser_ = nullptr;
  view_.reset();
  parent_.reset();
  // Work posted while the view was destroyed runs here, while the loop still exists. The queue is
  // drained after the loop goes, and the temporary folder is removed last, once no page can still
  // read from it.
  Pump();
  loop_.reset();
  DrainQueue();
  clockScope_.reset();
  temp_.reset();
}

std::string HostTest::WriteFile(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = folder_ / name;
  std::filesystem::create_directories(path.parent_path());
  // Missing parent folders are created and the bytes are written in binary, so they land
  // unchanged; the full path is returned for navigation.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string HostTest::WriteImage(const std::string& name, int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  const std::string path = (folder_ / name).string();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A failed save is a non-fatal expectation; the path is returned regardless.
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

HRESULT HostTest::Navigate(std::u16string_view url) {
  ComVariant address(url);
  return browser_->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
}

ComPtr<IHTMLDocument2> HostTest::Document() {
  ComPtr<IDispatch> document;
  EXPECT_EQ(browser_->get_Document(document.AddressOf()), S_OK);
  return ComPtr<IHTMLDocument2>::QueryFrom(document.Get());
}

std::string HostTest::Url() {
  BSTR url = nullptr;
  browser_->get_LocationURL(&url);
  std::string out = U8(platform::BstrText(url));
  SysFreeString(url);
  return out;
}

// Calls the page script object's "eval" through IDispatch: the name is resolved, then invoked with
// the code as the single argument. Failures are non-fatal, reported with the code and the script's
// description.
ComVariant HostTest::Eval(std::u16string_view code) {
  ComVariant result;
  ComPtr<IHTMLDocument2> document = Document();
  if (!document) {
    ADD_FAILURE() << "no document";
    return result;
  }
  ComPtr<IDispatch> script;
  EXPECT_EQ(document->get_Script(script.AddressOf()), S_OK);
  std::u16string name = u"eval";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  ComVariant arg(code);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXCEPINFO ei{};
  HRESULT hr = script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &ei, nullptr);
  EXPECT_EQ(hr, S_OK) << U8(code) << ": " << U8(platform::BstrText(ei.bstrDescription));
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrHelpFile);
  return result;
}

std::string HostTest::EvalText(std::u16string_view code) {
  // Wrapping in String(...) makes every result text: "1 + 1" becomes String(1 + 1) and yields "2".
  // A non-string result gives "<not text>".
  ComVariant v = Eval(u"String(" + std::u16string(code) + u")");
  return v.vt == VT_BSTR ? U8(platform::BstrText(v.bstrVal)) : "<not text>";
}

ComPtr<IHTMLElement> HostTest::ById(std::u16string_view id) {
  auto document = ComPtr<IHTMLDocument3>::QueryFrom(Document().Get());
  if (!document) return nullptr;
  ComPtr<IHTMLElement> element;
  ComBSTR name(id);
  // A missing element leaves the pointer null, which callers test for.
  document->getElementById(name, element.AddressOf());
  return element;
}

HostTest::Box HostTest::Offsets(std::u16string_view id) {
  Box box;
  ComPtr<IHTMLElement> element = ById(id);
  // With no element, the box stays all zero and the test is marked failed.
  if (!element) {
    ADD_FAILURE() << "no element " << U8(id);
    return box;
  }
  element->get_offsetLeft(&box.left);
  element->get_offsetTop(&box.top);
  element->get_offsetWidth(&box.width);
  element->get_offsetHeight(&box.height);
  return box;
}

// Adds each offsetParent's offsets up the chain to get page coordinates. An element at offsetLeft
// 10 inside a parent at offsetLeft 20 gets left 30; width and height are unchanged.
HostTest::Box HostTest::PageBox(std::u16string_view id) {
  Box box = Offsets(id);
  ComPtr<IHTMLElement> element = ById(id);
  ComPtr<IHTMLElement> parent;
  if (element) element->get_offsetParent(parent.AddressOf());
  while (parent) {
    LONG left = 0, top = 0;
    parent->get_offsetLeft(&left);
    parent->get_offsetTop(&top);
    box.left += left;
    box.top += top;
    ComPtr<IHTMLElement> next;
    parent->get_offsetParent(next.AddressOf());
    parent = next;
  }
  return box;
}

void HostTest::Press(int x, int y, Qt::MouseButton button) {
  QWidget* widget = view_->widget();
  // Events are sent synchronously to the view's widget with a global position mapped from it; a
  // press reports the button both as the cause and as held.
  QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)), button,
                    button, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

void HostTest::Release(int x, int y, Qt::MouseButton button) {
  QWidget* widget = view_->widget();
  // After release no button is held, hence Qt::NoButton as the buttons state.
  QMouseEvent event(QEvent::MouseButtonRelease, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)), button,
                    Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

void HostTest::Move(int x, int y, Qt::MouseButtons held) {
  QWidget* widget = view_->widget();
  // A move has no causing button; `held` says which buttons are down, as in a drag.
  QMouseEvent event(QEvent::MouseMove, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)), Qt::NoButton, held,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

void HostTest::Key(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers) {
  QWidget* widget = view_->widget();
  // Press and release carry the same text, so a single call types one character.
  QKeyEvent down(QEvent::KeyPress, qtKey, modifiers, text);
  QCoreApplication::sendEvent(widget, &down);
  QKeyEvent up(QEvent::KeyRelease, qtKey, modifiers, text);
  QCoreApplication::sendEvent(widget, &up);
}

void HostTest::Pump() {
  // Posted work of the page runs from zero-delay timers; paints come from
  // Qt's posted update requests. A few rounds let each start the next.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    platform::ui::RunDueTimers();
  }
}

void HostTest::Advance(DWORD ms) {
  // The test clock moves first so timers fall due, then due timers run, then what they posted is
  // pumped.
  clock_.Advance(ms);
  platform::ui::RunDueTimers();
  Pump();
}

QImage HostTest::Render() {
  // The same file is overwritten by each call, so the image must be used before the next Render.
  const std::string path = Path("render.png");
  EXPECT_TRUE(view_->SaveImage(path));
  QImage image(QString::fromStdString(path));
  EXPECT_FALSE(image.isNull());
  // Read as it is: converting a picture this large would hand the work to
  // Qt's own threads.
  return image;
}

QImage HostTest::Screen() {
  // Reads the parent window's backing store only when its paint device is a QImage; the copy stays
  // fixed while later paints change the store.
  QBackingStore* store = parent_->widget() ? parent_->widget()->backingStore() : nullptr;
  auto* image = store ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr;
  if (!image) {
    ADD_FAILURE() << "the window has no image to read";
    return QImage();
  }
  return image->copy();
}

// QColor::name() gives the form "#rrggbb".
std::string Hex(QColor color) { return color.name().toStdString(); }

bool Near(QColor a, QColor b, int tolerance) {
  // Alpha is ignored; each channel may differ by up to `tolerance`, inclusive.
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QRect BoundsNotOf(const QImage& image, QColor color, QRect area) {
  QRect bounds;
  // The area is clipped to the image first. The result is the smallest rectangle holding every
  // pixel more than 24 from `color` in some channel, and an empty QRect when all match. Pixels off
  // at (3,4) and (5,4) give QRect(3, 4, 3, 1).
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!Near(image.pixelColor(x, y), color, 24)) bounds = bounds.united(QRect(x, y, 1, 1));
    }
  }
  return bounds;
}

}  // namespace host_test
