// An IEnumVARIANT over a snapshot of values, taken when it is made: later
// changes to the source are not seen.
#pragma once

#include <vector>

#include "platform/com/ptr.h"

namespace platform {

// Copies the values (deep copies; references resolved) into a new
// enumerator. E_POINTER without out.
HRESULT CreateEnumVariant(const std::vector<ComVariant>& values, IEnumVARIANT** out);
HRESULT CreateEnumVariant(const VARIANT* values, size_t count, IEnumVARIANT** out);

}  // namespace platform
