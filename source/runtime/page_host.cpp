#include "runtime/page_host.h"

#include "platform/ui/window_widget.h"
#include "runtime/build_kind.h"
#include "runtime/button.h"
#include "runtime/preset_gang.h"
#include "runtime/slider_gang.h"

namespace {

// No 3-D border, no scroll bars, DIV blocks for Enter, no outer 3-D border.
constexpr DWORD kHostInfoFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO |
                                 DOCHOSTUIFLAG_DIV_BLOCKDEFAULT | DOCHOSTUIFLAG_NO3DOUTERBORDER;

// The window layer reports moves only through WM_SIZE; the number is kept
// for windows that send it themselves.
constexpr UINT kWmMove = 0x0003;

}  // namespace

// ---- FactoryProviderHost ----

HRESULT FactoryProviderHost::FallbackQueryService(REFGUID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOINTERFACE;
}

FactoryProviderHost::~FactoryProviderHost() = default;

// ---- CHTMLFrame ----

CHTMLFrame::CHTMLFrame() = default;

CHTMLFrame::~CHTMLFrame() { DestroyWindowAndView(); }

bool CHTMLFrame::CreateFrame(platform::ui::Window& parent, const RECT& bounds) {
  if (!parent.widget()) return false;
  auto* widget = new platform::ui::WindowWidget(this, parent.widget());
  widget->setGeometry(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
  // A pop-up page window waits hidden until its owner shows it.
  widget->hide();
  if (!Attach(widget)) return false;
  SizeView();
  return true;
}

void CHTMLFrame::DestroyWindowAndView() {
  // The view's control holds this window as its client site and event
  // sink; closing the view lets them go.
  Destroy();
  view_.reset();
}

IUnknown* CHTMLFrame::FindFrameInterface(REFIID riid) {
  if (riid == IID_IDocHostUIHandler) return static_cast<IDocHostUIHandler*>(this);
  if (riid == IID_IOleClientSite) return static_cast<IOleClientSite*>(this);
  if (riid == IID_IHostBehaviorInit) return static_cast<IHostBehaviorInit*>(this);
  if (riid == IID_IServiceProvider) return static_cast<IServiceProvider*>(this);
  if (riid == IID_IActiveScriptSite) return static_cast<IActiveScriptSite*>(this);
  return nullptr;
}

platform::LRESULT CHTMLFrame::OnCreate() {
  // The view fills the frame (WM_SIZE keeps it so).
  const QRect area = geometry();
  view_ = platform::html::BrowserView::Create(*this, RECT{0, 0, area.width(), area.height()});
  ComPtr<IWebBrowser2> browser = GetBrowser();
  if (browser) {
    // The frame is the browser's client site.
    if (auto object = ComPtr<IOleObject>::QueryFrom(browser.Get()))
      object->SetClientSite(static_cast<IOleClientSite*>(this));
    // The owner's IDispatch hears the browser's events.
    if (eventCookie_ == 0) {
      if (auto sink = ComPtr<IDispatch>::QueryFrom(FrameIdentity()))
        browser->Advise(sink.Get(), &eventCookie_);
    }
    // The element behaviours the pages of this frame may use.
    ComPtr<CBehaviourFactory> factory = platform::MakeComObject<CBehaviourFactory>();
    factory->RegisterBehaviour(u"SliderGang", &CreateSliderGangBehaviour);
    factory->RegisterBehaviour(u"PresetGang", &CreatePresetGangBehaviour);
    factory->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
    SetBehaviourFactory(ComPtr<IServiceProvider>(static_cast<IServiceProvider*>(factory.Get())));
  }
  // A blank page until the owner navigates.
  Navigate(nullptr);
  return 1;
}

bool CHTMLFrame::ProcessWindowMessage(UINT message, platform::WPARAM, platform::LPARAM,
                                      platform::LRESULT& result) {
  switch (message) {
    case platform::WM_CREATE:
      result = OnCreate();
      return true;
    case platform::WM_DESTROY:
      result = 1;
      return true;
    case platform::WM_SIZE:
    case kWmMove:
      SizeView();
      result = 1;
      return true;
    default:
      return false;
  }
}

void CHTMLFrame::SizeView() {
  if (!view_ || !IsWindow()) return;
  // The frame's window rectangle as right - left + 1 by bottom - top + 1: one
  // pixel more each way than the frame, which clips it.
  const QRect area = geometry();
  view_->Move(0, 0, area.width() + 1, area.height() + 1);
}

ComPtr<IWebBrowser2> CHTMLFrame::GetBrowser() const { return view_ ? view_->GetBrowser() : nullptr; }

ComPtr<IHTMLDocument2> CHTMLFrame::GetDocument() const {
  ComPtr<IWebBrowser2> browser = GetBrowser();
  ComPtr<IDispatch> document;
  if (!browser || FAILED(browser->get_Document(document.AddressOf())) || !document) return nullptr;
  return ComPtr<IHTMLDocument2>::QueryFrom(document.Get());
}

void CHTMLFrame::Navigate(const OLECHAR* url) {
  ComPtr<IWebBrowser2> browser = GetBrowser();
  if (!browser) return;
  ComVariant address(url ? url : u"about:blank");
  ComVariant none;
  browser->Navigate2(&address, &none, &none, &none, &none);
}

bool CHTMLFrame::PreTranslateMessage(platform::MSG& msg) {
  if (!IsPageViewInput(msg.message)) return false;
  if (!view_ || !view_->IsVisible()) return false;
  return view_->ForwardMessage(msg);
}

STDMETHODIMP CHTMLFrame::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->cbSize = sizeof(DOCHOSTUIINFO);
  info->dwFlags = kHostInfoFlags;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  info->pchHostCss = nullptr;
  info->pchHostNS = nullptr;
  return S_OK;
}

STDMETHODIMP CHTMLFrame::GetExternal(IDispatch** external) {
  if (!external) return E_POINTER;
  *external = nullptr;
  IUnknown* identity = FrameIdentity();
  if (!identity) return E_NOTIMPL;
  return identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(external));
}

STDMETHODIMP CHTMLFrame::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The frame's identity adds the page's element namespaces.
  if (service == IID_IHostBehaviorInit) {
    IUnknown* identity = FrameIdentity();
    return identity ? identity->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  // The frame's behaviour factory makes the element behaviours.
  ComPtr<IServiceProvider> factory = GetBehaviourFactory();
  if (service == SID_SElementBehaviorFactory && factory) return factory->QueryInterface(riid, ppv);
  // Any other service: the fallback, which a derived host may widen.
  return FallbackQueryService(service, riid, ppv);
}

STDMETHODIMP CHTMLFrame::PopulateNamespaceTable() {
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!document) return S_OK;
  // The document's table of element namespaces.
  auto object = ComPtr<IOleObject>::QueryFrom(document.Get());
  auto services = ComPtr<IServiceProvider>::QueryFrom(object.Get());
  ComPtr<IElementNamespaceTable> table;
  if (!services || FAILED(services->QueryService(IID_IElementNamespaceTable, IID_IElementNamespaceTable,
                                                 reinterpret_cast<void**>(table.AddressOf())))) {
    return S_OK;
  }
  // "lumivane:" elements get their behaviours from the frame's factory.
  ComPtr<IServiceProvider> factory = GetBehaviourFactory();
  if (table && factory) {
    ComVariant namespaceFactory(static_cast<IUnknown*>(factory.Get()));
    table->AddNamespace(ComBSTR(u"lumivane"), nullptr, ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS,
                        &namespaceFactory);
  }
  return S_OK;
}

HRESULT CHTMLFrame::OnBrowserEvent(DISPID id, DISPPARAMS* params) {
  if (id != DISPID_DOCUMENTCOMPLETE) return S_OK;
  // The arguments come last first: the browser, then the URL.
  const UINT count = params ? params->cArgs : 0;
  if (count < 2 || !params->rgvarg) return S_OK;
  const VARIANT& browser = params->rgvarg[count - 1];
  const VARIANT& url = params->rgvarg[count - 2];
  IDispatch* dispatch = browser.vt == VT_DISPATCH ? browser.pdispVal : nullptr;
  OnDocumentComplete(dispatch, url);
  return S_OK;
}
