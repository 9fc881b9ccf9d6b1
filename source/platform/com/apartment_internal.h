// Inside the apartment layer: single-threaded apartments, the stubs that
// keep their objects for other threads, and the proxies through which other
// threads call those objects. Nothing outside platform/com includes this.
//
// Threads and what they may do:
//   - An STA's own thread creates stubs (only it may touch the real objects:
//     QueryInterface, calls, AddRef and Release of them all happen there).
//   - Any thread may hold, copy and release proxies and call through them;
//     a proxy posts the call to its home thread's queue and waits (serving
//     its own apartment if it has one), or calls directly on the home thread.
//   - Any thread may release the last reference to a stub; the real object's
//     references then go back to the home thread to be released there, or
//     were already released there when the apartment shut down.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/ptr.h"

namespace platform {

class Stub;
class Proxy;

class Apartment : public std::enable_shared_from_this<Apartment> {
 public:
  enum class State { kRunning, kShuttingDown, kGone };

  explicit Apartment(DWORD threadId) : threadId_(threadId) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  DWORD threadId() const { return threadId_; }
  bool IsCurrent() const;
  bool IsRunning() const { return state_.load(std::memory_order_acquire) == State::kRunning; }

  // Runs `work` on the apartment's thread and answers its result. Any
  // thread: from another one the work is posted and the caller waits for
  // it, serving its own apartment meanwhile; on the home thread it runs at
  // once. RPC_E_DISCONNECTED without running it once shutdown has begun,
  // including for work still queued when it begins.
  HRESULT Call(const std::function<HRESULT()>& work);

  // Runs `task` on the apartment's thread without waiting for it (see
  // PostToApartmentOf). Any thread, the home one included.
  bool Post(std::unique_ptr<QueueTask> task);

  // The stub that keeps `object` for other threads, made on first need.
  // Home thread only; null once shutdown has begun.
  std::shared_ptr<Stub> StubFor(IUnknown* object);

  // The last CoUninitialize, on the home thread: pending calls fail, queued
  // releases run, then every object still held for other threads is
  // released and later calls fail fast.
  void Shutdown();

  // The queued release of what dying stubs handed back. Home thread.
  void ReleasePendingForTask();

 private:
  friend class Stub;
  struct StubEntry {
    Stub* stub;
    std::weak_ptr<Stub> weak;
  };

  // A dying stub hands over the references it still holds (any thread).
  void Forget(Stub* stub);
  void ReleasePending();  // home thread

  const DWORD threadId_;
  std::atomic<State> state_{State::kRunning};
  std::mutex mutex_;
  // Every stub whose destructor has not yet reached Forget: Shutdown takes
  // the references of all of them, dying ones included.
  std::unordered_set<Stub*> live_;
  std::unordered_map<IUnknown*, StubEntry> byIdentity_;
  std::vector<IUnknown*> pendingReleases_;
  bool releaseQueued_ = false;
};

// The calling thread's single-threaded apartment; null in the MTA and on
// threads that have not joined COM (whose objects are called directly).
std::shared_ptr<Apartment> CurrentApartment();

// An object of an STA, held for the other threads that use it. The real
// interface pointers are touched on the home thread only.
class Stub {
 public:
  Stub(std::shared_ptr<Apartment> home, ComPtr<IUnknown> identity, ComPtr<IDispatch> dispatch,
       ComPtr<IDispatchEx> dispatchEx);
  ~Stub();
  Stub(const Stub&) = delete;
  Stub& operator=(const Stub&) = delete;

  Apartment& home() const { return *home_; }
  // Any thread. False once the home apartment has shut down.
  bool connected() const { return connected_.load(std::memory_order_acquire); }
  // Any thread: fixed when the stub is made.
  bool hasDispatch() const { return hasDispatch_; }
  bool hasDispatchEx() const { return hasDispatchEx_; }

  // Home thread only; null once disconnected.
  IUnknown* unknown() const { return unknown_; }
  IDispatch* dispatch() const { return dispatch_; }
  IDispatchEx* dispatchEx() const { return dispatchEx_; }

  // Any thread: the one proxy of this object (made again if the last one
  // has gone), so identity holds for every thread but the home one.
  ComPtr<Proxy> GetProxy(const std::shared_ptr<Stub>& self);
  void ForgetProxy(Proxy* proxy);

 private:
  friend class Apartment;
  std::vector<IUnknown*> TakeReferences();  // under the apartment's lock

  const std::shared_ptr<Apartment> home_;
  IUnknown* const identityKey_;  // the identity's address, kept after disconnection
  IUnknown* unknown_;
  IDispatch* dispatch_;
  IDispatchEx* dispatchEx_;
  const bool hasDispatch_;
  const bool hasDispatchEx_;
  std::atomic<bool> connected_{true};

  std::mutex proxyMutex_;
  Proxy* proxy_ = nullptr;
};

// How interface pointers cross apartments (marshal.cpp).
//
// Leaving a context, a pointer becomes "travelling": our proxies, agile
// objects and objects of the MTA travel as they are; an object of the
// current STA travels as its proxy. Arriving, a proxy whose home is the
// current STA becomes the real object again; anything else stays as it is.
// Export runs where the pointer is valid, import where it is going to be
// used.

// *proxy stays null when `object` travels as it is. Fails when the current
// STA is shutting down.
HRESULT ExportInterface(IUnknown* object, ComPtr<Proxy>& proxy);
// The stub behind `object` when it is a proxy whose home is the calling
// thread's apartment (and still connected); null otherwise.
Stub* StubHomedHere(IUnknown* object);
// A travelling pointer answered as `riid` for the calling thread.
HRESULT ImportInterface(IUnknown* travelling, REFIID riid, void** ppv);

// VARIANTs in place: the owned interface pointers inside (also in arrays of
// them and of VARIANTs) are exported or imported. By-reference values are
// left alone by these two (calls translate them themselves).
HRESULT ExportVariant(VARIANT* v);
void ImportVariant(VARIANT* v);

// Makes CoCreateInstance(CLSID_StdGlobalInterfaceTable) work (git.cpp);
// done when a thread first joins COM.
void RegisterGlobalInterfaceTableClass();

// Proxy recognition without calling into the object.
Proxy* AsProxy(IUnknown* object);

}  // namespace platform
