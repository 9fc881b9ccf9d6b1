/*
 * Provides two per-object name stores for script objects and helpers for dispatch calls.
 * DynamicNames gives DISPIDs to run-time names, and ExpandoBag keeps the values script sets by
 * name. Each store keeps an exact-spelling index and a case-folded index whose entry points at the
 * first made of the spellings that are alike. Each charges its bytes to ScriptMemoryCharge before
 * it grows. The free functions read DISPPARAMS and turn VARIANTs into text.
 */
#include "platform/html/bindings/scriptable.h"

#include "platform/base/strings.h"

namespace platform::html {

namespace {

// What a name costs where it is kept (a tree's node or a list's, a hash
// table's, and its folded copy in another): its texts and the entries.
size_t NameBytes(std::u16string_view name) { return 2 * name.size() * sizeof(char16_t) + 192; }

}  // namespace

// Used as the key of the folded indexes, so "Foo" and "FOO" share one entry.
std::u16string FoldedName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = ToLowerChar(c);
  return folded;
}

// One VT_BYREF variant is unwrapped. A BSTR costs its bytes plus two UINTs, e.g. "abc" gives 6 + 8
// = 14. An array costs its element count times the element size, e.g. 2×3 elements of 8 bytes
// gives 48. Anything else costs 0.
size_t HeldBytes(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR) return v->bstrVal ? SysStringByteLen(v->bstrVal) + 2 * sizeof(UINT) : 0;
  if ((v->vt & VT_ARRAY) && !(v->vt & VT_BYREF) && v->parray) {
    size_t elements = 1;
    for (USHORT d = 0; d < v->parray->cDims; ++d) elements *= v->parray->rgsabound[d].cElements;
    return elements * v->parray->cbElements;
  }
  return 0;
}

// ---------------------------------------------------------------- names

HRESULT DynamicNames::IdFor(std::u16string_view name, DISPID* id) {
  auto known = ids_.find(name);
  if (known != ids_.end()) {
    *id = known->second;
    return S_OK;
  }
  // The charge is tried before anything changes, so a refusal leaves the names as they were. For
  // example, "abc" adds 2·3·2 + 192 = 204 bytes.
  if (!charge_.Set(bytes_ + NameBytes(name))) return E_OUTOFMEMORY;
  bytes_ += NameBytes(name);
  // A DISPID let go of is not given again while others remain: a caller
  // that kept it finds nothing rather than another name. (Past the last
  // DISPID the count starts again, skipping those in use.)
  while (names_.count(next_)) next_ = next_ == INT32_MAX ? kDynamicDispIdBase : next_ + 1;
  const DISPID given = next_;
  next_ = next_ == INT32_MAX ? kDynamicDispIdBase : next_ + 1;
  // The std::map node keeps the string in place, so the view stored in ids_ stays valid until
  // Forget erases it.
  const std::u16string& kept = names_.emplace(given, std::u16string(name)).first->second;
  ids_.emplace(std::u16string_view(kept), given);
  // An existing folded entry keeps its first DISPID; only its count grows.
  auto [alike, first] = folded_.try_emplace(FoldedName(name), Folded{given, 0});
  ++alike->second.count;
  static_cast<void>(first);
  *id = given;
  return S_OK;
}

// Suppose "Foo" got id A and then "FOO" got id B: Find("FOO") gives B exactly, while Find("foo",
// false) gives A.
std::optional<DISPID> DynamicNames::Find(std::u16string_view name, bool caseSensitive) const {
  auto known = ids_.find(name);
  if (known != ids_.end()) return known->second;
  if (caseSensitive || folded_.empty()) return std::nullopt;
  // The first made of the spellings alike.
  auto alike = folded_.find(FoldedName(name));
  if (alike == folded_.end()) return std::nullopt;
  return alike->second.first;
}

const std::u16string* DynamicNames::NameOf(DISPID id) const {
  // DISPIDs below the base belong to the table, never to these names.
  if (id < kDynamicDispIdBase) return nullptr;
  auto found = names_.find(id);
  return found == names_.end() ? nullptr : &found->second;
}

bool DynamicNames::CopyName(DISPID id, std::u16string* name) const {
  const std::u16string* found = NameOf(id);
  if (!found) return false;
  *name = *found;
  return true;
}

bool DynamicNames::Next(DISPID after, DISPID* next) const {
  // upper_bound finds the next name above `after` in ascending DISPID order, even when `after`
  // itself was forgotten.
  auto it = after == DISPID_STARTENUM ? names_.begin() : names_.upper_bound(after);
  if (after != DISPID_STARTENUM && after < kDynamicDispIdBase) return false;
  if (it == names_.end()) return false;
  *next = it->first;
  return true;
}

void DynamicNames::Forget(DISPID id) {
  auto found = names_.find(id);
  if (found == names_.end()) return;
  const size_t bytes = NameBytes(found->second);
  // When other spellings remain and this one was their first, the first later DISPID spelt alike
  // takes over.
  auto alike = folded_.find(FoldedName(found->second));
  if (alike != folded_.end() && --alike->second.count == 0) {
    folded_.erase(alike);
  } else if (alike != folded_.end() && alike->second.first == id) {
    // The next made of those alike (there are few such spellings).
    for (auto next = std::next(found); next != names_.end(); ++next) {
      if (EqualsNoCase(next->second, found->second)) {
        alike->second.first = next->first;
        break;
      }
    }
  }
  // The ids_ key is a view of the string in names_, so it must be erased before that string is.
  ids_.erase(std::u16string_view(found->second));
  names_.erase(found);
  bytes_ -= bytes;
  charge_.Set(bytes_);
}

// ---------------------------------------------------------------- expandos

ExpandoBag::Entries::iterator ExpandoBag::FindEntry(std::u16string_view name) {
  auto found = index_.find(name);
  return found == index_.end() ? entries_.end() : found->second;
}

// The signed delta is committed to bytes_ only when the charge accepts the new total.
bool ExpandoBag::Recount(ptrdiff_t entryBytes) {
  const size_t bytes = static_cast<size_t>(static_cast<ptrdiff_t>(bytes_) + entryBytes);
  if (!charge_.Set(bytes)) return false;
  bytes_ = bytes;
  return true;
}

VARIANT* ExpandoBag::Find(std::u16string_view name, bool caseSensitive) {
  auto found = FindEntry(name);
  if (found != entries_.end()) return &found->value;
  if (caseSensitive || folded_.empty()) return nullptr;
  auto alike = folded_.find(FoldedName(name));
  return alike == folded_.end() ? nullptr : &alike->second.first->value;
}

VARIANT* ExpandoBag::Ensure(std::u16string_view name) {
  auto found = FindEntry(name);
  if (found != entries_.end()) return &found->value;
  // Entries live in a std::list, whose iterators stay valid, so index_ and folded_ can hold them;
  // a new entry counts its name plus sizeof(Entry) until a value is put.
  const size_t bytes = NameBytes(name) + sizeof(Entry);
  if (!Recount(static_cast<ptrdiff_t>(bytes))) return nullptr;
  entries_.push_back(Entry{std::u16string(name), ComVariant(), bytes});
  const auto added = std::prev(entries_.end());
  index_.emplace(std::u16string_view(added->name), added);
  auto [alike, first] = folded_.try_emplace(FoldedName(name), Folded{added, 0});
  ++alike->second.count;
  static_cast<void>(first);
  return &added->value;
}

bool ExpandoBag::Remove(std::u16string_view name) {
  auto found = FindEntry(name);
  if (found == entries_.end()) return false;
  // The value may hold the last reference to something that calls back: it
  // goes once the bag is consistent.
  ComVariant gone = std::move(found->value);
  auto alike = folded_.find(FoldedName(found->name));
  if (alike != folded_.end() && --alike->second.count == 0) {
    folded_.erase(alike);
  } else if (alike != folded_.end() && alike->second.first == found) {
    for (auto next = std::next(found); next != entries_.end(); ++next) {
      if (EqualsNoCase(next->name, found->name)) {
        alike->second.first = next;
        break;
      }
    }
  }
  // The index key views the entry's name, so it is erased before the entry.
  index_.erase(std::u16string_view(found->name));
  Recount(-static_cast<ptrdiff_t>(found->bytes));
  entries_.erase(found);
  return true;
}

const std::u16string* ExpandoBag::NameAfter(const std::u16string* after) const {
  Entries::const_iterator next = entries_.begin();
  if (after) {
    auto found = index_.find(*after);
    // A name that is not in the bag ends the walk.
    if (found == index_.end()) return nullptr;
    next = std::next(Entries::const_iterator(found->second));
  }
  return next == entries_.end() ? nullptr : &next->name;
}

std::vector<std::u16string> ExpandoBag::Names() const {
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

// The entries are swapped into a local, so their values are destroyed at the end of the function,
// after the indexes are empty and the charge is zero.
void ExpandoBag::Clear() {
  index_.clear();
  folded_.clear();
  Entries gone;
  gone.swap(entries_);
  bytes_ = 0;
  charge_.Set(0);
  // The values go here, with the bag empty.
}

HRESULT ExpandoBag::Invoke(std::u16string_view name, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepinfo) {
  // VariantCopyInd stores the value rather than a reference. The entry's count becomes its name,
  // the Entry and the held bytes, so putting "hello" adds 10 + 8 = 18 bytes over the empty entry.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    const VARIANT* value = PutValue(params);
    if (!value) return DISP_E_PARAMNOTOPTIONAL;
    ComVariant copy;
    RETURN_IF_FAILED(VariantCopyInd(&copy, value));
    if (!Ensure(name)) return E_OUTOFMEMORY;
    Entry& entry = *FindEntry(name);
    const size_t bytes = NameBytes(name) + sizeof(Entry) + HeldBytes(copy);
    if (!Recount(static_cast<ptrdiff_t>(bytes) - static_cast<ptrdiff_t>(entry.bytes))) return E_OUTOFMEMORY;
    entry.bytes = bytes;
    // The old value goes after the new one is in place.
    std::swap(entry.value, copy);
    return S_OK;
  }
  // Get and call match the exact spelling only.
  VARIANT* stored = Find(name, true);
  if (!stored) return DISP_E_MEMBERNOTFOUND;
  if (flags & DISPATCH_PROPERTYGET) return result ? VariantCopy(result, stored) : S_OK;
  // A call invokes the stored object's default member (DISPID_VALUE) with the caller's arguments.
  if ((flags & DISPATCH_METHOD) && stored->vt == VT_DISPATCH && stored->pdispVal) {
    // Held for the call: the function may replace the expando.
    ComPtr<IDispatch> function(stored->pdispVal);
    return function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, result,
                            excepinfo, nullptr);
  }
  return DISP_E_MEMBERNOTFOUND;
}

const VARIANT* PutValue(const DISPPARAMS* params) {
  // rgvarg holds the named arguments first, so rgvarg[cNamedArgs] is the last positional argument
  // when none is named DISPID_PROPERTYPUT.
  if (!params || params->cArgs == 0 || !params->rgvarg) return nullptr;
  for (UINT i = 0; i < params->cNamedArgs; ++i) {
    if (params->rgdispidNamedArgs && params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT)
      return &params->rgvarg[i];
  }
  return &params->rgvarg[params->cNamedArgs];  // the last positional one
}

const VARIANT* Argument(const DISPPARAMS* params, UINT i) {
  if (!params || !params->rgvarg) return nullptr;
  // rgvarg is in reverse source order: with 3 positional arguments, i = 0 reads rgvarg[2].
  UINT positional = params->cArgs - params->cNamedArgs;
  if (i >= positional) return nullptr;
  return &params->rgvarg[params->cArgs - 1 - i];
}

std::u16string VariantText(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
      return u"undefined";
    case VT_NULL:
      return u"null";
    case VT_BSTR:
      // A null BSTR gives empty text.
      return std::u16string(v->bstrVal ? v->bstrVal : u"", SysStringLen(v->bstrVal));
    case VT_BOOL:
      return v->boolVal ? u"true" : u"false";
    default: {
      ComVariant text;
      // Other types convert through VariantChangeType, and failing that give empty text.
      if (SUCCEEDED(VariantChangeType(&text, v, 0, VT_BSTR)) && text.vt == VT_BSTR)
        return std::u16string(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal));
      return std::u16string();
    }
  }
}

bool IsIndexName(std::u16string_view name, LONG* index) {
  // At most nine digits keeps the value at or below 999,999,999, within LONG; "012" gives 12, and
  // an empty name or any non-digit gives false.
  if (name.empty() || name.size() > 9) return false;
  LONG value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  *index = value;
  return true;
}

HRESULT TextOut(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

}  // namespace platform::html
