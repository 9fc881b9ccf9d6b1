// The outcome of the cascade for one element: for each property that any
// declaration sets, the text of the winning declaration as written.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/html/css/properties.h"

namespace platform::html {

// A page of thousands of elements with inline styles of their own keeps
// one set of these per element, so an entry holds only its value, and
// the rare base of a url() is kept once per set (CascadedValues::BaseOf).
struct CascadedEntry {
  css::PropertyId id = css::PropertyId::kUnknown;
  // Where a url() in the value is relative to, as an index into the set's
  // bases; kNoBase for the page itself (inline style, <style>,
  // attributes) and for values without a url().
  uint32_t base = kNoBase;
  std::u16string value;

  static constexpr uint32_t kNoBase = UINT32_MAX;
};

class CascadedValues {
 public:
  CascadedValues() { slots_.fill(kNoSlot); }

  const CascadedEntry* Find(css::PropertyId id) const {
    const uint8_t slot = slots_[static_cast<size_t>(id)];
    return slot == kNoSlot ? nullptr : &entries_[slot];
  }
  // The value of a property the engine does not know, by `key` as
  // PropertyKey gives it; valid until the next Set.
  std::optional<std::u16string_view> FindUnknown(std::u16string_view key) const;
  const std::u16string* Value(css::PropertyId id) const {
    const CascadedEntry* v = Find(id);
    return v ? &v->value : nullptr;
  }

  // Puts a value in place of any the property had.
  void Set(css::PropertyId id, std::u16string_view key, std::u16string_view value,
           const std::u16string& base);

  // The values of the properties the engine knows, in the order they came.
  const std::vector<CascadedEntry>& entries() const { return entries_; }

  // The href of the linked sheet a url() in the entry's value is relative
  // to; empty for the page itself.
  const std::u16string& BaseOf(const CascadedEntry& entry) const;

  // Room for `count` values, so that they are not moved as they come.
  void Reserve(size_t count) { entries_.reserve(std::min(count, css::kPropertyCount)); }
  // Gives back the room kept for more values, once no more will come,
  // where much of it is left.
  void ShrinkToFit() {
    if (entries_.capacity() > entries_.size()) entries_.shrink_to_fit();
    if (unknown_.capacity() > unknown_.size()) unknown_.shrink_to_fit();
    if (unknownText_.capacity() > unknownText_.size()) unknownText_.shrink_to_fit();
  }

 private:
  // Each known property has at most one entry, so an index into entries_
  // fits a byte.
  static constexpr uint8_t kNoSlot = UINT8_MAX;
  static_assert(css::kPropertyCount < kNoSlot);
  // A few unknown properties are found by a look through them all; past
  // this many, through an index by key.
  static constexpr size_t kUnknownScan = 8;
  // Where an unknown property's name and its value are in unknownText_.
  struct UnknownEntry {
    uint32_t keyAt = 0, keySize = 0;
    uint32_t valueAt = 0, valueSize = 0;
  };

  std::u16string_view Text(uint32_t at, uint32_t size) const {
    return std::u16string_view(unknownText_).substr(at, size);
  }
  // Its place in unknown_, or -1.
  ptrdiff_t FindUnknownPlace(std::u16string_view key) const;
  uint32_t AppendText(std::u16string_view text);
  void SetValue(CascadedEntry& entry, std::u16string_view value, const std::u16string& base);

  std::array<uint8_t, css::kPropertyCount> slots_;
  std::vector<CascadedEntry> entries_;
  // The properties the engine does not know: their names and values are
  // kept one after the other in one text (a value set again is added to
  // its end), since a button's half dozen of them would each take two
  // strings of their own.
  std::vector<UnknownEntry> unknown_;
  std::u16string unknownText_;
  // Their places in unknown_ once there are many: a style may set
  // thousands, and each must be found without a look at all.
  std::unique_ptr<std::unordered_map<std::u16string, uint32_t>> unknownIndex_;
  // The distinct non-empty bases of the entries' urls.
  std::vector<std::u16string> bases_;
};

}  // namespace platform::html
