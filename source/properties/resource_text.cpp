/*
 * Loads a property-description resource by number, widening each byte to one UTF-16 unit without
 * UTF-8 decoding.
 */
#include "properties/resource_text.h"

#include "properties/resources/property_resources.h"

std::u16string LoadPropertyResourceText(int resourceId) {
  const std::string_view name = PropertyResourceName(resourceId);
  if (name.empty()) return {};
  const std::string_view text = PropertyResource(name);
  std::u16string wide;
  wide.reserve(text.size());
  for (char byte : text) wide.push_back(static_cast<unsigned char>(byte));
  return wide;
}
