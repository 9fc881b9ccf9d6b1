#include "runtime/messenger.h"

#include "common/dispatch_helpers.h"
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

// ---- Properties ----

STDMETHODIMP MessengerImpl::get_ButtonOK(BSTR* text) { return page_dialog::GetText(okText_, text); }
STDMETHODIMP MessengerImpl::put_ButtonOK(BSTR text) { return page_dialog::CopyShownText(text, okText_); }
STDMETHODIMP MessengerImpl::get_ButtonCancel(BSTR* text) { return page_dialog::GetText(cancelText_, text); }
STDMETHODIMP MessengerImpl::put_ButtonCancel(BSTR text) {
  return page_dialog::CopyShownText(text, cancelText_);
}

// ---- Showing and closing ----

STDMETHODIMP MessengerImpl::ShowMessage(BSTR bstrMessage, BSTR buttonText, VARIANT cancelButtonText,
                                        VARIANT callbackFn, VARIANT vThis) {
  // Everything is copied and converted before anything changes, so that a
  // call that fails leaves the box as it was.
  ComBSTR message;
  ComBSTR okText;
  ComBSTR cancelText;
  // What the box shows is cut as an alert is.
  RETURN_IF_FAILED(page_dialog::CopyShownText(bstrMessage, message));
  RETURN_IF_FAILED(page_dialog::CopyShownText(buttonText, okText));
  // No cancel button unless the caller names one.
  RETURN_IF_FAILED(page_dialog::VariantToText(cancelButtonText, cancelText));
  if (cancelText.Length() > page_dialog::kMaxShownText) {
    ComBSTR whole = std::move(cancelText);
    RETURN_IF_FAILED(page_dialog::CopyShownText(whole.Get(), cancelText));
  }

  message_ = std::move(message);
  okText_ = std::move(okText);
  cancelText_ = std::move(cancelText);
  // Callback and this-object belong to this show only.
  thisObject_ = page_dialog::ObjectOf(vThis);
  callback_ = page_dialog::ObjectOf(callbackFn);
  // Until the page says otherwise, the box was cancelled.
  exitCode_ = static_cast<ULONG>(page_dialog::kExitCodeCancel);
  answer_ = Answer::kAwaited;
  answerPending_ = false;
  // The page's Init sets it up for the new contents; then the window shows.
  CallPageFunction(u"Init");
  return OnShow();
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

STDMETHODIMP MessengerImpl::Close(VARIANT code) {
  if (answer_ == Answer::kGiven) return OnClose();  // answered already: only the window goes
  LONG value = 0;
  RETURN_IF_FAILED(page_dialog::VariantToLong(code, &value));
  exitCode_ = static_cast<ULONG>(value);
  if (answer_ == Answer::kAwaited) {
    answer_ = Answer::kGiven;
    answerPending_ = true;
  }
  return OnClose();
}

HRESULT MessengerImpl::InvokeCallback(IDispatch* document) {
  if (!answerPending_) return S_FALSE;
  answerPending_ = false;
  if (!callback_) return S_FALSE;
  // Held for the call: the callback may show the box again or reset it.
  ComPtr<IDispatch> callback = callback_;
  ComPtr<IDispatch> thisObject = thisObject_ ? thisObject_ : ComPtr<IDispatch>(document);
  ComVariant answer;
  answer.vt = VT_UI4;
  answer.ulVal = exitCode_;
  CDispParams params(thisObject.Get(), answer);
  RETURN_IF_FAILED(params.Status());
  ComVariant result;
  return callback->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result,
                          nullptr, nullptr);
}
