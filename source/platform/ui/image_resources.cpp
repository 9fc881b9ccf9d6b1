#include "platform/ui/image_resources.h"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {

struct Entry {
  ImageFactory factory;
  QImage image;
  bool made = false;
  unsigned generation = 0;
};

struct Table {
  std::mutex mutex;
  std::map<UINT, Entry> entries;
  unsigned generation = 0;
};

// Made on first use, so that static registrations in any file find it;
// never destroyed, as static objects may still use it at exit.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

void AddImageResource(UINT id, ImageFactory factory) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries[id] = Entry{std::move(factory), QImage(), false, ++table.generation};
}

void RemoveImageResource(UINT id) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries.erase(id);
}

QImage LoadImageResource(UINT id) {
  ImageFactory factory;
  unsigned generation = 0;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(id);
    if (it == table.entries.end()) return QImage();
    if (it->second.made) return it->second.image;
    factory = it->second.factory;
    generation = it->second.generation;
  }
  // Made outside the lock: a factory may load other resources.
  QImage image = factory ? factory() : QImage();
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(id);
  // Kept only when the resource was not replaced meanwhile.
  if (it != table.entries.end() && it->second.generation == generation && !it->second.made) {
    it->second.image = image;
    it->second.made = true;
  }
  return image;
}

QImage LoadStripImage(UINT id, int index) {
  const QImage strip = LoadImageResource(id);
  const int size = strip.height();
  if (strip.isNull() || index < 0 || size <= 0 || (index + 1) * size > strip.width()) return QImage();
  return strip.copy(index * size, 0, size, size);
}

}  // namespace platform::ui
