// C++ objects seen from script.
//
// A C++ object reaches script as a Proxy (one per object identity while the
// proxy lives, so the same object is the same script value) over a callable
// target that carries the object. The traps map script to IDispatch:
//
//   obj.Name           property get (DISPATCH_PROPERTYGET); a member that
//                      answers as a method gives a function bound to it
//   obj.Name = v       property put (DISPID_PROPERTYPUT; PUTREF too for
//                      objects); an unknown name on an IDispatchEx object is
//                      created (fdexNameEnsure), as expando objects expect
//   obj.Name(a, b)     method call (DISPATCH_METHOD, with
//                      DISPATCH_PROPERTYGET when there are arguments, so
//                      parameterised properties such as Item(1) work); a
//                      property that can only be set takes the last
//                      argument as its new value and the others as its
//                      indexes (DISPATCH_PROPERTYPUT): Relay(1, true)
//   obj.Name[i] = v    on a member that answers as a method: the same put,
//                      with i as the index (obj.Name read as a value is a
//                      view of the method that takes such puts; a member
//                      that takes no put raises its error)
//   obj(a)             call of DISPID_VALUE (collections' default member)
//   new obj(a)         DISPATCH_CONSTRUCT of DISPID_VALUE
//   for (k in obj)     member names from IDispatchEx::GetNextDispID
//   delete obj.Name    IDispatchEx::DeleteMemberByName
//   "" + obj           the DISPID_VALUE property (the default value)
//
// A failed call raises a script error whose number is the HRESULT (or the
// exception record's scode) and whose message is the record's description.
// Reading a name the object does not know gives undefined; calling one
// raises "Object doesn't support this property or method".
//
// The proxy holds one reference to the object; it is dropped when script no
// longer reaches the proxy (at a garbage collection, or when the heap goes).
//
// Cost: a member's DISPID is asked of the object once per name and kept (by
// the runtime's key string, so a repeated read or call decodes no text), and
// a method is handed out once per name as a native function that carries
// its target and DISPID where they are read without a lookup; a later call
// of the same name finds that function at once and goes straight to Invoke.
// The heap also remembers the method that script called last (its object,
// name, function and DISPID), so that the same call again, as in a loop,
// goes from the get trap to Invoke without reading anything from the
// runtime's objects; deleting that name or letting go of the object forgets
// it. A name script deletes is asked for afresh. Names that fail are not
// kept: a member that appears later is found.
#pragma once

#include <unordered_map>

#include "platform/script/heap.h"
#include "platform/script/script_engine.h"

namespace platform::script {

struct HostObject {
  ComPtr<IUnknown> identity;
  ComPtr<IDispatch> dispatch;  // null: script can only pass the object along
  ComPtr<IDispatchEx> dispatchEx;
  // Names resolved so far, and the functions handed out for methods, by the
  // runtime's key string (interned, so one name is one pointer). The target
  // keeps each key string, and each function, alive while it is listed.
  std::unordered_map<const void*, DISPID> ids;
  std::unordered_map<const void*, void*> methods;
  // The method found last, checked before the map (a loop calls one name
  // over and over).
  const void* lastMethodKey = nullptr;
  void* lastMethod = nullptr;
  // What the two tables hold counts with script's memory (a page that
  // looked up names without end kept them all).
  platform::ScriptMemoryCharge charge;
  void Recount() { charge.Force((ids.size() + methods.size()) * kEntryBytes); }
  static constexpr size_t kEntryBytes = 64;
};

// Pushes the script view of a C++ object (never null).
void PushHostObject(duk_context* ctx, IUnknown* object);
// The C++ object behind the script value at idx, or null.
HostObject* HostObjectAt(duk_context* ctx, duk_idx_t idx);
// The heap's one handler object for every view (made at heap creation, when
// the heap's HostKeys are interned too).
void PushHostHandler(duk_context* ctx);

// Makes every member that the C++ object (the view at itemIdx) lists through
// IDispatchEx a global of the engine whose global object is at globalIdx.
// Objects without IDispatchEx cannot list their members and add none.
void DefineGlobalMembers(duk_context* ctx, duk_idx_t globalIdx, duk_idx_t itemIdx);

}  // namespace platform::script
