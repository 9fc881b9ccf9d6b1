/*
 * Keeps one process-wide table from behaviour names to creators, guarded by a single mutex, and
 * copies the frame's entries from it into a behaviour factory. RegisterFrameBehaviours walks the
 * four frame names in a fixed order. It skips the edit behaviour outside the editor layout and
 * skips any name that has no creator.
 */
#include "frame/behaviour_classes.h"

#include <map>
#include <mutex>
#include <string>

#include "common/string_case.h"

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::u16string, BehaviourCreator, CaseInsensitiveLess> creators;
};

Table& TheTable() {
  // Created on first use, so a call made during static initialisation from another file still
  // finds the table.
  static Table* table = new Table;  // never destroyed: read until the process ends
  return *table;
}

}  // namespace

void SetApplicationBehaviour(std::u16string_view name, BehaviourCreator creator) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (creator) {
    // A non-null creator replaces any earlier one for the name. A null one erases it, so
    // HasApplicationBehaviour then answers false.
    table.creators[std::u16string(name)] = std::move(creator);
  } else {
    table.creators.erase(std::u16string(name));
  }
}

bool HasApplicationBehaviour(std::u16string_view name) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.creators.count(std::u16string(name)) != 0;
}

int RegisterFrameBehaviours(CBehaviourFactory* factory, bool editorLayout) {
  // A null factory registers nothing and answers 0.
  if (!factory) return 0;
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  int registered = 0;
  for (const char16_t* name :
       {kSliderGangBehaviour, kPresetGangBehaviour, kButtonBehaviour, kEditBehaviour}) {
    // Comparing pointers works because the loop iterates the constants themselves.
    if (name == kEditBehaviour && !editorLayout) continue;
    auto found = table.creators.find(name);
    if (found == table.creators.end()) continue;
    factory->RegisterBehaviour(name, found->second);
    ++registered;
  }
  return registered;
}
