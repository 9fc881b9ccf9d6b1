// A base for fakes of dispatch interfaces: every member of IDispatch (and
// of IDispatchEx, when the object implements it) answers E_NOTIMPL, so a
// fake writes only the members its test needs.
//
//   class FakePort : public test_support::DispatchStub<platform::ComObject<IPort>> {
//     STDMETHODIMP get_PortNumber(ULONG* number) override { ... }
//   };
//
// `Object` is the COM base the fake would otherwise derive from
// (platform::ComObject or platform::AgileComObject over its interfaces).
#pragma once

#include <type_traits>

#include "platform/com/automation.h"

namespace test_support {

template <typename Object, bool = std::is_base_of_v<IDispatchEx, Object>>
class DispatchStub;

template <typename Object>
class DispatchStub<Object, false> : public Object {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

template <typename Object>
class DispatchStub<Object, true> : public DispatchStub<Object, false> {
 public:
  STDMETHODIMP GetDispID(BSTR, DWORD, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP InvokeEx(DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  STDMETHODIMP GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }
};

}  // namespace test_support
