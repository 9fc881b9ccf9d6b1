// A map from pointers to small values (pointers themselves, mostly), for
// the layout's tables of one entry per element. A page of thousands of
// buttons has tens of thousands of entries: std::unordered_map would make a
// node for each and divide by a prime on every look-up; this keeps the
// entries in one array of a power-of-two size, probed in order from the
// key's slot, at most three quarters full (kept at half or fuller, the
// tables of a large page are several megabytes of fresh memory, which
// costs more than the longer probe runs).
//
// Null is no key. Adding may move every entry (references to values last
// until the next Insert); erasing moves the entries that follow in the
// probe run back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::html {

template <typename Value>
class PointerMap {
 public:
  // The value of `key`, made (value-initialised) when absent.
  Value& operator[](const void* key) {
    if (Full(count_ + 1, slots_.size())) Grow();
    size_t at = SlotOf(key);
    while (slots_[at].key && slots_[at].key != key) at = (at + 1) & mask_;
    if (!slots_[at].key) {
      slots_[at].key = key;
      slots_[at].value = Value();
      ++count_;
    }
    return slots_[at].value;
  }

  // Null when absent.
  Value* Find(const void* key) {
    if (!key || count_ == 0) return nullptr;
    for (size_t at = SlotOf(key);; at = (at + 1) & mask_) {
      if (slots_[at].key == key) return &slots_[at].value;
      if (!slots_[at].key) return nullptr;
    }
  }
  const Value* Find(const void* key) const { return const_cast<PointerMap*>(this)->Find(key); }

  bool Erase(const void* key) {
    if (!key || count_ == 0) return false;
    size_t at = SlotOf(key);
    while (slots_[at].key != key) {
      if (!slots_[at].key) return false;
      at = (at + 1) & mask_;
    }
    // Entries after the hole whose own slot does not lie between the hole
    // and them move into it, so that no probe run has a gap.
    for (size_t next = (at + 1) & mask_; slots_[next].key; next = (next + 1) & mask_) {
      const size_t home = SlotOf(slots_[next].key);
      if (((next - home) & mask_) >= ((next - at) & mask_)) {
        slots_[at] = std::move(slots_[next]);
        at = next;
      }
    }
    slots_[at] = Slot();
    --count_;
    return true;
  }

  void Clear() {
    slots_.clear();
    mask_ = 0;
    count_ = 0;
  }
  size_t size() const { return count_; }

  // Makes room for `count` entries at once, so that adding them moves
  // nothing: a table grown by doubling writes each of its entries again at
  // every step, and leaves behind tables of half, a quarter... its size,
  // all of it fresh memory on a page of tens of thousands of elements.
  void Reserve(size_t count) {
    size_t size = slots_.empty() ? 16 : slots_.size();
    while (Full(count, size)) size *= 2;
    if (size > slots_.size()) Resize(size);
  }
  // How many times the entries were moved to a larger table.
  size_t rehashes() const { return rehashes_; }

  // Calls `f(key, value)` for every entry, in no particular order.
  template <typename F>
  void ForEach(F&& f) {
    for (Slot& slot : slots_) {
      if (slot.key) f(slot.key, slot.value);
    }
  }

 private:
  struct Slot {
    const void* key = nullptr;
    Value value{};
  };

  // Whether `count` entries are more than a table of `size` slots takes.
  static bool Full(size_t count, size_t size) { return count * 4 > size * 3; }

  // Fibonacci hashing: the top bits of the key times 2^64 / phi, which
  // spreads pointers that differ only in their low (aligned) bits.
  size_t SlotOf(const void* key) const {
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> shift_) & mask_;
  }

  void Grow() { Resize(slots_.empty() ? 16 : slots_.size() * 2); }

  void Resize(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    if (count_ > 0) ++rehashes_;
    slots_.assign(size, Slot());
    mask_ = size - 1;
    shift_ = 64;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    count_ = 0;
    for (Slot& slot : old) {
      if (!slot.key) continue;
      size_t at = SlotOf(slot.key);
      while (slots_[at].key) at = (at + 1) & mask_;
      slots_[at] = std::move(slot);
      ++count_;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
  size_t rehashes_ = 0;
};

}  // namespace platform::html
