/*
 * Implements the IAtrivo interface as a test double that records every call, with its arguments,
 * into a mutex-guarded log and answers from state that tests configure beforehand. The
 * configuration setters store results, scripts, persisted objects, getter objects, settings and
 * the project path, and the IAtrivo methods read that state back. Each method first passes through
 * Record, which appends the call, wakes WaitForCalls and returns any result forced by SetResult.
 * The inspection methods return copies of the log, so tests can read it while other threads keep
 * calling in.
 */
#include "atrivo_test_double.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace common_test {
namespace {

// Every IAtrivo operation name; SetResult and WaitForCalls reject any name not in this list, so a
// misspelt method fails loudly instead of never matching.
constexpr const char* kOperations[] = {
    "Log",
    "LoadScript",
    "RemoveScript",
    "Restart",
    "Persist",
    "UnPersist",
    "GoToPage",
    "GetScript",
    "Calibrate",
    "get_Version",
    "put_DHCP",
    "get_DHCP",
    "put_IPAddress",
    "get_IPAddress",
    "put_Subnet",
    "get_Subnet",
    "put_Gateway",
    "get_Gateway",
    "put_DNS1",
    "get_DNS1",
    "put_DNS2",
    "get_DNS2",
    "SetLocalTime",
    "get_ProjectPath",
    "get_document",
    "get_window",
    "Close",
    "ShowKeyboard",
    "get_Keypad",
    "get_Messenger",
    "CommitIPSettings",
};
// Fails the build if an entry is added or dropped without the count being updated.
static_assert(std::size(kOperations) == 31, "IAtrivo has 31 operations");

bool IsOperation(const std::string& name) {
  return std::any_of(std::begin(kOperations), std::end(kOperations),
                     [&](const char* op) { return name == op; });
}

void RequireOperation(const std::string& name) {
  if (!IsOperation(name)) throw std::invalid_argument("IAtrivo has no operation " + name);
}

// A null BSTR is recorded as VT_NULL, so tests can tell a null argument from an empty string. The
// length comes from SysStringLen, so embedded nulls are kept.
ComVariant Arg(BSTR text) {
  if (!text) {
    ComVariant null;
    null.vt = VT_NULL;
    return null;
  }
  return ComVariant(std::u16string_view(text, SysStringLen(text)));
}
ComVariant Arg(LONG value) { return ComVariant(value); }
ComVariant Arg(IDispatch* object) { return ComVariant(object); }

// A reference for an [out] parameter.
void HandOut(const ComPtr<IDispatch>& object, IDispatch** out) {
  *out = object.Get();
  // A null object leaves *out null and adds no reference; otherwise the caller owns the added
  // reference.
  if (*out) (*out)->AddRef();
}

}  // namespace

// Yields an empty string when the index is out of range or the argument is not a BSTR, so a null
// BSTR argument (recorded as VT_NULL) also reads as empty.
std::u16string AtrivoCall::Text(size_t i) const {
  if (i >= args.size() || args[i].vt != VT_BSTR) return {};
  return std::u16string(args[i].bstrVal, SysStringLen(args[i].bstrVal));
}

// ---- Configuration ----
// Replaced references are let go after the lock is left: their release may
// run code that calls back into the double.

void AtrivoTestDouble::SetResult(const std::string& method, HRESULT hr) {
  // Checked before locking, so an unknown name throws std::invalid_argument and leaves results_
  // unchanged.
  RequireOperation(method);
  std::lock_guard<std::mutex> hold(mutex_);
  results_[method] = hr;
}

void AtrivoTestDouble::SetScript(std::u16string_view id, IDispatch* script) {
  // old takes its own reference to the new script; Swap moves that reference into the map and
  // leaves old with the one it replaced. Because hold is declared after old, it is destroyed
  // first, so the replaced script is released only after the lock is left.
  ComPtr<IDispatch> old(script);
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_[std::u16string(id)].Swap(old);
}

void AtrivoTestDouble::SetUnPersisted(std::u16string_view name, IDispatch* object) {
  ComPtr<IDispatch> old(object);
  std::lock_guard<std::mutex> hold(mutex_);
  unpersisted_[std::u16string(name)].Swap(old);
}

// Only these five getters read objects_ through GetConfiguredObject; any other name throws.
void AtrivoTestDouble::SetObject(const std::string& getter, IDispatch* object) {
  static const char* const kGetters[] = {"get_Version", "get_document", "get_window", "get_Keypad",
                                         "get_Messenger"};
  if (std::none_of(std::begin(kGetters), std::end(kGetters), [&](const char* g) { return getter == g; })) {
    throw std::invalid_argument(getter + " is not an object getter of IAtrivo");
  }
  ComPtr<IDispatch> old(object);
  std::lock_guard<std::mutex> hold(mutex_);
  objects_[getter].Swap(old);
}

void AtrivoTestDouble::SetProjectPath(std::u16string_view folder) {
  std::lock_guard<std::mutex> hold(mutex_);
  projectPath_ = folder;
}

// Copied into LoadScript's [out] parameter on every later call.
void AtrivoTestDouble::SetLoadScriptResult(LONG loaded) {
  std::lock_guard<std::mutex> hold(mutex_);
  loadScriptResult_ = loaded;
}

// ---- Inspection ----

std::vector<AtrivoCall> AtrivoTestDouble::Calls() const {
  // Returns a copy, so callers can iterate it without holding the lock.
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::vector<AtrivoCall> AtrivoTestDouble::CallsOf(const std::string& method) const {
  std::vector<AtrivoCall> out;
  std::lock_guard<std::mutex> hold(mutex_);
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [&](const AtrivoCall& c) { return c.method == method; });
  return out;
}

size_t AtrivoTestDouble::CountOf(const std::string& method) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const AtrivoCall& c) { return c.method == method; }));
}

// Does not lock here, because CallsOf takes the lock itself. A null Log text appears as an empty
// line.
std::vector<std::u16string> AtrivoTestDouble::LogLines() const {
  std::vector<std::u16string> lines;
  for (const auto& call : CallsOf("Log")) lines.push_back(call.Text(0));
  return lines;
}

bool AtrivoTestDouble::WaitForCalls(const std::string& method, size_t count,
                                    std::chrono::milliseconds limit) const {
  RequireOperation(method);
  std::unique_lock<std::mutex> hold(mutex_);
  // Counts all recorded calls of the method, not only new ones. With count 0, or with enough calls
  // already logged, it returns true at once; it returns false if the limit passes first.
  return called_.wait_for(hold, limit, [&] {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const AtrivoCall& c) {
             return c.method == method;
           })) >= count;
  });
}

void AtrivoTestDouble::ClearCalls() {
  // The old calls are destroyed after the lock is left (old is declared before hold), so
  // references held in their arguments are released outside the lock.
  std::vector<AtrivoCall> old;
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.swap(old);
}

// ---- Recording ----

std::optional<HRESULT> AtrivoTestDouble::Record(const char* method, std::vector<ComVariant> args) {
  AtrivoCall call{method, std::move(args)};
  std::optional<HRESULT> forced;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Every call is logged, including calls that later fail on a null pointer or a forced error.
    calls_.push_back(std::move(call));
    auto it = results_.find(method);
    if (it != results_.end()) forced = it->second;
  }
  // Notified after the lock is released, so WaitForCalls can check its predicate straight away.
  called_.notify_all();
  return forced;
}

// A configured failure ends the call before it does anything.
#define LV_DOUBLE_RECORD(method, ...)                            \
  std::optional<HRESULT> forced = Record(method, {__VA_ARGS__}); \
  if (forced && FAILED(*forced)) return *forced
// A forced success code such as S_FALSE replaces the usual answer, but the method's side effects
// still happen. Each macro use declares forced, so a method can use LV_DOUBLE_RECORD only once per
// scope.
#define LV_DOUBLE_ANSWER(usual) return forced ? *forced : (usual)

HRESULT AtrivoTestDouble::PutSetting(const char* method, const char* key, BSTR value) {
  LV_DOUBLE_RECORD(method, Arg(value));
  // A null value is still logged, but it leaves the stored setting unchanged.
  if (!value) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    settings_[key] = std::u16string(value, SysStringLen(value));
  }
  LV_DOUBLE_ANSWER(S_OK);
}

// A key never set yields an allocated empty BSTR rather than null. The caller frees the returned
// string.
HRESULT AtrivoTestDouble::GetSetting(const char* method, const char* key, BSTR* value) {
  LV_DOUBLE_RECORD(method);
  if (!value) return E_POINTER;
  std::u16string text;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = settings_.find(key);
    if (it != settings_.end()) text = it->second;
  }
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!*value) return E_OUTOFMEMORY;
  LV_DOUBLE_ANSWER(S_OK);
}

// When no object is configured, *out is set to null and the call returns missing: S_FALSE for
// get_Version, E_FAIL for the other getters.
HRESULT AtrivoTestDouble::GetConfiguredObject(const char* method, IDispatch** out, HRESULT missing) {
  LV_DOUBLE_RECORD(method);
  if (!out) return E_POINTER;
  ComPtr<IDispatch> object;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = objects_.find(method);
    if (it != objects_.end()) object = it->second;
  }
  HandOut(object, out);
  LV_DOUBLE_ANSWER(object ? S_OK : missing);
}

// ---- IAtrivo ----

STDMETHODIMP AtrivoTestDouble::Log(BSTR text) {
  LV_DOUBLE_RECORD("Log", Arg(text));
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) {
  LV_DOUBLE_RECORD("LoadScript", Arg(scriptId), Arg(fileName));
  if (!loaded) return E_POINTER;
  // The lock is held until return so that the read of loadScriptResult_ is guarded.
  std::lock_guard<std::mutex> hold(mutex_);
  *loaded = loadScriptResult_;
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::RemoveScript(BSTR scriptId) {
  LV_DOUBLE_RECORD("RemoveScript", Arg(scriptId));
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::Restart() {
  LV_DOUBLE_RECORD("Restart");
  LV_DOUBLE_ANSWER(S_OK);
}

// Only records the call; UnPersist answers solely from objects given to SetUnPersisted.
STDMETHODIMP AtrivoTestDouble::Persist(BSTR name, IDispatch* object) {
  LV_DOUBLE_RECORD("Persist", Arg(name), Arg(object));
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::UnPersist(BSTR name, IDispatch** object) {
  LV_DOUBLE_RECORD("UnPersist", Arg(name));
  if (!object) return E_POINTER;
  ComPtr<IDispatch> stored;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A null name looks up the empty-string key.
    auto it = unpersisted_.find(name ? std::u16string(name, SysStringLen(name)) : std::u16string());
    if (it != unpersisted_.end()) stored = it->second;
  }
  // An unknown name answers S_FALSE, or a forced success code.
  if (!stored) LV_DOUBLE_ANSWER(S_FALSE);
  HandOut(stored, object);
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::GoToPage(BSTR page) {
  LV_DOUBLE_RECORD("GoToPage", Arg(page));
  LV_DOUBLE_ANSWER(S_OK);
}

// An unknown id hands out a null script but still answers S_OK, unlike UnPersist.
STDMETHODIMP AtrivoTestDouble::GetScript(BSTR scriptId, IDispatch** script) {
  LV_DOUBLE_RECORD("GetScript", Arg(scriptId));
  if (!script) return E_POINTER;
  ComPtr<IDispatch> found;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = scripts_.find(scriptId ? std::u16string(scriptId, SysStringLen(scriptId)) : std::u16string());
    if (it != scripts_.end()) found = it->second;
  }
  HandOut(found, script);
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::Calibrate(LONG mode) {
  LV_DOUBLE_RECORD("Calibrate", Arg(mode));
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::get_Version(IDispatch** version) {
  return GetConfiguredObject("get_Version", version, S_FALSE);
}

STDMETHODIMP AtrivoTestDouble::put_DHCP(LONG on) {
  LV_DOUBLE_RECORD("put_DHCP", Arg(on));
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Any non-zero value is stored as 1; for example, put_DHCP(-1) makes get_DHCP report 1.
    dhcp_ = on ? 1 : 0;
    if (on) settings_["Gateway"].clear();  // the address server gives the gateway
  }
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::get_DHCP(LONG* on) {
  LV_DOUBLE_RECORD("get_DHCP");
  if (!on) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *on = dhcp_;
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::put_IPAddress(BSTR value) {
  return PutSetting("put_IPAddress", "IPAddress", value);
}
STDMETHODIMP AtrivoTestDouble::get_IPAddress(BSTR* value) {
  return GetSetting("get_IPAddress", "IPAddress", value);
}
STDMETHODIMP AtrivoTestDouble::put_Subnet(BSTR value) { return PutSetting("put_Subnet", "Subnet", value); }
STDMETHODIMP AtrivoTestDouble::get_Subnet(BSTR* value) { return GetSetting("get_Subnet", "Subnet", value); }
STDMETHODIMP AtrivoTestDouble::put_Gateway(BSTR value) { return PutSetting("put_Gateway", "Gateway", value); }
STDMETHODIMP AtrivoTestDouble::get_Gateway(BSTR* value) {
  return GetSetting("get_Gateway", "Gateway", value);
}
STDMETHODIMP AtrivoTestDouble::put_DNS1(BSTR value) { return PutSetting("put_DNS1", "DNS1", value); }
STDMETHODIMP AtrivoTestDouble::get_DNS1(BSTR* value) { return GetSetting("get_DNS1", "DNS1", value); }
STDMETHODIMP AtrivoTestDouble::put_DNS2(BSTR value) { return PutSetting("put_DNS2", "DNS2", value); }
STDMETHODIMP AtrivoTestDouble::get_DNS2(BSTR* value) { return GetSetting("get_DNS2", "DNS2", value); }

STDMETHODIMP AtrivoTestDouble::SetLocalTime(IDispatch* date) {
  LV_DOUBLE_RECORD("SetLocalTime", Arg(date));
  // A null date answers S_FALSE.
  LV_DOUBLE_ANSWER(date ? S_OK : S_FALSE);
}

// Answers an empty string until SetProjectPath is called.
STDMETHODIMP AtrivoTestDouble::get_ProjectPath(BSTR* folder) {
  LV_DOUBLE_RECORD("get_ProjectPath");
  if (!folder) return E_POINTER;
  std::u16string path;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    path = projectPath_;
  }
  *folder = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
  if (!*folder) return E_OUTOFMEMORY;
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::get_document(IDispatch** document) {
  return GetConfiguredObject("get_document", document, E_FAIL);
}

STDMETHODIMP AtrivoTestDouble::get_window(IDispatch** window) {
  return GetConfiguredObject("get_window", window, E_FAIL);
}

STDMETHODIMP AtrivoTestDouble::Close() {
  LV_DOUBLE_RECORD("Close");
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::ShowKeyboard(VARIANT show) {
  ComVariant copy;
  // VariantCopyInd follows a VT_BYREF argument, so the recorded copy stays valid after the
  // caller's variant is gone. Its HRESULT is not checked.
  VariantCopyInd(&copy, &show);
  LV_DOUBLE_RECORD("ShowKeyboard", copy);
  LV_DOUBLE_ANSWER(S_OK);
}

STDMETHODIMP AtrivoTestDouble::get_Keypad(IDispatch** keypad) {
  return GetConfiguredObject("get_Keypad", keypad, E_FAIL);
}

STDMETHODIMP AtrivoTestDouble::get_Messenger(IDispatch** messenger) {
  return GetConfiguredObject("get_Messenger", messenger, E_FAIL);
}

// Only records the call; each put_ method has already stored its setting.
STDMETHODIMP AtrivoTestDouble::CommitIPSettings() {
  LV_DOUBLE_RECORD("CommitIPSettings");
  LV_DOUBLE_ANSWER(S_OK);
}

#undef LV_DOUBLE_RECORD
#undef LV_DOUBLE_ANSWER

}  // namespace common_test
