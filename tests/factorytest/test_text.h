// Wide texts of the factory utility shown as UTF-8 in test expectations.
#pragma once

#include <string>

#include "platform/base/strings.h"

namespace fabrio {

inline std::string Utf8(const std::u16string& text) { return platform::ToUtf8(text); }

}  // namespace fabrio
