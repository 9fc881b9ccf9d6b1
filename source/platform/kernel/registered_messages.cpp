#include "platform/kernel/registered_messages.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/strings.h"

namespace platform {

namespace {

constexpr UINT kRegisteredCount = kLastRegisteredMessage - kFirstRegisteredMessage + 1;

struct Table {
  std::mutex mutex;
  std::unordered_map<UINT, std::u16string> names;  // number -> name as first registered
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: senders may still ask during exit
  return *table;
}

UINT Register(std::u16string_view name) {
  const UINT home = RegisteredNumberHome(name);
  if (home == 0) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Probing walks at most the whole range: a program registers a few dozen
  // names, so it nearly always stops at the home number.
  UINT number = home;
  for (UINT step = 0; step < kRegisteredCount; ++step) {
    auto found = table.names.find(number);
    if (found == table.names.end()) {
      table.names.emplace(number, std::u16string(name));
      return number;
    }
    if (EqualsNoCase(found->second, name)) return number;
    number = number == kLastRegisteredMessage ? kFirstRegisteredMessage : number + 1;
  }
  return 0;
}

}  // namespace

UINT RegisteredNumberHome(std::u16string_view name) {
  if (name.empty()) return 0;
  std::uint32_t hash = 0x811C9DC5u;
  for (char16_t c : name) {
    const char16_t lower = ToLowerChar(c);
    for (unsigned byte : {static_cast<unsigned>(lower & 0xFF), static_cast<unsigned>(lower >> 8)}) {
      hash ^= byte;
      hash *= 0x01000193u;
    }
  }
  return kFirstRegisteredMessage + hash % kRegisteredCount;
}

UINT RegisterWindowMessage(std::u16string_view name) { return Register(name); }

UINT RegisterClipboardFormat(std::u16string_view name) { return Register(name); }

std::u16string GetClipboardFormatName(UINT format) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.names.find(format);
  return found == table.names.end() ? std::u16string() : found->second;
}

}  // namespace platform
