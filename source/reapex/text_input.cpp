/*
 * Reads little-endian UTF-16 text up to its first zero unit, refusing odd, short or unterminated
 * input.
 */
#include "reapex/text_input.h"

namespace reapex {

std::optional<std::u16string> ReadTerminatedText(std::uint32_t inputSize, const std::uint8_t* input) {
  if (!input || inputSize < 2 || inputSize % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::uint32_t at = 0; at < inputSize; at += 2) {
    // Bytes 0x41 0x00 give unit 0x0041.
    const char16_t unit = static_cast<char16_t>(input[at] | (input[at + 1] << 8));
    if (unit == 0) return text;
    text.push_back(unit);
  }
  return std::nullopt;
}

}  // namespace reapex
