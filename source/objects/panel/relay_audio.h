// Relay outputs and the audio switch, as page script sees them.
//
// Script creates them by ProgID ("Lumivane.Relay", "Lumivane.AudioSwitching").
// This build has no such hardware: both objects carry their full members
// and do nothing — the relay reports no relays and ignores commands, the
// audio switch ignores every setting and reports empty values. A panel
// build supplies the hardware behind the same members. Besides their
// declared members both objects are open: script may add members of its
// own (names without regard to case).
//
//   var relay = new ActiveXObject("Lumivane.Relay");
//   relay.Count;          // 0
//   relay.Relay(1, true); // ignored, no error
//
// Threads: apartment-threaded; each object is called on the thread that
// made it.
#pragma once

#include "common/dispatch_ex_impl.h"
#include "objects/base/module_lock.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_RELAY_COUNT = 0x60020000;
constexpr DISPID DISPID_RELAY_RELAY = 0x60020001;

struct IRelay : IDispatchEx {
  // The number of relays (VT_I4).
  STDMETHOD(get_Count)(VARIANT* count) = 0;
  // Switches relay `index`; S_FALSE when there is no such relay.
  STDMETHOD(put_Relay)(LONG index, VARIANT value) = 0;

  static platform::DispTable<IRelay> DispatchMembers();
};
LV_INTERFACE_ID(IRelay, 0xBBF0C4FD, 0x2841, 0x4CD6, 0xB0, 0xA2, 0x77, 0x3B, 0x9E, 0x36, 0xAF, 0x95);

constexpr DISPID DISPID_AUDIO_LINE = 0x60020000;
constexpr DISPID DISPID_AUDIO_INTERCOM = 0x60020001;
constexpr DISPID DISPID_AUDIO_VOLUME = 0x60020002;
constexpr DISPID DISPID_AUDIO_TAPCLICK = 0x60020004;

// Every member answers S_FALSE where the hardware is missing.
struct IAudioSwitching : IDispatchEx {
  STDMETHOD(put_Line)(VARIANT value) = 0;
  STDMETHOD(put_Intercom)(VARIANT value) = 0;
  STDMETHOD(put_Volume)(VARIANT value) = 0;
  STDMETHOD(get_Volume)(VARIANT* value) = 0;
  STDMETHOD(get_TapClick)(VARIANT* value) = 0;
  STDMETHOD(put_TapClick)(VARIANT value) = 0;

  static platform::DispTable<IAudioSwitching> DispatchMembers();
};
LV_INTERFACE_ID(IAudioSwitching, 0x79A0C226, 0x3D65, 0x49F5, 0xA0, 0xBE, 0x12, 0x0E, 0x93, 0x28, 0x39, 0x6E);

class CRelay final : public platform::ComObject<IDispatchExImpl<IRelay>> {
 public:
  CRelay() = default;

  STDMETHODIMP get_Count(VARIANT* count) override;
  STDMETHODIMP put_Relay(LONG index, VARIANT value) override;

 private:
  ~CRelay() override = default;
  CModuleObjectLock moduleLock_;
};

class CAudioSwitching final : public platform::ComObject<IDispatchExImpl<IAudioSwitching>> {
 public:
  CAudioSwitching() = default;

  STDMETHODIMP put_Line(VARIANT value) override;
  STDMETHODIMP put_Intercom(VARIANT value) override;
  STDMETHODIMP put_Volume(VARIANT value) override;
  STDMETHODIMP get_Volume(VARIANT* value) override;
  STDMETHODIMP get_TapClick(VARIANT* value) override;
  STDMETHODIMP put_TapClick(VARIANT value) override;

 private:
  ~CAudioSwitching() override = default;
  CModuleObjectLock moduleLock_;
};

// Make the classes creatable by ProgID (objects/base/class_registration.h).
HRESULT RegisterRelayClass();
HRESULT RegisterAudioSwitchingClass();
