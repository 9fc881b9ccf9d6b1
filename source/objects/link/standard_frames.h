// The standard frames: preset, logical-level and physical-level commands
// and requests that page script (and the task runner) send without building
// frames itself.
//
// DefaultPacketsImpl implements the script interface IDefaultPackets. It is
// a base of the Global object, and a class on its own for every other
// caller. Each method converts its VARIANT arguments, builds one 8-byte
// Orbel frame with its check byte and hands it to the network handler's
// send path (IPacketSender). Script sees levels 0 (off) to 255 (full) and
// fades in milliseconds; the frames carry logical levels inverted (0 full,
// 255 off) and fades in 20 ms units.
//
// Arguments: an empty, null or error VARIANT is "missing". A missing Join is
// 255 (every join), a missing Fade the method's default, a missing
// RetryDelay 0 (no retries). Every other argument is converted with the
// standard VARIANT conversion (an empty one reads 0); when one does not
// convert (text that is no number, a value out of the range of its byte, a
// null where no default applies), nothing is sent and the method answers
// DISP_E_TYPEMISMATCH.
//
// Threads: the methods run on the caller's thread (script's, or the
// schedule thread's for task steps) and may run on several at once; each
// builds its own packet record. The defaults are written by LoadDefaults
// and read without a lock.
#pragma once

#include <atomic>

#include "common/refcounted.h"
#include "objects/link/packet.h"
#include "platform/com/dispatch_table.h"

class CConfigOb;

constexpr DISPID DISPID_SENDPRESET = 2000;
constexpr DISPID DISPID_REQUESTCURRENTPRESET = 2001;
constexpr DISPID DISPID_SETLOGICALLEVEL = 2002;
constexpr DISPID DISPID_REQUESTLOGICALLEVEL = 2003;
constexpr DISPID DISPID_SETPHYSICALLEVEL = 2004;
constexpr DISPID DISPID_REQUESTPHYSICALLEVEL = 2005;

// Dual; every argument is a VARIANT.
struct IDefaultPackets : IDispatch {
  STDMETHOD(SendPreset)(VARIANT Area, VARIANT Join, VARIANT Preset, VARIANT Fade) = 0;
  STDMETHOD(RequestCurrentPreset)(VARIANT Area, VARIANT Join, VARIANT RetryDelay) = 0;
  STDMETHOD(SetLogicalLevel)(VARIANT Area, VARIANT Join, VARIANT Fade, VARIANT Channel, VARIANT Value) = 0;
  STDMETHOD(RequestLogicalLevel)(VARIANT Area, VARIANT Join, VARIANT Channel, VARIANT RetryDelay) = 0;
  STDMETHOD(SetPhysicalLevel)(VARIANT DC, VARIANT BN, VARIANT Fade, VARIANT Channel, VARIANT Value) = 0;
  STDMETHOD(RequestPhysicalLevel)(VARIANT DC, VARIANT BN, VARIANT Channel) = 0;

  // The interface's DISPIDs, as its type information gives them. The last
  // argument of SendPreset, RequestCurrentPreset and RequestLogicalLevel may
  // be left out.
  static platform::DispTable<IDefaultPackets> DispatchMembers() {
    static const platform::DispMember<IDefaultPackets> kMembers[] = {
        platform::DispMethod(u"SendPreset", DISPID_SENDPRESET, &IDefaultPackets::SendPreset,
                             platform::DispOptional{1}),
        platform::DispMethod(u"RequestCurrentPreset", DISPID_REQUESTCURRENTPRESET,
                             &IDefaultPackets::RequestCurrentPreset, platform::DispOptional{1}),
        platform::DispMethod(u"SetLogicalLevel", DISPID_SETLOGICALLEVEL, &IDefaultPackets::SetLogicalLevel),
        platform::DispMethod(u"RequestLogicalLevel", DISPID_REQUESTLOGICALLEVEL,
                             &IDefaultPackets::RequestLogicalLevel, platform::DispOptional{1}),
        platform::DispMethod(u"SetPhysicalLevel", DISPID_SETPHYSICALLEVEL,
                             &IDefaultPackets::SetPhysicalLevel),
        platform::DispMethod(u"RequestPhysicalLevel", DISPID_REQUESTPHYSICALLEVEL,
                             &IDefaultPackets::RequestPhysicalLevel),
    };
    return kMembers;
  }
};
LV_INTERFACE_ID(IDefaultPackets, 0x0930B7CF, 0xE3BD, 0x4441, 0x91, 0x82, 0xA5, 0x42, 0xED, 0xA4, 0xA9, 0xD4);

// The network handler's send path as the standard frames use it.
class IPacketSender {
 public:
  // Runs the outgoing filters, queues the packet on the port and loops a
  // copy back through the incoming filters; 1 when a filter consumed the
  // packet or its copy, else 0. Any thread.
  virtual LONG Send(ref<PacketBase> packet) = 0;

 protected:
  ~IPacketSender() = default;
};

// Makes the requests that repeat themselves until their answer arrives
// (the packets with response). Each answers the request's packet, its
// frame built, ready to send; none when it cannot be made.
class IRetryRequestMaker {
 public:
  virtual ref<PacketBase> MakeRetryPresetRequest(BYTE area, BYTE join, LONG tries, LONG timeoutMs) = 0;
  // `channelByte` is the channel as the frame carries it (channel - 1).
  virtual ref<PacketBase> MakeRetryLevelRequest(BYTE area, BYTE join, BYTE channelByte, LONG tries,
                                                LONG timeoutMs) = 0;

 protected:
  ~IRetryRequestMaker() = default;
};

// The defaults of the standard frames (milliseconds) and their
// configuration keys.
constexpr LONG kDefaultLogicalFade = 2000;     // "DefaultLogicalFade": SendPreset
constexpr LONG kDefaultPhysicalFade = 2000;    // "DefaultPhysicalFade": SetPhysicalLevel
constexpr LONG kDefaultSliderFade = 100;       // "DefaultSliderFade": SetLogicalLevel
constexpr LONG kDefaultFramePacketDelay = 50;  // "PacketDelay": the wait after each frame
// The wait after a plain logical level request, whatever "PacketDelay" says.
constexpr DWORD kLevelRequestDelay = 50;
// The tries of a request that repeats itself.
constexpr LONG kRetryRequestTries = 3;

// Implements IDefaultPackets' methods and its IDispatch (over the
// interface's table); the object that holds it supplies IUnknown.
//
//   class CGlobal : public platform::ComObject<..., DefaultPacketsImpl> { ... };
//   class CStandardFrames : public platform::ComObject<DefaultPacketsImpl> {};
class DefaultPacketsImpl : public IDefaultPackets {
 public:
  DefaultPacketsImpl() = default;

  // Where the frames go: the network handler of the Global that holds this
  // object. Without one (the library not started) frames are built and
  // dropped, and the methods still answer S_OK. Not owned: set it before
  // any method can run and clear it (null) only once none can run any more.
  void SetPacketSender(IPacketSender* sender) { sender_.store(sender, std::memory_order_release); }
  IPacketSender* PacketSender() const { return sender_.load(std::memory_order_acquire); }
  // The maker of repeating requests. Without one, a request with a retry
  // delay goes out once, as a plain request. Not owned; the same rule.
  void SetRetryRequestMaker(IRetryRequestMaker* maker) {
    retryMaker_.store(maker, std::memory_order_release);
  }

  // Sets the four defaults, then takes each configuration key that is
  // present (from `config`, may be null) in place of its default.
  void LoadDefaults(const CConfigOb* config);
  LONG DefaultLogicalFade() const { return logicalFade_.load(std::memory_order_relaxed); }
  LONG DefaultPhysicalFade() const { return physicalFade_.load(std::memory_order_relaxed); }
  LONG DefaultSliderFade() const { return sliderFade_.load(std::memory_order_relaxed); }
  LONG FramePacketDelay() const { return packetDelay_.load(std::memory_order_relaxed); }

  // Builds one frame of b0 to b6 with its check byte and sends it; the port
  // waits `delayMs` after writing it (0: the packet delay of the standard
  // frames). S_OK when it was handed to the sender, S_FALSE when there is
  // none. Raises std::bad_alloc when no record can be had.
  HRESULT BuildAndSend(BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5, BYTE b6, DWORD delayMs);

  // ---- IDefaultPackets: S_OK, or DISP_E_TYPEMISMATCH (nothing sent) ----
  STDMETHODIMP SendPreset(VARIANT Area, VARIANT Join, VARIANT Preset, VARIANT Fade) override;
  STDMETHODIMP RequestCurrentPreset(VARIANT Area, VARIANT Join, VARIANT RetryDelay) override;
  STDMETHODIMP SetLogicalLevel(VARIANT Area, VARIANT Join, VARIANT Fade, VARIANT Channel,
                               VARIANT Value) override;
  STDMETHODIMP RequestLogicalLevel(VARIANT Area, VARIANT Join, VARIANT Channel, VARIANT RetryDelay) override;
  STDMETHODIMP SetPhysicalLevel(VARIANT DC, VARIANT BN, VARIANT Fade, VARIANT Channel,
                                VARIANT Value) override;
  STDMETHODIMP RequestPhysicalLevel(VARIANT DC, VARIANT BN, VARIANT Channel) override;

  // ---- IDispatch, over IDefaultPackets::DispatchMembers() ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

 protected:
  ~DefaultPacketsImpl() = default;

 private:
  // A request that repeats itself, sent; false when none could be made.
  bool SendRetryRequest(ref<PacketBase> request);

  std::atomic<LONG> logicalFade_{kDefaultLogicalFade};
  std::atomic<LONG> physicalFade_{kDefaultPhysicalFade};
  std::atomic<LONG> sliderFade_{kDefaultSliderFade};
  std::atomic<LONG> packetDelay_{kDefaultFramePacketDelay};
  std::atomic<IPacketSender*> sender_{nullptr};
  std::atomic<IRetryRequestMaker*> retryMaker_{nullptr};
};

// platform::ComObject answers DefaultPacketsImpl as IDefaultPackets.
template <>
struct InterfaceId<DefaultPacketsImpl> {
  static constexpr const IID& value = IID_IDefaultPackets;
};
