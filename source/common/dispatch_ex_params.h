// The dynamic-member table behind every open scriptable object: the members
// that script (or the library) adds at run time, beside whatever a class's
// dispatch table declares.
//
// Members are kept in the order of their creation and are never reordered,
// removed or reused: a deleted member stays in place, with its DISPID, as a
// mark, and comes back under the same DISPID when its name is stored again.
// So a DISPID that script has cached stays bound to the same name for the
// life of the table. The name "value" (any case) always means DISPID 0 and
// is never a member.
//
// Look-ups by name go through a hash index of the names taken without
// regard to case, and look-ups by DISPID search the increasing DISPIDs by
// halves, so a table built from a file of many thousand settings is not
// built in a time that grows with the square of their number.
//
// Threads: the table has no lock. It belongs to one object, and that
// object's holder decides how calls from several threads are kept apart.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"

class CDispatchExParams {
 public:
  // One member, as member iteration shows it.
  class Member {
   public:
    DISPID DispId() const { return id_; }
    BSTR Name() const { return name_.Get(); }
    std::u16string_view NameView() const { return name_.View(); }
    // The name flags given when the member was created or last stored by name.
    DWORD Flags() const { return flags_; }
    const VARIANT& Value() const { return value_; }
    bool IsDeleted() const { return deleted_; }

   private:
    friend class CDispatchExParams;
    DISPID id_ = DISPID_UNKNOWN;
    ComBSTR name_;
    DWORD flags_ = 0;
    ComVariant value_;
    bool deleted_ = false;
  };

  CDispatchExParams() = default;
  CDispatchExParams(const CDispatchExParams&) = delete;
  CDispatchExParams& operator=(const CDispatchExParams&) = delete;

  // The DISPID of the first live member called `name` (fdexNameCaseSensitive
  // in `flags` compares exactly, otherwise without regard to case); "value"
  // gives DISPID_VALUE at once. DISP_E_UNKNOWNNAME when there is none;
  // never creates.
  HRESULT LookupName(std::u16string_view name, DWORD flags, DISPID* id) const;

  // A deep copy of the member's value (a deleted member's is empty). `out`
  // must hold a valid VARIANT; it is cleared first. DISP_E_MEMBERNOTFOUND
  // for an unknown DISPID; a failed copy returns the copy's error and leaves
  // `out` empty.
  HRESULT GetValue(DISPID id, VARIANT* out) const;

  // Stores a deep copy (references resolved) in the member with that DISPID;
  // a deleted member takes the value and stays deleted. A copy that fails
  // leaves VT_ERROR holding the failure in the member and returns it.
  HRESULT PutValue(DISPID id, const VARIANT* value);

  // Stores by name: an existing member (deleted ones included) takes the
  // value, the given spelling and `flags`, and is live again; otherwise a
  // new member is appended under the next DISPID. `id` (may be null)
  // receives the member's DISPID. E_OUTOFMEMORY when the member cannot be
  // appended (its DISPID is then skipped); a failed value copy as PutValue.
  HRESULT SetValue(std::u16string_view name, DWORD flags, const VARIANT* value, DISPID* id);

  // Clear the value and mark the member deleted; S_OK whether or not it
  // existed. By name, deleted members are found too; by DISPID only live ones.
  HRESULT DeleteByName(std::u16string_view name, DWORD flags);
  HRESULT DeleteByDispID(DISPID id);

  // For the member with that DISPID (deleted ones included): a new copy of
  // its name, the type of its value, its stored name flags. Each output may
  // be null. DISP_E_MEMBERNOTFOUND when there is none.
  HRESULT LookupMember(DISPID id, BSTR* name, VARTYPE* type, DWORD* flags) const;

  // One step of an enumeration in creation order, skipping deleted members:
  // from DISPID_STARTENUM the first live member, otherwise the live member
  // after the live member `id`. S_FALSE at the end, also after an unknown or
  // deleted `id`; `next` is then DISPID_UNKNOWN. `flags` is not used.
  HRESULT NextDispID(DWORD flags, DISPID id, DISPID* next) const;

  // An enumerator over copies of the live members' names (VT_BSTR), in table
  // order, taken now. E_INVALIDARG without `out`.
  HRESULT CreateNameEnumerator(IEnumVARIANT** out) const;

  // Members not marked deleted.
  LONG LiveCount() const;

  // Member iteration, deleted members included, in creation order.
  size_t Size() const { return members_.size(); }
  const Member& At(size_t index) const { return members_.at(index); }
  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }

  // The DISPID that the next new member will get; 1 in a new table.
  DISPID NextNewDispID() const { return nextDispId_; }
  // Numbering of a holder that starts elsewhere (10000 for generic script
  // objects and a packet's decoded fields); called right after construction,
  // on the empty table (the members' DISPIDs increase along the table, and
  // the look-up by DISPID relies on it).
  void SetFirstDispID(DISPID first) { nextDispId_ = first; }

  // Moves the next DISPID into the largest gap above 0 between the DISPIDs
  // of a class's declared members, so declared and dynamic members never
  // meet: declared 1..37 give 38, declared 0x60030000 and 0x60030001 give
  // 0x60030002. The next DISPID is never lowered (that would give DISPIDs
  // that members already have). E_OUTOFMEMORY when the work space cannot
  // be had.
  HRESULT ReserveTypeInfoDispIDs(const DISPID* ids, size_t count);
  template <typename T>
  HRESULT ReserveTypeInfoDispIDs(const platform::DispTable<T>& table);

  // InvokeEx over the table, chosen by the whole flags word:
  //   DISPATCH_METHOD: the member's value, as an object, is called through
  //     its DISPID_VALUE with the caller's arguments (a member holding a
  //     script function is thereby called). A member holding no object (an
  //     empty value or a null reference) answers DISP_E_MEMBERNOTFOUND and
  //     nothing is called; a value that is not an object answers the
  //     conversion's error.
  //   DISPATCH_PROPERTYGET (with or without DISPATCH_METHOD): DISPID_NEWENUM
  //     gives the name enumerator; DISPID_VALUE reads the member named by
  //     the one argument (created empty when missing); any other DISPID its
  //     member's value.
  //   DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF or both: DISPID_VALUE
  //     stores the second argument under the name given by the first
  //     (creating it when missing); any other DISPID stores the one argument.
  //   Anything else: E_UNEXPECTED.
  HRESULT DoInvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                     IServiceProvider* caller);

 private:
  Member* FindName(std::u16string_view name, DWORD flags, bool includeDeleted);
  const Member* FindName(std::u16string_view name, DWORD flags, bool includeDeleted) const;
  Member* FindId(DISPID id, bool includeDeleted);
  const Member* FindId(DISPID id, bool includeDeleted) const;
  static HRESULT StoreCopy(Member* member, const VARIANT* value);

  HRESULT InvokeMethod(DISPID id, LCID lcid, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep);
  HRESULT InvokeGet(DISPID id, DISPPARAMS* params, VARIANT* result);
  HRESULT InvokePut(DISPID id, DISPPARAMS* params, VARIANT* result);

  std::vector<Member> members_;
  // Every member's index (deleted ones included) by the hash of its name
  // taken without regard to case. A store by name changes a member's spelling only to one that matches the
  // old one at least without regard to case, so its hash never changes.
  std::unordered_multimap<std::uint64_t, size_t> byName_;
  // The same by the hash of its name as spelt, for look-ups that heed case:
  // names that differ only in case share one entry of byName_, so a table of
  // many such names would be searched through at every such look-up.
  std::unordered_multimap<std::uint64_t, size_t> bySpelling_;
  DISPID nextDispId_ = 1;
};

template <typename T>
HRESULT CDispatchExParams::ReserveTypeInfoDispIDs(const platform::DispTable<T>& table) {
  return platform::CallGuarded([&] {
    std::vector<DISPID> ids;
    ids.reserve(table.size());
    for (const auto& member : table) ids.push_back(member.id);
    return ReserveTypeInfoDispIDs(ids.data(), ids.size());
  });
}
