// A recording host of a script engine, shared by the tests and benchmarks
// that run real script: named items by name, and what the engine reported.
// It asserts nothing itself, so programs without GoogleTest can use it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/script/active_script.h"

namespace script_test {

struct ReportedError {
  HRESULT scode = 0;
  std::u16string description;
  DWORD cookie = 0;
  ULONG line = 0;
  LONG position = 0;
  bool hasLineText = false;
  std::u16string lineText;
};

// A host: named items by name, and a record of what the engine told it.
class TestSite : public platform::ComObject<IActiveScriptSite> {
 public:
  std::map<std::u16string, ComPtr<IUnknown>> items;
  std::vector<ReportedError> errors;
  std::vector<SCRIPTSTATE> states;
  std::vector<std::u16string> itemRequests;
  int enters = 0;
  int leaves = 0;

  STDMETHODIMP GetLCID(LCID* lcid) override {
    *lcid = LOCALE_SYSTEM_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) override {
    if (item) *item = nullptr;
    if (typeInfo) *typeInfo = nullptr;
    itemRequests.emplace_back(name);
    auto it = items.find(name);
    if (!(mask & SCRIPTINFO_IUNKNOWN) || it == items.end() || !item) return TYPE_E_ELEMENTNOTFOUND;
    return it->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
  }
  STDMETHODIMP GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  STDMETHODIMP OnStateChange(SCRIPTSTATE state) override {
    states.push_back(state);
    return S_OK;
  }
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override {
    ReportedError r;
    EXCEPINFO ei{};
    error->GetExceptionInfo(&ei);
    r.scode = ei.scode;
    if (ei.bstrDescription) r.description.assign(ei.bstrDescription, SysStringLen(ei.bstrDescription));
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
    error->GetSourcePosition(&r.cookie, &r.line, &r.position);
    BSTR text = nullptr;
    r.hasLineText = SUCCEEDED(error->GetSourceLineText(&text));
    if (text) r.lineText.assign(text, SysStringLen(text));
    SysFreeString(text);
    errors.push_back(r);
    return S_OK;
  }
  STDMETHODIMP OnEnterScript() override {
    ++enters;
    return S_OK;
  }
  STDMETHODIMP OnLeaveScript() override {
    ++leaves;
    return S_OK;
  }
};

}  // namespace script_test
