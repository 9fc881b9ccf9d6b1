// Small script objects of the library's own making.
//
//   CDispExObject                  an open ("expando") object: records and
//                                  array-like lists handed to script; the
//                                  object XML writer can save it
//   CDispatchFunctionObjectSimple  a function value: calling it calls one
//                                  fixed member of one fixed object
//   CEventSink                     the base of the library's event sinks:
//                                  only Invoke carries behaviour
//
// Threads: a CDispExObject belongs to the script thread that made it (its
// member table has no lock); it is created, filled and handed over there.
// A function object and an event sink may be called from any thread: they
// pass the call straight on.
#pragma once

#include "common/dispatch_ex_impl.h"
#include "common/xml_write_helper.h"
#include "platform/com/object.h"

class CDispExObject : public platform::ComObject<IDispatchExImplRaw, IRazurOduziSerialisable> {
 public:
  // Members created here are numbered from this DISPID on.
  static constexpr DISPID kFirstDispId = 10000;

  CDispExObject();

  // ---- IRazurOduziSerialisable ----
  // "Object".
  STDMETHODIMP GetTypeName(BSTR* typeName) override;
  STDMETHODIMP GetExpando(VARIANT_BOOL* expando) override;
  // The bit is set exactly for VARIANT_TRUE.
  STDMETHODIMP PutExpando(VARIANT_BOOL expando) override;
  // The live members' names in table order.
  STDMETHODIMP GetMemberNames(SAFEARRAY** names) override;

 protected:
  ~CDispExObject() override = default;
};

// A new empty expando object. E_POINTER without `out`, E_OUTOFMEMORY when
// memory runs out (no object).
HRESULT CreateDispExObject(IDispatchEx** out);

// Calls member `member` of `target` whenever it is itself called.
class CDispatchFunctionObjectSimple : public platform::AgileComObject<IDispatch> {
 public:
  CDispatchFunctionObjectSimple(IDispatch* target, DISPID member) : target_(target), member_(member) {}

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  // The function has no members of its own: DISP_E_UNKNOWNNAME.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  // Only DISPID_VALUE (else DISP_E_MEMBERNOTFOUND). Script reads a function
  // value with METHOD | PROPERTYGET; that is passed on as a plain method
  // call.
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

 protected:
  ~CDispatchFunctionObjectSimple() override = default;

 private:
  const ComPtr<IDispatch> target_;
  const DISPID member_;
};

// A function object for member `member` of `target`, as IDispatch.
// E_POINTER without `out`, E_INVALIDARG without a target.
HRESULT CreateDispatchFunctionObject(IDispatch* target, DISPID member, IDispatch** out);

// An IDispatch that answers E_NOTIMPL throughout; a sink replaces Invoke.
class CEventSink : public IDispatch {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

template <>
struct InterfaceId<CEventSink> {
  static constexpr const IID& value = IID_IDispatch;
};
