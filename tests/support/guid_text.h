// A GUID from its registry form, "{6F773356-46CF-4195-84C8-D7F3676421CD}",
// as interface and class ids are published: tests compare the ids the code
// uses with the published text itself, never with a second copy of the
// bytes.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/com/guid.h"

namespace support {

// Nothing for text that is not exactly that form (braces, 8-4-4-4-12 hex
// digits of either case).
inline std::optional<GUID> GuidFromText(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  unsigned char bytes[16] = {};
  size_t count = 0;
  for (size_t i = 1; i + 1 < text.size();) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(text[i]);
    const int low = i + 2 < text.size() ? digit(text[i + 1]) : -1;
    if (high < 0 || low < 0 || count >= 16) return std::nullopt;
    bytes[count++] = static_cast<unsigned char>(high * 16 + low);
    i += 2;
  }
  if (count != 16) return std::nullopt;
  // The first three groups are numbers (written most significant first);
  // the last eight bytes stand in the order written.
  GUID guid{};
  guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

// Whether `id` is the GUID that `published` writes; false for text that is
// no GUID at all.
inline bool IsPublishedId(const GUID& id, std::string_view published) {
  const std::optional<GUID> parsed = GuidFromText(published);
  return parsed && std::memcmp(&*parsed, &id, sizeof(GUID)) == 0;
}

}  // namespace support
