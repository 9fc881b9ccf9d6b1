/*
 * Keeps the library's COM server state: a fixed table of ten classes, the creation function each
 * one has now, a class factory per class made on first request, the lock count, and the current
 * Global with its thread pool. Attach puts the classes onto the object XML allow-list and feeds
 * creation functions through AddClass, which stores each one and registers it with the class
 * registry. DllGetClassObject hands out the cached factory, and that factory looks up the creator
 * again on each CreateInstance. SetGlobal and ReleaseGlobal swap the Global and its pool under
 * globalMutex. The pool pointer has its own mutex and is shared, so that callers of QueueTask keep
 * it alive while they use it.
 */
#include "objects/module.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <new>

#include "common/object_xml_format.h"
#include "objects/filters.h"
#include "objects/global.h"
#include "objects/public_holiday.h"
#include "objects/relay_audio.h"
#include "objects/schedule.h"
#include "objects/task_runner.h"
#include "objects/packet_object.h"
#include "objects/packet_with_response.h"
#include "objects/thread_pool.h"
#include "objects/timers.h"
#include "platform/com/object.h"
#include "platform/kernel/registered_messages.h"

// ---- The creatable classes ----

namespace {

using platform::ThreadingModel;

// The order must match LibraryClass, because IndexOf turns the enum value directly into an index
// into this table. The last field marks the classes saved in object XML files; of these ten only
// Schedule and PublicHoliday are marked.
constexpr LibraryClassInfo kClasses[kLibraryClassCount] = {
    {LibraryClass::kPacket, u"Packet", CLSID_Packet, ThreadingModel::Both, false},
    {LibraryClass::kPacketFilter, u"PacketFilter",
     {0x3CC55A5D, 0x6C41, 0x43E6, {0x89, 0x10, 0x30, 0x45, 0x7C, 0xE0, 0x96, 0x51}}, ThreadingModel::Both, false},
    {LibraryClass::kPacketWithResponse, u"PacketWithResponse",
     {0x7B598515, 0xA136, 0x4FD4, {0xA7, 0xEA, 0x95, 0x5F, 0x13, 0x64, 0xCD, 0x5B}}, ThreadingModel::Both, false},
    {LibraryClass::kGlobal, u"Global",
     {0x1BB21CE2, 0xADA3, 0x4643, {0xBF, 0xDD, 0xF9, 0xEA, 0x70, 0xFD, 0x1C, 0x43}}, ThreadingModel::Both, false},
    {LibraryClass::kSchedule, u"Schedule",
     {0x4EEDB487, 0x4E9D, 0x45ED, {0x91, 0x06, 0x94, 0x3C, 0x65, 0x8B, 0x9E, 0xD4}}, ThreadingModel::Both, true},
    {LibraryClass::kPublicHoliday, u"PublicHoliday",
     {0x8473B32C, 0xCBC6, 0x4298, {0xB6, 0x9C, 0x1D, 0x92, 0x55, 0x55, 0x8B, 0xB8}}, ThreadingModel::Both, true},
    {LibraryClass::kTimer, u"Timer",
     {0x06070956, 0xBD9F, 0x4F1C, {0xB9, 0x24, 0x60, 0x8D, 0xFD, 0x2F, 0xDD, 0xC6}}, ThreadingModel::Both, false},
    {LibraryClass::kTaskRunner, u"TaskRunner",
     {0xCA1F5339, 0xC31C, 0x4699, {0x8D, 0x3B, 0x56, 0xE5, 0x33, 0x50, 0x5A, 0x9A}}, ThreadingModel::Both, false},
    {LibraryClass::kAudioSwitching, u"AudioSwitching",
     {0x648094D2, 0xC6C1, 0x4EDA, {0xA7, 0xE0, 0xA4, 0xF7, 0x4D, 0x3F, 0x00, 0xB9}}, ThreadingModel::Apartment, false},
    {LibraryClass::kRelay, u"Relay",
     {0x032D4A69, 0x217B, 0x4298, {0xBC, 0xCC, 0x09, 0xD4, 0xD4, 0x50, 0x33, 0x48}}, ThreadingModel::Apartment, false},
};

// kPacket is 0 and kRelay is 9. Callers that take an index from outside compare it with
// kLibraryClassCount before using it.
size_t IndexOf(LibraryClass id) { return static_cast<size_t>(id); }

// A linear search over the ten entries. An unknown CLSID gives null, which DllGetClassObject
// answers with CLASS_E_CLASSNOTAVAILABLE.
const LibraryClassInfo* FindClass(REFCLSID clsid) {
  for (const auto& info : kClasses) {
    if (info.clsid == clsid) return &info;
  }
  return nullptr;
}

HRESULT CreatePacket(IUnknown* outer, REFIID riid, void** ppv) {
  return platform::CreateInstanceOf<CPacketOb>(outer, riid, ppv);
}

}  // namespace

const LibraryClassInfo& GetLibraryClassInfo(LibraryClass id) { return kClasses[IndexOf(id)]; }

const LibraryClassInfo* LibraryClasses() { return kClasses; }

// Timer, for example, gives "Lumivane.Timer.1" in versioned form and "Lumivane.Timer" otherwise.
std::u16string LibraryProgId(LibraryClass id, ProgIdForm form) {
  std::u16string progId = u"Lumivane.";
  progId += GetLibraryClassInfo(id).name;
  if (form == ProgIdForm::kVersioned) progId += u".1";
  return progId;
}

HRESULT AddLibraryClass(LibraryClass id, LibraryClassCreator create) {
  return CMyComModule::Instance().AddClass(id, create);
}

// ---- Lock count ----

CModuleObjectLock::CModuleObjectLock() { CMyComModule::Instance().Lock(); }

CModuleObjectLock::~CModuleObjectLock() { CMyComModule::Instance().Unlock(); }

// ---- The module ----

namespace {

// The class object of one library class: creates through the creation
// function the module holds now, so that a withdrawn class stops being
// creatable through a factory handed out earlier.
class LibraryClassFactory final : public platform::AgileComObject<IClassFactory> {
 public:
  LibraryClassFactory(CMyComModule& module, std::function<LibraryClassCreator()> creator)
      : module_(module), creator_(std::move(creator)) {}

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object is always asked for its inner IUnknown first.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    // The creator is fetched on every call, through the module's mutex. A class withdrawn with a
    // null creator therefore fails here even though its factory is still cached.
    LibraryClassCreator create = creator_();
    if (!create) return CLASS_E_CLASSNOTAVAILABLE;
    return create(outer, riid, ppv);
  }
  // Server locks share the counter that object lifetimes use, so either one keeps DllCanUnloadNow
  // at S_FALSE.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      module_.Lock();
    } else {
      module_.Unlock();
    }
    return S_OK;
  }

 private:
  // A reference to the process-wide module, which Instance never deletes.
  CMyComModule& module_;
  const std::function<LibraryClassCreator()> creator_;
};

}  // namespace

struct CMyComModule::State {
  std::atomic<LONG> locks{0};

  std::mutex classMutex;  // guards the two arrays
  // A null entry means the class is not creatable; all start null.
  LibraryClassCreator creators[kLibraryClassCount] = {};
  // Filled on the first DllGetClassObject for the class and kept until Detach.
  ComPtr<IClassFactory> factories[kLibraryClassCount];

  // Serialises changes of the current Global (not its readers).
  std::mutex globalMutex;
  mutable std::mutex poolMutex;  // guards pool
  std::shared_ptr<CThreadPool> pool;
};

CMyComModule& CMyComModule::Instance() {
  // The function-local static is initialised once even when several threads arrive at the same
  // time. The object is never deleted.
  static CMyComModule* module = new CMyComModule;
  return *module;
}

CMyComModule::CMyComModule() : state_(std::make_unique<State>()) {
  messages_.restartApp = platform::RegisterWindowMessage(kRestartAppMessageName);
  messages_.shutdownNicely = platform::RegisterWindowMessage(kShutdownNicelyMessageName);
  messages_.killApp = platform::RegisterWindowMessage(kKillAppMessageName);
}

CMyComModule::~CMyComModule() = default;

HRESULT CMyComModule::Attach() {
  // Classes whose objects the library saves in object XML files: files may
  // create them, and nothing else of the library (a file naming the Global
  // class, say, reads as null).
  for (const auto& info : kClasses) {
    // Only classes marked objectXml are allowed, and both ProgID forms are added for each.
    if (!info.objectXml) continue;
    AllowObjectXmlClass(LibraryProgId(info.id, ProgIdForm::kVersionIndependent));
    AllowObjectXmlClass(LibraryProgId(info.id, ProgIdForm::kVersioned));
  }
  // The classes built so far; the Parts still to come add theirs here.
  HRESULT result = AddClass(LibraryClass::kPacket, &CreatePacket);
  // Every Register call runs while the initializer list is built, before the loop begins, so one
  // failure does not skip the later ones. The result keeps the first failure, including one from
  // AddClass.
  for (HRESULT hr : {RegisterPacketFilterClass(), RegisterTimerClass(), RegisterPacketWithResponseClass(),
                     RegisterGlobalClass(), RegisterRelayClass(), RegisterAudioSwitchingClass(),
                     RegisterTaskRunnerClass(), RegisterScheduleClass(), RegisterPublicHolidayClass()}) {
    if (SUCCEEDED(result)) result = hr;
  }
  return result;
}

void CMyComModule::Detach() {
  // Clearing the Global stops its pool before the factories go.
  SetGlobal(nullptr);
  ComPtr<IClassFactory> released[kLibraryClassCount];
  {
    std::lock_guard<std::mutex> lock(state_->classMutex);
    // The factories are moved out under the lock and released when `released` leaves scope, after
    // the lock has dropped.
    for (size_t i = 0; i < kLibraryClassCount; ++i) released[i] = std::move(state_->factories[i]);
  }
}

// Both answer the count after the change.
LONG CMyComModule::Lock() { return state_->locks.fetch_add(1) + 1; }

LONG CMyComModule::Unlock() { return state_->locks.fetch_sub(1) - 1; }

LONG CMyComModule::GetLockCount() const { return state_->locks.load(); }

HRESULT CMyComModule::AddClass(LibraryClass id, LibraryClassCreator create) {
  const size_t index = IndexOf(id);
  // The one guard against an enum value outside the table.
  if (index >= kLibraryClassCount) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(state_->classMutex);
    state_->creators[index] = create;
  }
  // A null creator withdraws the class from the registry. A cached factory keeps answering, but
  // now with CLASS_E_CLASSNOTAVAILABLE.
  if (!create) {
    platform::UnregisterClass(kClasses[index].clsid);
    return S_OK;
  }
  return RegisterEntry(kClasses[index], create);
}

LibraryClassCreator CMyComModule::Creator(LibraryClass id) const {
  const size_t index = IndexOf(id);
  if (index >= kLibraryClassCount) return nullptr;
  std::lock_guard<std::mutex> lock(state_->classMutex);
  return state_->creators[index];
}

HRESULT CMyComModule::RegisterEntry(const LibraryClassInfo& info, LibraryClassCreator create) {
  try {
    platform::ClassEntry entry;
    entry.clsid = info.clsid;
    entry.progId = LibraryProgId(info.id, ProgIdForm::kVersioned);
    entry.versionIndependentProgId = LibraryProgId(info.id, ProgIdForm::kVersionIndependent);
    entry.threading = info.threading;
    entry.create = create;
    return platform::RegisterClass(std::move(entry));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CMyComModule::DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CMyComModule::DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const LibraryClassInfo* info = FindClass(clsid);
  if (!info) return CLASS_E_CLASSNOTAVAILABLE;
  const size_t index = IndexOf(info->id);
  ComPtr<IClassFactory> factory;
  {
    std::lock_guard<std::mutex> lock(state_->classMutex);
    // Without a creator no factory is made or handed out.
    if (!state_->creators[index]) return CLASS_E_CLASSNOTAVAILABLE;
    if (!state_->factories[index]) {
      try {
        State* state = state_.get();
        // The lambda captures the State pointer and the index, not the creator itself, so every
        // CreateInstance reads the current entry. It locks classMutex only when called, which
        // happens after this lock has been released.
        state_->factories[index] = ComPtr<IClassFactory>::Adopt(
            platform::MakeComObject<LibraryClassFactory>(*this, [state, index] {
              std::lock_guard<std::mutex> inner(state->classMutex);
              return state->creators[index];
            }).Detach());
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
    // A counted copy is taken so that QueryInterface runs outside the lock, and a concurrent
    // Detach cannot free the factory between the two steps.
    factory = state_->factories[index];
  }
  return factory->QueryInterface(riid, ppv);
}

HRESULT CMyComModule::DllRegisterServer() {
  for (const auto& info : kClasses) {
    LibraryClassCreator create;
    {
      std::lock_guard<std::mutex> lock(state_->classMutex);
      // The creator is copied under the lock and registered outside it. Classes without a creator
      // are skipped, and the first failed registration ends the loop.
      create = state_->creators[IndexOf(info.id)];
    }
    if (create) RETURN_IF_FAILED(RegisterEntry(info, create));
  }
  return S_OK;
}

HRESULT CMyComModule::DllUnregisterServer() {
  // Every class of the library, whether it was registered or not.
  for (const auto& info : kClasses) platform::UnregisterClass(info.clsid);
  return S_OK;
}

// ---- The current Global and its pool ----

bool CMyComModule::SetGlobal(IGlobalLink* global) {
  std::lock_guard<std::mutex> change(state_->globalMutex);
  // Registering the current Global again returns here and keeps its running pool.
  if (global && global_link_detail::PeekCurrentGlobal() == global) return true;

  // 1. The Global that was current leaves, and its pool is stopped before
  //    a new one starts.
  std::shared_ptr<CThreadPool> old;
  {
    std::lock_guard<std::mutex> lock(state_->poolMutex);
    // The old pool is taken out of State first, so ThreadPool and QueueTask see none while it is
    // being stopped.
    old = std::move(state_->pool);
  }
  global_link_detail::ExchangeCurrentGlobal(nullptr);
  ShutDownPool(std::move(old));
  // With null, the old Global has already been cleared and its pool stopped, so no Global is left.
  if (!global) return false;

  // 2. The new Global and its pool.
  auto pool = std::make_shared<CThreadPool>();
  // The pool is started before it is stored, and stored before the Global becomes current.
  pool->Start();
  {
    std::lock_guard<std::mutex> lock(state_->poolMutex);
    state_->pool = std::move(pool);
  }
  global_link_detail::ExchangeCurrentGlobal(global);
  return true;
}

bool CMyComModule::ReleaseGlobal(IGlobalLink* global) {
  std::lock_guard<std::mutex> change(state_->globalMutex);
  // A Global that is not current, or a null one, changes nothing.
  if (!global || global_link_detail::PeekCurrentGlobal() != global) return false;
  std::shared_ptr<CThreadPool> old;
  {
    std::lock_guard<std::mutex> lock(state_->poolMutex);
    old = std::move(state_->pool);
  }
  global_link_detail::ExchangeCurrentGlobal(nullptr);
  ShutDownPool(std::move(old));
  return true;
}

void CMyComModule::ShutDownPool(std::shared_ptr<CThreadPool> pool) {
  if (!pool) return;
  // Joined here, on the owner's thread. A queuing thread that still holds
  // the pool only adds to its queue; whoever lets it go last destroys the
  // tasks that never ran.
  pool->StopWorkers();
}

std::shared_ptr<CThreadPool> CMyComModule::ThreadPool() const {
  std::lock_guard<std::mutex> lock(state_->poolMutex);
  return state_->pool;
}

bool CMyComModule::QueueTask(std::unique_ptr<ThreadPoolTask> task) {
  // The copy keeps the pool alive through the call, even if ReleaseGlobal runs on another thread.
  // When there is no pool, the task is destroyed as the unique_ptr leaves scope.
  std::shared_ptr<CThreadPool> pool = ThreadPool();
  if (!pool) return false;
  pool->QueueTask(std::move(task));
  return true;
}
