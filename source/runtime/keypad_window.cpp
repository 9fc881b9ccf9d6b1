#include "runtime/keypad_window.h"

#include "common/dispatch_helpers.h"
#include "platform/html/host/browser_control.h"
#include "platform/kernel/registered_messages.h"

namespace {

UINT UserActivityMessage() {
  static const UINT message = platform::RegisterWindowMessage(u"WM_UserActivity");
  return message;
}

}  // namespace

// ---- IUnknown ----

template <typename Impl, typename Derived>
STDMETHODIMP CHTMLPageDialog<Impl, Derived>::QueryInterface(REFIID riid, void** ppv) {
  HRESULT hr = platform::ComObject<Impl>::QueryInterface(riid, ppv);
  if (hr != E_NOINTERFACE) return hr;
  IUnknown* found = FindFrameInterface(riid);
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  *ppv = found;
  return S_OK;
}

// ---- Life ----

template <typename Impl, typename Derived>
CHTMLPageDialog<Impl, Derived>::~CHTMLPageDialog() {
  ReleaseSinks();
}

template <typename Impl, typename Derived>
bool CHTMLPageDialog<Impl, Derived>::Make(platform::ui::Window& parent, const RECT& bounds,
                                          std::u16string_view url,
                                          const platform::FolderConfinement& within) {
  mainWindow_ = parent.hwnd();
  if (!CreateFrame(parent, bounds)) return false;
  // Kept within its folders from its first page on.
  if (ComPtr<IWebBrowser2> browser = GetBrowser())
    platform::html::BrowserControl::ConfineReadsOf(browser.Get(), within);
  const std::u16string address(url);
  Navigate(address.c_str());
  return true;
}

template <typename Impl, typename Derived>
void CHTMLPageDialog<Impl, Derived>::ReleaseSinks() {
  for (auto* sink : {&mouseDownSink_, &mouseUpSink_}) {
    if (*sink) (*sink)->Unbind();
    *sink = nullptr;
  }
}

template <typename Impl, typename Derived>
void CHTMLPageDialog<Impl, Derived>::DestroyFrame() {
  // The sinks first: they hold this object and are held by the page.
  ReleaseSinks();
  // Then the window, whose view's control holds this object as its site
  // and event sink.
  DestroyWindowAndView();
}

// ---- The object's hooks ----

template <typename Impl, typename Derived>
HRESULT CHTMLPageDialog<Impl, Derived>::GetDocument(IHTMLDocument2** document) {
  if (!document) return E_POINTER;
  *document = CHTMLFrame::GetDocument().Detach();
  return S_OK;
}

template <typename Impl, typename Derived>
void CHTMLPageDialog<Impl, Derived>::PostToMainWindow(UINT message) {
  // A main window that is gone takes nothing (the post fails).
  if (mainWindow_ && message) platform::ui::PostMessage(mainWindow_, message, 0, 0);
}

template <typename Impl, typename Derived>
HRESULT CHTMLPageDialog<Impl, Derived>::OnShow() {
  // Sinks made anew when an earlier close let them go.
  if (!mouseDownSink_ || !mouseUpSink_) {
    ReleaseSinks();
    RETURN_IF_FAILED(CHTMLCallbackEventSink<Derived>::CreateInstance(&mouseDownSink_));
    RETURN_IF_FAILED(CHTMLCallbackEventSink<Derived>::CreateInstance(&mouseUpSink_));
    mouseDownSink_->Bind(&Derived::OnUserActivity, static_cast<Derived*>(this));
    mouseUpSink_->Bind(&Derived::OnUserActivity, static_cast<Derived*>(this));
  }
  // Every press on the page counts as the user's activity.
  if (auto document = ComPtr<IHTMLDocument3>::QueryFrom(CHTMLFrame::GetDocument().Get())) {
    mouseDownSink_->Attach(u"onmousedown", document.Get());
    mouseUpSink_->Attach(u"onmouseup", document.Get());
  }
  // The main window shows the page window.
  PostToMainWindow(platform::RegisterWindowMessage(Derived::kShowMessage));
  return S_OK;
}

template <typename Impl, typename Derived>
HRESULT CHTMLPageDialog<Impl, Derived>::OnClose() {
  platform::ui::Window::Hide();
  PostToMainWindow(platform::RegisterWindowMessage(Derived::kCloseMessage));
  // The sinks leave the page but are kept for the next show.
  if (mouseDownSink_) mouseDownSink_->Disconnect();
  if (mouseUpSink_) mouseUpSink_->Disconnect();
  return S_OK;
}

template <typename Impl, typename Derived>
void CHTMLPageDialog<Impl, Derived>::SetPosition(const RECT& rect) {
  Move(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
  if (Derived::kPlacingHides) platform::ui::Window::Hide();
}

template <typename Impl, typename Derived>
bool CHTMLPageDialog<Impl, Derived>::OnUserActivity(IHTMLEventObj*) {
  PostToMainWindow(UserActivityMessage());
  return true;
}

// ---- The page window's ----

template <typename Impl, typename Derived>
void CHTMLPageDialog<Impl, Derived>::OnDocumentComplete(IDispatch*, const VARIANT&) {
  ComPtr<IHTMLDocument2> document = CHTMLFrame::GetDocument();
  ComPtr<IDispatch> self = ComPtr<IDispatch>::QueryFrom(this->Identity());
  if (!document || !self) return;
  // The page's script namespace.
  ComPtr<IDispatch> script;
  if (FAILED(document->get_Script(script.AddressOf())) || !script) return;
  auto names = ComPtr<IDispatchEx>::QueryFrom(script.Get());
  if (!names) return;
  // The window is known to page script by its script name.
  DISPID id = DISPID_UNKNOWN;
  if (EnsureDispatchExName(names.Get(), Derived::kScriptName, &id))
    PutVariantProperty(names.Get(), id, ComVariant(self.Get()));
}

template class CHTMLPageDialog<KeypadImpl, CHTMLKeypad>;
template class CHTMLPageDialog<MessengerImpl, CHTMLMessenger>;

// ---- Creation ----

ComPtr<CHTMLKeypad> CHTMLKeypad::Create(platform::ui::Window& parent, const RECT& bounds,
                                        std::u16string_view url, const platform::FolderConfinement& within) {
  ComPtr<CHTMLKeypad> keypad = platform::MakeComObject<CHTMLKeypad>();
  if (!keypad->Make(parent, bounds, url, within)) {
    keypad->DestroyFrame();
    return nullptr;
  }
  return keypad;
}

ComPtr<CHTMLMessenger> CHTMLMessenger::Create(platform::ui::Window& parent, const RECT& bounds,
                                              std::u16string_view url,
                                              const platform::FolderConfinement& within) {
  ComPtr<CHTMLMessenger> messenger = platform::MakeComObject<CHTMLMessenger>();
  if (!messenger->Make(parent, bounds, url, within)) {
    messenger->DestroyFrame();
    return nullptr;
  }
  return messenger;
}
