// The compiled-in property-description documents as the loader reads them:
// by resource number, each byte widened to one UTF-16 code unit.
#pragma once

#include <string>

// "" for a number that names no document.
std::u16string LoadPropertyResourceText(int resourceId);
