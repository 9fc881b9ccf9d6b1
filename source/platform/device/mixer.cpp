/*
 * Sets and reads one card's playback volume through ALSA's simple mixer interface. Volumes travel
 * as one 32-bit value: the low 16 bits are the left channel and the high 16 bits the right, each
 * from 0 to 0xFFFF. ScaleToMixer and ScaleFromMixer map these onto the element's own range. Each
 * SetVolume or GetVolume call opens the card afresh through OpenMixer and closes it on return, so
 * no mixer state is kept between calls.
 */
#include "platform/device/mixer.h"

#include <alsa/asoundlib.h>

#include <memory>

namespace platform::device {

namespace {

// An open simple mixer on one card, closed with the object.
class OpenMixer {
 public:
  // On any failure handle_ ends null and `error` holds ALSA's reason, so Find then returns null
  // without overwriting that reason.
  OpenMixer(const std::string& card, std::string* error) {
    int result = snd_mixer_open(&handle_, 0);
    if (result < 0) {
      handle_ = nullptr;
      Fail(error, "cannot open a mixer", result);
      return;
    }
    // The card is attached, the simple element class registered and the elements loaded, in this
    // order, before snd_mixer_find_selem can see any element.
    if ((result = snd_mixer_attach(handle_, card.c_str())) < 0 ||
        (result = snd_mixer_selem_register(handle_, nullptr, nullptr)) < 0 ||
        (result = snd_mixer_load(handle_)) < 0) {
      Fail(error, "cannot open the mixer of card \"" + card + "\"", result);
      snd_mixer_close(handle_);
      handle_ = nullptr;
    }
  }
  ~OpenMixer() {
    if (handle_) snd_mixer_close(handle_);
  }
  OpenMixer(const OpenMixer&) = delete;
  OpenMixer& operator=(const OpenMixer&) = delete;

  // The element with playback volume of that name; null (with the reason)
  // when there is none.
  snd_mixer_elem_t* Find(const std::string& name, std::string* error) {
    if (!handle_) return nullptr;
    snd_mixer_selem_id_t* id = nullptr;
    if (snd_mixer_selem_id_malloc(&id) < 0) {
      if (error) *error = "out of memory";
      return nullptr;
    }
    // Index 0 picks the first element of that name.
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, name.c_str());
    snd_mixer_elem_t* element = snd_mixer_find_selem(handle_, id);
    snd_mixer_selem_id_free(id);
    // An element without playback volume, such as a capture-only control, counts as missing.
    if (!element || !snd_mixer_selem_has_playback_volume(element)) {
      if (error) *error = "the mixer has no playback volume \"" + name + "\"";
      return nullptr;
    }
    return element;
  }

 private:
  static void Fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + snd_strerror(code);
  }

  snd_mixer_t* handle_ = nullptr;
};

}  // namespace

// Rounds to the nearest step. With the range 0 to 100, 0x8000 gives (32768*100+32767)/65535 = 50,
// and 0xFFFF gives exactly 100. An empty or inverted range gives min.
long ScaleToMixer(std::uint16_t volume, long min, long max) {
  if (max <= min) return min;
  // The range is computed in long long, so volume times range cannot overflow long.
  const long long span = static_cast<long long>(max) - min;
  return static_cast<long>(min + (volume * span + 0x7FFF) / 0xFFFF);
}

// Inverse rounding, clamped at both ends: 50 in 0 to 100 gives (50*65535+50)/100 = 32768, so
// 0x8000 survives a round trip.
std::uint16_t ScaleFromMixer(long value, long min, long max) {
  if (max <= min) return 0;
  if (value <= min) return 0;
  if (value >= max) return 0xFFFF;
  const long long span = static_cast<long long>(max) - min;
  return static_cast<std::uint16_t>(((value - min) * 0xFFFFLL + span / 2) / span);
}

AlsaMixer::AlsaMixer(std::string card, std::string element)
    : card_(std::move(card)), element_(std::move(element)) {}

bool AlsaMixer::SetVolume(std::uint32_t leftRight, std::string* error) {
  OpenMixer mixer(card_, error);
  snd_mixer_elem_t* element = mixer.Find(element_, error);
  if (!element) return false;
  long min = 0, max = 0;
  snd_mixer_selem_get_playback_volume_range(element, &min, &max);
  const long left = ScaleToMixer(static_cast<std::uint16_t>(leftRight & 0xFFFF), min, max);
  const long right = ScaleToMixer(static_cast<std::uint16_t>(leftRight >> 16), min, max);
  int result;
  // A mono element takes the left volume for all its channels, and the right half is ignored.
  if (snd_mixer_selem_is_playback_mono(element)) {
    result = snd_mixer_selem_set_playback_volume_all(element, left);
  } else {
    result = snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, left);
    // The right channel is set only after the left succeeded, so if the right fails the left has
    // already changed.
    if (result >= 0) result = snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_RIGHT, right);
  }
  if (result < 0) {
    if (error) *error = "cannot set the volume \"" + element_ + "\": " + snd_strerror(result);
    return false;
  }
  return true;
}

std::optional<std::uint32_t> AlsaMixer::GetVolume() {
  OpenMixer mixer(card_, nullptr);
  snd_mixer_elem_t* element = mixer.Find(element_, nullptr);
  if (!element) return std::nullopt;
  long min = 0, max = 0;
  snd_mixer_selem_get_playback_volume_range(element, &min, &max);
  long left = 0;
  if (snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0) return std::nullopt;
  // For a mono element the left value stands for both halves.
  long right = left;
  if (!snd_mixer_selem_is_playback_mono(element) &&
      snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(ScaleFromMixer(left, min, max)) |
         (static_cast<std::uint32_t>(ScaleFromMixer(right, min, max)) << 16);
}

}  // namespace platform::device
