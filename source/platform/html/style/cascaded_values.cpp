/*
 * Keeps one element's cascaded values. A known property gets one CascadedEntry, found through a
 * byte per property id that indexes entries_. An unknown property keeps its name and value as
 * offsets into one shared text; it is found by a scan until more than kUnknownScan exist, and by a
 * hash index after that. Url bases are stored once each in bases_, and entries refer to them by
 * index.
 */
#include "platform/html/style/cascaded_values.h"

#include <algorithm>

#include "platform/html/dom/work_counts.h"

namespace platform::html {

std::optional<std::u16string_view> CascadedValues::FindUnknown(std::u16string_view key) const {
  const ptrdiff_t place = FindUnknownPlace(key);
  if (place < 0) return std::nullopt;
  const UnknownEntry& u = unknown_[static_cast<size_t>(place)];
  return Text(u.valueAt, u.valueSize);
}

ptrdiff_t CascadedValues::FindUnknownPlace(std::u16string_view key) const {
  if (unknownIndex_) {
    ++ThreadWorkCounts().valuesExamined;
    auto found = unknownIndex_->find(std::u16string(key));
    return found == unknownIndex_->end() ? -1 : static_cast<ptrdiff_t>(found->second);
  }
  for (size_t i = 0; i < unknown_.size(); ++i) {
    ++ThreadWorkCounts().valuesExamined;
    if (Text(unknown_[i].keyAt, unknown_[i].keySize) == key) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

uint32_t CascadedValues::AppendText(std::u16string_view text) {
  const auto at = static_cast<uint32_t>(unknownText_.size());
  unknownText_.append(text);
  return at;
}

void CascadedValues::Set(css::PropertyId id, std::u16string_view key, std::u16string_view value,
                         const std::u16string& base) {
  if (id == css::PropertyId::kUnknown) {
    // The url() bases of unknown properties are never asked for.
    ptrdiff_t place = FindUnknownPlace(key);
    if (place < 0) {
      place = static_cast<ptrdiff_t>(unknown_.size());
      UnknownEntry added;
      added.keyAt = AppendText(key);
      added.keySize = static_cast<uint32_t>(key.size());
      unknown_.push_back(added);
      if (unknownIndex_) {
        unknownIndex_->emplace(key, static_cast<uint32_t>(place));
      } else if (unknown_.size() > kUnknownScan) {
        unknownIndex_ = std::make_unique<std::unordered_map<std::u16string, uint32_t>>();
        for (uint32_t i = 0; i < unknown_.size(); ++i)
          unknownIndex_->emplace(Text(unknown_[i].keyAt, unknown_[i].keySize), i);
      }
    }
    UnknownEntry& u = unknown_[static_cast<size_t>(place)];
    // A value no longer than the one it replaces takes its place.
    if (value.size() <= u.valueSize) {
      unknownText_.replace(u.valueAt, value.size(), value);
    } else {
      u.valueAt = AppendText(value);
    }
    u.valueSize = static_cast<uint32_t>(value.size());
    return;
  }
  uint8_t& slot = slots_[static_cast<size_t>(id)];
  if (slot == kNoSlot) {
    slot = static_cast<uint8_t>(entries_.size());
    entries_.push_back({id, CascadedEntry::kNoBase, {}});
  }
  SetValue(entries_[slot], value, base);
}

void CascadedValues::SetValue(CascadedEntry& entry, std::u16string_view value, const std::u16string& base) {
  entry.value.assign(value);
  entry.base = CascadedEntry::kNoBase;
  // Only a non-empty base on a value containing '(' is recorded. A base not yet known gets the
  // index bases_.size() and is then appended, so with two bases kept a new one becomes index 2.
  if (!base.empty() && value.find(u'(') != std::u16string_view::npos) {
    auto known = std::find(bases_.begin(), bases_.end(), base);
    entry.base = static_cast<uint32_t>(known - bases_.begin());
    if (known == bases_.end()) bases_.push_back(base);
  }
}

const std::u16string& CascadedValues::BaseOf(const CascadedEntry& entry) const {
  static const std::u16string kNone;
  return entry.base < bases_.size() ? bases_[entry.base] : kNone;
}

}  // namespace platform::html
