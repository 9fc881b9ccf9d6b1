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
