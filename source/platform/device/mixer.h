// The panel's audio volume on a mixer: the volume of its wave output, as
// one 32-bit value with the left channel in the low 16 bits and the right
// channel in the high 16 bits, each from 0 (silent) to 0xFFFF (loudest).
//
//   platform::device::AlsaMixer mixer;                  // card "default", element "Master"
//   mixer.SetVolume(0x80008000, &error);                 // both channels at half
//   std::optional<std::uint32_t> volume = mixer.GetVolume();
//
// Threads: any thread; an AlsaMixer opens the card for each call, so one
// object may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::device {

inline constexpr char kDefaultMixerCard[] = "default";
inline constexpr char kDefaultMixerElement[] = "Master";

class Mixer {
 public:
  virtual ~Mixer() = default;
  // False, with the reason in `error` (may be null), when the volume could
  // not be set.
  virtual bool SetVolume(std::uint32_t leftRight, std::string* error) = 0;
  // Nothing when the volume cannot be read.
  virtual std::optional<std::uint32_t> GetVolume() = 0;
};

// A channel's 16-bit volume on a mixer range [min, max] and back, rounded
// to the nearest step. An empty range gives min and 0.
long ScaleToMixer(std::uint16_t volume, long min, long max);
std::uint16_t ScaleFromMixer(long value, long min, long max);

// The playback volume of one element of ALSA's simple mixer. A mono
// element takes the left channel's volume and reads back on both.
class AlsaMixer : public Mixer {
 public:
  explicit AlsaMixer(std::string card = kDefaultMixerCard, std::string element = kDefaultMixerElement);
  bool SetVolume(std::uint32_t leftRight, std::string* error) override;
  std::optional<std::uint32_t> GetVolume() override;

  const std::string& Card() const { return card_; }
  const std::string& Element() const { return element_; }

 private:
  const std::string card_;
  const std::string element_;
};

}  // namespace platform::device
