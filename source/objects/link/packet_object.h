// The packet script object: how script sees an Orbel packet.
//
// A CPacketOb is a thin counted shell around one packet record (COMPacket,
// objects/link/packet.h). The bytes, header fields, decoded fields and named
// values all live in the record, so several script objects made for one
// record show the same packet. Script reaches:
//   p[0], p[1], ...       the bytes (decimal names below the byte count)
//   p.Count, p.Add(..), p.Assign([...]), ...   the IPacket members
//   p.Area, p.Level, ...  decoded fields (IPacket) and named values (any
//                         other name; unknown names become new members)
//
// Threads: the object is free-threaded (IAgileObject): page script on the
// UI thread, event handlers on pool threads and filters on the dispatch
// thread all call it directly. Bytes, decoded fields and named values are
// used under the record's lock, which is never held while script runs.
// Assign fills the bytes from script values without holding the lock and
// stores them in one step; two Assigns of one packet at once leave the
// bytes of one of them.
#pragma once

#include <string_view>

#include "common/dispatch_ex_impl.h"
#include "common/refcounted.h"
#include "objects/base/class_registration.h"
#include "objects/base/module_lock.h"
#include "objects/link/packet.h"
#include "platform/com/object.h"

// Declared for script and C++ callers that ask for it; no packet object
// implements it (GetByteEnum answers E_NOTIMPL).
struct IEnumBYTE : IUnknown {
  STDMETHOD(Next)(ULONG count, BYTE* bytes, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumBYTE** clone) = 0;
};
LV_INTERFACE_ID(IEnumBYTE, 0xE25D3072, 0x3CF9, 0x4DCD, 0xB6, 0x47, 0xC6, 0x8A, 0xC5, 0x94, 0xAE, 0x7C);

// Every member answers E_FAIL while the object holds no record.
struct IPacket : IDispatchEx {
  // The byte at the index (VT_UI1); E_INVALIDARG for an index that does
  // not convert to an integer or lies outside the bytes.
  STDMETHOD(get_Item)(VARIANT index, VARIANT* value) = 0;
  // Stores the byte; an index at or beyond the count first grows the bytes
  // to index + 1 with 0xFF (the growth stays when the value then does not
  // convert). E_INVALIDARG for a negative index, one that would make the
  // packet longer than the longest frame, or a value that is not a byte.
  STDMETHOD(put_Item)(VARIANT index, VARIANT value) = 0;
  STDMETHOD(get__NewEnum)(IUnknown** enumerator) = 0;  // E_NOTIMPL
  STDMETHOD(get_Count)(LONG* count) = 0;
  STDMETHOD(Add)(VARIANT value) = 0;
  STDMETHOD(Remove)(VARIANT index) = 0;
  // Replaces the bytes from a script array, a collection or enumerator, a
  // string (its UTF-16LE storage bytes) or a safe array; see the .cpp.
  STDMETHOD(Assign)(VARIANT value) = 0;
  STDMETHOD(get_PacketTime)(ULONG* tick) = 0;
  STDMETHOD(put_PacketTime)(ULONG tick) = 0;
  STDMETHOD(get_PortNumber)(ULONG* port) = 0;  // no port reads 0xFFFFFFFF
  STDMETHOD(put_PortNumber)(ULONG port) = 0;
  // A new one-dimensional VT_ARRAY | VT_UI1 copy of the bytes; varType must
  // be VT_UI1.
  STDMETHOD(GetSafeArray)(LONG varType, VARIANT* array) = 0;
  // The function called once the packet has been written to the line.
  STDMETHOD(get_PacketSent)(IDispatch** function) = 0;
  STDMETHOD(put_PacketSent)(IDispatch* function) = 0;
  STDMETHOD(get_DestinationPorts)(ULONG* mask) = 0;
  STDMETHOD(put_DestinationPorts)(ULONG mask) = 0;
  STDMETHOD(GetByteEnum)(IEnumBYTE** enumerator) = 0;  // E_NOTIMPL
  STDMETHOD(QuickDecode)() = 0;
  STDMETHOD(get_Delay)(ULONG* ms) = 0;
  STDMETHOD(put_Delay)(ULONG ms) = 0;
  // Decoded fields. A getter whose field is not valid answers
  // DISP_E_MEMBERNOTFOUND (Fade reads 0 instead, Logical is always read).
  // Area and Join may be set on a logical packet, DeviceCode and BoxNumber
  // on a physical one, each only once Logical is known. Writing a field
  // never changes the bytes; QuickDecode overwrites what was written.
  STDMETHOD(get_Logical)(LONG* value) = 0;
  STDMETHOD(put_Logical)(LONG value) = 0;
  STDMETHOD(get_Opcode)(BYTE* value) = 0;
  STDMETHOD(put_Opcode)(BYTE value) = 0;
  STDMETHOD(get_Area)(LONG* value) = 0;
  STDMETHOD(put_Area)(LONG value) = 0;
  STDMETHOD(get_Join)(BYTE* value) = 0;
  STDMETHOD(put_Join)(BYTE value) = 0;
  STDMETHOD(get_DeviceCode)(BYTE* value) = 0;
  STDMETHOD(put_DeviceCode)(BYTE value) = 0;
  STDMETHOD(get_BoxNumber)(LONG* value) = 0;
  STDMETHOD(put_BoxNumber)(LONG value) = 0;
  STDMETHOD(get_Fade)(LONG* value) = 0;
  STDMETHOD(put_Fade)(LONG value) = 0;
  STDMETHOD(get_Channel)(LONG* value) = 0;
  STDMETHOD(put_Channel)(LONG value) = 0;
  STDMETHOD(get_Sync)(BYTE* value) = 0;
  STDMETHOD(put_Sync)(BYTE value) = 0;
  STDMETHOD(get_Block)(LONG* value) = 0;
  STDMETHOD(put_Block)(LONG value) = 0;
  STDMETHOD(DumpRefCount)() = 0;
};
LV_INTERFACE_ID(IPacket, 0x7C9AF651, 0x7078, 0x4CF9, 0xAA, 0x1D, 0xF0, 0x40, 0x7E, 0xCB, 0xF6, 0xD8);

// The library's own way from a script packet to its record (the network
// handler sends a script packet as it is). Unlike the interface it stands
// for elsewhere, the query for it is counted like any other: release it.
// Prefer PacketOfScriptObject below.
struct _IInternalPacket : IUnknown {
  // The record, not counted: valid while the caller holds the interface.
  STDMETHOD(GetPacket)(PacketBase** packet) = 0;
};
LV_INTERFACE_ID(_IInternalPacket, 0x48429FCC, 0xEEAA, 0x434C, 0x9F, 0x87, 0x4F, 0x7C, 0x4D, 0x1F, 0x15, 0x5D);

// The IPacket overrides, declared once for every class that implements the
// interface (the Packet object and the packet side of PacketWithResponse).
#define LV_IPACKET_MEMBERS()                                        \
  STDMETHODIMP get_Item(VARIANT index, VARIANT* value) override;    \
  STDMETHODIMP put_Item(VARIANT index, VARIANT value) override;     \
  STDMETHODIMP get__NewEnum(IUnknown** enumerator) override;        \
  STDMETHODIMP get_Count(LONG* count) override;                     \
  STDMETHODIMP Add(VARIANT value) override;                         \
  STDMETHODIMP Remove(VARIANT index) override;                      \
  STDMETHODIMP Assign(VARIANT value) override;                      \
  STDMETHODIMP get_PacketTime(ULONG* tick) override;                \
  STDMETHODIMP put_PacketTime(ULONG tick) override;                 \
  STDMETHODIMP get_PortNumber(ULONG* port) override;                \
  STDMETHODIMP put_PortNumber(ULONG port) override;                 \
  STDMETHODIMP GetSafeArray(LONG varType, VARIANT* array) override; \
  STDMETHODIMP get_PacketSent(IDispatch** function) override;       \
  STDMETHODIMP put_PacketSent(IDispatch* function) override;        \
  STDMETHODIMP get_DestinationPorts(ULONG* mask) override;          \
  STDMETHODIMP put_DestinationPorts(ULONG mask) override;           \
  STDMETHODIMP GetByteEnum(IEnumBYTE** enumerator) override;        \
  STDMETHODIMP QuickDecode() override;                              \
  STDMETHODIMP get_Delay(ULONG* ms) override;                       \
  STDMETHODIMP put_Delay(ULONG ms) override;                        \
  STDMETHODIMP get_Logical(LONG* value) override;                   \
  STDMETHODIMP put_Logical(LONG value) override;                    \
  STDMETHODIMP get_Opcode(BYTE* value) override;                    \
  STDMETHODIMP put_Opcode(BYTE value) override;                     \
  STDMETHODIMP get_Area(LONG* value) override;                      \
  STDMETHODIMP put_Area(LONG value) override;                       \
  STDMETHODIMP get_Join(BYTE* value) override;                      \
  STDMETHODIMP put_Join(BYTE value) override;                       \
  STDMETHODIMP get_DeviceCode(BYTE* value) override;                \
  STDMETHODIMP put_DeviceCode(BYTE value) override;                 \
  STDMETHODIMP get_BoxNumber(LONG* value) override;                 \
  STDMETHODIMP put_BoxNumber(LONG value) override;                  \
  STDMETHODIMP get_Fade(LONG* value) override;                      \
  STDMETHODIMP put_Fade(LONG value) override;                       \
  STDMETHODIMP get_Channel(LONG* value) override;                   \
  STDMETHODIMP put_Channel(LONG value) override;                    \
  STDMETHODIMP get_Sync(BYTE* value) override;                      \
  STDMETHODIMP put_Sync(BYTE value) override;                       \
  STDMETHODIMP get_Block(LONG* value) override;                     \
  STDMETHODIMP put_Block(LONG value) override;                      \
  STDMETHODIMP DumpRefCount() override;

class CPacketOb final
    : public platform::ComObject<IDispatchExImpl2<IPacket, CPacketOb>, _IInternalPacket, IAgileObject> {
 public:
  // Decimal names below the byte count resolve to these DISPIDs.
  static constexpr DISPID kFirstByteDispID = 0x30000;

  // With a new empty record of its own, linked to the object, going to
  // port 1.
  CPacketOb();

  static platform::DispTable<CPacketOb> DispatchMembers();

  // Shows another record (or none). The old record, when it is linked to
  // this object, is unlinked; the new one is linked to this object (taken
  // from any object it was linked to). Call before the object is shared
  // with other threads.
  void AttachPacket(const dcast_ref<COMPacket>& packet);
  // The record shown; none after AttachPacket(nullptr).
  ref<COMPacket> Packet() const { return packet_; }

  // ---- IDispatch / IDispatchEx: names and calls (see the .cpp) ----
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) override;
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override;
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override;
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override;
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override;
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  // The record's named values while a record is held, else the object's own.
  CDispatchExParams& MemberTable() override;

  // ---- IPacket ----
  LV_IPACKET_MEMBERS()

  // ---- _IInternalPacket ----
  STDMETHODIMP GetPacket(PacketBase** packet) override;

 private:
  enum class NoRecord { kTag };
  explicit CPacketOb(NoRecord);
  ~CPacketOb() override;
  friend bool CreatePacketOb(const ref<PacketBase>& packet, IPacket** object);

  // The table's answer for GetByteEnum (the table takes IUnknown results).
  HRESULT GetByteEnumForScript(IUnknown** enumerator);

  // Holds the record's lock (or the object's own while it has none) for
  // the member table and the decoded fields.
  class FieldLock;
  // Calls the named member `id` of the member table; see InvokeEx.
  HRESULT InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
  // The three steps of name resolution; `flags` are the caller's.
  HRESULT ResolveName(std::u16string_view name, DWORD flags, DISPID* id);

  // A decoded field's getter and setter under the field lock.
  template <typename T, typename Read>
  HRESULT GetField(T* out, WORD flag, Read read);
  template <typename Write>
  HRESULT PutField(WORD flag, Write write);
  template <typename Write>
  HRESULT PutAddressField(bool logical, WORD flag, Write write);

  CModuleObjectLock moduleLock_;  // first in, last out
  ref<COMPacket> packet_;
  CDispatchExParams ownMembers_;
  CCriticalSectionEx ownLock_;  // the field lock while no record is held
};

// A new packet object showing `packet` (whose bytes and fields it shares),
// answered as IPacket. A record that is not a COMPacket gives an object
// that holds none. False (and *object null) when the object cannot be made.
bool CreatePacketOb(const ref<PacketBase>& packet, IPacket** object);

// The same as a maker of the script objects that packet-sent functions and
// network events receive (objects/link/packet.h: PacketObjectMaker).
ComPtr<IDispatch> MakePacketObject(const ref<PacketBase>& packet);

// The record behind a script packet (a counted reference), or none when
// the object is not a packet object or holds no record.
ref<PacketBase> PacketOfScriptObject(IUnknown* object);

// The byte a decimal name stands for: true when `name` consists of decimal
// digits only (the empty name counts, as 0), with its value in *index
// (SIZE_MAX for a value too large to hold).
bool ParseByteIndexName(std::u16string_view name, size_t* index);
