#include "platform/kernel/registered_messages.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/strings.h"

namespace platform {

namespace {

struct Table {
  std::mutex mutex;
  // Names in order of registration: entry i is message kFirstRegisteredMessage + i.
  // A linear search is enough: a program registers a few dozen names, once.
  std::vector<std::u16string> names;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: senders may still ask during exit
  return *table;
}

}  // namespace

UINT RegisterWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (size_t i = 0; i < table.names.size(); ++i) {
    if (EqualsNoCase(table.names[i], name)) return kFirstRegisteredMessage + static_cast<UINT>(i);
  }
  if (table.names.size() > kLastRegisteredMessage - kFirstRegisteredMessage) return 0;
  table.names.emplace_back(name);
  return kFirstRegisteredMessage + static_cast<UINT>(table.names.size() - 1);
}

}  // namespace platform
