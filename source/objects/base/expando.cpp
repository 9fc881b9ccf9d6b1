/*
 * Implements the open object's serialisation answers and the function object's forwarding, with
 * one factory for each. Each factory builds its object inside platform::CallGuarded, so running
 * out of memory comes back as an HRESULT and not as an exception. The open object numbers its new
 * members from kFirstDispId, takes new names, and matches names without regard to case. Its member
 * names come from its live member table. The function object answers only DISPID_VALUE and passes
 * each such call to one fixed member of its target.
 */
#include "objects/base/expando.h"

#include <new>
#include <string>
#include <vector>

#include "common/object_xml_format.h"

CDispExObject::CDispExObject() {
  MemberTable().SetFirstDispID(kFirstDispId);
  SetExpando(true);
  SetDefaultNameFlags(fdexNameCaseInsensitive);
}

STDMETHODIMP CDispExObject::GetTypeName(BSTR* typeName) { return CopyTypeName(kObjectXmlObject, typeName); }

STDMETHODIMP CDispExObject::GetExpando(VARIANT_BOOL* expando) {
  if (!expando) return E_POINTER;
  *expando = Expando() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CDispExObject::PutExpando(VARIANT_BOOL expando) {
  // Only VARIANT_TRUE (-1) turns the bit on; a caller passing 1 turns it off.
  SetExpando(expando == VARIANT_TRUE);
  return S_OK;
}

STDMETHODIMP CDispExObject::GetMemberNames(SAFEARRAY** names) {
  return LiveMemberNames(MemberTable(), names);
}

HRESULT CreateDispExObject(IDispatchEx** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return platform::CallGuarded([&] {
    ComPtr<CDispExObject> object = platform::MakeComObject<CDispExObject>();
    *out = object.Detach();
    return S_OK;
  });
}

STDMETHODIMP CDispatchFunctionObjectSimple::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CDispatchFunctionObjectSimple::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CDispatchFunctionObjectSimple::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CDispatchFunctionObjectSimple::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                                   UINT* argErr) {
  if (flags == (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) flags = DISPATCH_METHOD;
  if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
  // The arguments, result and exception slots pass through unchanged, so the target's HRESULT and
  // error details reach the caller as the target gave them.
  return target_->Invoke(member_, iid, lcid, flags, params, result, excep, argErr);
}

HRESULT CreateDispatchFunctionObject(IDispatch* target, DISPID member, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Checked before anything is built, so a null target creates no object.
  if (!target) return E_INVALIDARG;
  return platform::CallGuarded([&] {
    ComPtr<CDispatchFunctionObjectSimple> object =
        platform::MakeComObject<CDispatchFunctionObjectSimple>(target, member);
    *out = object.Detach();
    return S_OK;
  });
}
