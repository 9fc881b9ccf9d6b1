// Script values made and read in bulk by a host, without running script
// text: what a file reader needs to build thousands of objects and arrays,
// and a file writer to walk them.
//
// Each function takes a script object of the calling thread's heap, as C++
// sees it (the IDispatchEx view of an engine's global object, or of any
// object, array or function of its script), and works in the engine that
// owns that object. Anything else (a C++ object, a proxy of a script object
// of another thread, an object whose engine is closed) gets E_INVALIDARG, and
// the caller takes the general IDispatch road instead.
//
// Threads: the heap's home thread, like the views themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ptr.h"

namespace platform {

enum class ScriptValueKind { kObject, kArray };

// A new, empty plain object ({}) or array ([]) of the engine that owns
// `relative`, with the standard prototype, as evaluating `new Object()` or
// `new Array()` through that engine would make it; no script runs.
HRESULT CreateScriptValue(IUnknown* relative, ScriptValueKind kind, IDispatch** value);

// Stores members into a script object in order, in one call: each as
// `object[name] = value` does, or, when `own` is set, as an own, writable,
// enumerable and configurable data member without calling any setter (a
// member called "__proto__" is then stored as data and leaves the prototype
// alone). A store that raises a script error is reported to the owner's
// site as a failed property put would be, and passed over; the stores after
// it are made. S_OK when every store was made, S_FALSE when some were not.
struct ScriptMemberValue {
  std::u16string name;
  ComVariant value;
  bool own = false;
};
HRESULT PutScriptMembers(IUnknown* object, const ScriptMemberValue* members, size_t count);

// The own enumerable members of a script object, in the order script
// enumerates them, each with the DISPID and the value that GetNextDispID,
// GetMemberName and a property get would give, in one call. When reading a
// member raises a script error (a getter that throws) the call fails with
// E_FAIL and *members is empty; the getters read before it have run.
struct ScriptMember {
  std::u16string name;
  DISPID id = DISPID_UNKNOWN;
  ComVariant value;
};
HRESULT GetScriptMembers(IUnknown* object, std::vector<ScriptMember>* members);

// What a writer asks of a script object to know how to write it, in one
// call: whether it is a Date (with its time, as ScriptDateValue gives it)
// and, for any other object, whether it has a member "length" (own or
// inherited) and that member's value. Fails like GetScriptMembers when
// reading "length" raises a script error.
struct ScriptObjectFacts {
  bool isDate = false;
  DATE date = 0;
  bool hasLength = false;
  ComVariant length;
};
HRESULT DescribeScriptObject(IUnknown* object, ScriptObjectFacts* facts);

}  // namespace platform
