#include "platform/html/style/cascaded_values.h"

#include <algorithm>

#include "platform/html/dom/work_counts.h"

namespace platform::html {

const CascadedEntry* CascadedValues::FindUnknown(std::u16string_view key) const {
  ++ThreadWorkCounts().valuesExamined;
  auto found = unknown_.find(std::u16string(key));
  return found == unknown_.end() ? nullptr : &entries_[static_cast<size_t>(found->second)];
}

void CascadedValues::Set(css::PropertyId id, std::u16string_view key, std::u16string_view value,
                         const std::u16string& base) {
  CascadedEntry* entry = nullptr;
  if (id == css::PropertyId::kUnknown) {
    ++ThreadWorkCounts().valuesExamined;
    auto found = unknown_.find(std::u16string(key));
    if (found != unknown_.end()) entry = &entries_[static_cast<size_t>(found->second)];
  } else if (slots_[static_cast<size_t>(id)] >= 0) {
    entry = &entries_[slots_[static_cast<size_t>(id)]];
  }
  if (!entry) {
    if (id != css::PropertyId::kUnknown) {
      slots_[static_cast<size_t>(id)] = static_cast<int32_t>(entries_.size());
    } else {
      unknown_.emplace(std::u16string(key), static_cast<int32_t>(entries_.size()));
    }
    entries_.push_back({id, CascadedEntry::kNoBase, {}});
    entry = &entries_.back();
  }
  entry->value.assign(value);
  entry->base = CascadedEntry::kNoBase;
  if (!base.empty() && value.find(u'(') != std::u16string_view::npos) {
    auto known = std::find(bases_.begin(), bases_.end(), base);
    entry->base = static_cast<uint32_t>(known - bases_.begin());
    if (known == bases_.end()) bases_.push_back(base);
  }
}

const std::u16string& CascadedValues::BaseOf(const CascadedEntry& entry) const {
  static const std::u16string kNone;
  return entry.base < bases_.size() ? bases_[entry.base] : kNone;
}

}  // namespace platform::html
