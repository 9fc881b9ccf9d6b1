// The IEnumVARIANT of the system: over a snapshot of values taken when it
// is made (later changes to the source are not seen), or over a fixed
// number of values that a source reads when a caller fetches them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/com/ptr.h"

namespace platform {

// Copies the values (deep copies; references resolved) into a new
// enumerator. E_POINTER without out.
HRESULT CreateEnumVariant(const std::vector<ComVariant>& values, IEnumVARIANT** out);
HRESULT CreateEnumVariant(const VARIANT* values, size_t count, IEnumVARIANT** out);

// Where an enumerator's values come from: a count fixed when the enumerator
// is made, and each value read when a caller fetches it, on the caller's
// thread and without any lock of the enumerator held (a read may reach an
// object of another thread). An enumerator and its clones share the source.
class EnumVariantSource {
 public:
  virtual ~EnumVariantSource() = default;
  virtual size_t Count() const = 0;
  // Value `index` (below Count()) into `out`, which is empty on entry; a
  // failure is the caller's failure, and the values it already had are
  // taken back.
  virtual HRESULT Read(size_t index, VARIANT* out) const = 0;
};

// Whether the enumerator may be called from any thread (it answers
// IAgileObject): only when its source's reads give values valid on the
// calling thread.
enum class EnumVariantThreading { kApartment, kAgile };

// `holder` (may be null), typically the object whose values are walked, is
// held by the enumerator and by each of its clones: while any of them
// lives, so does the holder, and it is let go only after the source.
HRESULT CreateEnumVariant(std::shared_ptr<const EnumVariantSource> source, IUnknown* holder,
                          EnumVariantThreading threading, IEnumVARIANT** out);

}  // namespace platform
