// The settings an element behaviour (the button, the slider gang, the
// preset gang) reads from its element when it starts. Each setting may come
// from an attribute of the element, from a custom style property of the
// element's cascaded style (so that style sheets and themes can set it) and
// from a built-in default. A behaviour declares its settings as one table
// of Setting entries and reads the table with ReadSettings.
//
// Which text a setting gets, first to last:
//   1. the element's attribute, when the element has it;
//   2. the style property, when the element's cascaded style defines it
//      (a property set to empty text gives empty text);
//   3. the default.
// The entry's parser then turns that text into the member. A text that
// does not convert leaves the member as it was before the read: it does not
// fall back to the style property or to the default. So does a setting
// without a default for which neither the attribute nor the style property
// gives a text.
//
// Threads: the page's UI thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/html/interfaces.h"
#include "runtime/gang_common.h"

namespace gang {

// Whether the element's cascaded style is asked at all. Ignored: only the
// attributes and the defaults count.
enum class StyleProperties { kRead, kIgnored };
// What an attribute whose value is empty text does: it replaces the style
// property and the default with empty text, or it counts as absent.
enum class EmptyAttributes { kReplace, kAreAbsent };

// ---- Parsers ----
// Each turns a text into a value and answers whether the text converted; it
// writes the value only when it did. TextToBool and TextToLong
// (gang_common.h) are parsers too.

// The text as it is.
bool TakeText(std::u16string_view text, std::u16string* value);
// The leading integer of the text (LeadingInteger): always converts.
bool TakeLeadingInteger(std::u16string_view text, LONG* value);
// True when the text is "true" (letter case ignored), false for any other
// text: always converts.
bool TakeTrueText(std::u16string_view text, bool* value);

// One setting of a behaviour of class Owner: where its text is looked for,
// its default, and the member its parser sets.
template <typename Owner>
class Setting {
 public:
  template <typename T>
  using Parser = bool (*)(std::u16string_view text, T* value);

  // `attributeName`, `propertyName`: where the text is looked for, null for
  // nowhere of that kind. `fallbackText`: the text when neither gives one,
  // null for none.
  template <typename T>
  Setting(const char16_t* attributeName, const char16_t* propertyName, const char16_t* fallbackText,
          Parser<T> parse, T Owner::*member)
      : attribute(attributeName),
        property(propertyName),
        fallback(fallbackText),
        target_(Target<T>{parse, member}) {}

  const char16_t* attribute;
  const char16_t* property;
  const char16_t* fallback;

  // Sets the member of `owner` from `text` when the text converts.
  void Store(std::u16string_view text, Owner* owner) const {
    std::visit([&](const auto& target) { target.parse(text, &(owner->*target.member)); }, target_);
  }

 private:
  template <typename T>
  struct Target {
    Parser<T> parse;
    T Owner::*member;
  };
  std::variant<Target<std::u16string>, Target<bool>, Target<LONG>> target_;
};

// The text of one setting of `element` by the order above; false when no
// text is found (no attribute, no style property and no default).
bool ReadSettingText(IHTMLElement* element, const char16_t* attribute, const char16_t* property,
                     const char16_t* fallback, StyleProperties style, EmptyAttributes empty,
                     std::u16string* text);
// The same, with the style properties read from `cascaded` (the element's).
bool ReadSettingText(IHTMLElement* element, const CurrentStyle& cascaded, const char16_t* attribute,
                     const char16_t* property, const char16_t* fallback, StyleProperties style,
                     EmptyAttributes empty, std::u16string* text);

// Reads every setting of `table` from `element` into `owner`, in the
// table's order, through one cascaded style of the element.
template <typename Owner, size_t N>
void ReadSettings(IHTMLElement* element, const Setting<Owner> (&table)[N], Owner* owner,
                  StyleProperties style = StyleProperties::kRead,
                  EmptyAttributes empty = EmptyAttributes::kReplace) {
  const CurrentStyle cascaded(element);
  std::u16string text;
  for (const Setting<Owner>& setting : table) {
    if (ReadSettingText(element, cascaded, setting.attribute, setting.property, setting.fallback, style,
                        empty, &text))
      setting.Store(text, owner);
  }
}

}  // namespace gang
