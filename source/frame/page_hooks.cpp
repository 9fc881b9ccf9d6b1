/*
 * Ties the frame's page hooks together: Create makes four event sinks bound to the hooks'
 * callbacks, Attach hooks them to a loaded document and to the Global's AutoLogout event, Detach
 * lets the page go before a navigation, and Disconnect unbinds and drops them. Callbacks reach the
 * frame only through host_, which Disconnect clears, so events that still arrive afterwards do
 * nothing.
 */
#include "frame/page_hooks.h"

#include <string_view>

#include "common/dispatch_helpers.h"

namespace {

template <typename Sink, typename Handler>
ComPtr<Sink> MakeSink(Handler handler, CPageHooks* owner) {
  ComPtr<Sink> sink;
  // A sink that cannot be made stays null; every use below checks for it, so the hooks work with
  // fewer sinks.
  if (FAILED(Sink::CreateInstance(sink.AddressOf())) || !sink) return nullptr;
  sink->Bind(handler, owner);
  return sink;
}

}  // namespace

ComPtr<CPageHooks> CPageHooks::Create(PageHooksHost* host) {
  ComPtr<CPageHooks> hooks = platform::MakeComObject<CPageHooks>();
  hooks->host_ = host;
  hooks->selectStart_ =
      MakeSink<CHTMLCallbackEventSink<CPageHooks>>(&CPageHooks::OnPageSelectStart, hooks.Get());
  hooks->mouseDown_ = MakeSink<CHTMLCallbackEventSink<CPageHooks>>(&CPageHooks::OnPageMouseDown, hooks.Get());
  hooks->mouseUp_ = MakeSink<CHTMLCallbackEventSink<CPageHooks>>(&CPageHooks::OnPageMouseUp, hooks.Get());
  hooks->autoLogout_ =
      MakeSink<CTPCallbackNoParamEventSink<CPageHooks>>(&CPageHooks::OnAutoLogout, hooks.Get());
  return hooks;
}

void CPageHooks::Attach(IHTMLDocument2* document, IDispatch* global) {
  // Held for the call: attaching hands the sinks to the page, which may
  // call back at once.
  ComPtr<CPageHooks> self(this);
  // The sinks attach through IHTMLDocument3; a document without it gets no document sinks, though
  // AutoLogout is still registered.
  if (auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document)) {
    const std::pair<CHTMLCallbackEventSink<CPageHooks>*, std::u16string_view> sinks[] = {
        {selectStart_.Get(), u"onselectstart"},
        {mouseDown_.Get(), u"onmousedown"},
        {mouseUp_.Get(), u"onmouseup"},
    };
    for (const auto& [sink, event] : sinks) {
      if (sink) sink->Attach(event, document3.Get());
    }
  }
  if (global && autoLogout_) autoLogout_->Register(u"AutoLogout", global, nullptr);
}

void CPageHooks::Detach(IDispatch* readOnlyView) {
  if (!readOnlyView) return;
  // Held as in Attach: the destroy call and the disconnects may run page code that releases the
  // hooks.
  ComPtr<CPageHooks> self(this);
  // The page's dependant objects go first, while the document sinks are still attached.
  CallMethodByDispId0(readOnlyView, DISPID_DATACONTEXT_DESTROYDEPENDANTOBJECTS);
  for (auto* sink : {selectStart_.Get(), mouseDown_.Get(), mouseUp_.Get()}) {
    if (sink) sink->Disconnect();
  }
}

void CPageHooks::Disconnect() {
  ComPtr<CPageHooks> self(this);
  // The host goes first, so a callback reached while the sinks unbind finds nothing to call.
  host_ = nullptr;
  for (auto* sink : {selectStart_.Get(), mouseDown_.Get(), mouseUp_.Get()}) {
    if (sink) sink->Unbind();
  }
  if (autoLogout_) autoLogout_->Unbind();
  selectStart_ = nullptr;
  mouseDown_ = nullptr;
  mouseUp_ = nullptr;
  autoLogout_ = nullptr;
}

bool CPageHooks::AreDocumentSinksAttached() const {
  for (auto* sink : {selectStart_.Get(), mouseDown_.Get(), mouseUp_.Get()}) {
    if (sink && sink->IsAttached()) return true;
  }
  return false;
}

bool CPageHooks::OnPageSelectStart(IHTMLEventObj* event) {
  // Text and elements of a running page are never selected, also not by
  // dragging across them.
  if (event) event->put_cancelBubble(VARIANT_TRUE);
  return false;
}

bool CPageHooks::OnPageMouseDown(IHTMLEventObj* event) {
  // Both press and release count as activity, so a long press starts the countdown again on
  // release too.
  if (host_) host_->PostUserActivity();
  return true;
}

bool CPageHooks::OnPageMouseUp(IHTMLEventObj* event) {
  if (host_) host_->PostUserActivity();
  return true;
}

bool CPageHooks::OnAutoLogout() {
  if (host_) host_->ShowPageView();
  return true;
}

HRESULT CPageHooks::GetDocument(IHTMLDocument2** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!host_) return E_FAIL;
  return host_->GetCurrentDocument(document);
}
