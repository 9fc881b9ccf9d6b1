/*
 * Implements the library's module. It lets object XML files create the library classes marked for
 * them, and has each part of the library register its own class. DllGetClassObject hands out one
 * cached class factory per class. Each factory looks up its class's creation function again at
 * every CreateInstance, so a class withdrawn later fails with CLASS_E_CLASSNOTAVAILABLE. Server
 * locks, the unload test and the current Global with its pool go to library-wide functions. Detach
 * drops the current Global and the cached factories.
 */
#include "objects/global/module.h"

#include <functional>
#include <mutex>
#include <new>

#include "common/object_xml_format.h"
#include "objects/base/thread_pool.h"
#include "objects/global/global.h"
#include "objects/link/filter_objects.h"
#include "objects/link/packet_object.h"
#include "objects/link/packet_with_response.h"
#include "objects/panel/relay_audio.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/scheduler/schedule.h"
#include "objects/tasks/task_runner.h"
#include "objects/timers/timers.h"
#include "platform/com/object.h"
#include "platform/kernel/registered_messages.h"

namespace {

HRESULT CreatePacket(IUnknown* outer, REFIID riid, void** ppv) {
  return platform::CreateInstanceOf<CPacketOb>(outer, riid, ppv);
}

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
    // Looked up anew on each call rather than stored once, so an empty creator here means the
    // class has been withdrawn since this factory was handed out.
    LibraryClassCreator create = creator_();
    if (!create) return CLASS_E_CLASSNOTAVAILABLE;
    return create(outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    // These counts are what GetLockCount reads, so a LockServer(TRUE) without a matching FALSE
    // keeps DllCanUnloadNow answering S_FALSE.
    if (lock) {
      module_.Lock();
    } else {
      module_.Unlock();
    }
    return S_OK;
  }

 private:
  CMyComModule& module_;
  const std::function<LibraryClassCreator()> creator_;
};

}  // namespace

// ---- The module ----

struct CMyComModule::State {
  std::mutex factoryMutex;  // guards factories
  ComPtr<IClassFactory> factories[kLibraryClassCount];
};

CMyComModule& CMyComModule::Instance() {
  // Built on first call and never deleted; every caller gets this one instance for the life of the
  // process.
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
  for (size_t i = 0; i < kLibraryClassCount; ++i) {
    const LibraryClassInfo& info = LibraryClasses()[i];
    // Only classes flagged for object XML are allowed, under both ProgId forms, so a file may name
    // either form.
    if (!info.objectXml) continue;
    AllowObjectXmlClass(LibraryProgId(info.id, ProgIdForm::kVersionIndependent));
    AllowObjectXmlClass(LibraryProgId(info.id, ProgIdForm::kVersioned));
  }
  // Each part of the library makes its own class creatable.
  HRESULT result = AddLibraryClass(LibraryClass::kPacket, &CreatePacket);
  // Every registration runs, because the list is built before the loop, but result keeps the first
  // failure. If the packet class succeeds and timers then fail with E_OUTOFMEMORY, Attach returns
  // E_OUTOFMEMORY even when later ones also fail.
  for (HRESULT hr : {RegisterPacketFilterClass(), RegisterTimerClass(), RegisterPacketWithResponseClass(),
                     RegisterGlobalClass(), RegisterRelayClass(), RegisterAudioSwitchingClass(),
                     RegisterTaskRunnerClass(), RegisterScheduleClass(), RegisterPublicHolidayClass()}) {
    if (SUCCEEDED(result)) result = hr;
  }
  return result;
}

void CMyComModule::Detach() {
  SetGlobal(nullptr);
  // The factories are moved out under the lock and released only when this array goes out of scope
  // after the lock is dropped, so no factory's final release runs while factoryMutex is held.
  ComPtr<IClassFactory> released[kLibraryClassCount];
  {
    std::lock_guard<std::mutex> lock(state_->factoryMutex);
    for (size_t i = 0; i < kLibraryClassCount; ++i) released[i] = std::move(state_->factories[i]);
  }
}

LONG CMyComModule::Lock() { return LockLibraryModule(); }

LONG CMyComModule::Unlock() { return UnlockLibraryModule(); }

LONG CMyComModule::GetLockCount() const { return LibraryModuleLockCount(); }

LibraryClassCreator CMyComModule::Creator(LibraryClass id) const { return LibraryClassCreatorOf(id); }

HRESULT CMyComModule::DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CMyComModule::DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const LibraryClassInfo* info = FindLibraryClass(clsid);
  if (!info) return CLASS_E_CLASSNOTAVAILABLE;
  const LibraryClass id = info->id;
  const size_t index = static_cast<size_t>(id);
  ComPtr<IClassFactory> factory;
  {
    std::lock_guard<std::mutex> lock(state_->factoryMutex);
    // Checked under the lock, so no factory is ever cached for a class that has no creator.
    if (!LibraryClassCreatorOf(id)) return CLASS_E_CLASSNOTAVAILABLE;
    if (!state_->factories[index]) {
      // If building the factory fails, its HRESULT is returned with the slot still empty, so a
      // later call tries again.
      RETURN_IF_FAILED(platform::CallGuarded([&] {
        state_->factories[index] =
            ComPtr<IClassFactory>::Adopt(platform::MakeComObject<LibraryClassFactory>(*this, [id] {
                                           return LibraryClassCreatorOf(id);
                                         }).Detach());
      }));
    }
    factory = state_->factories[index];
  }
  // QueryInterface runs on this copied reference outside the lock, so a concurrent Detach clearing
  // the slot cannot free the factory during the call.
  return factory->QueryInterface(riid, ppv);
}

HRESULT CMyComModule::DllRegisterServer() { return RegisterLibraryClasses(); }

HRESULT CMyComModule::DllUnregisterServer() {
  UnregisterLibraryClasses();
  return S_OK;
}

// ---- The current Global and its pool ----

bool CMyComModule::SetGlobal(IGlobalLink* global) { return SetCurrentGlobal(global); }

bool CMyComModule::ReleaseGlobal(IGlobalLink* global) { return ReleaseCurrentGlobal(global); }

std::shared_ptr<CThreadPool> CMyComModule::ThreadPool() const { return CurrentGlobalThreadPool(); }

bool CMyComModule::QueueTask(std::unique_ptr<ThreadPoolTask> task) {
  return QueueCurrentGlobalTask(std::move(task));
}
