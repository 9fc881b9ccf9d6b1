/*
 * Gives callers short ways to read, write and call members of IDispatch objects by name or DISPID,
 * plus one process-wide registration for restart requests. CDispParams owns deep copies of the
 * arguments in the last-first order of DISPPARAMS. After each build it republishes its DISPPARAMS
 * view, so the pointers match the vectors. Every helper call goes through Call, or through Put for
 * stores; these refuse a null object or a failed argument copy before Invoke runs. The restart
 * part keeps either a callback or a thread to post to, behind one recursive mutex.
 */
#include "common/dispatch_helpers.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"

// ---- CDispParams ----

CDispParams::CDispParams() { Publish(); }

// An empty VARIANT means no argument, so cArgs is 0, not 1.
CDispParams::CDispParams(const VARIANT& optional) {
  if (optional.vt != VT_EMPTY) Push(optional);
  Publish();
}

CDispParams::CDispParams(const VARIANT& a, const VARIANT& b) {
  // Pushed last first, so rgvarg[0] is b and rgvarg[1] is a, as DISPPARAMS expects.
  Push(b);
  Push(a);
  Publish();
}

CDispParams::CDispParams(const VARIANT& a, const VARIANT& b, const VARIANT& c) {
  Push(c);
  Push(b);
  Push(a);
  Publish();
}

CDispParams::CDispParams(const VARIANT& a, const VARIANT& b, const VARIANT& c, const VARIANT& d,
                         const VARIANT& e) {
  // The same reversal: rgvarg ends up as e, d, c, b, a.
  Push(e);
  Push(d);
  Push(c);
  Push(b);
  Push(a);
  Publish();
}

CDispParams::CDispParams(DISPID namedId, const VARIANT& argument) {
  // An empty argument adds neither a value nor a named DISPID, so the two arrays stay in step.
  if (argument.vt != VT_EMPTY) {
    Push(argument);
    named_.push_back(namedId);
  }
  Publish();
}

CDispParams::CDispParams(IDispatch* thisObject, const VARIANT& optional) {
  // The this object goes first, at rgvarg[0], because named arguments occupy the front of the
  // array; DISPID_THIS pairs with it, and the optional positional argument follows at rgvarg[1].
  Push(ComVariant(thisObject));
  named_.push_back(DISPID_THIS);
  if (optional.vt != VT_EMPTY) Push(optional);
  Publish();
}

CDispParams::CDispParams(const DISPPARAMS& other, std::initializer_list<const VARIANT*> extra) {
  const UINT named = other.cNamedArgs;
  // A named count above the total, or a non-zero count with a null array, leaves no arguments and
  // E_INVALIDARG in Status, so Call refuses any call made with it.
  if (named > other.cArgs || (other.cArgs && !other.rgvarg) || (named && !other.rgdispidNamedArgs)) {
    status_ = E_INVALIDARG;
    Publish();
    return;
  }
  args_.reserve(other.cArgs + extra.size());
  // Named arguments stay at the front, with their DISPIDs in matching positions.
  for (UINT i = 0; i < named; ++i) {
    Push(other.rgvarg[i]);
    named_.push_back(other.rgdispidNamedArgs[i]);
  }
  // The extra arguments come after the other's in source order, so before
  // them in the array, last first.
  for (auto it = extra.end(); it != extra.begin();) {
    --it;
    if (*it) {
      Push(**it);
    } else {
      // A null extra still takes its position, as an empty VARIANT.
      Push(ComVariant());
    }
  }
  for (UINT i = named; i < other.cArgs; ++i) Push(other.rgvarg[i]);
  Publish();
}

void CDispParams::Push(const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  // References are resolved, so the callee gets the values as they are now, not pointers into the
  // caller's storage.
  HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) {
    // The slot stays (empty) so the arguments keep their positions; the call
    // is refused through Status.
    VariantClear(&copy);
    // Only the first failure is kept.
    if (SUCCEEDED(status_)) status_ = hr;
  }
  try {
    args_.push_back(copy);
  } catch (...) {
    // If the vector cannot grow, the copy is cleared before the exception goes on, since nothing
    // else would free what it holds.
    VariantClear(&copy);
    throw;
  }
}

void CDispParams::Publish() {
  // Must run after the vectors stop changing, because a push can reallocate them and leave earlier
  // pointers dangling. Empty vectors publish null pointers.
  params_.rgvarg = args_.empty() ? nullptr : args_.data();
  params_.rgdispidNamedArgs = named_.empty() ? nullptr : named_.data();
  params_.cArgs = static_cast<UINT>(args_.size());
  params_.cNamedArgs = static_cast<UINT>(named_.size());
}

void CDispParams::Clear() {
  for (VARIANT& v : args_) VariantClear(&v);
  // Swapping with empty vectors releases their storage, not just their contents.
  std::vector<VARIANT>().swap(args_);
  std::vector<DISPID>().swap(named_);
  params_ = DISPPARAMS{};
}

namespace {

// An exception record of a helper's own, freed after the call.
struct ExcepInfoHolder : EXCEPINFO {
  // Zero-initialised, so for strings the callee never set the destructor frees null pointers,
  // which SysFreeString ignores.
  ExcepInfoHolder() : EXCEPINFO{} {}
  ~ExcepInfoHolder() {
    SysFreeString(bstrSource);
    SysFreeString(bstrDescription);
    SysFreeString(bstrHelpFile);
  }
  ExcepInfoHolder(const ExcepInfoHolder&) = delete;
  ExcepInfoHolder& operator=(const ExcepInfoHolder&) = delete;
};

// Moves a call's result to the caller's VARIANT (when it wants one).
void HandOver(ComVariant& from, VARIANT* to) {
  if (!to) return;
  // The caller's old value is released before the result moves in.
  VariantClear(to);
  from.Detach(to);
}

// The one Invoke every helper makes. The callee always gets a result
// VARIANT of ours (some objects refuse a property get without one); the
// caller's is filled only on success.
HRESULT Call(IDispatch* object, DISPID id, WORD flags, CDispParams& params, VARIANT* result,
             LCID lcid = LOCALE_USER_DEFAULT, EXCEPINFO* excepinfo = nullptr, UINT* argErr = nullptr) {
  // A null object answers E_FAIL, and an argument-copy failure recorded in params stops the call
  // before Invoke.
  if (!object) return E_FAIL;
  RETURN_IF_FAILED(params.Status());
  ComVariant out;
  HRESULT hr = object->Invoke(id, IID_NULL, lcid, flags, params, &out, excepinfo, argErr);
  // On failure the caller's VARIANT is left as it was.
  if (SUCCEEDED(hr)) HandOver(out, result);
  return hr;
}

HRESULT Resolve(IDispatch* object, const OLECHAR* name, DISPID* id) {
  if (!object || !name) return E_FAIL;
  // GetIDsOfNames takes an array of non-const name pointers, hence the cast of the single name.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// The value converted to `type` into `out` (taken as it is when it has it).
bool ConvertTo(const VARIANT& value, VARTYPE type, ComVariant* out) {
  // When the type already matches, the value is copied with no conversion call.
  if (value.vt == type) return SUCCEEDED(out->Copy(&value));
  return SUCCEEDED(VariantChangeType(out, &value, 0, type));
}

// A put always carries its value, even an empty one: a put without a value
// cannot succeed, and storing "nothing" into a member is a real request.
enum class PutValue { kDeepCopy, kAsGiven };
HRESULT Put(IDispatch* object, DISPID id, WORD flags, const VARIANT& value, PutValue how) {
  if (!object) return E_FAIL;
  // A property put passes its value as the named argument DISPID_PROPERTYPUT, which IDispatch puts
  // require.
  DISPID named = DISPID_PROPERTYPUT;
  ComVariant out;
  if (how == PutValue::kAsGiven) {
    // kAsGiven hands the caller's VARIANT to the callee uncopied, references included.
    DISPPARAMS params{const_cast<VARIANT*>(&value), &named, 1, 1};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &out, nullptr, nullptr);
  }
  ComVariant argument;
  // kDeepCopy resolves references first; a failed copy returns before the call.
  RETURN_IF_FAILED(VariantCopyInd(&argument, &value));
  DISPPARAMS params{&argument, &named, 1, 1};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &out, nullptr, nullptr);
}

BSTR CopyName(const OLECHAR* name) {
  BSTR copy = SysAllocString(name);
  // An allocation failure is thrown rather than passed on as a null name.
  if (!copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

// ---- Reading members ----

bool HasMember(IDispatch* object, const OLECHAR* name, DISPID* id) {
  DISPID found = DISPID_UNKNOWN;
  // Any failure, whether an unknown name or a null object or name, counts as absent and leaves id
  // unchanged.
  if (FAILED(Resolve(object, name, &found))) return false;
  if (id) *id = found;
  return true;
}

bool GetPropertyByDispId(IDispatch* object, DISPID id, VARIANT* value) {
  CDispParams none;
  return SUCCEEDED(Call(object, id, DISPATCH_PROPERTYGET, none, value));
}

bool GetPropertyByName(IDispatch* object, const OLECHAR* name, VARIANT* value) {
  DISPID id;
  // The name must already resolve; an unknown name is not created.
  return HasMember(object, name, &id) && GetPropertyByDispId(object, id, value);
}

bool GetIntPropertyByName(IDispatch* object, const OLECHAR* name, LONG* value) {
  ComVariant read, converted;
  // Read, then converted to VT_I4: the string "12" gives 12, while text that is no number fails
  // and leaves value as it was.
  if (!GetPropertyByName(object, name, &read) || !ConvertTo(read, VT_I4, &converted)) return false;
  if (value) *value = converted.lVal;
  return true;
}

bool GetUIntPropertyByName(IDispatch* object, const OLECHAR* name, ULONG* value) {
  ComVariant read, converted;
  if (!GetPropertyByName(object, name, &read) || !ConvertTo(read, VT_UI4, &converted)) return false;
  if (value) *value = converted.ulVal;
  return true;
}

bool GetBoolPropertyByName(IDispatch* object, const OLECHAR* name, bool* value) {
  ComVariant read, converted;
  if (!GetPropertyByName(object, name, &read) || !ConvertTo(read, VT_BOOL, &converted)) return false;
  // Only VARIANT_TRUE reads as true.
  if (value) *value = converted.boolVal == VARIANT_TRUE;
  return true;
}

bool GetStringPropertyByName(IDispatch* object, const OLECHAR* name, std::u16string* value) {
  ComVariant read, converted;
  if (!GetPropertyByName(object, name, &read) || !ConvertTo(read, VT_BSTR, &converted)) return false;
  // A null BSTR reads as an empty string; the stored length keeps embedded nulls.
  if (value) value->assign(converted.bstrVal ? converted.bstrVal : u"", SysStringLen(converted.bstrVal));
  return true;
}

bool GetDispatchPropertyByName(IDispatch* object, const OLECHAR* name, ComPtr<IDispatch>& reference) {
  ComVariant read;
  if (!GetPropertyByName(object, name, &read)) return false;
  // Emptied first, so a failed conversion leaves no earlier object in reference.
  reference.Reset();
  return SUCCEEDED(AssignDispatchFromVariant(&read, reference));
}

bool GetPropertyByIndexName(IDispatch* object, LONG index, VARIANT* value) {
  ComVariant number(index), text;
  // The index becomes its decimal text, so index 3 reads the member named "3".
  if (FAILED(VariantChangeType(&text, &number, 0, VT_BSTR))) return false;
  return GetPropertyByName(object, text.bstrVal, value);
}

bool GetItemByIndex(IDispatch* object, LONG index, VARIANT* value) {
  // The default member, read with one argument, as in collection(3).
  CDispParams params{ComVariant(index)};
  return SUCCEEDED(Call(object, DISPID_VALUE, DISPATCH_PROPERTYGET, params, value));
}

bool GetScriptArrayLength(IDispatch* object, LONG* length) {
  if (!object) return false;
  // Falls back to "Count" when "length" is missing or does not convert to an integer.
  return GetIntPropertyByName(object, u"length", length) || GetIntPropertyByName(object, u"Count", length);
}

// ---- Writing members ----

bool PutPropertyByName(IDispatch* object, const OLECHAR* name, const VARIANT& value) {
  DISPID id;
  // Only names the object already knows are written; nothing is created.
  return HasMember(object, name, &id) && PutVariantProperty(object, id, value);
}

bool PutVariantProperty(IDispatch* object, DISPID id, const VARIANT& value) {
  return SUCCEEDED(Put(object, id, DISPATCH_PROPERTYPUT, value, PutValue::kDeepCopy));
}

bool PutStringProperty(IDispatch* object, DISPID id, const OLECHAR* text) {
  ComVariant value(text ? text : u"");
  if (!value.bstrVal) throw std::bad_alloc();
  // Passed as given: the value is this function's own BSTR, so no deep copy is needed.
  return SUCCEEDED(Put(object, id, DISPATCH_PROPERTYPUT, value, PutValue::kAsGiven));
}

bool PutPropertyRefByDispId(IDispatch* object, DISPID id, const VARIANT& value) {
  return SUCCEEDED(Put(object, id, DISPATCH_PROPERTYPUTREF, value, PutValue::kAsGiven));
}

bool EnsureDispatchExName(IDispatchEx* object, const OLECHAR* name, DISPID* id) {
  if (!object || !name) return false;
  ComBSTR copy = ComBSTR::Adopt(CopyName(name));
  DISPID found = DISPID_UNKNOWN;
  // fdexNameEnsure asks the object to create the name when it is missing; with the case-sensitive
  // flag, a differently cased name is a separate member.
  if (FAILED(object->GetDispID(copy, fdexNameCaseSensitive | fdexNameEnsure, &found))) return false;
  if (id) *id = found;
  return true;
}

// ---- Calling methods ----

bool InvokeMethod(const VARIANT& argument, IDispatch* object, DISPID id, VARIANT* result) {
  // An empty argument means a call with no arguments.
  CDispParams params(argument);
  return SUCCEEDED(Call(object, id, DISPATCH_METHOD, params, result));
}

bool InvokeMethodSafe(IDispatch* object, DISPID id, const VARIANT& argument, VARIANT* result) {
  // A null object gives false before any argument is copied.
  return object && InvokeMethod(argument, object, id, result);
}

bool InvokeWithTwoArguments(IDispatch* object, DISPID id, const VARIANT& a, const VARIANT& b,
                            VARIANT* result) {
  CDispParams params(a, b);
  return SUCCEEDED(Call(object, id, DISPATCH_METHOD, params, result));
}

bool CallMethodByDispId(IDispatch* object, DISPID id, const VARIANT& a, const VARIANT& b, const VARIANT& c,
                        VARIANT* result) {
  if (!object) return false;
  CDispParams params(a, b, c);
  return SUCCEEDED(Call(object, id, DISPATCH_METHOD, params, result));
}

bool CallMethodByDispId0(IDispatch* object, DISPID id) {
  // No arguments, and any result is dropped.
  CDispParams none;
  return SUCCEEDED(Call(object, id, DISPATCH_METHOD, none, nullptr));
}

bool CallMethodByName0(IDispatch* object, const OLECHAR* name, VARIANT* result) {
  DISPID id;
  if (!HasMember(object, name, &id)) return false;
  CDispParams none;
  return SUCCEEDED(Call(object, id, DISPATCH_METHOD, none, result));
}

bool CallMethodByName1(IDispatch* object, const OLECHAR* name, const VARIANT& argument, VARIANT* result) {
  DISPID id;
  return HasMember(object, name, &id) && InvokeMethod(argument, object, id, result);
}

bool CallMethodByName2(IDispatch* object, const OLECHAR* name, const VARIANT& a, const VARIANT& b,
                       VARIANT* result) {
  DISPID id;
  return HasMember(object, name, &id) && InvokeWithTwoArguments(object, id, a, b, result);
}

bool CallMethodByDispIdN(IDispatch* object, DISPID id, const VARIANT& a, const VARIANT& b, const VARIANT& c,
                         const VARIANT& d, const VARIANT& e) {
  if (!object) return false;
  CDispParams params(a, b, c, d, e);
  return SUCCEEDED(Call(object, id, DISPATCH_METHOD, params, nullptr));
}

bool CallMethodByNameN(IDispatch* object, const OLECHAR* name, const VARIANT& a, const VARIANT& b,
                       const VARIANT& c, const VARIANT& d, const VARIANT& e) {
  DISPID id;
  return HasMember(object, name, &id) && CallMethodByDispIdN(object, id, a, b, c, d, e);
}

// ---- Calling function objects ----

HRESULT CallFunctionObject(IDispatchEx* function, const VARIANT& argument, VARIANT* result) {
  // The same checks as Call: a null function or a failed argument copy stops before InvokeEx.
  if (!function) return E_FAIL;
  CDispParams params(argument);
  RETURN_IF_FAILED(params.Status());
  // Gives the callee a record for exception details; its strings are freed on return and not
  // passed on.
  ExcepInfoHolder excepinfo;
  ComVariant out;
  HRESULT hr = function->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &out,
                                  &excepinfo, nullptr);
  if (SUCCEEDED(hr)) HandOver(out, result);
  return hr;
}

HRESULT CallFunctionObject2(IDispatch* function, const VARIANT& a, const VARIANT& b, VARIANT* result) {
  CDispParams params(a, b);
  return Call(function, DISPID_VALUE, DISPATCH_METHOD, params, result);
}

HRESULT CallScriptCallback(IDispatch* function, const VARIANT& argument, VARIANT* result) {
  // Nothing to call.
  if (!function) return E_FAIL;
  // Script functions (and proxies of them) answer IDispatchEx.
  if (ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(function)) {
    return CallFunctionObject(ex, argument, result);
  }
  // Any other callable object: its default member, in the system locale.
  CDispParams params(argument);
  ExcepInfoHolder excepinfo;
  UINT argErr = 0;
  // Exception details and the failing argument's position are collected locally and then dropped.
  return Call(function, DISPID_VALUE, DISPATCH_METHOD, params, result, LOCALE_SYSTEM_DEFAULT, &excepinfo,
              &argErr);
}

HRESULT CallFunctionWithThis(IDispatch* function, const VARIANT& argument, VARIANT* result,
                             IDispatch* thisObject) {
  if (!function) return E_FAIL;
  // The this object travels as the named argument DISPID_THIS, ahead of the optional argument.
  CDispParams params(thisObject, argument);
  return Call(function, DISPID_VALUE, DISPATCH_METHOD, params, result);
}

bool CallMemberFunction(IDispatch* object, const OLECHAR* name, const VARIANT& argument, VARIANT* result) {
  ComVariant member;
  if (!GetPropertyByName(object, name, &member)) return false;
  // A member holding no object gives a null function, and CallScriptCallback then fails with
  // E_FAIL.
  ComPtr<IDispatch> function = DispatchFromVariant(member);
  return SUCCEEDED(CallScriptCallback(function, argument, result));
}

// ---- Conversions ----

bool VariantToBool(const VARIANT& value) {
  // Any non-zero VT_BOOL counts as true, not only VARIANT_TRUE.
  if (value.vt == VT_BOOL) return value.boolVal != VARIANT_FALSE;
  ComVariant converted;
  // A value that cannot be converted counts as false.
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_BOOL))) return false;
  return converted.boolVal != VARIANT_FALSE;
}

ComPtr<IDispatch> DispatchFromVariant(const VARIANT& value) {
  // A VT_DISPATCH holding a null pointer gives a null reference.
  if (value.vt == VT_DISPATCH) return ComPtr<IDispatch>(value.pdispVal);
  ComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_DISPATCH))) return nullptr;
  return ComPtr<IDispatch>(converted.pdispVal);
}

HRESULT AssignDispatchFromVariant(VARIANT* value, ComPtr<IDispatch>& reference) {
  if (!value) return E_POINTER;
  if (value->vt == VT_EMPTY) return E_FAIL;
  // Converted in place, so the caller's VARIANT becomes VT_DISPATCH; any conversion failure is
  // reported as E_FAIL.
  if (value->vt != VT_DISPATCH && FAILED(VariantChangeType(value, value, 0, VT_DISPATCH))) return E_FAIL;
  reference = value->pdispVal;
  return S_OK;
}

// ---- The restart request ----

namespace {

// Holds at most one target, a callback or a thread id, because each setter clears the other.
struct RestartTarget {
  // Recursive, and held while a callback runs: a callback may change the
  // registration itself, and Set/Clear on other threads wait for it.
  std::recursive_mutex mutex;
  std::function<void()> handler;
  DWORD threadId = 0;
};

RestartTarget& TheRestartTarget() {
  static RestartTarget* target = new RestartTarget;  // never destroyed: workers may ask during exit
  return *target;
}

}  // namespace

UINT RestartAppMessage() {
  // Registered on first use and kept for the process; the static is initialised once even when
  // several threads ask.
  static const UINT message = platform::RegisterWindowMessage(kRestartAppMessageName);
  return message;
}

void SetRestartAppHandler(std::function<void()> handler) {
  RestartTarget& target = TheRestartTarget();
  std::lock_guard<std::recursive_mutex> lock(target.mutex);
  target.handler = std::move(handler);
  // A callback replaces any thread, so only one target is ever set.
  target.threadId = 0;
}

void SetRestartAppThread(DWORD threadId) {
  RestartTarget& target = TheRestartTarget();
  std::lock_guard<std::recursive_mutex> lock(target.mutex);
  target.handler = nullptr;
  target.threadId = threadId;
}

void ClearRestartAppHandler() {
  RestartTarget& target = TheRestartTarget();
  std::lock_guard<std::recursive_mutex> lock(target.mutex);
  target.handler = nullptr;
  target.threadId = 0;
}

bool RequestRestartApp() {
  RestartTarget& target = TheRestartTarget();
  std::lock_guard<std::recursive_mutex> lock(target.mutex);
  if (target.handler) {
    // A copy: the callback may replace the registration while it runs.
    std::function<void()> handler = target.handler;
    // Runs on the requesting thread with the mutex held; a callback that calls the setters
    // re-enters the recursive mutex.
    handler();
    return true;
  }
  if (target.threadId != 0) {
    // Posted with zero parameters rather than sent, so the request returns once the message is
    // queued.
    if (platform::PostThreadMessage(target.threadId, RestartAppMessage(), 0, 0)) return true;
    std::fprintf(stderr, "restart request: could not post to the application's thread %u; request dropped\n",
                 static_cast<unsigned>(target.threadId));
    return false;
  }
  std::fprintf(stderr, "restart request: no application has registered for it; request dropped\n");
  return false;
}
