// The process-wide global interface table.
//
// A registration keeps the object in travelling form (its proxy when it
// lives in an STA), so any thread can read it back: the real object on its
// home thread, the proxy elsewhere. Every method may be called on any
// thread; registering must happen where the pointer is valid.
#include <mutex>
#include <unordered_map>

#include "platform/com/apartment_internal.h"
#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/com/proxy.h"

namespace platform {

namespace {

class GlobalInterfaceTable final : public AgileComObject<IGlobalInterfaceTable> {
 public:
  STDMETHODIMP RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!unk) return E_INVALIDARG;
    // Asked here, where the pointer is valid, so that a registration that
    // could never be read back as `riid` fails now.
    ComPtr<IUnknown> asked;
    RETURN_IF_FAILED(unk->QueryInterface(riid, reinterpret_cast<void**>(asked.AddressOf())));
    ComPtr<Proxy> proxy;
    RETURN_IF_FAILED(ExportInterface(asked.Get(), proxy));
    ComPtr<IUnknown> travelling = proxy ? ComPtr<IUnknown>(static_cast<IUnknown*>(proxy.Get())) : asked;

    std::lock_guard<std::mutex> lock(mutex_);
    // Cookies start at 1 (0 means "none" to every holder) and skip those in use.
    do {
      ++next_;
    } while (next_ == 0 || entries_.count(next_));
    entries_.emplace(next_, std::move(travelling));
    *cookie = next_;
    return S_OK;
  }

  STDMETHODIMP RevokeInterfaceFromGlobal(DWORD cookie) override {
    ComPtr<IUnknown> travelling;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      travelling = std::move(it->second);
      entries_.erase(it);
    }
    // Released outside the lock: a proxy's last release hands the object
    // back to its home thread, and an object of the MTA may run anything
    // in its destructor.
    return S_OK;
  }

  STDMETHODIMP GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    ComPtr<IUnknown> travelling;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      travelling = it->second;
    }
    return ImportInterface(travelling.Get(), riid, ppv);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<DWORD, ComPtr<IUnknown>> entries_;
  DWORD next_ = 0;
};

GlobalInterfaceTable& TheTable() {
  // Never destroyed: threads may still use it while the process ends.
  static GlobalInterfaceTable* table = MakeComObject<GlobalInterfaceTable>().Detach();
  return *table;
}

HRESULT CreateTable(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return TheTable().QueryInterface(riid, ppv);
}

}  // namespace

void RegisterGlobalInterfaceTableClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    ClassEntry entry;
    entry.clsid = CLSID_StdGlobalInterfaceTable;
    entry.threading = ThreadingModel::Both;
    entry.create = &CreateTable;
    RegisterClass(std::move(entry));
  });
}

}  // namespace platform

HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** git) {
  if (!git) return E_POINTER;
  platform::GlobalInterfaceTable& table = platform::TheTable();
  table.AddRef();
  *git = &table;
  return S_OK;
}
