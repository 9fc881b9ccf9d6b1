// The table of the compiled-in property resources, written by the build from
// resources/properties/*.xml (embed_resources.cmake). Internal to this
// folder: everything else asks property_resources.h.
#pragma once

#include <cstddef>

namespace property_resources_data {

struct Entry {
  const char* name;  // the file's name without ".xml"
  const unsigned char* bytes;
  size_t size;  // without the terminating zero that follows the bytes
};

// Sorted by name.
extern const Entry kEntries[];
extern const size_t kEntryCount;

}  // namespace property_resources_data
