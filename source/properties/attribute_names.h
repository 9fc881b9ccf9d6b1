// The attribute-name registry: textual property ids as numbers, the same
// number for the same text (letter case ignored) for the life of the
// process, whichever description document the text came from.
//
// Threads: any thread (the registry takes a lock).
#pragma once

#include <string_view>

// The numbers the handlers look properties up by.
enum AttributeId : int {
  kAttrNull = 0,
  kAttrType = 1,
  kAttrId = 2,
  kAttrText = 3,
  kAttrAlpha = 4,
  kAttrToggle = 5,
  kAttrOnText = 6,
  kAttrOffText = 7,
  kAttrTheme = 13,
  kAttrBehaviour = 14,
  kAttrStyle = 15,
  kAttrArea = 18,
  kAttrJoin = 19,
  kAttrRequestOnLoad = 22,
  kAttrState = 23,
  kAttrSwapPage = 25,
  kAttrBackgroundImage = 26,
  kAttrOrientation = 27,
  kAttrRequest = 40,
  kAttrAddressing = 42,
};

// The number of the text; a text not met before gets the next free number
// (the first of them 46).
int GetAttributeId(std::u16string_view text);

// Theme, Behaviour and Style: the class words that the handlers write as one
// class attribute themselves.
inline bool IsClassAttributeId(int id) {
  return id == kAttrTheme || id == kAttrBehaviour || id == kAttrStyle;
}
