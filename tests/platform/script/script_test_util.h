// Test parts for the script engine: a recording site, a dispatch-table
// object, an expando object (IDispatchEx) and engine helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/enum_variant.h"
#include "platform/com/object.h"
#include "platform/script/script_engine.h"
#include "support/dispatch_stub.h"
#include "support/script_site.h"

// The dual interface of the test lamp.
struct ILamp : IDispatch {};
// Gives ILamp an interface ID, so that ComPtr and QueryInterface can name it and Lamp's
// DispatchObject base can be built on it.
LV_INTERFACE_ID(ILamp, 0x5C2A7D10, 0x1B2C, 0x4D3E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6);

namespace script_test {

// UTF-16 to UTF-8, used for failure messages and for the text that EvalText returns.
inline std::string U8(std::u16string_view s) { return platform::ToUtf8(s); }
inline std::u16string U16(std::string_view s) { return platform::FromUtf8(s); }

// An engine with its site, initialised; optionally started.
struct TestEngine {
  // Declared first, so it exists before the constructor body hands it to the engine with
  // SetScriptSite.
  ComPtr<TestSite> site = platform::MakeComObject<TestSite>();
  ComPtr<IActiveScript> engine;
  ComPtr<IActiveScriptParse> parse;

  // The steps run in the order the engine needs: create it, give it its site, then InitNew, and
  // only then connect. With connect false the engine is initialised but not started.
  explicit TestEngine(bool connect = true) {
    EXPECT_EQ(platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf())),
              S_OK);
    EXPECT_EQ(engine->SetScriptSite(site.Get()), S_OK);
    parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
    EXPECT_TRUE(parse);
    EXPECT_EQ(parse->InitNew(), S_OK);
    if (connect) {
      EXPECT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    }
  }
  // A test can move engine out and Reset it itself; then engine is empty here and Close is not
  // called a second time.
  ~TestEngine() {
    if (engine) engine->Close();
  }

  // The object goes into the site's map before AddNamedItem, so it is already there if the engine
  // asks the site for the name while adding it.
  void AddItem(const std::u16string& name, IUnknown* object, DWORD flags = SCRIPTITEM_ISVISIBLE) {
    site->items[name] = object;
    EXPECT_EQ(engine->AddNamedItem(name.c_str(), flags), S_OK);
  }
  // The HRESULT is returned unchecked, because tests expect failures such as SCRIPT_E_REPORTED;
  // details reach the site's error list. cookie and startLine are passed through, so reported
  // errors carry them. The EXCEPINFO strings are freed here; SysFreeString of a null BSTR does
  // nothing.
  HRESULT Run(const std::u16string& code, DWORD cookie = 0, ULONG startLine = 1) {
    EXCEPINFO ei{};
    HRESULT hr = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, cookie, startLine,
                                        SCRIPTTEXT_ISVISIBLE, nullptr, &ei);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    return hr;
  }
  // The value of an expression; the test fails when it does not evaluate.
  ComVariant Eval(const std::u16string& expression) {
    // Stays VT_EMPTY if the expression fails, so that EvalText then gives "<not text>".
    ComVariant result;
    EXCEPINFO ei{};
    HRESULT hr = parse->ParseScriptText(expression.c_str(), nullptr, nullptr, nullptr, 0, 1,
                                        SCRIPTTEXT_ISEXPRESSION, &result, &ei);
    // On failure the message shows the expression, converted to UTF-8.
    EXPECT_EQ(hr, S_OK) << U8(expression);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    return result;
  }
  // The value of an expression as text (for comparisons of script results).
  std::string EvalText(const std::u16string& expression) {
    // Wrapping in String(...) turns any value into a BSTR. For example, "[1,2].join()" gives
    // "1,2", and undefined gives "undefined". SysStringLen keeps embedded nulls in the result.
    ComVariant v = Eval(u"String(" + expression + u")");
    return v.vt == VT_BSTR ? U8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) : "<not text>";
  }
  // A null item name asks for the engine's global object. The result is empty if that object does
  // not answer for IDispatchEx.
  ComPtr<IDispatchEx> Global() {
    ComPtr<IDispatch> disp;
    EXPECT_EQ(engine->GetScriptDispatch(nullptr, disp.AddressOf()), S_OK);
    return ComPtr<IDispatchEx>::QueryFrom(disp.Get());
  }
};

// The process's script time limit set to `ms` (0: none) for the life of
// the object, the one before it put back after. A test that checks what a
// long script makes, not when it is stopped, runs it without a limit that
// a slow machine or a sanitizer's build could reach first.
struct ScopedScriptTimeLimit {
  // previous is set by its default member initialiser, which runs before this body, so it holds
  // the limit from before the change.
  explicit ScopedScriptTimeLimit(DWORD ms) { platform::SetScriptTimeLimit(ms); }
  ~ScopedScriptTimeLimit() { platform::SetScriptTimeLimit(previous); }
  // Not copyable, so the old limit is put back exactly once.
  ScopedScriptTimeLimit(const ScopedScriptTimeLimit&) = delete;
  ScopedScriptTimeLimit& operator=(const ScopedScriptTimeLimit&) = delete;
  const DWORD previous = platform::GetScriptTimeLimit();
};

// A BSTR is given as its text, with its length from SysStringLen. Any other variant is given as
// its type number in angle brackets; for example, a VT_I4 (3) gives "<3>".
inline std::u16string Text(const VARIANT& v) {
  return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal))
                         : u"<" + U16(std::to_string(v.vt)) + u">";
}

// ---- C++ objects for script ----

// A dual-interface object as the system's modules make them: members from
// a dispatch table. Records the flags of the last Invoke.
class Lamp : public platform::DispatchObject<Lamp, ILamp> {
 public:
  // Each entry binds a name and DISPID to member functions. Item sits on DISPID_VALUE, so it is
  // the object's default member. _NewEnum on DISPID_NEWENUM gives script an enumerator. The static
  // array outlives every call.
  static platform::DispTable<Lamp> DispatchMembers() {
    static const platform::DispMember<Lamp> kMembers[] = {
        platform::DispProp(u"Level", 1, &Lamp::get_Level, &Lamp::put_Level),
        platform::DispMethod(u"Add", 2, &Lamp::Add),
        platform::DispMethod(u"Reset", 3, &Lamp::Reset),
        platform::DispProp(u"Item", DISPID_VALUE, &Lamp::get_Item),
        platform::DispProp(u"Count", 4, &Lamp::get_Count),
        platform::DispProp(u"_NewEnum", DISPID_NEWENUM, &Lamp::get_NewEnum),
        platform::DispMethod(u"Echo", 5, &Lamp::Echo),
        platform::DispProp(u"Self", 6, &Lamp::get_Self),
        platform::DispMethod(u"Fail", 7, &Lamp::Fail),
        platform::DispMethod(u"Call", 8, &Lamp::Call),
        platform::DispProp(u"Peer", 9, &Lamp::get_Peer, &Lamp::put_Peer),
    };
    return kMembers;
  }

  // Records the flags and counts every call before passing it on, so tests can see how script
  // called a member (method or property get or put).
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* ei, UINT* argErr) override {
    lastFlags = flags;
    ++invokes;
    return DispatchObject::Invoke(id, riid, lcid, flags, params, result, ei, argErr);
  }

  HRESULT get_Level(LONG* level) {
    *level = level_;
    return S_OK;
  }
  HRESULT put_Level(LONG level) {
    // Only 0 to 255 is stored. For example, 256 gives E_INVALIDARG and level_ keeps its value.
    if (level < 0 || level > 255) return E_INVALIDARG;
    level_ = level;
    return S_OK;
  }
  // Plain LONG addition, with no check for overflow.
  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }
  // Also counts its calls in resets, for tests that check how many times script called it.
  HRESULT Reset() {
    level_ = 0;
    ++resets;
    return S_OK;
  }
  HRESULT get_Item(LONG index, BSTR* item) {
    // Bounds checked against names. With the three default names, index 3 or -1 gives
    // DISP_E_BADINDEX.
    if (index < 0 || index >= static_cast<LONG>(names.size())) return DISP_E_BADINDEX;
    *item = SysAllocString(names[index].c_str());
    return S_OK;
  }
  HRESULT get_Count(LONG* count) {
    *count = static_cast<LONG>(names.size());
    return S_OK;
  }
  // The enumerator gets a snapshot of names as ComVariants taken at this call. Detach hands its
  // reference to the caller.
  HRESULT get_NewEnum(IUnknown** out) {
    std::vector<ComVariant> values;
    for (auto& n : names) values.emplace_back(std::u16string_view(n));
    ComPtr<IEnumVARIANT> e;
    HRESULT hr = platform::CreateEnumVariant(values, e.AddressOf());
    *out = e.Detach();
    return hr;
  }
  HRESULT Echo(VARIANT value, VARIANT* out) {
    // Keeps a copy of the argument in echoed for the test, and copies it again into out for
    // script.
    echoed = value;
    return VariantCopy(out, &value);
  }
  // Hands out this with an AddRef, as a COM out parameter requires.
  HRESULT get_Self(IDispatch** self) {
    *self = this;
    AddRef();
    return S_OK;
  }
  // Always fails, so tests can see how a C++ error reaches script.
  HRESULT Fail() { return E_ACCESSDENIED; }
  // Calls a script function with one argument (C++ calling back into script).
  HRESULT Call(IDispatch* function, VARIANT argument, VARIANT* out) {
    if (!function) return E_POINTER;
    // One positional argument and no named ones. DISPID_VALUE with DISPATCH_METHOD calls a script
    // function object.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXCEPINFO ei{};
    HRESULT hr = function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, out,
                                  &ei, nullptr);
    // The exception's description is kept, or an empty string when there was none; both strings
    // are freed after.
    lastCallError = ei.bstrDescription ? std::u16string(ei.bstrDescription) : u"";
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    return hr;
  }
  // An empty peer gives S_OK with a null pointer. A set peer is AddRef'd for the caller.
  HRESULT get_Peer(IDispatch** peer) {
    *peer = peer_.Get();
    if (*peer) (*peer)->AddRef();
    return S_OK;
  }
  // peer_ takes its own counted reference to the object.
  HRESULT put_Peer(IDispatch* peer) {
    peer_ = peer;
    return S_OK;
  }

  // The default three entries feed Item, Count and _NewEnum.
  std::vector<std::u16string> names = {u"red", u"green", u"blue"};
  ComVariant echoed;
  WORD lastFlags = 0;
  int invokes = 0;
  int resets = 0;
  std::u16string lastCallError;
  ComPtr<IDispatch> peer_;

 private:
  // Reachable only through get_Level and put_Level, so it always stays within 0 to 255.
  LONG level_ = 0;
};

// An expando object: members made at run time, in order of creation, DISPIDs
// from 1000; a member holding an object is called through its DISPID_VALUE.
class Expando : public test_support::DispatchStub<platform::ComObject<IDispatchEx>> {
 public:
  // A deleted member stays in the vector with live false, so that every other member keeps its
  // DISPID (index plus 1000).
  struct Member {
    std::u16string name;
    ComVariant value;
    bool live = true;
  };
  std::vector<Member> members;

  // Skips deleted members. It returns a pointer into members, which the next push_back can
  // invalidate.
  ComVariant* Find(std::u16string_view name) {
    for (auto& m : members)
      if (m.live && m.name == name) return &m.value;
    return nullptr;
  }

  // Only one name at a time. Named arguments are refused as unknown.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_UNKNOWNNAME;
    return Lookup(names[0], false, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ei,
                      UINT*) override {
    return InvokeEx(id, lcid, flags, p, result, ei, nullptr);
  }
  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override {
    // With fdexNameEnsure, an unknown name becomes a new member.
    return Lookup(name, (flags & fdexNameEnsure) != 0, id);
  }
  STDMETHODIMP InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ei,
                        IServiceProvider*) override {
    // 999 is below the member range and is given out only for the name "Boom". It fills EXCEPINFO
    // when the caller passed one.
    if (id == 999) {  // "Boom": fails with an exception record
      if (ei) {
        ei->scode = LV_HR(0x80040777);
        ei->bstrDescription = SysAllocString(u"the lamp is on fire");
      }
      return DISP_E_EXCEPTION;
    }
    // For example, id 1002 gives index 2. The id < 1000 test catches small ids before the wrapped
    // index is used.
    size_t index = static_cast<size_t>(id - 1000);
    if (id < 1000 || index >= members.size()) return DISP_E_MEMBERNOTFOUND;
    Member& m = members[index];
    // A put revives a member that DeleteMemberByName marked dead.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!p || p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      m.value = p->rgvarg[0];
      m.live = true;
      return S_OK;
    }
    // Only a pure method call goes to the object held in the member. A call with
    // DISPATCH_METHOD|DISPATCH_PROPERTYGET falls through to the get below.
    if (flags == DISPATCH_METHOD) {
      if (m.value.vt != VT_DISPATCH || !m.value.pdispVal) return DISP_E_TYPEMISMATCH;
      return m.value.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, p, result,
                                      ei, nullptr);
    }
    // A member just made by fdexNameEnsure gives an empty variant.
    if (result) VariantCopy(result, &m.value);
    return S_OK;
  }
  // Marks every member of that name dead and clears its value. An unknown name still gives S_OK.
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD) override {
    for (auto& m : members)
      if (m.name == name) {
        m.live = false;
        m.value.Clear();
      }
    return S_OK;
  }
  // Answers for dead members too, since their slots remain.
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override {
    size_t index = static_cast<size_t>(id - 1000);
    if (id < 1000 || index >= members.size()) return DISP_E_MEMBERNOTFOUND;
    *name = SysAllocString(members[index].name.c_str());
    return S_OK;
  }
  STDMETHODIMP GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    // DISPID_STARTENUM starts at index 0; any other id starts after itself. For example, 1001
    // starts at index 2. Dead slots are skipped, and S_FALSE means no more members.
    size_t from = id == DISPID_STARTENUM ? 0 : static_cast<size_t>(id - 1000 + 1);
    for (size_t i = from; i < members.size(); ++i)
      if (members[i].live) {
        *next = static_cast<DISPID>(1000 + i);
        return S_OK;
      }
    return S_FALSE;
  }

 private:
  // Only live names match. A deleted name asked for again with ensure gets a new slot. For
  // example, if "x" at 1000 was deleted, ensuring "x" gives 1001.
  HRESULT Lookup(LPCOLESTR name, bool ensure, DISPID* id) {
    std::u16string_view n(name);
    if (n == u"Boom") {
      *id = 999;
      return S_OK;
    }
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i].live && members[i].name == n) {
        *id = static_cast<DISPID>(1000 + i);
        return S_OK;
      }
    if (!ensure) return DISP_E_UNKNOWNNAME;
    members.push_back(Member{std::u16string(n), ComVariant(), true});
    *id = static_cast<DISPID>(1000 + members.size() - 1);
    return S_OK;
  }
};

// Reference count of an object (for tests that check releases).
inline ULONG RefCount(IUnknown* object) {
  // Release returns the count after it, which equals the count before the AddRef.
  object->AddRef();
  return object->Release();
}

}  // namespace script_test
