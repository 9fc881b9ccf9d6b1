#include "platform/html/style/cascaded_values.h"

#include <algorithm>

#include "platform/html/dom/work_counts.h"

namespace platform::html {

const CascadedEntry* CascadedValues::FindUnknown(std::u16string_view key) const {
  return const_cast<CascadedValues*>(this)->FindUnknownEntry(key);
}

CascadedEntry* CascadedValues::FindUnknownEntry(std::u16string_view key) {
  if (unknownIndex_) {
    ++ThreadWorkCounts().valuesExamined;
    auto found = unknownIndex_->find(std::u16string(key));
    return found == unknownIndex_->end() ? nullptr : &unknown_[found->second].entry;
  }
  for (UnknownEntry& u : unknown_) {
    ++ThreadWorkCounts().valuesExamined;
    if (u.key == key) return &u.entry;
  }
  return nullptr;
}

void CascadedValues::Set(css::PropertyId id, std::u16string_view key, std::u16string_view value,
                         const std::u16string& base) {
  if (id == css::PropertyId::kUnknown) {
    CascadedEntry* entry = FindUnknownEntry(key);
    if (!entry) {
      const auto place = static_cast<uint32_t>(unknown_.size());
      unknown_.push_back({std::u16string(key), {id, CascadedEntry::kNoBase, {}}});
      if (unknownIndex_) {
        unknownIndex_->emplace(key, place);
      } else if (unknown_.size() > kUnknownScan) {
        unknownIndex_ = std::make_unique<std::unordered_map<std::u16string, uint32_t>>();
        for (uint32_t i = 0; i < unknown_.size(); ++i) unknownIndex_->emplace(unknown_[i].key, i);
      }
      entry = &unknown_.back().entry;
    }
    SetValue(*entry, value, base);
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
