// The text helpers of platform/base/strings.h that the ODBC backend uses,
// declared without platform/base/types.h: ODBC's own headers define the
// same Windows type names differently, so the two cannot meet in one file.
#pragma once

#include <string>
#include <string_view>

namespace platform {
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
}  // namespace platform
