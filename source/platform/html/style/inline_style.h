// The element's inline style: its "style" attribute read and written as a
// declaration block. Element behaviours write settings there
// (style.setAttribute("dont_layout", "true"), "color" = "" to let the sheet
// apply again); the attribute stays the one truth, so that the page editor
// saves what script set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/css/declarations.h"
#include "platform/html/dom/dom.h"

namespace platform::html {

css::DeclarationBlock InlineStyle(const Element& element);
// The same, for reading only: alike texts give the same block, parsed once
// while it is among the last few read.
std::shared_ptr<const css::DeclarationBlock> SharedInlineStyle(const Element& element);

std::optional<std::u16string> GetInlineStyleProperty(const Element& element, std::u16string_view name);

// Sets the property in the style attribute (an empty value removes it) and
// writes the attribute back from the block (declarations that did not
// parse are dropped then, as a browser does). False when the value is
// refused (see DeclarationBlock::SetProperty); the attribute is untouched.
bool SetInlineStyleProperty(Element& element, std::u16string_view name, std::u16string_view value);

// Sets several properties in this order as one change of the attribute:
// the text is the one that setting them one after another gives, but it is
// written (and recorded, notified and restyled) once. A refused value is
// skipped, as it is when set alone; the result tells whether all were taken.
struct StyleSetting {
  std::u16string_view name;
  std::u16string_view value;
};
bool SetInlineStyleProperties(Element& element, const std::vector<StyleSetting>& settings);

// True when the property was there.
bool RemoveInlineStyleProperty(Element& element, std::u16string_view name);

}  // namespace platform::html
