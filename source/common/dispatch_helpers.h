// One-line calls into script objects and other IDispatch objects: read and
// write members by name or DISPID, call methods and function objects, and
// the way the library calls every script callback (CallScriptCallback).
//
// Common rules:
// - Names are resolved with GetIDsOfNames (one name, IID_NULL, the user
//   default locale); calls use Invoke with IID_NULL and the user default
//   locale unless a function says otherwise.
// - Arguments are given in source order (the callee's first parameter
//   first); each is deep-copied with references resolved before the call.
// - Functions answering bool are true exactly when the final call succeeded;
//   a null object or any failed step gives false, never a call.
// - A result VARIANT (may be null: the result is dropped) receives the
//   call's result on success; it is cleared first, so a held value is not
//   leaked. On failure it is left as it was, as are typed out values.
// - An allocation failure raises std::bad_alloc, which the COM boundary
//   above turns into E_OUTOFMEMORY.
//
// Threads: the functions keep no state and take no locks; each call runs on
// the calling thread, and the object must be usable there (an object of
// another apartment is reached through a global-interface-table reference,
// which gives a proxy). The restart request at the end is the exception: it
// may be used from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/com/ptr.h"

// The arguments of one call, owned: every argument VARIANT is a deep copy
// (VariantCopyInd), cleared with the holder. The array holds the arguments
// as IDispatch::Invoke wants them: named arguments first, then the
// positional ones last first.
class CDispParams {
 public:
  // No arguments.
  CDispParams();
  // One argument, or none when `optional` is empty (VT_EMPTY): a callback
  // called "with nothing" gets no argument rather than one undefined one.
  explicit CDispParams(const VARIANT& optional);
  CDispParams(const VARIANT& a, const VARIANT& b);
  CDispParams(const VARIANT& a, const VARIANT& b, const VARIANT& c);
  CDispParams(const VARIANT& a, const VARIANT& b, const VARIANT& c, const VARIANT& d, const VARIANT& e);
  // One argument tagged with the named id (DISPID_PROPERTYPUT, DISPID_THIS);
  // nothing at all when it is empty.
  CDispParams(DISPID namedId, const VARIANT& argument);
  // `thisObject` (VT_DISPATCH) as the named argument DISPID_THIS, then
  // `optional` as the one positional argument when it is not empty.
  CDispParams(IDispatch* thisObject, const VARIANT& optional);
  // A copy of another call's arguments and named ids, with `extra`
  // arguments after the other's positional ones in source order.
  explicit CDispParams(const DISPPARAMS& other, std::initializer_list<const VARIANT*> extra = {});
  ~CDispParams() { Clear(); }
  CDispParams(const CDispParams&) = delete;
  CDispParams& operator=(const CDispParams&) = delete;

  // S_OK, or the failure of an argument copy (the call must not be made).
  HRESULT Status() const { return status_; }
  DISPPARAMS* Get() { return &params_; }
  operator DISPPARAMS*() { return &params_; }  // NOLINT(google-explicit-constructor): passes to Invoke
  // Clears every argument and frees both arrays; the holder is then empty.
  void Clear();

 private:
  // Appends a copy to the array (in array order).
  void Push(const VARIANT& value);
  void Publish();

  std::vector<VARIANT> args_;
  std::vector<DISPID> named_;
  DISPPARAMS params_{};
  HRESULT status_ = S_OK;
};

// ---- Reading members ----

bool HasMember(IDispatch* object, const OLECHAR* name, DISPID* id);
bool GetPropertyByDispId(IDispatch* object, DISPID id, VARIANT* value);
bool GetPropertyByName(IDispatch* object, const OLECHAR* name, VARIANT* value);
inline bool TryGetPropertyByName(IDispatch* object, const OLECHAR* name, VARIANT* value) {
  return GetPropertyByName(object, name, value);
}
// The member converted to the type (taken as it is when it already has it);
// false when it cannot be read or converted.
bool GetIntPropertyByName(IDispatch* object, const OLECHAR* name, LONG* value);
bool GetUIntPropertyByName(IDispatch* object, const OLECHAR* name, ULONG* value);
// True exactly when the converted value is VARIANT_TRUE.
bool GetBoolPropertyByName(IDispatch* object, const OLECHAR* name, bool* value);
bool GetStringPropertyByName(IDispatch* object, const OLECHAR* name, std::u16string* value);
// Once the member is read, the old reference goes; it is replaced by the
// member's object, or stays null when the member holds no object (false).
bool GetDispatchPropertyByName(IDispatch* object, const OLECHAR* name, ComPtr<IDispatch>& reference);
// The member named by the index's decimal text: a script array's element.
bool GetPropertyByIndexName(IDispatch* object, LONG index, VARIANT* value);
// The default member (DISPID_VALUE) with the index as argument: a
// collection's Item.
bool GetItemByIndex(IDispatch* object, LONG index, VARIANT* value);
// "length" (script arrays), else "Count" (collections).
bool GetScriptArrayLength(IDispatch* object, LONG* length);

// ---- Writing members ----

// The member must exist (or be made by the object's own GetIDsOfNames).
bool PutPropertyByName(IDispatch* object, const OLECHAR* name, const VARIANT& value);
bool PutVariantProperty(IDispatch* object, DISPID id, const VARIANT& value);
bool PutStringProperty(IDispatch* object, DISPID id, const OLECHAR* text);
// DISPATCH_PROPERTYPUTREF with the caller's value as it is (not copied).
bool PutPropertyRefByDispId(IDispatch* object, DISPID id, const VARIANT& value);
// Finds or makes the member (case-sensitive), as expando objects allow.
bool EnsureDispatchExName(IDispatchEx* object, const OLECHAR* name, DISPID* id);

// ---- Calling methods ----

// One argument, or none when `argument` is empty.
bool InvokeMethod(const VARIANT& argument, IDispatch* object, DISPID id, VARIANT* result);
bool InvokeMethodSafe(IDispatch* object, DISPID id, const VARIANT& argument, VARIANT* result);
bool InvokeWithTwoArguments(IDispatch* object, DISPID id, const VARIANT& a, const VARIANT& b,
                            VARIANT* result);
bool CallMethodByDispId(IDispatch* object, DISPID id, const VARIANT& a, const VARIANT& b, const VARIANT& c,
                        VARIANT* result);
bool CallMethodByDispId0(IDispatch* object, DISPID id);
bool CallMethodByName0(IDispatch* object, const OLECHAR* name, VARIANT* result);
// One argument, or none when `argument` is empty.
bool CallMethodByName1(IDispatch* object, const OLECHAR* name, const VARIANT& argument, VARIANT* result);
bool CallMethodByName2(IDispatch* object, const OLECHAR* name, const VARIANT& a, const VARIANT& b,
                       VARIANT* result);
bool CallMethodByDispIdN(IDispatch* object, DISPID id, const VARIANT& a, const VARIANT& b, const VARIANT& c,
                         const VARIANT& d, const VARIANT& e);
bool CallMethodByNameN(IDispatch* object, const OLECHAR* name, const VARIANT& a, const VARIANT& b,
                       const VARIANT& c, const VARIANT& d, const VARIANT& e);

// ---- Calling function objects ----
// A script function answers a method call of DISPID_VALUE. These answer the
// call's HRESULT (E_FAIL for a null object); a script error's details stay
// in the exception record of the call and are not passed on.

// InvokeEx with one argument, or none when `argument` is empty.
HRESULT CallFunctionObject(IDispatchEx* function, const VARIANT& argument, VARIANT* result);
HRESULT CallFunctionObject2(IDispatch* function, const VARIANT& a, const VARIANT& b, VARIANT* result);
// How the library calls every script callback: through IDispatchEx when the
// object has it (CallFunctionObject), else IDispatch::Invoke in the system
// default locale. One argument, or none when `argument` is empty.
HRESULT CallScriptCallback(IDispatch* function, const VARIANT& argument, VARIANT* result);
// `thisObject` becomes the function's `this`; `argument` (when not empty)
// its one parameter.
HRESULT CallFunctionWithThis(IDispatch* function, const VARIANT& argument, VARIANT* result,
                             IDispatch* thisObject);
// Reads the member and calls it as a script callback.
bool CallMemberFunction(IDispatch* object, const OLECHAR* name, const VARIANT& argument, VARIANT* result);

// ---- Conversions ----

// VT_BOOL: anything but VARIANT_FALSE; other types converted; false when
// they cannot be.
bool VariantToBool(const VARIANT& value);
// The object in the value (converted when it is not VT_DISPATCH), or null.
ComPtr<IDispatch> DispatchFromVariant(const VARIANT& value);
// Converts `value` in place to VT_DISPATCH and makes `reference` hold its
// object. E_FAIL, with `reference` unchanged, when the value is empty or
// holds no object.
HRESULT AssignDispatchFromVariant(VARIANT* value, ComPtr<IDispatch>& reference);

// ---- The restart request ----
//
// When the lighting network orders a reset, the library asks the
// application that owns it to restart its project. The request reaches that
// application only: the one that registered here, either with a callback or
// with the thread whose queue receives the registered message
// "Lumivane_Restart_App" (wParam 0, lParam 0). With nobody registered the
// request is logged and dropped. The library never waits for the restart.
//
// Threads: any thread. A callback runs on the requesting thread (a worker of
// the library), so it should only hand the work to the application's own
// loop; Set/Clear wait for a callback under way on another thread, so once
// they return the old callback is not running and will not run again.

inline constexpr const OLECHAR* kRestartAppMessageName = u"Lumivane_Restart_App";
// The registered number of "Lumivane_Restart_App".
UINT RestartAppMessage();

// Replaces any earlier registration.
void SetRestartAppHandler(std::function<void()> handler);
void SetRestartAppThread(DWORD threadId);
void ClearRestartAppHandler();

// True when the registered application was reached (the callback ran, or
// the message was posted); false when nobody is registered or the post
// failed (the thread has no queue any more, or its queue is full).
bool RequestRestartApp();
