// The in-process class registry: CLSID and ProgID to a creation function.
#include "platform/com/class_registry.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/base/strings.h"
#include "platform/com/object.h"

namespace platform {
namespace {

// A process-wide map from CLSID to ClassEntry, guarded by one mutex. Instance builds it on first
// use, and a function-local static is constructed thread-safely, so modules may register at load
// whatever the order of static initialisation.
class Registry {
 public:
  static Registry& Instance() {
    static Registry registry;
    return registry;
  }

  void Add(ClassEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Assigning through operator[] replaces any existing entry, so the last registration of a
    // CLSID wins.
    classes_[entry.clsid] = std::move(entry);
  }

  bool Remove(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return classes_.erase(clsid) != 0;
  }

  // A copy, so that the creation function runs without the lock held (it
  // may create other classes).
  std::optional<ClassEntry> Find(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(clsid);
    if (it == classes_.end()) return std::nullopt;
    return it->second;
  }

  std::optional<CLSID> FindProgId(std::u16string_view progId) {
    // An empty name is never looked up, so it cannot match entries whose ProgIDs are empty.
    if (progId.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    // This is a linear scan. If two classes share a ProgID, which one is found first depends on
    // the map's iteration order.
    for (const auto& [clsid, entry] : classes_) {
      if (EqualsNoCase(entry.progId, progId) || EqualsNoCase(entry.versionIndependentProgId, progId))
        return clsid;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<CLSID, ClassEntry> classes_;
};

// CLSCTX_INPROC is server | handler (0x3). CLSCTX_ALL (0x17) passes, but CLSCTX_LOCAL_SERVER (0x4)
// alone does not, and creation then fails with REGDB_E_CLASSNOTREG.
bool InProcessContext(DWORD clsctx) { return (clsctx & CLSCTX_INPROC) != 0; }

// The class object CoGetClassObject hands out: creates instances of one
// registered class.
class ClassFactory : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(ClassEntry entry) : entry_(std::move(entry)) {}

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object is always asked for its inner IUnknown first.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!entry_.create) return E_UNEXPECTED;
    return entry_.create(outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  // The factory holds its own copy of the entry, so unregistering the class does not stop a
  // factory already handed out.
  const ClassEntry entry_;
};

}  // namespace

HRESULT RegisterClass(ClassEntry entry) {
  if (!entry.create || entry.clsid == GUID_NULL) return E_INVALIDARG;
  Registry::Instance().Add(std::move(entry));
  return S_OK;
}

HRESULT UnregisterClass(REFCLSID clsid) {
  return Registry::Instance().Remove(clsid) ? S_OK : REGDB_E_CLASSNOTREG;
}

}  // namespace platform

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::optional<CLSID> found = platform::Registry::Instance().FindProgId(progId);
  if (!found) return CO_E_CLASSSTRING;
  *clsid = *found;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::optional<platform::ClassEntry> entry = platform::Registry::Instance().Find(clsid);
  if (!entry) return REGDB_E_CLASSNOTREG;
  // The versioned ProgID is preferred; an entry with only a version-independent one answers with
  // that.
  const std::u16string& name = entry->progId.empty() ? entry->versionIndependentProgId : entry->progId;
  if (name.empty()) return REGDB_E_CLASSNOTREG;
  // One extra character is allocated for the terminator. CoTaskMemAlloc pairs with the caller's
  // CoTaskMemFree.
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  name.copy(out, name.size());
  out[name.size()] = 0;
  *progId = out;
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  std::u16string_view view(text);
  // Only text starting with '{' is parsed as a GUID. Anything else, empty text included, is looked
  // up as a ProgID, which fails with CO_E_CLASSSTRING when the text is empty.
  if (!view.empty() && view.front() == u'{') {
    std::optional<GUID> guid = platform::GuidFromString(view);
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
  }
  return CLSIDFromProgID(text, clsid);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!platform::InProcessContext(clsctx)) return REGDB_E_CLASSNOTREG;
  std::optional<platform::ClassEntry> entry = platform::Registry::Instance().Find(clsid);
  if (!entry) return REGDB_E_CLASSNOTREG;
  // The same aggregation rule that ClassFactory::CreateInstance applies, checked here without
  // building a factory.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return entry->create(outer, riid, ppv);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* /*reserved*/, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!platform::InProcessContext(clsctx)) return REGDB_E_CLASSNOTREG;
  std::optional<platform::ClassEntry> entry = platform::Registry::Instance().Find(clsid);
  if (!entry) return REGDB_E_CLASSNOTREG;
  return platform::CreateComInstance<platform::ClassFactory>(nullptr, riid, ppv, std::move(*entry));
}

// A zero-byte request allocates one byte, so it is not answered with the null pointer that
// malloc(0) may return.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* p) { std::free(p); }
