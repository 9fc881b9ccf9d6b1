// The main frame as the host of its runtime view's browser: the client
// site's answers, the browser's events, and the script host's
// contributions to each page.
#include <cstring>

#include "common/dispatch_helpers.h"
#include "frame/browser_events.h"
#include "frame/main_frame.h"
#include "frame/project_paths.h"
#include "platform/html/bindings/page.h"
#include "platform/ui/message_box.h"

namespace {

// No 3-D border, no scroll bars, DIV blocks by default, no outer 3-D border.
constexpr DWORD kHostInfoFlags = 0x0020010C;
constexpr UINT kKeyF5 = 0x74;

std::u16string_view View(const OLECHAR* text) {
  return text ? std::u16string_view(text, platform::WideLength(text)) : std::u16string_view();
}

}  // namespace

// ---------------------------------------------------------------- browser events

std::u16string CBrowserEvents::UrlArgument(const VARIANT& argument) {
  const VARIANT* value = &argument;
  if (value->vt == (VT_VARIANT | VT_BYREF) && value->pvarVal) value = value->pvarVal;
  if (value->vt == VT_BSTR && value->bstrVal)
    return std::u16string(value->bstrVal, SysStringLen(value->bstrVal));
  if (value->vt == (VT_BSTR | VT_BYREF) && value->pbstrVal && *value->pbstrVal) {
    return std::u16string(*value->pbstrVal, SysStringLen(*value->pbstrVal));
  }
  return {};
}

STDMETHODIMP CBrowserEvents::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CBrowserEvents::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CBrowserEvents::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                    UINT*) {
  if (!frame_) return S_OK;
  // Arguments come last first: the browser is the last of the block.
  const UINT count = params ? params->cArgs : 0;
  auto argument = [&](UINT scriptIndex) -> const VARIANT* {
    return scriptIndex < count ? &params->rgvarg[count - 1 - scriptIndex] : nullptr;
  };
  ComPtr<CBrowserEvents> self(this);
  switch (id) {
    case DISPID_BEFORENAVIGATE2:
      if (const VARIANT* url = argument(1)) frame_->OnBeforeNavigate2(UrlArgument(*url));
      break;
    case DISPID_DOCUMENTCOMPLETE: {
      const VARIANT* browser = argument(0);
      const VARIANT* url = argument(1);
      IDispatch* browserObject = browser && browser->vt == VT_DISPATCH ? browser->pdispVal : nullptr;
      frame_->OnDocumentComplete(browserObject, url ? UrlArgument(*url) : std::u16string());
      break;
    }
    default:
      // NavigateComplete2, DownloadComplete and the rest.
      break;
  }
  return S_OK;
}

void CMainFrame::AdviseBrowserEvents() {
  if (!view_) return;
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  if (!browser || browserEvents_) return;
  auto sink = platform::MakeComObject<CBrowserEvents>(this);
  DWORD cookie = 0;
  if (FAILED(browser->Advise(sink.Get(), &cookie))) {
    sink->Forget();
    return;
  }
  browserEvents_ = sink;
  browserCookie_ = cookie;
}

void CMainFrame::UnadviseBrowserEvents() {
  if (!browserEvents_) return;
  if (view_) {
    if (ComPtr<IWebBrowser2> browser = view_->GetBrowser()) browser->Unadvise(browserCookie_);
  }
  browserEvents_->Forget();
  browserEvents_ = nullptr;
  browserCookie_ = 0;
}

void CMainFrame::OnBeforeNavigate2(const std::u16string& url) {
  currentUrl_ = url;
  // The old page's objects go before the new page loads.
  if (hooks_) hooks_->Detach(ReadOnlyView().Get());
  if (backlight_) backlight_->Pause();
}

void CMainFrame::OnDocumentComplete(IDispatch* browser, const std::u16string& url) {
  if (!url.empty()) currentUrl_ = url;
  // The backlight's pause for the page load ends; the page is logged.
  if (backlight_) backlight_->Unpause();
  LogCurrentPage();
  ComPtr<IHTMLDocument2> document;
  GetCurrentDocument(document.AddressOf());
  // The engines and the objects library reach only the project's own
  // pages: a page from anywhere else (a link out of the project) runs
  // without them.
  if (document && CurrentPageIsProjects()) {
    ExposeNamedItemsToPage(document.Get());
    if (ComPtr<IDispatch> view = ReadOnlyView()) ExposeRazurOduziObject(document.Get(), view.Get());
  }
  // The page hooks on the new page; the count of page changes; in panic
  // mode the error page.
  if (hooks_ && document) hooks_->Attach(document.Get(), global_.Get());
  ++pageChangeCount_;
  if (options_.panic) WriteErrorPage();
}

bool CMainFrame::CurrentPageIsProjects() const { return IsPageInsideFolder(currentUrl_, projectFolder_); }

ComPtr<IDispatch> CMainFrame::ReadOnlyView() const {
  ComPtr<IDispatch> view;
  if (readOnlyView_.CopyTo(view.AddressOf()) != S_OK) return nullptr;
  return view;
}

// ---------------------------------------------------------------- IOleClientSite

STDMETHODIMP CMainFrame::GetMoniker(DWORD, DWORD, IUnknown** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMainFrame::GetContainer(IUnknown** container) {
  // The page's container would come from the browser's Container
  // property; the view's control has none.
  if (!container) return E_POINTER;
  *container = nullptr;
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------- IDocHostUIHandler

STDMETHODIMP CMainFrame::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
  // Handled: a running page never shows a context menu.
  return S_OK;
}

STDMETHODIMP CMainFrame::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->cbSize = 20;
  info->dwFlags = kHostInfoFlags;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  info->pchHostCss = nullptr;
  info->pchHostNS = nullptr;
  return S_OK;
}

STDMETHODIMP CMainFrame::TranslateAccelerator(const platform::MSG* msg, const GUID*, DWORD) {
  // A panel page is never reloaded by F5.
  if (msg && msg->message == platform::WM_KEYDOWN && msg->wParam == kKeyF5) return S_OK;
  return S_FALSE;
}

STDMETHODIMP CMainFrame::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key) *key = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMainFrame::GetDropTarget(IUnknown*, IUnknown** replacement) {
  if (replacement) *replacement = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMainFrame::GetExternal(IDispatch** external) {
  if (!external) return E_POINTER;
  *external = nullptr;
  // window.external is the objects library's read-only view, for the
  // project's own pages only.
  if (!CurrentPageIsProjects()) return S_FALSE;
  ComPtr<IDispatch> view = ReadOnlyView();
  if (!view) return S_FALSE;
  *external = view.Detach();
  return S_OK;
}

STDMETHODIMP CMainFrame::TranslateUrl(DWORD, LPOLESTR, LPOLESTR* translated) {
  if (translated) *translated = nullptr;
  return S_FALSE;
}

STDMETHODIMP CMainFrame::FilterDataObject(IUnknown*, IUnknown** replacement) {
  if (replacement) *replacement = nullptr;
  return S_FALSE;
}

// ---------------------------------------------------------------- IDocHostShowUI

STDMETHODIMP CMainFrame::ShowMessage(void*, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR, DWORD,
                                     LONG* result) {
  // The running page's alerts are shown and answered. The frame is the
  // client site of the page editor's view too, whose page is in design mode
  // and runs no script. FIXME: the frame cannot tell which view asks, so an
  // alert from the editor's view would be shown, not swallowed.
  const int answer = platform::ui::MessageBox(hwnd(), View(text), View(caption), type);
  if (result) *result = answer;
  return S_OK;
}

// ---------------------------------------------------------------- IServiceProvider

STDMETHODIMP CMainFrame::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The page asks for the frame's namespaces as a service.
  if (service == IID_IHostBehaviorInit) return QueryInterface(riid, ppv);
  // The page editor hands its edit host to the editing services itself, so
  // the rest are the behaviour factory's.
  if (!factory_) return E_NOINTERFACE;
  return factory_->QueryService(service, riid, ppv);
}

// ---------------------------------------------------------------- IHostBehaviorInit

STDMETHODIMP CMainFrame::PopulateNamespaceTable() {
  if (!factory_) return S_OK;
  // The frame is the client site of the runtime view, the editor view and
  // the theme editor's preview: the namespace goes into the page that is
  // starting, whichever view shows it.
  ComPtr<IHTMLDocument2> document = platform::html::StartingDocument();
  if (!document) GetCurrentDocument(document.AddressOf());
  ComPtr<IElementNamespaceTable> table;
  if (auto services = ComPtr<IServiceProvider>::QueryFrom(document.Get())) {
    services->QueryService(IID_IElementNamespaceTable, IID_IElementNamespaceTable,
                           reinterpret_cast<void**>(table.AddressOf()));
  }
  if (!table) table = ComPtr<IElementNamespaceTable>::QueryFrom(document.Get());
  if (!table) return S_OK;
  ComBSTR ns(u"lumivane");
  ComVariant factory(static_cast<IUnknown*>(static_cast<IElementNamespaceFactory*>(factory_.Get())));
  table->AddNamespace(ns, nullptr, ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS, &factory);
  return S_OK;
}
