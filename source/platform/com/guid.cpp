/*
 * Formats a GUID as upper-case braced hex and parses the braced or bare 36-character form back.
 * Data1 to Data3 are printed and rebuilt as numbers, most significant byte first, and Data4 byte
 * by byte, so a round trip gives the same GUID whatever the byte order in memory.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace platform {

std::u16string GuidToString(const GUID& g) {
  // 38 characters and the terminator fit in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  std::u16string out;
  // The text is all ASCII, so each char widens exactly.
  for (const char* p = buf; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

namespace {
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
}  // namespace

std::optional<GUID> GuidFromString(std::u16string_view text) {
  if (text.size() == 38) {
    if (text.front() != u'{' || text.back() != u'}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // Positions of the dashes in the 36-character form.
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != u'-') return std::nullopt;
  }
  std::uint8_t bytes[16];
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // A dash comes before bytes 4, 6, 8 and 10, at the positions checked above.
    if (text[pos] == u'-') ++pos;
    int hi = HexValue(text[pos]);
    int lo = HexValue(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  GUID g;
  // Bytes 12 34 56 78 give Data1 0x12345678.
  g.Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
            (std::uint32_t(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

}  // namespace platform
