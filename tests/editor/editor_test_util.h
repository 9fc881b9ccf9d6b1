// Small helpers shared by the editor's tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/strings.h"

namespace editor_test {

inline std::string Utf8(std::u16string_view text) { return platform::ToUtf8(text); }

}  // namespace editor_test
