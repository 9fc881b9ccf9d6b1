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

#include <cstdint>
#include <memory>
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

// What a writer asks of a script object to know how to write it, in one
// call: whether it is a Date (with its time, as ScriptDateValue gives it)
// and, for any other object, whether it has a member "length" (own or
// inherited) and that member's value. Fails when reading "length" raises a
// script error.
struct ScriptObjectFacts {
  bool isDate = false;
  DATE date = 0;
  bool hasLength = false;
  ComVariant length;
};
HRESULT DescribeScriptObject(IUnknown* object, ScriptObjectFacts* facts);

// ---- Reading a tree of script values ----
//
// One member of a script object as ScriptMemberReader reads it: its name
// and its value, in the form VARIANT conversion would give it (a number
// that is a 32-bit integer is an integer, other numbers doubles) without
// making a C++ view of any script object.
struct ScriptMember {
  enum class Kind : uint8_t {
    kUndefined,
    kNull,
    kBoolean,  // `boolean`
    kInteger,  // `number`, a 32-bit integer
    kNumber,   // `number`, any other number
    kText,     // `text`
    kDate,     // a Date: `number` is its time as a VT_DATE
    kObject,   // another script object of the heap: `hasLength` and `length` tell what it is, and
               // ScriptMemberReader::StartMember reads its members
    kOther,    // anything else (an object of C++, a VBArray): `value` holds it as VARIANT conversion gives it
    kUnreadable,  // reading the member raised a script error (a getter that throws)
  };
  std::u16string name;
  Kind kind = Kind::kUndefined;
  bool boolean = false;
  double number = 0;
  std::u16string text;
  ComVariant value;
  // kObject: it has a member "length" (own or inherited) whose value is a
  // number (`lengthIsNumber`, the number in `length`).
  bool hasLength = false;
  bool lengthIsNumber = false;
  double length = 0;

  // Where the member was read, and the object it held (for StartMember).
  bool isIndex = false;
  uint32_t index = 0;
  const void* object = nullptr;
};

// Reads the own enumerable members of a script object (members whose key
// is a symbol left out) in the order script enumerates them, a batch at a
// time, with their values as a property get gives them (getters run). What
// it holds of the object is bounded by the batch, not by the object: a
// large array is read without the runtime making anything for its members.
//
//   ScriptMemberReader reader;
//   if (SUCCEEDED(reader.Start(object)))
//     while (SUCCEEDED(hr = reader.Next(&batch, 512, 1 << 20)) && !batch.empty()) { ... }
//
// A member whose reading raises a script error comes as kUnreadable, and
// the members after it are read. A reader fails (and stays failed) when the
// runtime cannot go on: out of memory (E_OUTOFMEMORY, also when the heap
// limit refused memory) or out of time (the script time limit,
// kScriptTimedOut); the error is not reported to the engine's site.
class ScriptMemberReader {
 public:
  ScriptMemberReader();
  ~ScriptMemberReader();
  ScriptMemberReader(const ScriptMemberReader&) = delete;
  ScriptMemberReader& operator=(const ScriptMemberReader&) = delete;

  // Starts on `object`; E_INVALIDARG when it is no script object that may
  // be used here.
  HRESULT Start(IUnknown* object);
  // Starts on the value of member `index` of `parent`'s last batch (a
  // kObject), read again from the parent as EnterContainer reads it.
  // S_FALSE, with the reader at its end, when that value is no longer a
  // script object.
  HRESULT StartMember(ScriptMemberReader& parent, const ScriptMember& member);

  // The next members, into *batch (its elements are reused): at most
  // `maxMembers`, and no more once their texts hold `maxTextUnits`
  // characters; none at the end.
  HRESULT Next(std::vector<ScriptMember>* batch, size_t maxMembers, size_t maxTextUnits);

  // The object read (a heap pointer, only compared): the same object gives
  // the same identity to every reader, and to ScriptObjectIdentity.
  const void* Identity() const;

  // Lets go of the object; the reader may start again.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A script number as script -> VARIANT conversion types it: VT_I4 when it
// is a 32-bit integer (not -0), else VT_R8 (a member's `length`, say).
void ScriptNumberAsVariant(double number, VARIANT* out);

// The identity a ScriptMemberReader gives `object` when it is a script
// object that may be used here; null otherwise.
const void* ScriptObjectIdentity(IUnknown* object);

// ---- Building a tree of script values ----
//
// Builds new script objects and arrays from the top down, as a file reader
// meets them: a container opened is the root when none is open, else a
// member of the container open now, which members are put into until it is
// closed. What is asked is recorded and carried out in the engine a batch
// at a time, so no C++ view is made of any container but the root, and a
// batch of thousands of members costs one call into the runtime.
//
// Members are stored as `object[name] = value` stores them, except that a
// member called "__proto__" is an own data member (a file's member of that
// name is data like any other). A store that raises a script error is
// reported to the engine's site and passed over. When the runtime runs out
// of memory or time the error is reported once, nothing more is built, and
// Flush and Root answer the failure.
class ScriptTreeBuilder {
 public:
  ScriptTreeBuilder();
  ~ScriptTreeBuilder();
  ScriptTreeBuilder(const ScriptTreeBuilder&) = delete;
  ScriptTreeBuilder& operator=(const ScriptTreeBuilder&) = delete;

  // Builds in the engine that owns `relative`; E_INVALIDARG when it is no
  // script object that may be used here.
  HRESULT Start(IUnknown* relative);

  // Names and texts in UTF-16, or in UTF-8 (as a parser holds them).
  void Open(ScriptValueKind kind, std::u16string_view name);
  void Open(ScriptValueKind kind, std::string_view name);
  void Close();
  // Containers open now.
  size_t Depth() const;

  void PutNumber(std::u16string_view name, double value);
  void PutNumber(std::string_view name, double value);
  void PutBoolean(std::u16string_view name, bool value);
  void PutBoolean(std::string_view name, bool value);
  void PutText(std::u16string_view name, std::u16string_view text);
  void PutText(std::string_view name, std::string_view text);
  // Any other value, as a VARIANT converts to script (C++ objects among
  // them).
  void PutValue(std::u16string_view name, const VARIANT& value);
  void PutValue(std::string_view name, const VARIANT& value);

  // Carries out what has been recorded.
  HRESULT Flush();
  // The last root opened (flushed first), as far as it was made: after a
  // failure it holds what was made before it, and the failure is answered.
  // Null when there is none.
  HRESULT Root(IDispatch** root);

 private:
  template <typename Name>
  void OpenNamed(ScriptValueKind kind, Name name);
  template <typename Name>
  void PutNumberNamed(Name name, double value);
  template <typename Name>
  void PutBooleanNamed(Name name, bool value);
  template <typename Name>
  void PutTextNamed(Name name, Name text);
  template <typename Name>
  void PutValueNamed(Name name, const VARIANT& value);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
