/*
 * Holds the simple parsers used by settings tables and the lookup of one setting's text: the
 * element's attribute first, then the cascaded style property, then the default.
 */
#include "runtime/element_settings.h"

#include "platform/base/strings.h"
#include "runtime/gang_common.h"

namespace gang {

bool TakeText(std::u16string_view text, std::u16string* value) {
  value->assign(text);
  return true;
}

bool TakeLeadingInteger(std::u16string_view text, LONG* value) {
  *value = LeadingInteger(text);
  return true;
}

bool TakeTrueText(std::u16string_view text, bool* value) {
  *value = platform::EqualsNoCase(text, u"true");
  return true;
}

// Builds a new cascaded style of the element on each call, whereas ReadSettings shares one style
// across a whole table.
bool ReadSettingText(IHTMLElement* element, const char16_t* attribute, const char16_t* property,
                     const char16_t* fallback, StyleProperties style, EmptyAttributes empty,
                     std::u16string* text) {
  return ReadSettingText(element, CurrentStyle(element), attribute, property, fallback, style, empty, text);
}

bool ReadSettingText(IHTMLElement* element, const CurrentStyle& cascaded, const char16_t* attribute,
                     const char16_t* property, const char16_t* fallback, StyleProperties style,
                     EmptyAttributes empty, std::u16string* text) {
  // With kAreAbsent, an empty attribute falls through to the style property and then to the
  // default.
  if (attribute && ReadAttribute(element, attribute, text) &&
      (empty == EmptyAttributes::kReplace || !text->empty()))
    return true;
  // A style value that is null (nothing defines the property) or does not
  // convert to text counts as none.
  if (property && style == StyleProperties::kRead && VariantText(cascaded.Value(property), text)) return true;
  // With no default this answers false, and the caller then leaves the member as it was.
  if (!fallback) return false;
  text->assign(fallback);
  return true;
}

}  // namespace gang
