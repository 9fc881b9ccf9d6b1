/*
 * Keeps resource texts as byte strings in one mutex-guarded process-wide map, keyed by type key
 * and number; adding, removing and loading each lock it, and loading builds the NUL-ended ComBSTR
 * after the lock is released.
 */
#include "runtime/text_resources.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/base/strings.h"

namespace {

constexpr UINT kMaxResourceId = 0xFFFF;

struct ResourceTable {
  std::mutex mutex;
  std::map<std::pair<std::u16string, UINT>, std::string> texts;
};

// Made on first use, so that registrations from other files' static objects
// find it whatever the order of their initialisation; never destroyed, as
// static objects may still be registering or loading at exit.
ResourceTable& Table() {
  static ResourceTable* table = new ResourceTable;
  return *table;
}

}  // namespace

std::u16string TextResourceType::Key() const {
  if (numbered_) {
    // Type 23, for example, gives the key "#23".
    std::string digits = "#" + std::to_string(number_);
    return std::u16string(digits.begin(), digits.end());
  }
  std::u16string key = name_;
  // Capitals make "script" and "SCRIPT" the same key.
  for (char16_t& c : key) c = platform::ToUpperChar(c);
  return key;
}

bool AddTextResource(const TextResourceType& type, UINT id, std::string_view bytes) {
  if (id > kMaxResourceId) return false;
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Assigning through operator[] replaces any earlier bytes for the same type and number.
  table.texts[{type.Key(), id}] = std::string(bytes);
  return true;
}

void RemoveTextResource(const TextResourceType& type, UINT id) {
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.texts.erase({type.Key(), id});
}

ComBSTR LoadTextResource(const TextResourceType& type, UINT id) {
  if (id > kMaxResourceId) return ComBSTR();
  std::u16string text;
  {
    ResourceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.texts.find({type.Key(), id});
    if (it == table.texts.end() || it->second.empty()) return ComBSTR();
    const std::string& bytes = it->second;
    text.reserve(bytes.size() + 1);
    // Going through unsigned char widens byte 0xE9 to U+00E9 rather than sign-extending it.
    for (char byte : bytes) text.push_back(static_cast<unsigned char>(byte));
  }
  // This unit counts in the string's length.
  text.push_back(u'\0');
  ComBSTR result(std::u16string_view{text});
  // A null result is reported as an allocation failure, not returned like a missing resource.
  if (!result.Get()) throw std::bad_alloc();
  return result;
}
