#include "objects/device/build_b/board_members.h"

#include "objects/base/class_registration.h"
#include "objects/device/build_b/build_b.h"
#include "objects/device/build_b/registry_values.h"
#include "objects/events/global_link.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"

namespace {

using platform::device::AudioSource;
using platform::device::RelayState;

constexpr char16_t kMixerCardName[] = u"MixerCard";
constexpr char16_t kMixerElementName[] = u"MixerElement";

// The value as a script Boolean; false when it does not convert.
bool ToFlag(const VARIANT& value, bool* on) {
  ComVariant flag;
  if (FAILED(VariantChangeType(&flag, const_cast<VARIANT*>(&value), 0, VT_BOOL))) return false;
  *on = flag.boolVal == VARIANT_TRUE;
  return true;
}

// The board is not there to take the request: the system's "the device is
// not ready".
constexpr HRESULT kRelayNotSwitched = LV_HR(0x80070015);

bool IsNothing(const VARIANT& value) { return value.vt == VT_EMPTY || value.vt == VT_NULL; }

void SelectSource(AudioSource source) {
  if (auto& board = build_b::CurrentServices()->board) board->SetAudioSource(source);
}

}  // namespace

// ---- CRelayB: the board's three relays ----

CRelayB::CRelayB() = default;

STDMETHODIMP CRelayB::get_Count(VARIANT* count) {
  if (!count) return E_POINTER;
  VariantClear(count);
  count->vt = VT_I4;
  count->lVal = static_cast<LONG>(platform::device::kBoardRelayCount);
  return S_OK;
}

STDMETHODIMP CRelayB::put_Relay(LONG index, VARIANT value) {
  if (index < 0 || static_cast<ULONG>(index) >= platform::device::kBoardRelayCount) return E_INVALIDARG;
  bool on = false;
  if (!ToFlag(value, &on)) return E_INVALIDARG;
  // A relay the board did not switch (no board driver, or one that refused
  // the request) is an error the script sees, with a log line that says
  // which relay and why, never a silent success.
  auto& board = build_b::CurrentServices()->board;
  if (board && board->SetRelay(static_cast<std::uint32_t>(index), on ? RelayState::kOn : RelayState::kOff))
    return S_OK;
  LogToGlobal(
      platform::FormatW(u"Relay %d was not switched %s: %s", static_cast<int>(index), on ? u"on" : u"off",
                        board ? u"the board driver refused the request" : u"no board driver is there"));
  return kRelayNotSwitched;
}

// ---- CAudioSwitchingB ----

CAudioSwitchingB::CAudioSwitchingB() = default;

STDMETHODIMP CAudioSwitchingB::put_Line(VARIANT value) {
  bool on = false;
  if (!ToFlag(value, &on)) return E_INVALIDARG;
  SelectSource(on ? AudioSource::kLine : AudioSource::kIntercom);
  return S_OK;
}

STDMETHODIMP CAudioSwitchingB::put_Intercom(VARIANT value) {
  bool on = false;
  if (!ToFlag(value, &on)) return E_INVALIDARG;
  SelectSource(on ? AudioSource::kIntercom : AudioSource::kLine);
  return S_OK;
}

STDMETHODIMP CAudioSwitchingB::put_Volume(VARIANT value) {
  if (IsNothing(value)) return E_INVALIDARG;
  // A volume is 16 bits: a value that does not convert exactly is refused
  // rather than passed on as whatever the conversion left behind.
  ComVariant volume;
  if (FAILED(VariantChangeType(&volume, &value, 0, VT_UI2))) return E_INVALIDARG;
  // The same volume on both channels: left in the low half, right in the high.
  const DWORD both = static_cast<DWORD>(volume.uiVal) * 0x10001u;
  build_b::WriteVolumeDword(build_b::kVolumeValue, both);
  auto& mixer = build_b::CurrentServices()->mixer;
  return mixer && mixer->SetVolume(both, nullptr) ? S_OK : S_FALSE;
}

STDMETHODIMP CAudioSwitchingB::get_Volume(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantClear(value);
  auto& mixer = build_b::CurrentServices()->mixer;
  const std::optional<std::uint32_t> both = mixer ? mixer->GetVolume() : std::nullopt;
  if (!both) return S_FALSE;
  // The left channel's.
  value->vt = VT_UI2;
  value->uiVal = static_cast<USHORT>(*both & 0xFFFF);
  return S_OK;
}

STDMETHODIMP CAudioSwitchingB::get_TapClick(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantClear(value);
  // A panel that never stored the setting does not click.
  const std::optional<DWORD> screen = build_b::ReadVolumeDword(build_b::kTapClickValue);
  value->vt = VT_BOOL;
  value->boolVal = screen && *screen != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CAudioSwitchingB::put_TapClick(VARIANT value) {
  if (IsNothing(value)) return E_INVALIDARG;
  bool on = false;
  if (!ToFlag(value, &on)) return E_INVALIDARG;
  build_b::WriteVolumeDword(build_b::kTapClickValue, on ? 1 : 0);
  return S_OK;
}

HRESULT RegisterRelayBClass() {
  return AddLibraryClass(LibraryClass::kRelay, &platform::CreateInstanceOf<CRelayB>);
}

HRESULT RegisterAudioSwitchingBClass() {
  return AddLibraryClass(LibraryClass::kAudioSwitching, &platform::CreateInstanceOf<CAudioSwitchingB>);
}

namespace build_b {

namespace {

// The ALSA mixer the settings name at each call, so a change of the
// settings needs no restart (and nothing is read while the library loads).
class SettingsMixer final : public platform::device::Mixer {
 public:
  bool SetVolume(std::uint32_t leftRight, std::string* error) override {
    return Now().SetVolume(leftRight, error);
  }
  std::optional<std::uint32_t> GetVolume() override { return Now().GetVolume(); }

 private:
  static platform::device::AlsaMixer Now() {
    std::string card = platform::ToUtf8(ReadMachineText(kMixerCardName));
    std::string element = platform::ToUtf8(ReadMachineText(kMixerElementName));
    if (card.empty()) card = platform::device::kDefaultMixerCard;
    if (element.empty()) element = platform::device::kDefaultMixerElement;
    return platform::device::AlsaMixer(card, element);
  }
};

}  // namespace

std::shared_ptr<platform::device::Mixer> MixerFromSettings() { return std::make_shared<SettingsMixer>(); }

}  // namespace build_b
