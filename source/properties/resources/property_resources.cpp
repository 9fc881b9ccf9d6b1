/*
 * Finds a compiled-in property document by name with a binary search over the build's name-sorted
 * table, lists every name in table order, and maps a resource number to a name through a fixed
 * local table. A caller holding a number first turns it into a name, then asks for the text by
 * that name.
 */
#include "properties/resources/property_resources.h"

#include <algorithm>

#include "properties/resources/property_resources_data.h"

namespace {

struct NumberedResource {
  int id;
  const char* name;
};
// The numbers the property handlers and the settings loader know the
// documents by.
constexpr NumberedResource kNumberedResources[] = {
    {32795, "button"},
    {32796, "slider_gang"},
    {32797, "body"},
    {32798, "text"},
    {32799, "preset_gang"},
    {32800, "image"},
    {32801, "button_theme"},
    {32802, "slider_theme"},
    {32803, "editor_options"},
    {32825, "slider_gang_theme"},
    {32826, "preset_gang_theme"},
    {32827, "body_theme"},
    {32828, "text_theme"},
    {32829, "configuration"},
    {32834, "slider"},
    {32849, "container"},
};

}  // namespace

std::string_view PropertyResource(std::string_view name) {
  using property_resources_data::Entry;
  const Entry* begin = property_resources_data::kEntries;
  const Entry* end = begin + property_resources_data::kEntryCount;
  // lower_bound depends on kEntries being sorted by name, as the data header states; it stops at
  // the first entry whose name is not below the key.
  const Entry* found = std::lower_bound(begin, end, name, [](const Entry& entry, std::string_view key) {
    return std::string_view(entry.name) < key;
  });
  // A missing name makes lower_bound stop at the next larger name (searching "butto" may stop at
  // "button"), so the names must also match exactly.
  if (found == end || found->name != name) return {};
  // size leaves out the terminating zero, so the view holds just the text.
  return std::string_view(reinterpret_cast<const char*>(found->bytes), found->size);
}

std::vector<std::string_view> PropertyResourceNames() {
  std::vector<std::string_view> names;
  names.reserve(property_resources_data::kEntryCount);
  for (size_t i = 0; i < property_resources_data::kEntryCount; ++i)
    names.emplace_back(property_resources_data::kEntries[i].name);
  return names;
}

std::string_view PropertyResourceName(int resourceId) {
  // A linear scan over sixteen pairs; a number that is not listed gives an empty view.
  for (const NumberedResource& resource : kNumberedResources) {
    if (resource.id == resourceId) return resource.name;
  }
  return {};
}
