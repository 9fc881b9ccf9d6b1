// The network handler: the library's one way onto the Orbel network.
//
// Every packet that the library or page script sends goes through
// CNetworkHandler::Send: the outgoing filters, then the port's queue, then
// a copy of the packet through the incoming filters (the loop-back), so the
// panel's pages and decoders see the panel's own frames as they see every
// other station's. Every frame the port receives and does not consume
// reaches OnPacketReceived and runs through the incoming filters.
//
// The handler owns the network port (one port, bit 1, its number from the
// registry value "Port0") and the two filter lists. Built-in filters are
// installed at construction: DefaultPacketFilters on the incoming list,
// DefaultOutgoingFilters on the outgoing list, BlockLongExceptMe on the
// port's own incoming list. The port is opened by OpenPort.
//
// Threads: Send runs on whatever thread sends (page script, the schedule
// thread, pool threads, the dispatch thread when a filter sends) and
// OnPacketReceived on the port's dispatch thread. The lists and the port
// queue have their own locks; the handler adds none. Script calls made by
// filters go through their apartments; the port thread never runs them.
#pragma once

#include <atomic>
#include <string>

#include "objects/base/data_context.h"
#include "objects/link/filters.h"
#include "objects/link/serial_port.h"
#include "objects/link/standard_frames.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_NETWORKHANDLER_PORT = 0x386;
constexpr DISPID DISPID_NETWORKHANDLER_INFILTERS = 0x320;
constexpr DISPID DISPID_NETWORKHANDLER_OUTFILTERS = 0x321;
constexpr DISPID DISPID_NETWORKHANDLER_SENDPACKET = 0x322;

struct INetworkHandler : IDispatch {
  // The port whose bit is in `portNum`, while the handler is started;
  // E_INVALIDARG otherwise.
  STDMETHOD(get_Port)(ULONG portNum, IPort** port) = 0;
  STDMETHOD(get_InFilters)(IPacketFilters** filters) = 0;
  STDMETHOD(get_OutFilters)(IPacketFilters** filters) = 0;
  // A packet object is sent as it is (*result: 1 when a filter consumed it
  // or its loop-back copy). Any other object is read as a script array of
  // bytes (or through its enumerator): "length" from 1 to the longest
  // frame, every element a byte; seven bytes of a short frame get their
  // check byte. S_FALSE (nothing sent) before the handler is started;
  // E_INVALIDARG for a bad length or a value with neither elements nor an
  // enumerator; DISP_E_TYPEMISMATCH (nothing sent) for an element that is
  // not a byte.
  STDMETHOD(SendPacket)(IDispatch* packet, LONG* result) = 0;
};
LV_INTERFACE_ID(INetworkHandler, 0xA63DADC2, 0xA044, 0x4D03, 0xAA, 0x62, 0xA8, 0x49, 0x08, 0x81, 0x58, 0x96);

struct _ICNetworkHandler : INetworkHandler {};
LV_INTERFACE_ID(_ICNetworkHandler, 0x2143F7DB, 0x326D, 0x4630, 0x85, 0x2A, 0x9F, 0x86, 0x8B, 0x81, 0xF1,
                0x2F);

class CNetworkHandler final : public platform::DispatchObject<CNetworkHandler, _ICNetworkHandler, IDestroy,
                                                              IReadOnlyTest, IAgileObject>,
                              public IPacketSender,
                              public PortReceiver {
 public:
  // The network port's bit in destination masks; its only identifier.
  static constexpr DWORD kNetworkPortBit = 1;
  static constexpr DWORD kSendQueueLimit = 64;

  // Sets up the port (number from the registry, not opened) and the lists
  // with their built-in filters. `clock` times the port's line and
  // outlives the handler.
  explicit CNetworkHandler(LineClock& clock = SystemLineClock());

  static platform::DispTable<CNetworkHandler> DispatchMembers();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

  // ---- The library's side ----

  // Opens the port on its device; the handler is started whatever the
  // answer (packets queue on a closed port). The port's Open result.
  HRESULT OpenPort();
  // The same on a line opened elsewhere (a pseudo-terminal in tests and
  // benchmarks).
  HRESULT OpenPortOnLine(SerialLine line, std::string name);
  // Not started; the port closed (its queue kept).
  HRESULT ClosePort();
  bool Started() const { return started_.load(std::memory_order_acquire); }

  // IPacketSender: any thread.
  LONG Send(ref<PacketBase> packet) override;
  // PortReceiver: the dispatch thread. 0.
  LONG OnPacketReceived(const ref<PacketBase>& packet, DWORD port) override;

  // The port with that identifier (exactly its bit), counted; none else.
  ComPtr<CPort> FindPort(DWORD identifier) const;
  CPort* Port() const { return port_.Get(); }
  CPacketFilters* InFilterList() const { return inFilters_.Get(); }
  CPacketFilters* OutFilterList() const { return outFilters_.Get(); }

  // ---- INetworkHandler ----
  STDMETHODIMP get_Port(ULONG portNum, IPort** port) override;
  STDMETHODIMP get_InFilters(IPacketFilters** filters) override;
  STDMETHODIMP get_OutFilters(IPacketFilters** filters) override;
  STDMETHODIMP SendPacket(IDispatch* packet, LONG* result) override;

  // ---- IDestroy: closes the port, empties the lists, tears the port down.
  // A second call does nothing. ----
  STDMETHODIMP Destroy() override;

  // ---- IReadOnlyTest: the lists come back as a page's views ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

 private:
  ~CNetworkHandler() override;

  // The table's forms (it hands out IDispatch).
  HRESULT GetPortForScript(ULONG portNum, IDispatch** port);
  HRESULT GetInFiltersForScript(IDispatch** filters);
  HRESULT GetOutFiltersForScript(IDispatch** filters);
  // A script array (or enumerable object) of bytes into a new packet.
  HRESULT PacketFromScriptBytes(IDispatch* bytes, ref<PacketBase>* packet);

  CModuleObjectLock moduleLock_;
  const ComPtr<CPacketFilters> inFilters_;
  const ComPtr<CPacketFilters> outFilters_;
  const ComPtr<CPort> port_;
  std::atomic<bool> started_{false};
  std::atomic<bool> destroyed_{false};
};

// What the Global object offers beside IGlobalLink for the library parts
// that reach the network without holding the handler (the repeats of the
// packets with response). The Global class implements it.
class IGlobalNetworkLink {
 public:
  // Null while the Global has no handler.
  virtual CNetworkHandler* NetworkHandler() = 0;

 protected:
  ~IGlobalNetworkLink() = default;
};

// The port `identifier` of the current Global's handler, counted; none
// without a Global, a handler or such a port. Any thread.
ComPtr<CPort> FindPortOfGlobal(DWORD identifier);
