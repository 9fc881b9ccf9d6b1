/*
 * Gives each attribute name a process-wide number, ignoring letter case. The registry is created
 * on first use and seeded with the built-in names in a fixed order. Those names take 0 to 44, so
 * they match the AttributeId values. GetAttributeId lowercases the text and hands out the next
 * number for names it has not seen before.
 */
#include "properties/attribute_names.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/base/strings.h"

namespace {

std::u16string LowerAttributeName(std::u16string_view text) {
  std::u16string lower(text);
  // Lowercases one UTF-16 unit at a time, so "TextOffsetX" is stored as "textoffsetx".
  for (char16_t& c : lower) c = platform::ToLowerChar(c);
  return lower;
}

struct AttributeRegistry {
  std::mutex lock;
  std::map<std::u16string, int> numbers;
  // The next number to hand out. It is read and advanced only while lock is held, except in the
  // constructor, which runs during the static initialization.
  int next = 0;

  AttributeRegistry() {
    static const char16_t* const kBuiltIn[] = {
        u"NULL",        u"Type",          u"ID",
        u"Text",        u"Alpha",         u"Toggle",
        u"OnText",      u"OffText",       u"Sound",
        u"DownImage",   u"UpImage",       u"TextOffsetX",
        u"TextOffsetY", u"Theme",         u"Behaviour",
        u"Style",       u"Category",      u"Preset",
        u"Area",        u"Join",          u"Fade",
        u"Channel",     u"RequestOnLoad", u"State",
        u"OffPreset",   u"SwapPage",      u"BackgroundImage",
        u"Orientation", u"ChannelMin",    u"ChannelMax",
        u"Gap",         u"Perc",          u"AllowWipe",
        u"ShowLevels",  u"SliderClass",   u"LevelClass",
        u"PresetMin",   u"Rows",          u"Cols",
        u"Names",       u"Request",       u"ButtonClass",
        u"Addressing",  u"DeviceCode",    u"BoxNumber",
    };
    // The 45 names take 0 to 44 in list order. For example, Theme is the 14th name and gets 13,
    // which is kAttrTheme.
    for (const char16_t* name : kBuiltIn) numbers.emplace(LowerAttributeName(name), next++);
    // The first name added later gets 46, not 45: the numbering has always
    // skipped one there, and stored numbers must stay as they were.
    ++next;
  }
};

AttributeRegistry& Registry() {
  // The function-local static is built once, even when threads race, so the seeding finishes
  // before any lookup.
  static AttributeRegistry registry;
  return registry;
}

}  // namespace

int GetAttributeId(std::u16string_view text) {
  AttributeRegistry& registry = Registry();
  // Lowercases before taking the lock, so the lock is held only for the map work.
  std::u16string key = LowerAttributeName(text);
  std::lock_guard<std::mutex> hold(registry.lock);
  auto found = registry.numbers.find(key);
  if (found != registry.numbers.end()) return found->second;
  // A name seen for the first time gets the current counter. For example, "Foo" gets 46, and a
  // later "FOO" finds the same 46.
  int number = registry.next++;
  registry.numbers.emplace(std::move(key), number);
  return number;
}
