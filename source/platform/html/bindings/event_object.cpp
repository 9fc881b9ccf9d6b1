/*
 * Exposes a dispatched event's fields to page script through a fixed DISPID table, and keeps any
 * other named members in an expando bag. The typed getters read the public fields that the page
 * fills in, and put_cancelBubble and put_returnValue are the table's two setters. Names outside
 * the table go to FindMember, which gives each name a DISPID through names_. InvokeMember,
 * DeleteMember, MemberName and NextMember map the id back to its name and check expandos_, so an
 * id whose expando was removed stops being reported.
 */
#include "platform/html/bindings/event_object.h"

#include "platform/html/bindings/node_objects.h"

namespace platform::html {

platform::DispTable<EventObject> EventObject::DispatchMembers() {
  // DISPIDs 1 to 12 are fixed here; x and y reuse the clientX and clientY getters, so they always
  // read the same numbers.
  static const platform::DispMember<EventObject> kMembers[] = {
      platform::DispProp(u"type", 1, &EventObject::get_type),
      platform::DispProp(u"srcElement", 2, &EventObject::ScriptSrcElement),
      platform::DispProp(u"button", 3, &EventObject::get_button),
      platform::DispProp(u"clientX", 4, &EventObject::get_clientX),
      platform::DispProp(u"clientY", 5, &EventObject::get_clientY),
      platform::DispProp(u"keyCode", 6, &EventObject::get_keyCode),
      platform::DispProp(u"cancelBubble", 7, &EventObject::get_cancelBubble, &EventObject::put_cancelBubble),
      platform::DispProp(u"returnValue", 8, &EventObject::get_returnValue, &EventObject::put_returnValue),
      platform::DispProp(u"x", 9, &EventObject::get_x),
      platform::DispProp(u"y", 10, &EventObject::get_y),
      platform::DispProp(u"shiftKey", 11, &EventObject::get_shiftKey),
      platform::DispProp(u"ctrlKey", 12, &EventObject::get_ctrlKey),
  };
  return kMembers;
}

STDMETHODIMP EventObject::get_type(BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocStringLen(type.data(), static_cast<UINT>(type.size()));
  return S_OK;
}

STDMETHODIMP EventObject::get_srcElement(IHTMLElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // A missing source is not an error: the caller gets S_OK and a null element.
  return source ? WrapElement(source.Get(), element) : S_OK;
}

HRESULT EventObject::ScriptSrcElement(IDispatch** element) {
  *element = WrapNode(source.Get()).Detach();
  return S_OK;
}

STDMETHODIMP EventObject::get_button(LONG* value) {
  if (!value) return E_POINTER;
  *value = button;
  return S_OK;
}

STDMETHODIMP EventObject::get_clientX(LONG* value) {
  if (!value) return E_POINTER;
  *value = clientX;
  return S_OK;
}

STDMETHODIMP EventObject::get_clientY(LONG* value) {
  if (!value) return E_POINTER;
  *value = clientY;
  return S_OK;
}

STDMETHODIMP EventObject::get_keyCode(LONG* value) {
  if (!value) return E_POINTER;
  *value = keyCode;
  return S_OK;
}

STDMETHODIMP EventObject::get_shiftKey(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = shiftKey ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP EventObject::get_ctrlKey(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = ctrlKey ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP EventObject::get_cancelBubble(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = cancelBubble ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP EventObject::put_cancelBubble(VARIANT_BOOL value) {
  // Any nonzero value counts as true, not only VARIANT_TRUE.
  cancelBubble = value != VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP EventObject::get_returnValue(VARIANT* value) {
  if (!value) return E_POINTER;
  // VariantCopy clears the destination first, so the caller must pass an initialised VARIANT (for
  // example VT_EMPTY).
  return VariantCopy(value, &returnValue);
}

STDMETHODIMP EventObject::put_returnValue(VARIANT value) {
  // Script gives any value; false (as a boolean) is what cancels.
  ComVariant copy;
  // VariantCopyInd follows VT_BYREF, so the stored value never points into the caller's memory.
  HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  // Example: script sets 0 (VT_I4), which becomes VT_BOOL false, so Cancelled() is true. A value
  // that cannot be converted is kept unchanged and does not cancel.
  if (copy.vt != VT_BOOL && copy.vt != VT_EMPTY && copy.vt != VT_NULL) {
    ComVariant asBool;
    if (SUCCEEDED(VariantChangeType(&asBool, &copy, 0, VT_BOOL))) copy = asBool;
  }
  // The charge is resized to the new value's size before anything is stored, so on failure
  // returnValue keeps its old value.
  if (!returnValueCharge_.Set(HeldBytes(copy))) return E_OUTOFMEMORY;
  returnValue = copy;
  return S_OK;
}

HRESULT EventObject::FindMember(std::u16string_view name, DWORD fdex, DISPID* id) {
  bool caseSensitive = (fdex & fdexNameCaseSensitive) != 0;
  // When the lookup ignores case, any spelling finds the member.
  if (expandos_.Find(name, caseSensitive)) {
    // The spelling the member was made with names it from now on.
    if (expandos_.Find(name, true)) return names_.IdFor(name, id);
    // The requested spelling differs from the stored one, so look for the stored spelling.
    // Example: a member made as "myData" and asked for as "MYDATA" gets the id of "myData".
    for (const std::u16string* n = expandos_.NameAfter(nullptr); n; n = expandos_.NameAfter(n)) {
      if (EqualsAsciiNoCase(*n, name)) return names_.IdFor(*n, id);
    }
  }
  // Without fdexNameEnsure an unknown name fails; with it, a new expando is made under the
  // spelling given.
  if (!(fdex & fdexNameEnsure)) return DISP_E_UNKNOWNNAME;
  if (!expandos_.Ensure(name)) return E_OUTOFMEMORY;
  return names_.IdFor(name, id);
}

HRESULT EventObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) {
  const std::u16string* name = names_.NameOf(id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  return expandos_.Invoke(*name, flags, params, result, nullptr);
}

HRESULT EventObject::DeleteMember(DISPID id) {
  const std::u16string* name = names_.NameOf(id);
  // S_FALSE means nothing was deleted; the id is forgotten only after the expando is really gone.
  if (!name || !expandos_.Remove(*name)) return S_FALSE;
  names_.Forget(id);
  return S_OK;
}

bool EventObject::MemberName(DISPID id, std::u16string* name) {
  const std::u16string* n = names_.NameOf(id);
  // names_ can still hold an id whose expando was removed; such ids are not reported.
  if (!n || !expandos_.Find(*n, true)) return false;
  *name = *n;
  return true;
}

bool EventObject::NextMember(DISPID after, DISPID* next) {
  DISPID id = after;
  // Walks names_ onward from after and skips ids that no longer have an expando behind them.
  while (names_.Next(id, &id)) {
    if (expandos_.Find(*names_.NameOf(id), true)) {
      *next = id;
      return true;
    }
  }
  return false;
}

}  // namespace platform::html
