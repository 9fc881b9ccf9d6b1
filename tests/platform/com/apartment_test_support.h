// Threads and objects for the apartment tests: an STA thread running a
// message loop, a kernel thread running a function, and a dispatch object
// whose members are test-supplied functions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/object.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "support/dispatch_stub.h"

namespace apartment_test {

using namespace platform;

// Far longer than any working step takes; reached only by a deadlock, which
// then ends the run with a message instead of hanging it.
constexpr std::chrono::seconds kBound(20);
constexpr DWORD kBoundMs = 20000;

template <typename T>
T Await(std::future<T>& future, const char* what) {
  if (future.wait_for(kBound) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: %s did not finish\n", what);
    std::abort();
  }
  return future.get();
}

// A kernel thread running `body`; joined (bounded) by Join or the destructor.
class Worker {
 public:
  explicit Worker(std::function<void()> body, const char* name = "worker") : body_(std::move(body)) {
    handle_ = CreateThread(&Worker::Main, this, name, &id_);
  }
  ~Worker() {
    if (handle_) {
      Join();
      CloseHandle(handle_);
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }
  void Join() {
    if (joined_) return;
    if (JoinThread(handle_, kBoundMs) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "deadlock: thread did not end\n");
      std::abort();
    }
    joined_ = true;
  }

 private:
  static DWORD Main(void* self) {
    static_cast<Worker*>(self)->body_();
    return 0;
  }
  std::function<void()> body_;
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
  bool joined_ = false;
};

// A single-threaded apartment with a message loop. Run executes a function
// there from the loop; the destructor quits the loop, and the thread leaves
// its apartment and ends.
class StaThread {
 public:
  StaThread() : worker_([this] { Main(); }, "sta") {
    std::future<void> ready = ready_.get_future();
    Await(ready, "STA start");
  }
  ~StaThread() {
    PostThreadMessage(worker_.id(), WM_QUIT, 0, 0);
    worker_.Join();
  }

  DWORD id() const { return worker_.id(); }
  HANDLE handle() const { return worker_.handle(); }

  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> done = task->get_future();
    auto* posted = new std::function<void()>([task] { (*task)(); });
    if (!PostThreadMessage(worker_.id(), kRun, 0, reinterpret_cast<LPARAM>(posted))) {
      delete posted;
      ADD_FAILURE() << "STA thread refused the work";
      std::abort();
    }
    return Await(done, "work on the STA");
  }

 private:
  static constexpr UINT kRun = WM_APP + 1;

  void Main() {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    GetMessageQueueFd();  // the queue exists before anyone posts
    ready_.set_value();
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kRun) {
        auto* fn = reinterpret_cast<std::function<void()>*>(msg.lParam);
        (*fn)();
        delete fn;
      }
    }
    CoUninitialize();
  }

  std::promise<void> ready_;
  Worker worker_;
};

// A dispatch object whose members are functions given by the test before the
// object is shared. Destroy, when set, runs in the destructor.
class TestObject : public test_support::DispatchStub<ComObject<IDispatchEx>> {
 public:
  using Member = std::function<HRESULT(DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr)>;

  void On(const std::u16string& name, DISPID id, Member member) {
    ids_[name] = id;
    members_[id] = std::move(member);
  }
  std::function<void()> onDestroy;

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      auto it = ids_.find(names[i]);
      ids[i] = it == ids_.end() ? DISPID_UNKNOWN : it->second;
      if (it == ids_.end()) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override {
    auto it = members_.find(id);
    if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
    return it->second(params, result, excep, argErr);
  }
  STDMETHODIMP GetDispID(BSTR name, DWORD, DISPID* id) override {
    auto it = ids_.find(name);
    if (it == ids_.end()) return DISP_E_UNKNOWNNAME;
    *id = it->second;
    return S_OK;
  }
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider*) override {
    return Invoke(id, IID_NULL, lcid, flags, params, result, excep, nullptr);
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override {
    for (const auto& [text, found] : ids_) {
      if (found == id) {
        *name = SysAllocString(text.c_str());
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  ~TestObject() override {
    if (onDestroy) onDestroy();
  }

 private:
  std::map<std::u16string, DISPID> ids_;
  std::map<DISPID, Member> members_;
};

// Calls a method by DISPID with arguments given in source order.
inline HRESULT CallMethod(IDispatch* object, DISPID id, std::initializer_list<VARIANT> args, VARIANT* result,
                          EXCEPINFO* excep = nullptr, UINT* argErr = nullptr) {
  std::vector<VARIANT> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()),
                    0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, excep, argErr);
}

// The thread a member runs on, answered as VT_I4.
inline TestObject::Member ReportThread() {
  return [](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(GetCurrentThreadId());
    }
    return S_OK;
  };
}

}  // namespace apartment_test
