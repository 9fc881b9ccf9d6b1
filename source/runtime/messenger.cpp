#include "runtime/messenger.h"

#include "runtime/keypad_messenger.h"

using platform::DispMethod;
using platform::DispOptional;
using platform::DispProp;

platform::DispTable<MessengerImpl> MessengerImpl::DispatchMembers() {
  static const platform::DispMember<MessengerImpl> kMembers[] = {
      DispProp(u"exitCodeCancel", DISPID_MESSENGER_EXITCODECANCEL, &MessengerImpl::get_exitCodeCancel),
      DispProp(u"exitCodeOK", DISPID_MESSENGER_EXITCODEOK, &MessengerImpl::get_exitCodeOK),
      DispProp(u"Message", DISPID_MESSENGER_MESSAGE, &MessengerImpl::get_Message,
               &MessengerImpl::put_Message),
      DispProp(u"ButtonOK", DISPID_MESSENGER_BUTTONOK, &MessengerImpl::get_ButtonOK,
               &MessengerImpl::put_ButtonOK),
      DispProp(u"ButtonCancel", DISPID_MESSENGER_BUTTONCANCEL, &MessengerImpl::get_ButtonCancel,
               &MessengerImpl::put_ButtonCancel),
      DispProp(u"ExitCode", DISPID_MESSENGER_EXITCODE, &MessengerImpl::get_ExitCode),
      DispMethod(u"ShowMessage", DISPID_MESSENGER_SHOWMESSAGE, &MessengerImpl::ShowMessage, DispOptional{3}),
      DispMethod(u"Close", DISPID_MESSENGER_CLOSE, &MessengerImpl::Close),
      DispMethod(u"Reset", DISPID_MESSENGER_RESET, &MessengerImpl::Reset),
  };
  return kMembers;
}

MessengerImpl::~MessengerImpl() = default;

// ---- IDispatch ----

STDMETHODIMP MessengerImpl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP MessengerImpl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MessengerImpl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return page_dialog::GetIDsOfNames(DispatchMembers(), riid, names, count, ids);
}

STDMETHODIMP MessengerImpl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT* argErr) {
  return page_dialog::Invoke(DispatchMembers(), this, id, riid, flags, params, result, argErr,
                             [&] { return OnBrowserEvent(id, params); });
}

// ---- Properties ----

STDMETHODIMP MessengerImpl::get_exitCodeCancel(VARIANT* value) {
  return page_dialog::GetLong(page_dialog::kExitCodeCancel, value);
}
STDMETHODIMP MessengerImpl::get_exitCodeOK(VARIANT* value) {
  return page_dialog::GetLong(page_dialog::kExitCodeOK, value);
}
STDMETHODIMP MessengerImpl::get_Message(BSTR* message) { return page_dialog::GetText(message_, message); }
STDMETHODIMP MessengerImpl::put_Message(BSTR message) { return page_dialog::CopyText(message, message_); }
STDMETHODIMP MessengerImpl::get_ButtonOK(BSTR* text) { return page_dialog::GetText(okText_, text); }
STDMETHODIMP MessengerImpl::put_ButtonOK(BSTR text) { return page_dialog::CopyText(text, okText_); }
STDMETHODIMP MessengerImpl::get_ButtonCancel(BSTR* text) { return page_dialog::GetText(cancelText_, text); }
STDMETHODIMP MessengerImpl::put_ButtonCancel(BSTR text) { return page_dialog::CopyText(text, cancelText_); }
STDMETHODIMP MessengerImpl::get_ExitCode(VARIANT* code) { return page_dialog::GetUnsigned(exitCode_, code); }

// ---- Showing and closing ----

STDMETHODIMP MessengerImpl::ShowMessage(BSTR bstrMessage, BSTR buttonText, VARIANT cancelButtonText,
                                        VARIANT callbackFn, VARIANT vThis) {
  // Everything is copied and converted before anything changes, so that a
  // call that fails leaves the box as it was.
  ComBSTR message;
  ComBSTR okText;
  ComBSTR cancelText;
  RETURN_IF_FAILED(page_dialog::CopyText(bstrMessage, message));
  RETURN_IF_FAILED(page_dialog::CopyText(buttonText, okText));
  // 2, 4. No cancel button unless the caller names one.
  RETURN_IF_FAILED(page_dialog::VariantToText(cancelButtonText, cancelText));

  // 1.
  message_ = std::move(message);
  okText_ = std::move(okText);
  cancelText_ = std::move(cancelText);
  // 3. Callback and this-object belong to this show only.
  thisObject_ = page_dialog::ObjectOf(vThis);
  callback_ = page_dialog::ObjectOf(callbackFn);
  // 5. Until the page says otherwise, the box was cancelled.
  exitCode_ = static_cast<ULONG>(page_dialog::kExitCodeCancel);
  // 6, 7.
  CallPageFunction(u"Init");
  return OnShow();
}

STDMETHODIMP MessengerImpl::Close(VARIANT vFlags) {
  LONG code = 0;
  RETURN_IF_FAILED(page_dialog::VariantToLong(vFlags, &code));
  exitCode_ = static_cast<ULONG>(code);
  return OnClose();
}

STDMETHODIMP MessengerImpl::Reset() {
  ComBSTR message;
  ComBSTR okText;
  ComBSTR cancelText;
  RETURN_IF_FAILED(page_dialog::SetText(u"", message));
  RETURN_IF_FAILED(page_dialog::SetText(u"Ok", okText));
  RETURN_IF_FAILED(page_dialog::SetText(u"Cancel", cancelText));
  message_ = std::move(message);
  okText_ = std::move(okText);
  cancelText_ = std::move(cancelText);
  callback_ = nullptr;
  return OnReset();
}

// ---- Hooks ----

HRESULT MessengerImpl::OnShow() { return S_OK; }
HRESULT MessengerImpl::OnClose() { return S_OK; }
HRESULT MessengerImpl::OnReset() { return S_OK; }

void MessengerImpl::CallPageFunction(const OLECHAR* name) {
  ComPtr<IHTMLDocument2> document;
  if (FAILED(GetDocument(document.AddressOf()))) return;
  page_dialog::CallPageFunction(document.Get(), name);
}

HRESULT MessengerImpl::InvokeCallback(IDispatch* document) {
  if (!callback_) return S_FALSE;
  ComPtr<IDispatch> callback = callback_;
  ComPtr<IDispatch> thisObject = thisObject_ ? thisObject_ : ComPtr<IDispatch>(document);
  return page_dialog::InvokeCallback(callback.Get(), thisObject.Get());
}

void MessengerImpl::SetPosition(const RECT&) {}
void MessengerImpl::DestroyFrame() {}
HRESULT MessengerImpl::OnBrowserEvent(DISPID, DISPPARAMS*) { return S_OK; }
