/*
 * Implements the helpers shared by the keypad and the message box: copying texts into ComBSTRs and
 * cutting long shown texts, the getters that hand strings and numbers to script, converting script
 * VARIANT arguments, calling the caller's callback, and running a page's global function. The
 * copying and converting helpers leave their target unchanged when allocation or conversion fails,
 * so callers can convert every argument before changing any state.
 */
#include "runtime/keypad_messenger.h"

#include <string>

#include "common/dispatch_helpers.h"

namespace page_dialog {

HRESULT CopyText(BSTR from, ComBSTR& to) {
  if (!from) {
    to.Empty();
    return S_OK;
  }
  // Copying by the BSTR's own length keeps any embedded null characters, which a plain string copy
  // would drop.
  BSTR copy = SysAllocStringLen(from, SysStringLen(from));
  if (!copy) return E_OUTOFMEMORY;
  to.Attach(copy);
  return S_OK;
}

HRESULT CopyShownText(BSTR from, ComBSTR& to) {
  const UINT length = SysStringLen(from);
  if (length <= kMaxShownText) return CopyText(from, to);
  size_t cut = kMaxShownText;
  // When the last kept character is a high surrogate, the cut moves back one so no pair is split.
  // For example, with a high surrogate at index 4095, only 4095 characters are kept before the
  // ellipsis.
  if (from[cut - 1] >= 0xD800 && from[cut - 1] <= 0xDBFF) --cut;
  return SetText(std::u16string(from, cut) + u"\u2026", to);
}

HRESULT SetText(std::u16string_view text, ComBSTR& to) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) return E_OUTOFMEMORY;
  to.Attach(copy);
  return S_OK;
}

HRESULT GetText(const ComBSTR& from, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Null held text is handed out as null, not as an empty string.
  if (!from.Get()) return S_OK;
  *out = from.Copy();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetLong(LONG value, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  out->vt = VT_I4;
  out->lVal = value;
  return S_OK;
}

HRESULT GetUnsigned(ULONG value, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  out->vt = VT_UI4;
  out->ulVal = value;
  return S_OK;
}

ComPtr<IDispatch> ObjectOf(const VARIANT& value) {
  if (value.vt == VT_DISPATCH) return ComPtr<IDispatch>(value.pdispVal);
  if (value.vt == (VT_DISPATCH | VT_BYREF) && value.ppdispVal) return ComPtr<IDispatch>(*value.ppdispVal);
  return nullptr;
}

HRESULT VariantToText(const VARIANT& value, ComBSTR& text) {
  if (IsOmitted(value) || value.vt == VT_EMPTY || value.vt == VT_NULL) return SetText(u"", text);
  ComVariant converted;
  RETURN_IF_FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR));
  // A text value may be a null BSTR: the same as empty text here.
  if (!converted.bstrVal) return SetText(u"", text);
  text.Attach(converted.bstrVal);
  // Attach now owns the converted string, and clearing vt stops ComVariant from freeing it a
  // second time.
  converted.vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantToLong(const VARIANT& value, LONG* number) {
  if (value.vt == VT_I4) {
    *number = value.lVal;
    return S_OK;
  }
  ComVariant converted;
  RETURN_IF_FAILED(VariantChangeType(&converted, &value, 0, VT_I4));
  *number = converted.lVal;
  return S_OK;
}

HRESULT InvokeCallback(IDispatch* callback, IDispatch* thisObject) {
  if (!callback) return E_POINTER;
  VARIANT nothing;
  VariantInit(&nothing);
  CDispParams params(thisObject, nothing);
  RETURN_IF_FAILED(params.Status());
  ComVariant result;
  return callback->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result,
                          nullptr, nullptr);
}

void CallPageFunction(IHTMLDocument2* document, const OLECHAR* name) {
  if (!document) return;
  ComPtr<IDispatch> script;
  if (FAILED(document->get_Script(script.AddressOf())) || !script) return;
  CallMethodByName0(script.Get(), name, nullptr);
}

}  // namespace page_dialog
