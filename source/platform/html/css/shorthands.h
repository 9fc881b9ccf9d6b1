// Shorthands ("background", "border" and its sides and parts, "margin",
// "padding", "font", "list-style") turned into the longhands they set.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/css/properties.h"

namespace platform::html::css {

using Longhand = std::pair<PropertyId, std::u16string>;

// Appends every longhand of `shorthand` with the value `value` gives it;
// a longhand the value leaves out gets its initial value, as CSS has it.
// "inherit" gives every longhand "inherit". False, with nothing appended,
// when the value is not a valid form of the shorthand (the declaration is
// then ignored).
bool ExpandShorthand(PropertyId shorthand, std::u16string_view value, std::vector<Longhand>* out);

}  // namespace platform::html::css
