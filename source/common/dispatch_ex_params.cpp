/*
 * Implements the dynamic-member table. Members sit in a vector in creation order, with two hash
 * multimaps from name hashes (case-folded and exact spelling) to vector indexes. Look-ups by
 * DISPID binary-search the vector, because DISPIDs only increase along it. Name-based entry points
 * go through FindName and DISPID-based ones through FindId, and every stored value passes through
 * StoreCopy. DoInvokeEx routes by its flags word to InvokeMethod, InvokeGet or InvokePut, which
 * are built on those same entry points.
 */
#include "common/dispatch_ex_params.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/strings.h"
#include "platform/com/enum_variant.h"

namespace {

// With fdexNameCaseSensitive the stored spelling must equal the wanted one exactly; otherwise the
// comparison folds case, so "Area" and "AREA" match.
bool NameMatches(std::u16string_view stored, std::u16string_view wanted, DWORD flags) {
  if (flags & fdexNameCaseSensitive) return stored == wanted;
  return platform::EqualsNoCase(stored, wanted);
}

// Any casing counts, e.g. "VALUE"; LookupName answers DISPID_VALUE for it before the table is
// searched.
bool IsValueName(std::u16string_view name) { return platform::EqualsNoCase(name, u"value"); }

// The caller's arguments in source order (DISPPARAMS holds them last first).
const VARIANT& Arg(const DISPPARAMS& params, UINT sourceIndex) {
  // DISPPARAMS keeps the last argument at index 0: with cArgs 2, source index 0 reads rgvarg[1]
  // and source index 1 reads rgvarg[0]. The caller must already have checked that sourceIndex <
  // cArgs.
  return params.rgvarg[params.cArgs - 1 - sourceIndex];
}

// Converts any argument to VT_BSTR, so obj(3) names the member "3"; the conversion's error is
// returned as it is.
HRESULT ArgAsName(const VARIANT& arg, ComVariant* name) { return VariantChangeType(name, &arg, 0, VT_BSTR); }

std::u16string_view ViewOf(const VARIANT& text) {
  // Uses the BSTR's stored length, not a terminator, so embedded nulls stay in the view.
  return std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal));
}

// Keys byName_; it must agree with NameMatches's case-folding comparison so that matching names
// fall in one bucket range.
std::uint64_t NameHash(std::u16string_view name) { return platform::HashNoCase(name); }

}  // namespace

// The members whose names match without regard to case share a hash (as may
// a few others): the one of them with the smallest index that passes is the
// first match of a search from the start of the table.
CDispatchExParams::Member* CDispatchExParams::FindName(std::u16string_view name, DWORD flags,
                                                       bool includeDeleted) {
  Member* found = nullptr;
  size_t foundIndex = 0;
  // Index and hash are chosen together: exact look-ups key bySpelling_ by HashText, and folded
  // ones key byName_ by the folded hash.
  const auto& index = (flags & fdexNameCaseSensitive) ? bySpelling_ : byName_;
  const auto [first, last] =
      index.equal_range((flags & fdexNameCaseSensitive) ? platform::HashText(name) : NameHash(name));
  for (auto it = first; it != last; ++it) {
    Member& m = members_[it->second];
    // Bucket order is not table order, so once a match is held, any candidate with a larger index
    // is skipped.
    if (found && foundIndex < it->second) continue;
    // The hash only narrows the search, since different names may collide, so the name itself is
    // compared here.
    if ((includeDeleted || !m.deleted_) && NameMatches(m.NameView(), name, flags)) {
      found = &m;
      foundIndex = it->second;
    }
  }
  return found;
}

const CDispatchExParams::Member* CDispatchExParams::FindName(std::u16string_view name, DWORD flags,
                                                             bool includeDeleted) const {
  return const_cast<CDispatchExParams*>(this)->FindName(name, flags, includeDeleted);
}

// DISPIDs are handed out increasing and members only appended.
CDispatchExParams::Member* CDispatchExParams::FindId(DISPID id, bool includeDeleted) {
  // A binary search by id_, valid only because members_ is sorted by DISPID.
  auto it = std::lower_bound(members_.begin(), members_.end(), id,
                             [](const Member& m, DISPID wanted) { return m.id_ < wanted; });
  if (it == members_.end() || it->id_ != id) return nullptr;
  // A deleted member is still found at its position, but it is returned only when includeDeleted
  // is set.
  return (includeDeleted || !it->deleted_) ? &*it : nullptr;
}

const CDispatchExParams::Member* CDispatchExParams::FindId(DISPID id, bool includeDeleted) const {
  return const_cast<CDispatchExParams*>(this)->FindId(id, includeDeleted);
}

// The copy is made before the old value goes, so a value that is (or lives
// in) the member's own value survives its replacement.
HRESULT CDispatchExParams::StoreCopy(Member* member, const VARIANT* value) {
  ComVariant copy;
  // VariantCopyInd resolves a by-reference VARIANT, so the member holds the value, not a pointer
  // into the caller's storage.
  HRESULT hr = VariantCopyInd(&copy, value);
  if (FAILED(hr)) {
    // On failure the old value is dropped and the error is stored as VT_ERROR, so a later read
    // shows the failure instead of a stale value.
    member->value_.Clear();
    member->value_.vt = VT_ERROR;
    member->value_.scode = hr;
    return hr;
  }
  member->value_ = std::move(copy);
  return S_OK;
}

HRESULT CDispatchExParams::LookupName(std::u16string_view name, DWORD flags, DISPID* id) const {
  if (!id) return E_POINTER;
  // Checked before the table, so no member can shadow DISPID_VALUE.
  if (IsValueName(name)) {
    *id = DISPID_VALUE;
    return S_OK;
  }
  // Live members only: a deleted name answers DISP_E_UNKNOWNNAME although its entry remains.
  const Member* m = FindName(name, flags, false);
  if (!m) {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  *id = m->id_;
  return S_OK;
}

HRESULT CDispatchExParams::GetValue(DISPID id, VARIANT* out) const {
  if (!out) return E_POINTER;
  // Cleared first, so every failure below leaves out empty rather than holding its old contents.
  VariantClear(out);
  const Member* m = FindId(id, true);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  return VariantCopyInd(out, &m->value_);
}

HRESULT CDispatchExParams::PutValue(DISPID id, const VARIANT* value) {
  if (!value) return E_INVALIDARG;
  Member* m = FindId(id, true);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  // Storing a member's own value into itself changes nothing.
  if (value == &m->value_) return S_OK;
  return StoreCopy(m, value);
}

HRESULT CDispatchExParams::SetValue(std::u16string_view name, DWORD flags, const VARIANT* value, DISPID* id) {
  if (!value) return E_INVALIDARG;
  // Allocated before any look-up, so an allocation failure leaves the table untouched.
  ComBSTR spelling(name);
  if (!spelling.Get()) return E_OUTOFMEMORY;

  // includeDeleted lets a deleted name come back under its old DISPID instead of getting a new
  // one.
  if (Member* m = FindName(name, flags, true)) {
    m->deleted_ = false;
    // Only a change of spelling (e.g. "area" stored again as "Area") needs the exact-spelling
    // index updated; the byName_ entry stays, because the folded hash is the same.
    if (m->NameView() != name) {
      // Spelt anew: its entry in the index of spellings moves.
      const size_t at = static_cast<size_t>(m - members_.data());
      // Of the entries that share the old spelling's hash, only the one with this member's index
      // is erased.
      const auto [first, last] = bySpelling_.equal_range(platform::HashText(m->NameView()));
      for (auto it = first; it != last; ++it) {
        if (it->second == at) {
          bySpelling_.erase(it);
          break;
        }
      }
      bySpelling_.emplace(platform::HashText(name), at);
    }
    m->name_ = std::move(spelling);
    m->flags_ = flags;
    if (id) *id = m->id_;
    return StoreCopy(m, value);
  }

  // The DISPID is spent before the append, so a failed append never hands
  // it out twice.
  const DISPID newId = nextDispId_++;
  Member fresh;
  fresh.id_ = newId;
  fresh.name_ = std::move(spelling);
  fresh.flags_ = flags;
  // The value copy's failure is returned at the end, but the member is still created, holding
  // VT_ERROR.
  HRESULT hr = StoreCopy(&fresh, value);
  const size_t index = members_.size();
  const std::uint64_t hash = NameHash(name);
  // The append and both index insertions form one guarded step. If that step fails, the cleanup
  // removes the appended member and every index entry pointing at its index, and the failure is
  // returned before id is written.
  RETURN_IF_FAILED(platform::CallGuarded(
      [&] {
        members_.push_back(std::move(fresh));
        byName_.emplace(hash, index);
        bySpelling_.emplace(platform::HashText(name), index);
      },
      [&](HRESULT) {
        // An index entry that could not be made takes its member back out.
        if (members_.size() > index) {
          members_.pop_back();
          for (auto* entries : {&byName_, &bySpelling_}) {
            for (auto it = entries->begin(); it != entries->end();) {
              it = it->second == index ? entries->erase(it) : std::next(it);
            }
          }
        }
      }));
  if (id) *id = newId;
  return hr;
}

HRESULT CDispatchExParams::DeleteByName(std::u16string_view name, DWORD flags) {
  if (Member* m = FindName(name, flags, true)) {
    // Name, DISPID and index entries stay, so a later store by name revives this slot.
    m->value_.Clear();
    m->deleted_ = true;
  }
  return S_OK;
}

HRESULT CDispatchExParams::DeleteByDispID(DISPID id) {
  // Only live members are found, so deleting an already deleted DISPID does nothing.
  if (Member* m = FindId(id, false)) {
    m->value_.Clear();
    m->deleted_ = true;
  }
  return S_OK;
}

HRESULT CDispatchExParams::LookupMember(DISPID id, BSTR* name, VARTYPE* type, DWORD* flags) const {
  const Member* m = FindId(id, true);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  if (name) {
    *name = m->name_.Copy();
    // A null copy of a non-null name means the allocation failed; a member whose name is null
    // gives a null name and S_OK.
    if (!*name && m->name_.Get()) return E_OUTOFMEMORY;
  }
  if (type) *type = m->value_.vt;
  if (flags) *flags = m->flags_;
  return S_OK;
}

HRESULT CDispatchExParams::NextDispID(DWORD, DISPID id, DISPID* next) const {
  if (!next) return E_POINTER;
  auto position = members_.end();
  // An unknown or deleted id leaves position at end, so the search below finds nothing.
  if (id == DISPID_STARTENUM) {
    position = members_.begin();
  } else if (const Member* current = FindId(id, false)) {
    position = members_.begin() + (current - members_.data()) + 1;
  }
  // Skips deleted slots. With members 1 (deleted), 2, 3 (deleted) and 4, a start from
  // DISPID_STARTENUM gives 2, from 2 gives 4, and from 4 gives S_FALSE.
  position = std::find_if(position, members_.end(), [](const Member& m) { return !m.deleted_; });
  if (position == members_.end()) {
    *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  *next = position->id_;
  return S_OK;
}

HRESULT CDispatchExParams::CreateNameEnumerator(IEnumVARIANT** out) const {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return platform::CallGuarded([&] {
    std::vector<ComVariant> names;
    names.reserve(members_.size());
    for (const auto& m : members_) {
      if (m.deleted_) continue;
      names.emplace_back(m.NameView());
      // A failed BSTR allocation leaves bstrVal null; the enumerator is then not made and out
      // stays null.
      if (!names.back().bstrVal) return E_OUTOFMEMORY;
    }
    return platform::CreateEnumVariant(names, out);
  });
}

LONG CDispatchExParams::LiveCount() const {
  return static_cast<LONG>(
      std::count_if(members_.begin(), members_.end(), [](const Member& m) { return !m.deleted_; }));
}

HRESULT CDispatchExParams::ReserveTypeInfoDispIDs(const DISPID* ids, size_t count) {
  if (count == 0) return S_OK;
  if (!ids) return E_INVALIDARG;
  std::vector<DISPID> sorted;
  // 0 below every identifier and the largest DISPID above them bound the
  // gaps at both ends.
  RETURN_IF_FAILED(platform::CallGuarded([&] {
    sorted.reserve(count + 2);
    sorted.push_back(0);
    sorted.insert(sorted.end(), ids, ids + count);
    sorted.push_back(0x7FFFFFFF);
  }));
  std::sort(sorted.begin(), sorted.end());

  // The first of equal largest gaps wins; gaps starting at 0 or below are
  // never chosen, so DISPID_VALUE and the negative special DISPIDs stay out.
  std::uint32_t largest = 0;
  DISPID chosen = nextDispId_;
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    const DISPID c = sorted[i];
    const DISPID d = sorted[i + 1];
    if (c <= 0) continue;
    // The subtraction is unsigned; c is positive and d follows it in sorted order. For example, c
    // 37 and d 0x7FFFFFFF give a gap far larger than the gaps of 1 between 1 and 37.
    const std::uint32_t gap = static_cast<std::uint32_t>(d) - static_cast<std::uint32_t>(c);
    // The comparison is strict, so a later gap of equal size never replaces an earlier one. When
    // every id is 0 or below, each pair starts at 0 or below, no gap is taken, and nextDispId_ is
    // unchanged.
    if (gap > largest) {
      largest = gap;
      chosen = c + 1;
    }
  }
  nextDispId_ = std::max(nextDispId_, chosen);
  return S_OK;
}

HRESULT CDispatchExParams::DoInvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* excep, IServiceProvider*) {
  // A caller that claims arguments but gives no array is refused before any branch reads rgvarg.
  if (params && params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  // The whole flags word is matched, so any extra bit, DISPATCH_CONSTRUCT for instance, falls to
  // E_UNEXPECTED.
  switch (flags) {
    case DISPATCH_METHOD:
      return InvokeMethod(id, lcid, params, result, excep);
    case DISPATCH_PROPERTYGET:
    case DISPATCH_METHOD | DISPATCH_PROPERTYGET:
      return InvokeGet(id, params, result);
    case DISPATCH_PROPERTYPUT:
    case DISPATCH_PROPERTYPUTREF:
    case DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF:
      return InvokePut(id, params, result);
    default:
      return E_UNEXPECTED;
  }
}

HRESULT CDispatchExParams::InvokeMethod(DISPID id, LCID lcid, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO* excep) {
  ComVariant value;
  RETURN_IF_FAILED(GetValue(id, &value));
  if (value.vt != VT_DISPATCH) RETURN_IF_FAILED(value.ChangeType(VT_DISPATCH));
  // An empty member converts to a null reference: there is nothing to call.
  if (!value.pdispVal) return DISP_E_MEMBERNOTFOUND;
  // Invoke needs a DISPPARAMS even when there are no arguments, so an empty one stands in when the
  // caller gave none.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = value.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_METHOD, params ? params : &none,
                                      result, excep, nullptr);
  // Any success code from the callee is reported as S_OK.
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CDispatchExParams::InvokeGet(DISPID id, DISPPARAMS* params, VARIANT* result) {
  if (id == DISPID_NEWENUM) {
    if (!result) return E_POINTER;
    VariantClear(result);
    IEnumVARIANT* names = nullptr;
    RETURN_IF_FAILED(CreateNameEnumerator(&names));
    result->vt = VT_UNKNOWN;
    // The result carries the enumerator reference as VT_UNKNOWN.
    result->punkVal = names;
    return S_OK;
  }
  if (id == DISPID_VALUE) {
    // obj("Area") and obj.value("Area") read the member named Area.
    if (!params) return E_UNEXPECTED;
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    ComVariant name;
    RETURN_IF_FAILED(ArgAsName(Arg(*params, 0), &name));
    // The look-up is case-insensitive and finds live members only. A deleted member of that name
    // is then revived by SetValue, with an empty value, under its old DISPID.
    HRESULT hr = LookupName(ViewOf(name), fdexNameCaseInsensitive, &id);
    if (hr == DISP_E_UNKNOWNNAME) {
      ComVariant empty;
      hr = SetValue(ViewOf(name), fdexNameCaseInsensitive, &empty, &id);
    }
    RETURN_IF_FAILED(hr);
  }
  return GetValue(id, result);
}

HRESULT CDispatchExParams::InvokePut(DISPID id, DISPPARAMS* params, VARIANT* result) {
  if (result) VariantClear(result);
  if (!params) return E_INVALIDARG;
  if (id != DISPID_VALUE) {
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    // Named arguments are not checked; the single argument is rgvarg[0].
    return PutValue(id, &params->rgvarg[0]);
  }
  // obj("Area") = v stores the member named Area.
  if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
  ComVariant name;
  RETURN_IF_FAILED(ArgAsName(Arg(*params, 0), &name));
  // The value is source index 1, which is rgvarg[0]; the name was rgvarg[1].
  const VARIANT* value = &Arg(*params, 1);
  DISPID found = DISPID_UNKNOWN;
  // An existing live member keeps its spelling; only a new or revived member takes the caller's
  // spelling, through SetValue.
  if (SUCCEEDED(LookupName(ViewOf(name), fdexNameCaseInsensitive, &found))) return PutValue(found, value);
  return SetValue(ViewOf(name), fdexNameCaseInsensitive, value, nullptr);
}
