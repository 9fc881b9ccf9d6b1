// Reading an export's text input: UTF-16 code units, little-endian, ending
// in a zero unit that lies inside the input's given size. An input of an
// odd size, or without a zero unit inside it, is refused: nothing past the
// given size is ever read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reapex {

// The text before the first zero unit, or none for a refused input (also a
// null input).
std::optional<std::u16string> ReadTerminatedText(std::uint32_t inputSize, const std::uint8_t* input);

}  // namespace reapex
