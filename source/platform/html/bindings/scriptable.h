// The base of the page's script objects: the members of a dispatch table,
// which page script and C++ reach alike, and the names an object works out
// at run time (expandos, style property names, collection items, element
// behaviours' members) behind IDispatchEx.
//
//   class StyleObject : public ScriptableObject<StyleObject, IHTMLStyle> {
//    public:
//     static platform::DispTable<StyleObject> DispatchMembers();
//    protected:
//     HRESULT FindMember(...) override;   // any CSS name
//     HRESULT InvokeMember(...) override;
//   };
//
// Table members answer first (names without regard to case); the run-time
// names get DISPIDs from kDynamicDispIdBase up, one per name for as long as
// the name is a member.
//
// What an object keeps for script (its run-time names, the expandos it was
// given, the object itself) counts against script's memory limit
// (platform::ScriptMemoryCharge): a name or a value past it is refused with
// E_OUTOFMEMORY, which script sees as "Out of memory".
//
// Threads: the page's UI thread.
#pragma once

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/dispatch_table.h"
#include "platform/com/live_object.h"
#include "platform/script/script_engine.h"

namespace platform::html {

constexpr DISPID kDynamicDispIdBase = 0x00010000;

// What keeping `value` costs beyond the VARIANT itself (its text, its
// array); an object's own memory is counted by the object.
size_t HeldBytes(const VARIANT& value);

// A name with every character in lower case, as names that are equal
// without regard to case (EqualsNoCase) are: the key that finds them.
std::u16string FoldedName(std::u16string_view name);

// Run-time names of one object and their DISPIDs, in order of creation.
// A name let go of (Forget) leaves its DISPID unused: it names nothing from
// then on, and the name gets a new one if it comes back. Lookups cost the
// same however many names there are, with or without regard to case.
class DynamicNames {
 public:
  // The DISPID of `name`, given one now when it has none; E_OUTOFMEMORY
  // when keeping the name would take script's memory past its limit.
  HRESULT IdFor(std::u16string_view name, DISPID* id);
  // Exact spelling first; without regard to case unless asked for it.
  std::optional<DISPID> Find(std::u16string_view name, bool caseSensitive) const;
  const std::u16string* NameOf(DISPID id) const;
  // The name of `id` into `*name`; false when `id` names none.
  bool CopyName(DISPID id, std::u16string* name) const;
  // The next name after `after` (DISPID_STARTENUM for the first).
  bool Next(DISPID after, DISPID* next) const;
  void Forget(DISPID id);
  size_t size() const { return names_.size(); }

 private:
  // The first made (the lowest DISPID) of the names alike without regard to
  // case, and how many there are.
  struct Folded {
    DISPID first;
    size_t count;
  };
  std::map<DISPID, std::u16string> names_;
  std::unordered_map<std::u16string_view, DISPID> ids_;  // views of names_'s strings
  std::unordered_map<std::u16string, Folded> folded_;
  DISPID next_ = kDynamicDispIdBase;
  size_t bytes_ = 0;
  platform::ScriptMemoryCharge charge_;
};

// Values that script adds to an object by name (el.myValue = 3). Names are
// kept as written; lookups take the exact spelling first.
class ExpandoBag {
 public:
  VARIANT* Find(std::u16string_view name, bool caseSensitive);
  // The expando `name`, made (empty) when missing; null when making it
  // would take script's memory past its limit.
  VARIANT* Ensure(std::u16string_view name);
  bool Remove(std::u16string_view name);
  // The names in order of creation: the first (`after` null), or the one
  // after `after`; null at the end.
  const std::u16string* NameAfter(const std::u16string* after) const;
  std::vector<std::u16string> Names() const;
  void Clear();
  bool empty() const { return entries_.empty(); }

  // The expando `name` as script uses it (the exact spelling): a property
  // put stores the value (DISP_E_PARAMNOTOPTIONAL without one,
  // E_OUTOFMEMORY past script's memory), a get copies it out, a call calls
  // the function it holds. DISP_E_MEMBERNOTFOUND when it is missing, or
  // holds no function for a call.
  HRESULT Invoke(std::u16string_view name, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepinfo);

 private:
  struct Entry {
    std::u16string name;
    ComVariant value;
    size_t bytes = 0;  // what the entry counts
  };
  using Entries = std::list<Entry>;
  struct Folded {
    Entries::iterator first;  // of the entries alike without regard to case
    size_t count;
  };
  Entries::iterator FindEntry(std::u16string_view name);
  // Counts the bag with `entryBytes` more (less when negative); false when
  // it does not fit.
  bool Recount(ptrdiff_t entryBytes);

  Entries entries_;
  std::unordered_map<std::u16string_view, Entries::iterator> index_;  // views of the entries' names
  std::unordered_map<std::u16string, Folded> folded_;
  size_t bytes_ = 0;
  platform::ScriptMemoryCharge charge_;
};

// The run-time side of an object; every hook has a default that knows no
// names.
class Scriptable {
 public:
  virtual ~Scriptable() = default;

 protected:
  // A name the table does not know. fdexNameEnsure asks the object to make
  // it when it can (an expando).
  virtual HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) { return DISP_E_UNKNOWNNAME; }
  virtual HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepinfo) {
    return DISP_E_MEMBERNOTFOUND;
  }
  virtual HRESULT DeleteMember(DISPID id) { return S_FALSE; }
  virtual bool MemberName(DISPID id, std::u16string* name) { return false; }
  // Run-time members in order; `after` is DISPID_STARTENUM for the first.
  virtual bool NextMember(DISPID after, DISPID* next) { return false; }
};

// Helpers for InvokeMember bodies.
// The value a property put carries (the argument named DISPID_PROPERTYPUT,
// or the only one); null when there is none.
const VARIANT* PutValue(const DISPPARAMS* params);
// The positional argument i in source order; null when missing.
const VARIANT* Argument(const DISPPARAMS* params, UINT i);
// Text of a value as script sees it (null and empty give "null" and "");
// objects give their default value.
std::u16string VariantText(const VARIANT& value);
// A name that is an index (script's collection[2] asks for the name "2"):
// up to nine decimal digits, into `*index`.
bool IsIndexName(std::u16string_view name, LONG* index);
// A string getter's answer: a copy of `text` (null when it cannot be had);
// E_POINTER without `out`.
HRESULT TextOut(std::u16string_view text, BSTR* out);
// An object getter's answer: the object's IDispatch (null for null);
// E_POINTER without `out`.
template <typename I>
HRESULT AsDispatch(const ComPtr<I>& object, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object) return S_OK;
  return object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

namespace scriptable_detail {

// A class's table members by DISPID, made once per class. A call finds its
// member with a short search instead of walking the table in order (the
// table of an element has some fifty members), and hands the table's Invoke
// a table of that one member, which it then finds at once.
template <typename T>
class MemberIndex {
 public:
  struct Row {
    DISPID id;
    platform::DispMember<T> member[1];  // a copy of the table's row, as a table of its own
  };

  static const MemberIndex& Of() {
    static const MemberIndex index(T::DispatchMembers());
    return index;
  }

  // The row of `id` (the first in table order, as the table finds it), or
  // null when the table has none.
  const Row* Find(DISPID id) const {
    auto it =
        std::lower_bound(rows_.begin(), rows_.end(), id, [](const Row& r, DISPID x) { return r.id < x; });
    return it != rows_.end() && it->id == id ? &*it : nullptr;
  }

 private:
  explicit MemberIndex(const platform::DispTable<T>& table) {
    rows_.reserve(table.size());
    for (const auto& m : table) rows_.push_back(Row{m.id, {m}});
    auto byId = [](const Row& a, const Row& b) { return a.id < b.id; };
    std::stable_sort(rows_.begin(), rows_.end(), byId);
    auto sameId = [](const Row& a, const Row& b) { return a.id == b.id; };
    rows_.erase(std::unique(rows_.begin(), rows_.end(), sameId), rows_.end());
  }

  std::vector<Row> rows_;
};

}  // namespace scriptable_detail

// Every object of the page is live (ILiveObject): none is a value to save.
template <typename T, typename... Interfaces>
class ScriptableObject : public ComObject<Interfaces..., IDispatchEx, ILiveObject>, protected Scriptable {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = T::DispatchMembers().GetIDsOfNames(riid, names, count, ids);
    if (hr != DISP_E_UNKNOWNNAME || count != 1 || !names[0]) return hr;
    return CallGuarded([&] { return FindMember(names[0], 0, ids); });
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepinfo, UINT* argErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (const auto* row = Members::Of().Find(id))
      return InvokeTable(row->member, flags, params, result, argErr);
    return InvokeEx(id, lcid, flags, params, result, excepinfo, nullptr);
  }

  STDMETHODIMP GetDispID(BSTR name, DWORD fdex, DISPID* id) override {
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    std::u16string_view n(name ? name : u"", SysStringLen(name));
    if (const auto* m = T::DispatchMembers().FindName(n)) {
      *id = m->id;
      return S_OK;
    }
    return CallGuarded([&] { return FindMember(n, fdex, id); });
  }
  STDMETHODIMP InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepinfo, IServiceProvider*) override {
    DISPPARAMS none{};
    if (!params) params = &none;
    if (const auto* row = Members::Of().Find(id))
      return InvokeTable(row->member, flags, params, result, nullptr);
    if (result) VariantInit(result);
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    if (id == DISPID_VALUE && flags == DISPATCH_PROPERTYGET && params->cArgs == 0) {
      // An object without a value of its own reads as script's "[object]".
      if (result) {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(u"[object]");
      }
      return S_OK;
    }
    ComPtr<T> keep(static_cast<T*>(this));  // a member may drop the caller's last other reference
    return CallGuarded([&] { return InvokeMember(id, flags, params, result, excepinfo); });
  }
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD fdex) override {
    DISPID id;
    std::u16string_view n(name ? name : u"", SysStringLen(name));
    if (T::DispatchMembers().FindName(n)) return S_FALSE;
    if (FAILED(CallGuarded([&] { return FindMember(n, fdex & ~fdexNameEnsure, &id); }))) return S_OK;
    return DeleteMemberByDispID(id);
  }
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override {
    if (T::DispatchMembers().FindId(id)) return S_FALSE;
    return CallGuarded([&] { return DeleteMember(id); });
  }
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override {
    if (!properties) return E_POINTER;
    *properties = 0;
    std::u16string name;
    if (!T::DispatchMembers().FindId(id) && !MemberName(id, &name)) return DISP_E_MEMBERNOTFOUND;
    *properties = (fdexPropCanGet | fdexPropCanPut | fdexPropCanCall) & fetch;
    return S_OK;
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (const auto* m = T::DispatchMembers().FindId(id)) {
      *name = SysAllocString(m->name);
      return S_OK;
    }
    std::u16string text;
    if (!MemberName(id, &text)) return DISP_E_MEMBERNOTFOUND;
    *name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
  }
  STDMETHODIMP GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    if (!next) return E_POINTER;
    *next = DISPID_UNKNOWN;
    const auto table = T::DispatchMembers();
    const auto* m = table.begin();
    if (id != DISPID_STARTENUM) {
      m = table.FindId(id);
      if (m) ++m;
    }
    if (m) {
      // Table members first, in table order.
      for (; m != table.end(); ++m) {
        if (m->id == DISPID_VALUE || m->id == DISPID_NEWENUM) continue;
        *next = m->id;
        return S_OK;
      }
      id = DISPID_STARTENUM;
    }
    return NextMember(id, next) ? S_OK : S_FALSE;
  }
  STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }

 protected:
  // Many are made for script, one for each read (a collection, a cascaded
  // style): each made while script runs counts while it lives, with its
  // view in script's bridge. (Those the program makes for itself, the
  // element behaviours' at each event, are its own.)
  ScriptableObject() {
    if (platform::ScriptRunsOnThisThread()) objectCharge_.Force(sizeof(T) + kViewBytes);
  }

 private:
  using Members = scriptable_detail::MemberIndex<T>;
  // What script's view of an object costs besides the object (its record
  // in the bridge, kept until the runtime lets go of the view).
  static constexpr size_t kViewBytes = 256;
  platform::ScriptMemoryCharge objectCharge_;

  // A table member (`row`: that member as a table of its own). A property
  // that holds an object, called with arguments (document.all("b1"),
  // document.styleSheets(0)), passes them to that object's default member,
  // as the page's script expects.
  HRESULT InvokeTable(const platform::DispMember<T> (&row)[1], WORD flags, DISPPARAMS* params,
                      VARIANT* result, UINT* argErr) {
    const platform::DispTable<T> table(row);
    const platform::DispMember<T>& m = row[0];
    bool call = (flags & DISPATCH_METHOD) && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
    if (!call || m.method || !m.get || !params || params->cArgs == 0 || params->cArgs <= m.get.params)
      return table.Invoke(static_cast<T*>(this), m.id, IID_NULL, flags, params, result, argErr);
    DISPPARAMS none{};
    ComVariant value;
    RETURN_IF_FAILED(
        table.Invoke(static_cast<T*>(this), m.id, IID_NULL, DISPATCH_PROPERTYGET, &none, &value, argErr));
    if ((value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) || !value.punkVal) return DISP_E_BADPARAMCOUNT;
    ComPtr<IDispatch> object = ComPtr<IDispatch>::QueryFrom(value.punkVal);
    if (!object) return DISP_E_BADPARAMCOUNT;
    return object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, nullptr,
                          argErr);
  }
};

}  // namespace platform::html
