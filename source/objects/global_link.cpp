#include "objects/global_link.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "common/event.h"
#include "platform/kernel/wait.h"

struct GlobalHold::Slot {
  explicit Slot(IGlobalLink* l) : link(l) {}
  IGlobalLink* const link;
  std::atomic<int> holds{0};
  // Set once the slot has been replaced; the last hold to end then sets
  // `released`.
  std::atomic<bool> retired{false};
  CManualEvent released;
};

namespace {

std::mutex g_mutex;
std::shared_ptr<GlobalHold::Slot> g_current;  // guarded by g_mutex; null while there is no Global

// Holds the calling thread has; it cannot wait for these to end.
thread_local int t_holds = 0;

}  // namespace

GlobalHold::GlobalHold() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_current) return;
  slot_ = g_current;
  slot_->holds.fetch_add(1);
  ++t_holds;
}

GlobalHold::~GlobalHold() {
  if (!slot_) return;
  --t_holds;
  // Both sides store before they load (sequentially consistent), so either
  // this release sees the retirement or the retiring thread sees no hold.
  if (slot_->holds.fetch_sub(1) == 1 && slot_->retired.load()) slot_->released.Set();
}

IGlobalLink* GlobalHold::Get() const { return slot_ ? slot_->link : nullptr; }

bool LogToGlobal(std::u16string_view line) {
  GlobalHold global;
  if (!global) return false;
  global->Log(line);
  return true;
}

bool RaiseGlobalEvent(std::u16string_view name, IDispatchEx* parameters) {
  GlobalHold global;
  if (!global) return false;
  global->RaiseEvent(name, parameters);
  return true;
}

namespace global_link_detail {

IGlobalLink* ExchangeCurrentGlobal(IGlobalLink* next) {
  std::shared_ptr<GlobalHold::Slot> fresh = next ? std::make_shared<GlobalHold::Slot>(next) : nullptr;
  std::shared_ptr<GlobalHold::Slot> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::exchange(g_current, std::move(fresh));
  }
  if (!old) return nullptr;
  old->retired.store(true);
  if (old->holds.load() != 0 && t_holds == 0) {
    platform::WaitForSingle(old->released.Handle(), platform::INFINITE);
  }
  return old->link;
}

IGlobalLink* PeekCurrentGlobal() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current ? g_current->link : nullptr;
}

}  // namespace global_link_detail
