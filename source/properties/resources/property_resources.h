// The property-description documents of the desktop application (the XML of
// resources/properties/), compiled into the program. A document is known by
// its file's name without ".xml" ("button", "editor_options", ...) and, for
// the code that builds property handlers, by its resource number.
//
// The texts are plain ASCII and live as long as the program; any thread may
// ask.
#pragma once

#include <string_view>
#include <vector>

// The document's text, empty when no document has that name.
std::string_view PropertyResource(std::string_view name);

// Every document's name, sorted.
std::vector<std::string_view> PropertyResourceNames();

// The name of the document with a resource number (32795 the button, 32803
// the editor options, ...), empty for an unknown number.
std::string_view PropertyResourceName(int resourceId);
