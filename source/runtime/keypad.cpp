#include "runtime/keypad.h"

#include <string>

#include "runtime/keypad_messenger.h"

using platform::DispMethod;
using platform::DispOptional;
using platform::DispProp;

namespace {

// What Reset leaves in the flags: letters, digits, capitals.
constexpr ULONG kResetFlags = KEYPAD_FLAG_ALPHA | KEYPAD_FLAG_NUMERIC | KEYPAD_FLAG_UPPER;

}  // namespace

platform::DispTable<KeypadImpl> KeypadImpl::DispatchMembers() {
  static const platform::DispMember<KeypadImpl> kMembers[] = {
      DispProp(u"flagAlpha", DISPID_KEYPAD_FLAGALPHA, &KeypadImpl::get_flagAlpha),
      DispProp(u"flagNumeric", DISPID_KEYPAD_FLAGNUMERIC, &KeypadImpl::get_flagNumeric),
      DispProp(u"flagUpper", DISPID_KEYPAD_FLAGUPPER, &KeypadImpl::get_flagUpper),
      DispProp(u"flagLower", DISPID_KEYPAD_FLAGLOWER, &KeypadImpl::get_flagLower),
      DispProp(u"flagPassword", DISPID_KEYPAD_FLAGPASSWORD, &KeypadImpl::get_flagPassword),
      DispProp(u"exitCodeCancel", DISPID_KEYPAD_EXITCODECANCEL, &KeypadImpl::get_exitCodeCancel),
      DispProp(u"exitCodeOK", DISPID_KEYPAD_EXITCODEOK, &KeypadImpl::get_exitCodeOK),
      DispProp(u"Text", DISPID_KEYPAD_TEXT, &KeypadImpl::get_Text, &KeypadImpl::put_Text),
      DispProp(u"DisplayText", DISPID_KEYPAD_DISPLAYTEXT, &KeypadImpl::get_DisplayText),
      DispProp(u"Message", DISPID_KEYPAD_MESSAGE, &KeypadImpl::get_Message, &KeypadImpl::put_Message),
      DispProp(u"ExitCode", DISPID_KEYPAD_EXITCODE, &KeypadImpl::get_ExitCode),
      DispProp(u"Flags", DISPID_KEYPAD_FLAGS, &KeypadImpl::get_Flags),
      DispMethod(u"Show", DISPID_KEYPAD_SHOW, &KeypadImpl::Show, DispOptional{1}),
      DispMethod(u"Close", DISPID_KEYPAD_CLOSE, &KeypadImpl::Close),
      DispMethod(u"Reset", DISPID_KEYPAD_RESET, &KeypadImpl::Reset),
      DispMethod(u"ShowThis", DISPID_KEYPAD_SHOWTHIS, &KeypadImpl::ShowThis, DispOptional{3}),
  };
  return kMembers;
}

// ---- Constants ----

STDMETHODIMP KeypadImpl::get_flagAlpha(VARIANT* value) {
  return page_dialog::GetLong(KEYPAD_FLAG_ALPHA, value);
}
STDMETHODIMP KeypadImpl::get_flagNumeric(VARIANT* value) {
  return page_dialog::GetLong(KEYPAD_FLAG_NUMERIC, value);
}
STDMETHODIMP KeypadImpl::get_flagUpper(VARIANT* value) {
  return page_dialog::GetLong(KEYPAD_FLAG_UPPER, value);
}
STDMETHODIMP KeypadImpl::get_flagLower(VARIANT* value) {
  return page_dialog::GetLong(KEYPAD_FLAG_LOWER, value);
}
STDMETHODIMP KeypadImpl::get_flagPassword(VARIANT* value) {
  return page_dialog::GetLong(KEYPAD_FLAG_PASSWORD, value);
}

// ---- Contents ----

STDMETHODIMP KeypadImpl::get_Text(BSTR* text) { return page_dialog::GetText(text_, text); }

STDMETHODIMP KeypadImpl::put_Text(BSTR text) {
  RETURN_IF_FAILED(page_dialog::CopyText(text, text_));
  textChanged_ = true;
  return S_OK;
}

STDMETHODIMP KeypadImpl::get_DisplayText(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (!(flags_ & KEYPAD_FLAG_PASSWORD)) return page_dialog::GetText(text_, text);
  // The mask is made again only when the text has changed since.
  if (textChanged_) {
    RETURN_IF_FAILED(page_dialog::SetText(std::u16string(text_.Length(), u'*'), displayText_));
    textChanged_ = false;
  }
  return page_dialog::GetText(displayText_, text);
}

STDMETHODIMP KeypadImpl::get_Flags(VARIANT* flags) { return page_dialog::GetUnsigned(flags_, flags); }

// ---- Showing and closing ----

STDMETHODIMP KeypadImpl::Show(VARIANT flags, VARIANT vMessage, VARIANT vInitialVal, VARIANT vCallback) {
  VARIANT noThis;
  VariantInit(&noThis);
  noThis.vt = VT_ERROR;
  noThis.scode = DISP_E_PARAMNOTFOUND;
  return ShowThis(flags, vMessage, vInitialVal, vCallback, noThis);
}

STDMETHODIMP KeypadImpl::ShowThis(VARIANT flags, VARIANT vMessage, VARIANT vInitialVal, VARIANT vCallback,
                                  VARIANT vThis) {
  // The arguments are converted before anything changes, so that a call
  // that fails leaves the keypad as it was.
  ComBSTR message;
  ComBSTR text;
  LONG newFlags = 0;
  RETURN_IF_FAILED(page_dialog::VariantToText(vMessage, message));
  RETURN_IF_FAILED(page_dialog::VariantToText(vInitialVal, text));
  RETURN_IF_FAILED(page_dialog::VariantToLong(flags, &newFlags));

  // The text is new, so its mask must be made again.
  textChanged_ = true;
  // The this-object of this show only.
  thisObject_ = page_dialog::ObjectOf(vThis);
  // A show without a callback keeps the one an earlier show gave.
  if (ComPtr<IDispatch> callback = page_dialog::ObjectOf(vCallback)) callback_ = std::move(callback);
  // New contents; the exit code stays until the page closes.
  message_ = std::move(message);
  text_ = std::move(text);
  flags_ = static_cast<ULONG>(newFlags);
  // The page's Init sets it up for the new contents; then the window shows.
  CallPageFunction(u"Init");
  return OnShow();
}

STDMETHODIMP KeypadImpl::Reset() {
  ComBSTR empty;
  RETURN_IF_FAILED(page_dialog::SetText(u"", empty));
  ComBSTR emptyText;
  RETURN_IF_FAILED(page_dialog::SetText(u"", emptyText));
  message_ = std::move(empty);
  text_ = std::move(emptyText);
  textChanged_ = true;
  flags_ = kResetFlags;
  exitCode_ = static_cast<ULONG>(page_dialog::kExitCodeCancel);
  callback_ = nullptr;
  return OnReset();
}
