/*
 * Wraps a shared packet record as a script object: byte access, header properties, decoded-field
 * properties and script-added named members all read or write the one record that CPacketOb holds
 * in packet_. Names resolve in a fixed order (interface names, existing members, decimal byte
 * names, new members), and InvokeEx dispatches calls in that same order. The named values live in
 * the record's decoded form, so decoders and script share one member table; an object without a
 * record keeps a table and a lock of its own. FieldLock chooses whichever lock guards the table in
 * use, and every member and field access goes through it.
 */
#include "objects/link/packet_object.h"

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "common/dispatch_helpers.h"
#include "objects/base/collections.h"

namespace {

// How many elements an enumerator gives per call while Assign reads it.
constexpr ULONG kEnumBatch = 32;

// The address flags that put_Logical drops when the addressing mode changes, because Area/Join and
// BoxNumber/DeviceCode share storage.
constexpr WORD kAddressFlags = kFlagArea | kFlagJoin | kFlagBoxNumber | kFlagDeviceCode;

// Any value that converts to a 4-byte integer is accepted as an index; a failed conversion is
// reported as E_INVALIDARG whatever the conversion's own code.
HRESULT ToIndex(const VARIANT& value, LONG* index) {
  ComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) return E_INVALIDARG;
  *index = converted.lVal;
  return S_OK;
}

// The conversion to VT_UI1 fails for values outside 0..255, such as 256 or -1, so they are refused
// rather than truncated.
HRESULT ToFrameByte(const VARIANT& value, BYTE* byte) {
  ComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_UI1))) return E_INVALIDARG;
  *byte = converted.bVal;
  return S_OK;
}

// The object a VARIANT holds (VT_UNKNOWN or VT_DISPATCH), as `I`.
template <typename I>
ComPtr<I> ObjectIn(const VARIANT& value) {
  // Null when the VARIANT holds no object or the object lacks interface I.
  if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal) {
    return ComPtr<I>::QueryFrom(value.punkVal);
  }
  return nullptr;
}

// The bytes an enumerator gives, each converted to a byte (elements that
// do not convert are left out). E_INVALIDARG for more than a frame holds:
// an endless enumerator must not make the packet grow without bound.
HRESULT ReadEnumerator(IEnumVARIANT* enumerator, std::vector<BYTE>* bytes) {
  // Each call starts from an empty vector, so bytes from an earlier read are never mixed in.
  bytes->clear();
  for (;;) {
    // All 32 slots are initialised and cleared on every round, so VariantClear is safe on slots
    // the enumerator left unfilled.
    VARIANT batch[kEnumBatch];
    for (auto& v : batch) VariantInit(&v);
    ULONG fetched = 0;
    const HRESULT hr = enumerator->Next(kEnumBatch, batch, &fetched);
    // An enumerator that reports more elements than the batch can hold is clamped to the batch
    // size, so the loop never reads past the array.
    if (fetched > kEnumBatch) fetched = kEnumBatch;
    for (ULONG i = 0; i < fetched; ++i) {
      BYTE byte;
      if (SUCCEEDED(ToFrameByte(batch[i], &byte))) bytes->push_back(byte);
    }
    for (auto& v : batch) VariantClear(&v);
    // The length is checked once per batch, so a read stops within one batch of passing the frame
    // limit.
    if (bytes->size() > kMaxFrameLength) return E_INVALIDARG;
    // S_FALSE (end reached) and any failure both end the read; bytes already collected are kept
    // and the call answers S_OK.
    if (hr != S_OK) return S_OK;
  }
}

}  // namespace

// Accepts only decimal digits. For example, "12" gives 1 and then 12. A number too large for
// size_t saturates at SIZE_MAX instead of wrapping, so it can never fall below a byte count and be
// taken for a byte.
bool ParseByteIndexName(std::u16string_view name, size_t* index) {
  size_t value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    const size_t digit = static_cast<size_t>(c - u'0');
    if (value > (std::numeric_limits<size_t>::max() - digit) / 10) {
      value = std::numeric_limits<size_t>::max();
    } else if (value != std::numeric_limits<size_t>::max()) {
      value = value * 10 + digit;
    }
  }
  *index = value;
  return true;
}

// ---- The field lock ----

class CPacketOb::FieldLock {
 public:
  // With a record, the record's counted lock guards the named values in its decoded form; without
  // one, the object's own lock guards ownMembers_. This matches the table that MemberTable picks.
  explicit FieldLock(CPacketOb& object) {
    if (object.packet_) {
      record_.emplace(*object.packet_);
    } else {
      own_ = &object.ownLock_;
      own_->Lock();
    }
  }
  ~FieldLock() {
    if (own_) own_->Unlock();
  }
  FieldLock(const FieldLock&) = delete;
  FieldLock& operator=(const FieldLock&) = delete;

 private:
  std::optional<RawPacket::CountedLock> record_;
  CLockable* own_ = nullptr;
};

// ---- Construction ----

CPacketOb::CPacketOb() {
  // The record links back to this object. While linked, the record holds a reference on itself, so
  // it stays alive as long as the script object does.
  packet_ = new COMPacket;
  packet_->SetScriptObject(this);
  // A packet made by script goes out of the first port only.
  packet_->SetDestinationPorts(1);
}

// Creates an object with no record; CreatePacketOb uses it to attach an existing record without
// first building one that would be dropped at once.
CPacketOb::CPacketOb(NoRecord) {}

CPacketOb::~CPacketOb() {
  if (!packet_) return;
  // A record re-linked to another object since keeps that link.
  if (packet_->ScriptObject() == static_cast<IPacket*>(this)) packet_->SetScriptObject(nullptr);
  // The packet-sent function goes with the script object that set it, so
  // a packet that script has let go calls nothing when it is written.
  packet_->ClearPacketSent();
  // The reference is dropped last, after the script link and the function have been cleared.
  packet_.Reset();
}

void CPacketOb::AttachPacket(const dcast_ref<COMPacket>& packet) {
  // Attaching the record already held does nothing, which avoids unlinking it and then linking it
  // again.
  if (packet.Get() == packet_.Get()) return;
  // The old record is unlinked only while it still points to this object, so its link to a
  // different object is left in place.
  if (packet_ && packet_->ScriptObject() == static_cast<IPacket*>(this)) packet_->SetScriptObject(nullptr);
  packet_ = packet.Get();
  if (packet_) packet_->SetScriptObject(this);
}

// Answers false for a null out pointer or a failed guarded call; the out pointer is set to null
// before the attempt.
bool CreatePacketOb(const ref<PacketBase>& packet, IPacket** object) {
  if (!object) return false;
  *object = nullptr;
  const HRESULT hr = platform::CallGuarded([&] {
    // No record of its own first: it would be dropped at once.
    ComPtr<CPacketOb> created = ComPtr<CPacketOb>::Adopt(new CPacketOb(CPacketOb::NoRecord::kTag));
    created->AttachPacket(dcast_ref<COMPacket>(packet));
    *object = static_cast<IPacket*>(created.Detach());
  });
  return SUCCEEDED(hr);
}

// Has the PacketObjectMaker signature; it adopts the reference that CreatePacketOb hands out, so
// no extra count is added.
ComPtr<IDispatch> MakePacketObject(const ref<PacketBase>& packet) {
  IPacket* object = nullptr;
  if (!CreatePacketOb(packet, &object)) return nullptr;
  return ComPtr<IDispatch>::Adopt(object);
}

// Null when the object has no internal packet interface or reports no record.
ref<PacketBase> PacketOfScriptObject(IUnknown* object) {
  ComPtr<_IInternalPacket> internal = ComPtr<_IInternalPacket>::QueryFrom(object);
  PacketBase* packet = nullptr;
  if (!internal || FAILED(internal->GetPacket(&packet))) return nullptr;
  return ref<PacketBase>(packet);
}

// ---- The dispatch table ----

platform::DispTable<CPacketOb> CPacketOb::DispatchMembers() {
  using P = CPacketOb;
  using platform::DispMethod;
  using platform::DispProp;
  // The DISPIDs are fixed and seen by script; byte names and named values use other DISPID ranges,
  // which ResolveName hands out.
  static const platform::DispMember<P> kMembers[] = {
      DispProp(u"Item", DISPID_VALUE, &P::get_Item, &P::put_Item),
      DispProp(u"_NewEnum", DISPID_NEWENUM, &P::get__NewEnum),
      DispProp(u"Count", 0x259, &P::get_Count),
      DispMethod(u"Add", 0x25A, &P::Add),
      DispMethod(u"Remove", 0x25B, &P::Remove),
      DispMethod(u"Assign", 0x25C, &P::Assign),
      DispProp(u"PacketTime", 0x25D, &P::get_PacketTime, &P::put_PacketTime),
      DispProp(u"PortNumber", 0x25E, &P::get_PortNumber, &P::put_PortNumber),
      DispMethod(u"GetSafeArray", 0x25F, &P::GetSafeArray),
      DispProp(u"PacketSent", 0x260, &P::get_PacketSent, &P::put_PacketSent),
      DispProp(u"DestinationPorts", 0x261, &P::get_DestinationPorts, &P::put_DestinationPorts),
      DispMethod(u"GetByteEnum", 0x265, &P::GetByteEnumForScript),
      DispMethod(u"QuickDecode", 0x267, &P::QuickDecode),
      DispProp(u"Delay", 0x268, &P::get_Delay, &P::put_Delay),
      DispProp(u"Logical", 0x3E8, &P::get_Logical, &P::put_Logical),
      DispProp(u"Opcode", 0x3E9, &P::get_Opcode, &P::put_Opcode),
      DispProp(u"Area", 0x3EA, &P::get_Area, &P::put_Area),
      DispProp(u"Join", 0x3EB, &P::get_Join, &P::put_Join),
      DispProp(u"DeviceCode", 0x3EC, &P::get_DeviceCode, &P::put_DeviceCode),
      DispProp(u"BoxNumber", 0x3ED, &P::get_BoxNumber, &P::put_BoxNumber),
      DispProp(u"Fade", 0x3EE, &P::get_Fade, &P::put_Fade),
      DispProp(u"Channel", 0x3EF, &P::get_Channel, &P::put_Channel),
      DispProp(u"Sync", 0x3F0, &P::get_Sync, &P::put_Sync),
      DispProp(u"Block", 0x3F1, &P::get_Block, &P::put_Block),
      DispMethod(u"DumpRefCount", 0x60030028, &P::DumpRefCount),
  };
  return kMembers;
}

// ---- Names and calls ----

CDispatchExParams& CPacketOb::MemberTable() { return packet_ ? packet_->Decoded().namedValues : ownMembers_; }

// For example, on a 5-byte packet "3" resolves to the DISPID of byte 3, while "7" is created as a
// member named "7" when the flags allow it.
HRESULT CPacketOb::ResolveName(std::u16string_view name, DWORD flags, DISPID* id) {
  FieldLock lock(*this);
  // The interface's DISPIDs are reserved before any lookup, so a member created here never takes
  // one of them.
  RETURN_IF_FAILED(EnsureTypeIdsReserved());
  // The interface's names first, then the members, without making one.
  if (SUCCEEDED(LookupTypeName(name, id))) return S_OK;
  const HRESULT hr = MemberTable().LookupName(name, flags, id);
  // Only "not found" moves on to the next step; any other failure from the table is returned as it
  // is.
  if (hr != DISP_E_UNKNOWNNAME && hr != DISP_E_MEMBERNOTFOUND) return hr;
  // Then a decimal name below the byte count is that byte.
  size_t index = 0;
  if (packet_ && ParseByteIndexName(name, &index) && index < packet_->Count()) {
    *id = kFirstByteDispID + static_cast<DISPID>(index);
    return S_OK;
  }
  // Any other name becomes a member (while expando is on).
  return LookupOrCreate(MemberTable(), name, flags, id);
}

STDMETHODIMP CPacketOb::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // Only one name per call is resolved; a request that also names arguments is refused.
  if (count != 1) return DISP_E_NONAMEDARGS;
  if (!names || !names[0] || !ids) return E_INVALIDARG;
  return ResolveName(names[0], DefaultNameFlags(), ids);
}

STDMETHODIMP CPacketOb::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  if (!id) return E_POINTER;
  return ResolveName(dispatch_ex_detail::BstrView(name), flags, id);
}

STDMETHODIMP CPacketOb::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excep, IServiceProvider* caller) {
  {
    // The lock is released before the interface's members are invoked, since their getters and
    // setters take the lock themselves.
    FieldLock lock(*this);
    RETURN_IF_FAILED(EnsureTypeIdsReserved());
  }
  // The interface's members first (their getters and setters lock by themselves).
  HRESULT hr = InvokeTypeMember(id, flags, params, result, nullptr);
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  // Then the dynamic members.
  hr = InvokeMember(id, lcid, flags, params, result, excep, caller);
  // Both "not found" codes fall through, because a byte's DISPID is not in the member table.
  if (hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_UNKNOWNNAME) return hr;
  // Last, a byte by its decimal name.
  if (id < kFirstByteDispID || !packet_) return hr;
  const size_t index = static_cast<size_t>(id - kFirstByteDispID);
  // An index equal to the count passes this check; get_Item then refuses it, and put_Item grows
  // the frame to reach it.
  if (index > packet_->Count()) return hr;
  ComVariant position(static_cast<LONG>(index));
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // In a property put the value is rgvarg[0]; VariantCopyInd takes it even when it is passed by
    // reference.
    if (!params || params->cArgs < 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
    ComVariant value;
    RETURN_IF_FAILED(VariantCopyInd(&value, &params->rgvarg[0]));
    return put_Item(position, value);
  }
  if (flags & DISPATCH_PROPERTYGET) {
    // A get that asks for no result succeeds without reading the byte.
    if (!result) return S_OK;
    ComVariant value;
    RETURN_IF_FAILED(get_Item(position, &value));
    VariantClear(result);
    return value.Detach(result);
  }
  return hr;
}

HRESULT CPacketOb::InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excep, IServiceProvider* caller) {
  switch (flags) {
    case DISPATCH_METHOD: {
      // The member's function is called outside the lock: script runs
      // there, possibly in another apartment.
      ComVariant value;
      {
        FieldLock lock(*this);
        // The value is copied out under the lock, so the function runs after the lock is released
        // and script cannot deadlock against the port.
        RETURN_IF_FAILED(MemberTable().GetValue(id, &value));
      }
      ComPtr<IDispatch> function = DispatchFromVariant(value);
      if (!function) return DISP_E_MEMBERNOTFOUND;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      const HRESULT hr = function->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_METHOD,
                                          params ? params : &none, result, excep, nullptr);
      // Every success code is reported to the caller as S_OK.
      return SUCCEEDED(hr) ? S_OK : hr;
    }
    case DISPATCH_PROPERTYPUT:
    case DISPATCH_PROPERTYPUTREF:
    case DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF: {
      // The value replaced is let go after the lock: its last release may
      // run anything.
      ComVariant replaced;
      FieldLock lock(*this);
      // Takes a reference on the value being replaced; its result is ignored, since a new member
      // has nothing to replace.
      MemberTable().GetValue(id, &replaced);
      return MemberTable().DoInvokeEx(id, lcid, flags, params, result, excep, caller);
    }
    default: {
      // Gets and the remaining flag combinations go straight to the table, under the lock.
      FieldLock lock(*this);
      return MemberTable().DoInvokeEx(id, lcid, flags, params, result, excep, caller);
    }
  }
}

STDMETHODIMP CPacketOb::DeleteMemberByName(BSTR name, DWORD flags) {
  FieldLock lock(*this);
  return MemberTable().DeleteByName(dispatch_ex_detail::BstrView(name), flags);
}

STDMETHODIMP CPacketOb::DeleteMemberByDispID(DISPID id) {
  FieldLock lock(*this);
  return MemberTable().DeleteByDispID(id);
}

STDMETHODIMP CPacketOb::GetMemberProperties(DISPID id, DWORD, DWORD* props) {
  FieldLock lock(*this);
  return MemberProperties(MemberTable(), id, props);
}

STDMETHODIMP CPacketOb::GetMemberName(DISPID id, BSTR* name) {
  FieldLock lock(*this);
  return MemberName(MemberTable(), id, name);
}

STDMETHODIMP CPacketOb::GetNextDispID(DWORD flags, DISPID id, DISPID* next) {
  FieldLock lock(*this);
  return MemberTable().NextDispID(flags, id, next);
}

// ---- Bytes ----

STDMETHODIMP CPacketOb::get_Item(VARIANT index, VARIANT* value) {
  // Like every member that needs the record, this answers E_FAIL when no record is attached.
  if (!packet_) return E_FAIL;
  if (!value) return E_POINTER;
  LONG position = 0;
  RETURN_IF_FAILED(ToIndex(index, &position));
  // The hold covers both the bound check and the read, so another thread cannot shrink the bytes
  // in between.
  RawPacket::CountedLock hold(*packet_);
  if (position < 0 || static_cast<size_t>(position) >= packet_->Count()) return E_INVALIDARG;
  VariantInit(value);
  value->vt = VT_UI1;
  value->bVal = packet_->GetAt(static_cast<size_t>(position));
  return S_OK;
}

STDMETHODIMP CPacketOb::put_Item(VARIANT index, VARIANT value) {
  if (!packet_) return E_FAIL;
  LONG position = 0;
  RETURN_IF_FAILED(ToIndex(index, &position));
  // No frame is longer: a script index must not make the packet grow to
  // any size it names.
  if (position < 0 || static_cast<size_t>(position) >= kMaxFrameLength) return E_INVALIDARG;
  const auto at = static_cast<size_t>(position);
  RawPacket::CountedLock hold(*packet_);
  // Writing past the end grows the frame. For example, with 3 bytes, writing index 5 resizes to 6;
  // bytes 3 and 4 become 0xFF and byte 5 takes the value.
  if (at >= packet_->Count()) packet_->Resize(at + 1);
  BYTE byte = 0;
  RETURN_IF_FAILED(ToFrameByte(value, &byte));
  packet_->SetAt(at, byte);
  return S_OK;
}

STDMETHODIMP CPacketOb::get__NewEnum(IUnknown** enumerator) {
  // The out pointer is cleared first, so a caller sees null both with no record (E_FAIL) and with
  // one (E_NOTIMPL).
  if (enumerator) *enumerator = nullptr;
  if (!packet_) return E_FAIL;
  return E_NOTIMPL;
}

STDMETHODIMP CPacketOb::get_Count(LONG* count) {
  if (!packet_) return E_FAIL;
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(packet_->Count());
  return S_OK;
}

STDMETHODIMP CPacketOb::Add(VARIANT value) {
  if (!packet_) return E_FAIL;
  BYTE byte = 0;
  RETURN_IF_FAILED(ToFrameByte(value, &byte));
  // Append's answer, whether the frame has reached its expected length, is not used here.
  packet_->Append(byte);
  return S_OK;
}

STDMETHODIMP CPacketOb::Remove(VARIANT index) {
  if (!packet_) return E_FAIL;
  LONG position = 0;
  RETURN_IF_FAILED(ToIndex(index, &position));
  RawPacket::CountedLock hold(*packet_);
  // The index is checked under the same hold as the removal.
  if (position < 0 || static_cast<size_t>(position) >= packet_->Count()) return E_INVALIDARG;
  packet_->RemoveAt(static_cast<size_t>(position));
  return S_OK;
}

STDMETHODIMP CPacketOb::Assign(VARIANT value) {
  if (!packet_) return E_FAIL;
  ComVariant direct;
  const VARIANT* v = &value;
  // A by-reference argument is dereferenced once, so each branch below sees the direct type.
  if (value.vt & VT_BYREF) {
    RETURN_IF_FAILED(VariantCopyInd(&direct, &value));
    v = &direct;
  }
  std::vector<BYTE> bytes;

  if (v->vt == VT_DISPATCH) {
    IDispatch* object = v->pdispVal;
    if (!object) return E_INVALIDARG;

    // A library collection: through its enumerator.
    ComPtr<IUnknown> collection;
    // The first reading, tried before the others: a library collection read through its _NewEnum
    // enumerator, with the short- and long-frame completion rules applied.
    if (SUCCEEDED(object->QueryInterface(IID_IGenericCollection,
                                         reinterpret_cast<void**>(collection.AddressOf())))) {
      ComVariant items;
      if (!GetPropertyByDispId(object, DISPID_NEWENUM, &items) ||
          !((items.vt == VT_UNKNOWN || items.vt == VT_DISPATCH) && items.punkVal)) {
        return E_INVALIDARG;
      }
      ComPtr<IEnumVARIANT> enumerator = ObjectIn<IEnumVARIANT>(items);
      // A collection whose _NewEnum gives no IEnumVARIANT leaves the bytes unchanged and still
      // succeeds.
      if (!enumerator) return S_OK;
      RETURN_IF_FAILED(ReadEnumerator(enumerator.Get(), &bytes));
      CompleteShortFrame(bytes, ShortFrameKinds::kWithScriptKind);
      CompleteLongFrame(bytes);
      packet_->SetBytes(bytes);
      return S_OK;
    }

    // A script array: its elements by index. A length that is not a count
    // falls through to the next way of reading the object.
    ComVariant length;
    LONG count = -1;
    // A length that is missing or does not convert leaves count at -1, which skips the array
    // reading.
    if (GetPropertyByName(object, u"length", &length)) {
      ComVariant converted;
      if (SUCCEEDED(VariantChangeType(&converted, &length, 0, VT_I4))) count = converted.lVal;
    }
    if (count >= 0) {
      ComVariant items;
      // Only a VT_UNKNOWN enumerator is read here; otherwise the elements are read one by one by
      // index.
      if (GetPropertyByDispId(object, DISPID_NEWENUM, &items) && items.vt == VT_UNKNOWN) {
        if (ComPtr<IEnumVARIANT> enumerator = ObjectIn<IEnumVARIANT>(items)) {
          RETURN_IF_FAILED(ReadEnumerator(enumerator.Get(), &bytes));
          CompleteShortFrame(bytes, ShortFrameKinds::kWithScriptKind);
          CompleteLongFrame(bytes);
          packet_->SetBytes(bytes);
          return S_OK;
        }
      }
      // A sparse array may claim any length: no frame is longer than this.
      if (static_cast<size_t>(count) > kMaxFrameLength) return E_INVALIDARG;
      // A missing element, or one that is not a byte, is left out. For example, length 3 holding
      // 1, "x", 2 gives the bytes 01 02.
      for (LONG i = 0; i < count; ++i) {
        ComVariant element;
        BYTE byte = 0;
        if (GetPropertyByIndexName(object, i, &element) && SUCCEEDED(ToFrameByte(element, &byte)))
          bytes.push_back(byte);
      }
      // Indexed elements get only the short-frame rule, with the receivable kinds; the long-frame
      // rule is not applied.
      CompleteShortFrame(bytes, ShortFrameKinds::kReceivable);
      packet_->SetBytes(bytes);
      return S_OK;
    }

    // Anything else with a count and an enumerator.
    ComVariant itemCount;
    ComVariant items;
    // The last reading of an object needs both a count and a _NewEnum property, found by name; the
    // count's value itself is not used.
    if (GetPropertyByName(object, u"count", &itemCount) && GetPropertyByName(object, u"_NewEnum", &items)) {
      if (ComPtr<IEnumVARIANT> enumerator = ObjectIn<IEnumVARIANT>(items)) {
        RETURN_IF_FAILED(ReadEnumerator(enumerator.Get(), &bytes));
        CompleteShortFrame(bytes, ShortFrameKinds::kWithScriptKind);
        CompleteLongFrame(bytes);
        packet_->SetBytes(bytes);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  if (v->vt == VT_BSTR) {
    // The text's storage: two bytes per character, low byte first.
    const UINT byteLength = SysStringByteLen(v->bstrVal);
    // A zero-length text is refused; otherwise each character gives two bytes, so "AB" becomes 41
    // 00 42 00. No completion rule or length limit is applied.
    if (byteLength == 0) return E_INVALIDARG;
    bytes.reserve(byteLength);
    for (UINT i = 0; i < SysStringLen(v->bstrVal); ++i) {
      const char16_t c = v->bstrVal[i];
      bytes.push_back(static_cast<BYTE>(c & 0xFF));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    packet_->SetBytes(bytes);
    return S_OK;
  }

  if (v->vt & VT_ARRAY) {
    SAFEARRAY* array = v->parray;
    // A null array gives 0 dimensions and is refused. The bounds read are those of the last
    // dimension only.
    const UINT dims = array ? SafeArrayGetDim(array) : 0;
    LONG lower = 0;
    LONG upper = -1;
    if (dims == 0 || FAILED(SafeArrayGetLBound(array, dims, &lower)) ||
        FAILED(SafeArrayGetUBound(array, dims, &upper))) {
      return E_INVALIDARG;
    }
    const VARTYPE element = v->vt & VT_TYPEMASK;
    if (element != VT_UI1 && element != VT_VARIANT) return E_INVALIDARG;
    // An empty array (upper below lower) gives a count of 0 and replaces the bytes with an empty
    // frame.
    const size_t count = upper >= lower ? static_cast<size_t>(upper - lower) + 1 : 0;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
    if (element == VT_UI1) {
      const auto* source = static_cast<const BYTE*>(data);
      bytes.assign(source, source + count);
    } else {
      const auto* source = static_cast<const VARIANT*>(data);
      for (size_t i = 0; i < count; ++i) {
        BYTE byte = 0;
        // Elements of a VARIANT array that do not convert to a byte are left out. A VT_UI1 array
        // is copied as it stands, without completion rules.
        if (SUCCEEDED(ToFrameByte(source[i], &byte))) bytes.push_back(byte);
      }
    }
    SafeArrayUnaccessData(array);
    packet_->SetBytes(bytes);
    return S_OK;
  }

  // Any other type, such as a number, is refused.
  return E_FAIL;
}

STDMETHODIMP CPacketOb::GetSafeArray(LONG varType, VARIANT* array) {
  if (!packet_) return E_FAIL;
  if (!array) return E_POINTER;
  // Only a byte array can be produced; any other element type is refused.
  if (varType != VT_UI1) return E_INVALIDARG;
  // Bytes() takes a snapshot under the record's lock; the array is filled from it afterwards, so
  // the lock is never held around allocation.
  const std::vector<BYTE> bytes = packet_->Bytes();
  // The vector is zero-based; an empty packet gives a zero-length array instead of a failure.
  SAFEARRAY* copy = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!copy) return E_FAIL;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(copy, &data))) {
    SafeArrayDestroy(copy);
    return E_FAIL;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(copy);
  VariantInit(array);
  array->vt = VT_ARRAY | VT_UI1;
  array->parray = copy;
  return S_OK;
}

STDMETHODIMP CPacketOb::GetByteEnum(IEnumBYTE** enumerator) {
  if (enumerator) *enumerator = nullptr;
  if (!packet_) return E_FAIL;
  return E_NOTIMPL;
}

HRESULT CPacketOb::GetByteEnumForScript(IUnknown** enumerator) {
  if (enumerator) *enumerator = nullptr;
  // The script's argument is cleared and never filled; the answer is GetByteEnum's code.
  return GetByteEnum(nullptr);
}

// ---- Header ----

STDMETHODIMP CPacketOb::get_PacketTime(ULONG* tick) {
  if (!packet_) return E_FAIL;
  if (!tick) return E_POINTER;
  *tick = packet_->FirstByteTime();
  return S_OK;
}

STDMETHODIMP CPacketOb::put_PacketTime(ULONG tick) {
  if (!packet_) return E_FAIL;
  packet_->SetFirstByteTime(tick);
  return S_OK;
}

STDMETHODIMP CPacketOb::get_PortNumber(ULONG* port) {
  if (!packet_) return E_FAIL;
  if (!port) return E_POINTER;
  *port = static_cast<ULONG>(packet_->PortNumber());
  return S_OK;
}

STDMETHODIMP CPacketOb::put_PortNumber(ULONG port) {
  if (!packet_) return E_FAIL;
  packet_->SetPortNumber(static_cast<LONG>(port));
  return S_OK;
}

STDMETHODIMP CPacketOb::get_PacketSent(IDispatch** function) {
  if (!packet_) return E_FAIL;
  if (!function) return E_POINTER;
  return packet_->GetPacketSent(function);
}

STDMETHODIMP CPacketOb::put_PacketSent(IDispatch* function) {
  if (!packet_) return E_FAIL;
  return packet_->SetPacketSent(function);
}

STDMETHODIMP CPacketOb::get_DestinationPorts(ULONG* mask) {
  if (!packet_) return E_FAIL;
  if (!mask) return E_POINTER;
  *mask = packet_->DestinationPorts();
  return S_OK;
}

STDMETHODIMP CPacketOb::put_DestinationPorts(ULONG mask) {
  if (!packet_) return E_FAIL;
  packet_->SetDestinationPorts(mask);
  return S_OK;
}

STDMETHODIMP CPacketOb::QuickDecode() {
  if (!packet_) return E_FAIL;
  packet_->QuickDecode();
  return S_OK;
}

STDMETHODIMP CPacketOb::get_Delay(ULONG* ms) {
  if (!packet_) return E_FAIL;
  if (!ms) return E_POINTER;
  *ms = packet_->Delay();
  return S_OK;
}

STDMETHODIMP CPacketOb::put_Delay(ULONG ms) {
  if (!packet_) return E_FAIL;
  packet_->SetDelay(ms);
  return S_OK;
}

// Reports only whether a record is attached.
STDMETHODIMP CPacketOb::DumpRefCount() { return packet_ ? S_OK : E_FAIL; }

STDMETHODIMP CPacketOb::GetPacket(PacketBase** packet) {
  if (!packet) return E_POINTER;
  *packet = packet_.Get();
  return packet_ ? S_OK : E_FAIL;
}

// ---- Decoded fields ----

// Reads a field; `flag` 0 reads it whatever the flags say.
template <typename T, typename Read>
HRESULT CPacketOb::GetField(T* out, WORD flag, Read read) {
  if (!packet_) return E_FAIL;
  if (!out) return E_POINTER;
  FieldLock lock(*this);
  const DecodedPacket& decoded = packet_->Decoded();
  // A cleared flag is reported as DISP_E_MEMBERNOTFOUND, so script sees a field the packet lacks
  // as a missing property.
  if (flag != 0 && !decoded.Has(flag)) return DISP_E_MEMBERNOTFOUND;
  *out = read(decoded);
  return S_OK;
}

template <typename Write>
HRESULT CPacketOb::PutField(WORD flag, Write write) {
  if (!packet_) return E_FAIL;
  FieldLock lock(*this);
  DecodedPacket& decoded = packet_->Decoded();
  write(decoded);
  // The flag is set after the write, so a later GetField for this field succeeds.
  decoded.flags |= flag;
  return S_OK;
}

// The addressing fields of one mode: only once the mode is known, and only
// on a packet of that mode.
template <typename Write>
HRESULT CPacketOb::PutAddressField(bool logical, WORD flag, Write write) {
  if (!packet_) return E_FAIL;
  FieldLock lock(*this);
  DecodedPacket& decoded = packet_->Decoded();
  // Refused until Logical has been set or decoded. Area and Join need a nonzero logical, BoxNumber
  // and DeviceCode a zero one; for example, after Logical = 1, setting BoxNumber is refused.
  if (!decoded.Has(kFlagLogicalKnown) || (decoded.logical != 0) != logical) return DISP_E_MEMBERNOTFOUND;
  write(decoded);
  decoded.flags |= flag;
  return S_OK;
}

STDMETHODIMP CPacketOb::get_Logical(LONG* value) {
  // Flag 0: Logical reads even before the mode is known.
  return GetField(value, 0, [](const DecodedPacket& d) { return d.logical; });
}

STDMETHODIMP CPacketOb::put_Logical(LONG value) {
  if (!packet_) return E_FAIL;
  FieldLock lock(*this);
  DecodedPacket& decoded = packet_->Decoded();
  // A change of mode makes the other mode's address meaningless.
  if (!decoded.Has(kFlagLogicalKnown) || decoded.logical != value) {
    decoded.flags = static_cast<WORD>(decoded.flags & ~kAddressFlags);
  }
  decoded.logical = value;
  decoded.flags |= kFlagLogicalKnown;
  return S_OK;
}

STDMETHODIMP CPacketOb::get_Opcode(BYTE* value) {
  return GetField(value, kFlagOpcode, [](const DecodedPacket& d) { return d.opcode; });
}

STDMETHODIMP CPacketOb::put_Opcode(BYTE value) {
  return PutField(kFlagOpcode, [value](DecodedPacket& d) { d.opcode = value; });
}

STDMETHODIMP CPacketOb::get_Area(LONG* value) {
  // Area and BoxNumber share areaOrBox; their separate flags, cleared on each mode change, decide
  // which of the two names reads it.
  return GetField(value, kFlagArea, [](const DecodedPacket& d) { return d.areaOrBox; });
}

STDMETHODIMP CPacketOb::put_Area(LONG value) {
  return PutAddressField(true, kFlagArea, [value](DecodedPacket& d) { d.areaOrBox = value; });
}

STDMETHODIMP CPacketOb::get_Join(BYTE* value) {
  // Join and DeviceCode share joinOrDevice in the same way as Area and BoxNumber.
  return GetField(value, kFlagJoin, [](const DecodedPacket& d) { return d.joinOrDevice; });
}

STDMETHODIMP CPacketOb::put_Join(BYTE value) {
  return PutAddressField(true, kFlagJoin, [value](DecodedPacket& d) { d.joinOrDevice = value; });
}

STDMETHODIMP CPacketOb::get_DeviceCode(BYTE* value) {
  return GetField(value, kFlagDeviceCode, [](const DecodedPacket& d) { return d.joinOrDevice; });
}

STDMETHODIMP CPacketOb::put_DeviceCode(BYTE value) {
  return PutAddressField(false, kFlagDeviceCode, [value](DecodedPacket& d) { d.joinOrDevice = value; });
}

STDMETHODIMP CPacketOb::get_BoxNumber(LONG* value) {
  return GetField(value, kFlagBoxNumber, [](const DecodedPacket& d) { return d.areaOrBox; });
}

STDMETHODIMP CPacketOb::put_BoxNumber(LONG value) {
  return PutAddressField(false, kFlagBoxNumber, [value](DecodedPacket& d) { d.areaOrBox = value; });
}

STDMETHODIMP CPacketOb::get_Fade(LONG* value) {
  // Never refused: a packet without a fade reads 0.
  return GetField(value, 0, [](const DecodedPacket& d) { return d.Has(kFlagFade) ? d.fade : 0; });
}

STDMETHODIMP CPacketOb::put_Fade(LONG value) {
  return PutField(kFlagFade, [value](DecodedPacket& d) { d.fade = value; });
}

STDMETHODIMP CPacketOb::get_Channel(LONG* value) {
  return GetField(value, kFlagChannel, [](const DecodedPacket& d) { return d.channel; });
}

STDMETHODIMP CPacketOb::put_Channel(LONG value) {
  return PutField(kFlagChannel, [value](DecodedPacket& d) { d.channel = value; });
}

STDMETHODIMP CPacketOb::get_Sync(BYTE* value) {
  return GetField(value, kFlagSync, [](const DecodedPacket& d) { return d.sync; });
}

STDMETHODIMP CPacketOb::put_Sync(BYTE value) {
  return PutField(kFlagSync, [value](DecodedPacket& d) { d.sync = value; });
}

STDMETHODIMP CPacketOb::get_Block(LONG* value) {
  return GetField(value, kFlagBlock, [](const DecodedPacket& d) { return d.block; });
}

STDMETHODIMP CPacketOb::put_Block(LONG value) {
  return PutField(kFlagBlock, [value](DecodedPacket& d) { d.block = value; });
}
