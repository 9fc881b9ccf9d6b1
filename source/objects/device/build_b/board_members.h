// Build B's Relay and AudioSwitching: the same script members as the
// library's (objects/panel/relay_audio.h), on the board driver and the
// mixer of build B's services (build_b.h).
//
//   var relay = new ActiveXObject("Lumivane.Relay");
//   relay.Count;              // 3
//   relay.Relay(2) = true;    // the third relay on
//   var audio = new ActiveXObject("Lumivane.AudioSwitching");
//   audio.Line = true;        // the line input is the source
//   audio.Volume = 0x8000;    // both channels at half
//
// A relay that the board did not switch (no board driver, or one that
// refuses) answers an error (0x80070015, the device is not ready) and says
// so in the log; without a board driver every other setting still answers
// S_OK and changes nothing. A volume is a 16-bit number: one that does not fit (negative,
// above 0xFFFF, not a number) answers E_INVALIDARG and changes nothing.
//
// Threads: apartment-threaded, as the library's.
#pragma once

#include <memory>

#include "objects/panel/relay_audio.h"
#include "platform/device/mixer.h"

class CRelayB final : public platform::ComObject<IDispatchExImpl<IRelay>> {
 public:
  CRelayB();

  STDMETHODIMP get_Count(VARIANT* count) override;
  STDMETHODIMP put_Relay(LONG index, VARIANT value) override;

 private:
  ~CRelayB() override = default;
  CModuleObjectLock moduleLock_;
};

class CAudioSwitchingB final : public platform::ComObject<IDispatchExImpl<IAudioSwitching>> {
 public:
  CAudioSwitchingB();

  STDMETHODIMP put_Line(VARIANT value) override;
  STDMETHODIMP put_Intercom(VARIANT value) override;
  STDMETHODIMP put_Volume(VARIANT value) override;
  STDMETHODIMP get_Volume(VARIANT* value) override;
  STDMETHODIMP get_TapClick(VARIANT* value) override;
  STDMETHODIMP put_TapClick(VARIANT value) override;

 private:
  ~CAudioSwitchingB() override = default;
  CModuleObjectLock moduleLock_;
};

// Makes them creatable in place of the library's.
HRESULT RegisterRelayBClass();
HRESULT RegisterAudioSwitchingBClass();

namespace build_b {

// The ALSA mixer that "MixerCard" and "MixerElement" name when it is used.
std::shared_ptr<platform::device::Mixer> MixerFromSettings();

}  // namespace build_b
