// The mixer: a channel's 16-bit volume on a mixer's range and back, and
// the ALSA mixer when its card or element does not exist.
#include "platform/device/mixer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::device::ScaleFromMixer;
using platform::device::ScaleToMixer;

TEST(MixerTest, ScalesBetweenSixteenBitsAndTheMixersRange) {
  struct Case {
    const char* name;
    std::uint16_t volume;
    long min, max;
    long mixer;  // what the volume becomes on the range
  } cases[] = {
      {"silent is the bottom", 0, 0, 255, 0},
      {"loudest is the top", 0xFFFF, 0, 255, 255},
      {"half rounds to the nearest step", 0x8000, 0, 255, 128},
      {"a range that starts below zero", 0x8000, -100, 100, 0},
      {"a range of one step", 0x7FFF, 0, 1, 0},
      {"a range of one step, just above half", 0x8000, 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleToMixer(c.volume, c.min, c.max), c.mixer) << c.name;
    // Back again: the ends exactly, the rest within one mixer step.
    const std::uint16_t back = ScaleFromMixer(c.mixer, c.min, c.max);
    const long step = 0xFFFF / (c.max - c.min);
    EXPECT_LE(std::abs(static_cast<long>(back) - static_cast<long>(c.volume)), step / 2 + 1) << c.name;
  }
  EXPECT_EQ(ScaleFromMixer(0, 0, 255), 0);
  EXPECT_EQ(ScaleFromMixer(255, 0, 255), 0xFFFF);
  // Values outside the range are held to its ends; an empty range is silent.
  EXPECT_EQ(ScaleFromMixer(-5, 0, 255), 0);
  EXPECT_EQ(ScaleFromMixer(300, 0, 255), 0xFFFF);
  EXPECT_EQ(ScaleToMixer(0xFFFF, 7, 7), 7);
  EXPECT_EQ(ScaleFromMixer(7, 7, 7), 0);
}

TEST(MixerTest, AMissingCardOrElementIsAClearFailure) {
  // A card number no machine has.
  platform::device::AlsaMixer noCard("hw:97");
  std::string error;
  EXPECT_FALSE(noCard.SetVolume(0x80008000, &error));
  EXPECT_NE(error.find("hw:97"), std::string::npos) << error;
  EXPECT_FALSE(noCard.GetVolume());
  // The defaults.
  platform::device::AlsaMixer defaults;
  EXPECT_EQ(defaults.Card(), "default");
  EXPECT_EQ(defaults.Element(), "Master");
}

}  // namespace
