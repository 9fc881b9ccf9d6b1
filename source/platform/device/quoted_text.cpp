/*
 * Writes a value as one quoted line for messages, and tells whether it holds a control character;
 * both count bytes below 0x20 and 0x7F as control characters.
 */
#include "platform/device/quoted_text.h"

#include <cstdio>

namespace platform::device {

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string QuotedText(std::string_view text) {
  std::string quoted = "\"";
  // Room for the two quotes; each escape grows the string past this.
  quoted.reserve(text.size() + 2);
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\\':
      case '"':
        quoted += '\\';
        quoted += c;
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[5];
          // Five bytes fit the four characters of an escape plus the terminator: byte 0x1B gives
          // \x1B.
          std::snprintf(escape, sizeof escape, "\\x%02X", byte);
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace platform::device
