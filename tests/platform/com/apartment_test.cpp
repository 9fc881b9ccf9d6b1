/*
 * Exercises the apartment layer with single-threaded apartment threads that run message loops and
 * multithreaded worker threads. Objects are registered in the global interface table on their home
 * thread, fetched by cookie from other apartments, and called through the pointers that arrive
 * there. The helpers below wrap the table, register TestObject instances whose members are
 * lambdas, and read a VT_I4 result. Where a call ran is shown by comparing thread ids reported by
 * the ReportThread member. Most tests end by revoking the cookie on the home thread so the table's
 * reference is dropped there.
 */
#include <poll.h>

#include <atomic>

#include "apartment_test_support.h"
#include "platform/com/class_registry.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait_pump.h"
#include "support/dispatch_stub.h"

namespace apartment_test {
namespace {

// Fetches the table on every call rather than caching it; a failure to get it is recorded as a
// test failure.
ComPtr<IGlobalInterfaceTable> Git() {
  ComPtr<IGlobalInterfaceTable> git;
  EXPECT_EQ(GetGlobalInterfaceTable(&git), S_OK);
  return git;
}

template <typename T>
HRESULT FromGit(DWORD cookie, ComPtr<T>& out) {
  // Reads the entry for cookie as interface T, chosen by uuidof<T>(), into out; the HRESULT is
  // returned unchecked so tests can expect failures such as RPC_E_DISCONNECTED or E_INVALIDARG.
  return Git()->GetInterfaceFromGlobal(cookie, uuidof<T>(), reinterpret_cast<void**>(out.AddressOf()));
}

// An object of the calling thread's apartment, registered in the table (the
// table's reference is then the only one).
DWORD RegisterNew(const std::function<void(TestObject&)>& setUp, IDispatch** real = nullptr) {
  auto object = MakeComObject<TestObject>();
  // setUp runs before registration, so every member is in place before another thread can reach
  // the object.
  setUp(*object);
  DWORD cookie = 0;
  EXPECT_EQ(Git()->RegisterInterfaceInGlobal(static_cast<IDispatch*>(object.Get()), IID_IDispatch, &cookie),
            S_OK);
  // real is a raw, non-owning copy, used only to compare against what other apartments receive.
  if (real) *real = object.Get();
  return cookie;
}

LONG CallForLong(IDispatch* object, DISPID id, std::initializer_list<VARIANT> args = {}) {
  ComVariant result;
  EXPECT_EQ(CallMethod(object, id, args, &result), S_OK);
  // A result of another type yields -1, so a wrong type shows as a mismatch instead of reading an
  // unset field.
  return result.vt == VT_I4 ? result.lVal : -1;
}

TEST(ApartmentTest, JoiningIsCountedPerThreadAndKeepsItsModel) {
  Worker thread([] {
    // A non-null reserved pointer is refused and joins no apartment, so no wait pump is installed
    // yet.
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    EXPECT_EQ(GetThreadWaitPump(), nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_NE(GetThreadWaitPump(), nullptr) << "an STA serves calls during every kernel wait";
    // A second join with the same model only adds a count and answers S_FALSE, while asking for
    // the other model answers RPC_E_CHANGED_MODE.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE) << "still one count left";
    CoUninitialize();
    EXPECT_EQ(GetThreadWaitPump(), nullptr);
    // Once the count is back to zero the thread may join the multithreaded apartment, which
    // installs no wait pump.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(GetThreadWaitPump(), nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many does nothing
  });
}

TEST(ApartmentTest, AWorkersCallRunsOnTheStaThreadAndReturnsItsResult) {
  StaThread sta;
  IDispatch* real = nullptr;
  const DWORD cookie = sta.Run([&] {
    return RegisterNew(
        [](TestObject& o) {
          o.On(u"ThreadId", 1, ReportThread());
          o.On(u"Add", 2, [](DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) {
            r->vt = VT_I4;
            // CallMethod reverses the arguments, so rgvarg[1] holds the first source argument:
            // Add(4, 2) gives 4 * 10 + 2 = 42.
            r->lVal = p->rgvarg[1].lVal * 10 + p->rgvarg[0].lVal;  // source order: first, second
            return S_OK;
          });
        },
        &real);
  });

  Worker worker([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ComPtr<IDispatch> object;
    ASSERT_EQ(FromGit(cookie, object), S_OK);
    EXPECT_NE(object.Get(), real) << "another apartment gets a proxy";
    LPOLESTR name = const_cast<LPOLESTR>(u"Add");
    DISPID id = 0;
    // The name lookup goes through the proxy to TestObject::GetIDsOfNames, which answers the id 2
    // that On gave to Add.
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 2);
    // ThreadId reports the thread it ran on, so a match with the STA's id shows the proxy carried
    // the call to the home thread and brought its VT_I4 result back.
    EXPECT_EQ(CallForLong(object, 1), static_cast<LONG>(sta.id()));
    EXPECT_EQ(CallForLong(object, id, {ComVariant(4), ComVariant(2)}), 42);
    object = nullptr;
    CoUninitialize();
  });
  worker.Join();
  // Revoked on the STA that registered it, so the table's reference is dropped in the object's
  // home apartment.
  sta.Run([&] { EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), S_OK); });
}

TEST(ApartmentTest, AnStaJoiningAWorkerServesThatWorkersCalls) {
  StaThread sta;
  sta.Run([&] {
    // Registration and both waits below happen on the STA itself, inside one Run task.
    const DWORD cookie = RegisterNew([](TestObject& o) { o.On(u"ThreadId", 1, ReportThread()); });
    LONG answer = 0;
    Worker worker([&] {
      // Return codes are not checked in the worker; a failed fetch leaves answer at 0, which the
      // checks below then report.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ComPtr<IDispatch> object;
      if (SUCCEEDED(FromGit(cookie, object))) answer = CallForLong(object, 1);
      object = nullptr;
      CoUninitialize();
    });
    // The worker's call needs this thread, which is blocked in the join: the
    // join must serve it.
    worker.Join();
    EXPECT_EQ(answer, static_cast<LONG>(GetCurrentThreadId()));

    // The same with a plain kernel wait on an event the worker sets after
    // its call.
    HANDLE done = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
    answer = 0;
    Worker second([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ComPtr<IDispatch> object;
      if (SUCCEEDED(FromGit(cookie, object))) answer = CallForLong(object, 1);
      object = nullptr;
      CoUninitialize();
      SetEvent(done);
    });
    // The event is set only after the worker's call returns, and that call needs this thread, so
    // WAIT_OBJECT_0 within kBoundMs shows the STA's wait pump served it during the kernel wait.
    EXPECT_EQ(WaitForSingle(done, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(answer, static_cast<LONG>(GetCurrentThreadId()));
    // Joined after the wait so the worker, whose lambda refers to done and answer, has finished
    // before done is closed.
    second.Join();
    CloseHandle(done);
    Git()->RevokeInterfaceFromGlobal(cookie);
  });
}

TEST(ApartmentTest, CallbacksNestBetweenTwoApartments) {
  // a calls a service in b, which calls a's callback, which calls the
  // service again: each apartment serves the other while it waits.
  StaThread a, b;
  // b registers the service, so b is its home apartment; a then reads it by cookie.
  const DWORD service = b.Run([] {
    return RegisterNew([](TestObject& o) {
      o.On(u"ThreadId", 1, ReportThread());
      o.On(u"Call", 2, [](DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) {
        // Call takes exactly one dispatch argument and invokes that object's default member,
        // passing its result on as its own.
        if (p->cArgs != 1 || p->rgvarg[0].vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        return CallMethod(p->rgvarg[0].pdispVal, DISPID_VALUE, {}, r);
      });
    });
  });
  a.Run([&] {
    ComPtr<IDispatch> svc;
    ASSERT_EQ(FromGit(service, svc), S_OK);
    DWORD callbackRanOn = 0;
    LONG innermost = 0;
    auto callback = MakeComObject<TestObject>();
    // The callback is a's own object with only a default member; it is passed to b as an argument
    // and arrives there as a proxy.
    callback->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) {
      callbackRanOn = GetCurrentThreadId();
      // This runs on a while a is blocked in its outgoing call to b, and it calls into b, which is
      // itself blocked calling a, so both nested calls are served by threads that are waiting.
      innermost = CallForLong(svc, 1);
      r->vt = VT_I4;
      r->lVal = 7;
      return S_OK;
    });
    // The 7 is the callback's result, carried back through b's Call to a.
    EXPECT_EQ(CallForLong(svc, 2, {ComVariant(static_cast<IDispatch*>(callback.Get()))}), 7);
    EXPECT_EQ(callbackRanOn, a.id());
    EXPECT_EQ(innermost, static_cast<LONG>(b.id()));
  });
  b.Run([&] { Git()->RevokeInterfaceFromGlobal(service); });
}

TEST(ApartmentTest, InterfacePointersTravelAsProxiesAndArriveHomeAsThemselves) {
  StaThread sta;
  IDispatch* real = nullptr;
  std::atomic<bool> argumentWasReal{false};
  std::atomic<bool> elementWasReal{false};
  const DWORD cookie = sta.Run([&] {
    return RegisterNew(
        [&](TestObject& o) {
          // self is the real object's IDispatch pointer on the STA, captured by value so each
          // member compares against it.
          IDispatch* self = &o;
          o.On(u"Echo", 1, [&, self](DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) {
            argumentWasReal = p->rgvarg[0].vt == VT_DISPATCH && p->rgvarg[0].pdispVal == self;
            // VariantCopy hands the argument back, so on the return trip it is converted for the
            // worker's side again.
            return VariantCopy(r, &p->rgvarg[0]);
          });
          o.On(u"SelfInto", 2, [self](DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) {
            // Only a by-reference VARIANT is accepted; its old content is cleared before self is
            // stored with an added reference for the caller.
            if (p->rgvarg[0].vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
            VARIANT* out = p->rgvarg[0].pvarVal;
            VariantClear(out);
            out->vt = VT_DISPATCH;
            out->pdispVal = self;
            self->AddRef();
            return S_OK;
          });
          o.On(u"EchoArray", 3, [&, self](DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) {
            const VARIANT& arg = p->rgvarg[0];
            if (arg.vt != (VT_ARRAY | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
            VARIANT first;
            VariantInit(&first);
            LONG index = 0;
            // Element 0 is read out and compared, then the whole array is echoed.
            SafeArrayGetElement(arg.parray, &index, &first);
            elementWasReal = first.vt == VT_DISPATCH && first.pdispVal == self;
            VariantClear(&first);
            return VariantCopy(r, &arg);
          });
        },
        &real);
  });

  Worker worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> proxy;
    ASSERT_EQ(FromGit(cookie, proxy), S_OK);

    ComVariant echoed;
    // The proxy is passed as an argument to its own object.
    EXPECT_EQ(CallMethod(proxy, 1, {ComVariant(proxy.Get())}, &echoed), S_OK);
    EXPECT_TRUE(argumentWasReal) << "a proxy arriving home is the object itself";
    ASSERT_EQ(echoed.vt, VT_DISPATCH);
    // The echoed object comes back as the very proxy pointer the worker already holds.
    EXPECT_EQ(echoed.pdispVal, proxy.Get()) << "one proxy per object";

    // out starts as 3 and is replaced by the object; the STA member clears the old value first.
    ComVariant out(3);
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    // ref borrows out by pointer, and the value written on the STA is copied back into out when
    // the call returns.
    ref.pvarVal = &out;
    EXPECT_EQ(CallMethod(proxy, 2, {ref}, nullptr), S_OK);
    ASSERT_EQ(out.vt, VT_DISPATCH);
    EXPECT_EQ(out.pdispVal, proxy.Get());

    ComVariant array;
    array.vt = VT_ARRAY | VT_VARIANT;
    // A two-element vector with lower bound 0; only element 0 is set, so element 1 stays VT_EMPTY.
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    LONG index = 0;
    ComVariant element(static_cast<IDispatch*>(proxy.Get()));
    SafeArrayPutElement(array.parray, &index, &element);
    ComVariant back;
    EXPECT_EQ(CallMethod(proxy, 3, {array}, &back), S_OK);
    EXPECT_TRUE(elementWasReal);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
    ComVariant first;
    SafeArrayGetElement(back.parray, &index, &first);
    ASSERT_EQ(first.vt, VT_DISPATCH);
    EXPECT_EQ(first.pdispVal, proxy.Get());

    // Every variant holding the proxy is cleared and the proxy released before CoUninitialize.
    echoed.Clear();
    out.Clear();
    first.Clear();
    back.Clear();
    proxy = nullptr;
    CoUninitialize();
  });
  worker.Join();
  sta.Run([&] { Git()->RevokeInterfaceFromGlobal(cookie); });
}

TEST(ApartmentTest, ErrorsAndPlainByReferenceValuesComeBack) {
  StaThread sta;
  const DWORD cookie = sta.Run([] {
    return RegisterNew([](TestObject& o) {
      o.On(u"Fail", 1, [](DISPPARAMS* p, VARIANT*, EXCEPINFO* e, UINT* argErr) {
        *p->rgvarg[0].plVal = 99;  // VT_BYREF | VT_I4
        // The description, the by-reference write and argErr all travel back alongside the failure
        // code.
        if (e) e->bstrDescription = SysAllocString(u"broken");
        if (argErr) *argErr = 1;
        return DISP_E_EXCEPTION;
      });
    });
  });
  Worker worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> proxy;
    ASSERT_EQ(FromGit(cookie, proxy), S_OK);
    LONG written = 0;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &written;
    EXCEPINFO excep{};
    UINT argErr = 0;
    // Although the call fails with DISP_E_EXCEPTION, written, argErr and the EXCEPINFO description
    // are still filled on the caller's side.
    EXPECT_EQ(CallMethod(proxy, 1, {ref}, nullptr, &excep, &argErr), DISP_E_EXCEPTION);
    EXPECT_EQ(written, 99);
    EXPECT_EQ(argErr, 1u);
    ASSERT_NE(excep.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(excep.bstrDescription), u"broken");
    // The caller owns the returned description string and frees it.
    SysFreeString(excep.bstrDescription);
    proxy = nullptr;
    CoUninitialize();
  });
  worker.Join();
  sta.Run([&] { Git()->RevokeInterfaceFromGlobal(cookie); });
}

TEST(ApartmentTest, CallsFailFastOnceTheApartmentShutsDown) {
  // One-shot signals order the steps between this thread and the home thread: registered, go
  // uninitialize, shut down, finish.
  std::promise<void> registered, shutDown, goUninitialize, finish;
  std::future<void> goUninitializeSignal = goUninitialize.get_future();
  std::future<void> finishSignal = finish.get_future();
  DWORD cookie = 0;
  int taskFd = -1;
  std::atomic<int> calls{0};
  std::atomic<DWORD> destroyedOn{0};

  // The home thread blocks without serving anything (a future, not a kernel
  // wait) until told to leave its apartment.
  Worker home([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Read on the home thread after joining the STA; the main thread polls it to learn when a call
    // has been queued there.
    taskFd = GetQueueTaskFd();
    cookie = RegisterNew([&](TestObject& o) {
      o.On(u"Count", 1, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
        ++calls;
        return S_OK;
      });
      o.onDestroy = [&] { destroyedOn = GetCurrentThreadId(); };
    });
    registered.set_value();
    Await(goUninitializeSignal, "test");
    CoUninitialize();
    EXPECT_EQ(destroyedOn, GetCurrentThreadId()) << "released on its home thread by the shutdown";
    shutDown.set_value();
    // The home thread stays alive, still serving nothing, so the later failures come from the
    // shutdown and not from the thread ending.
    Await(finishSignal, "test");
  });
  std::future<void> registeredSignal = registered.get_future();
  Await(registeredSignal, "registration");

  // A call that is queued while the home thread is not serving.
  ComPtr<IDispatch> early;
  std::promise<HRESULT> pending;
  std::future<HRESULT> pendingResult = pending.get_future();
  Worker caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> proxy;
    EXPECT_EQ(FromGit(cookie, proxy), S_OK);
    // A copy of the proxy is kept so it can be called again after the shutdown.
    early = proxy;
    // Blocks this caller thread until the home thread either serves the call or disconnects it.
    pending.set_value(CallMethod(proxy, 1, {}, nullptr));
    CoUninitialize();
  });
  pollfd queued{taskFd, POLLIN, 0};
  // Only after the call is seen queued is the home thread told to uninitialize, so the shutdown
  // meets a waiting call.
  ASSERT_EQ(::poll(&queued, 1, kBoundMs), 1) << "the call never reached the home queue";
  goUninitialize.set_value();
  // The queued call is answered with RPC_E_DISCONNECTED, and calls staying 0 shows the member
  // never ran.
  EXPECT_EQ(Await(pendingResult, "pending call"), RPC_E_DISCONNECTED);
  EXPECT_EQ(calls, 0);
  std::future<void> shutDownSignal = shutDown.get_future();
  Await(shutDownSignal, "shutdown");
  caller.Join();

  // New calls fail at once, though the home thread still serves nothing.
  Worker later([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> proxy;
    // Fetching a new proxy fails and leaves the out pointer null.
    EXPECT_EQ(FromGit(cookie, proxy), RPC_E_DISCONNECTED);
    EXPECT_EQ(proxy.Get(), nullptr);
    EXPECT_EQ(CallMethod(early, 1, {}, nullptr), RPC_E_DISCONNECTED);
    early = nullptr;
    CoUninitialize();
  });
  later.Join();
  EXPECT_EQ(calls, 0);
  // Revoking the entry of a disconnected object still succeeds.
  EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), S_OK);
  finish.set_value();
  home.Join();
}

TEST(ApartmentTest, AThreadEndingInsideItsApartmentReleasesWhatItKeptForOthers) {
  std::atomic<DWORD> destroyedOn{0};
  DWORD homeId = 0;
  DWORD cookie = 0;
  {
    // The braces end the Worker's scope, and its destructor joins the thread before the checks
    // below.
    Worker home([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      homeId = GetCurrentThreadId();
      cookie = RegisterNew([&](TestObject& o) { o.onDestroy = [&] { destroyedOn = GetCurrentThreadId(); }; });
      // ends without CoUninitialize
    });
  }
  // The object was destroyed on its home thread as that thread ended.
  EXPECT_EQ(destroyedOn, homeId);
  ComPtr<IDispatch> object;
  EXPECT_EQ(FromGit(cookie, object), RPC_E_DISCONNECTED);
  EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST(ApartmentTest, AgileAndMultithreadedObjectsAreHandedOutAsThemselves) {
  // A dispatch stub built on AgileComObject, registered directly rather than through TestObject.
  class Agile : public test_support::DispatchStub<AgileComObject<IDispatch>> {};
  StaThread sta;
  IDispatch* agile = nullptr;
  const DWORD agileCookie = sta.Run([&] {
    auto object = MakeComObject<Agile>();
    agile = object.Get();
    DWORD cookie = 0;
    EXPECT_EQ(Git()->RegisterInterfaceInGlobal(agile, IID_IDispatch, &cookie), S_OK);
    return cookie;
  });
  IDispatch* mtaObject = nullptr;
  DWORD mtaCookie = 0;
  Worker mta([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // This thread leaves the multithreaded apartment right after registering, before the reader
    // runs.
    mtaCookie = RegisterNew([](TestObject&) {}, &mtaObject);
    CoUninitialize();
  });
  mta.Join();
  Worker reader([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> object;
    EXPECT_EQ(FromGit(agileCookie, object), S_OK);
    // An agile object registered from the STA reaches an MTA thread as the same pointer, with no
    // proxy.
    EXPECT_EQ(object.Get(), agile);
    EXPECT_EQ(FromGit(mtaCookie, object), S_OK);
    // An object registered from the multithreaded apartment comes back to another MTA thread as
    // itself too.
    EXPECT_EQ(object.Get(), mtaObject);
    object = nullptr;
    CoUninitialize();
  });
  reader.Join();
  Git()->RevokeInterfaceFromGlobal(agileCookie);
  Git()->RevokeInterfaceFromGlobal(mtaCookie);
}

TEST(GlobalInterfaceTableTest, RegisterGetAndRevokeAcrossThreads) {
  StaThread sta;
  std::atomic<DWORD> destroyedOn{0};
  IDispatch* real = nullptr;
  const DWORD cookie = sta.Run([&] {
    DWORD first = RegisterNew(
        [&](TestObject& o) {
          o.On(u"ThreadId", 1, ReportThread());
          o.onDestroy = [&] { destroyedOn = GetCurrentThreadId(); };
        },
        &real);
    // 0 is what a refused registration leaves, as the null-pointer check at the end shows.
    EXPECT_NE(first, 0u);
    ComPtr<IDispatch> same;
    EXPECT_EQ(FromGit(first, same), S_OK);
    EXPECT_EQ(same.Get(), real) << "the home apartment gets the object itself";
    // A second registration of the same object has a cookie of its own.
    DWORD second = 0;
    // same is the real object here, so this registers it a second time.
    EXPECT_EQ(Git()->RegisterInterfaceInGlobal(same, IID_IDispatch, &second), S_OK);
    EXPECT_NE(second, first);
    EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(second), S_OK);
    EXPECT_EQ(FromGit(first, same), S_OK) << "revoking the copy leaves the first readable";
    return first;
  });

  Worker worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatch> proxy;
    ASSERT_EQ(FromGit(cookie, proxy), S_OK);
    EXPECT_NE(proxy.Get(), real);
    ComPtr<IDispatchEx> ex;
    // IDispatchEx is answered because TestObject implements it; IEnumVARIANT is not, so that fetch
    // gives E_NOINTERFACE.
    EXPECT_EQ(FromGit(cookie, ex), S_OK) << "the proxy answers what the object answers";
    ComPtr<IEnumVARIANT> none;
    EXPECT_EQ(FromGit(cookie, none), E_NOINTERFACE);

    EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), S_OK);
    // A cookie already revoked is rejected, and fetching with it leaves the out pointer null.
    EXPECT_EQ(Git()->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    ComPtr<IDispatch> gone;
    EXPECT_EQ(FromGit(cookie, gone), E_INVALIDARG);
    EXPECT_EQ(gone.Get(), nullptr);
    // After the revocation the held proxy still reaches the object on the STA, and the object is
    // not yet destroyed.
    EXPECT_EQ(CallForLong(proxy, 1), static_cast<LONG>(sta.id())) << "a held proxy keeps the object";
    EXPECT_EQ(destroyedOn, 0u);
    // The last references go here; the object goes on its home thread.
    proxy = nullptr;
    ex = nullptr;
    CoUninitialize();
  });
  worker.Join();
  sta.Run([] {});  // the loop has run what the worker posted before this
  // Destruction ran on the STA, not on the worker that released the last references.
  EXPECT_EQ(destroyedOn, sta.id());

  ComPtr<IGlobalInterfaceTable> created;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, reinterpret_cast<void**>(created.AddressOf())),
            S_OK);
  // Creating the standard table class yields the same table object that GetGlobalInterfaceTable
  // gives.
  EXPECT_EQ(created.Get(), Git().Get());
  // cookieOut starts nonzero to show that a refused registration of a null pointer writes 0.
  DWORD cookieOut = 5;
  EXPECT_EQ(Git()->RegisterInterfaceInGlobal(nullptr, IID_IDispatch, &cookieOut), E_INVALIDARG);
  EXPECT_EQ(cookieOut, 0u);
}

TEST(MarshalStreamTest, AStreamIsUsableOnceAndAnUnusedOneReleasesItsReference) {
  StaThread sta;
  std::atomic<DWORD> usedDestroyedOn{0}, unusedDestroyedOn{0};
  IStream* stream = nullptr;
  IStream* unused = nullptr;
  sta.Run([&] {
    // used is marshalled twice: into stream for the worker and into local for the home thread.
    auto used = MakeComObject<TestObject>();
    used->On(u"ThreadId", 1, ReportThread());
    used->onDestroy = [&] { usedDestroyedOn = GetCurrentThreadId(); };
    EXPECT_EQ(
        CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(used.Get()), &stream),
        S_OK);
    // other's stream is never unmarshalled, so only the stream's release can drop the object.
    auto other = MakeComObject<TestObject>();
    other->onDestroy = [&] { unusedDestroyedOn = GetCurrentThreadId(); };
    EXPECT_EQ(
        CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(other.Get()), &unused),
        S_OK);

    // Unmarshalled at home, a stream gives the object itself.
    IStream* local = nullptr;
    EXPECT_EQ(
        CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(used.Get()), &local),
        S_OK);
    ComPtr<IDispatch> same;
    EXPECT_EQ(
        CoGetInterfaceAndReleaseStream(local, IID_IDispatch, reinterpret_cast<void**>(same.AddressOf())),
        S_OK);
    // Unmarshalled in the apartment that marshalled it, the stream yields the object pointer
    // itself.
    EXPECT_EQ(same.Get(), static_cast<IDispatch*>(used.Get()));
  });

  Worker worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    stream->AddRef();  // kept for a second, wrong, use
    ComPtr<IDispatch> object;
    ASSERT_EQ(
        CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(object.AddressOf())),
        S_OK);
    EXPECT_EQ(CallForLong(object, 1), static_cast<LONG>(sta.id()));
    ComPtr<IDispatch> again;
    // The first unmarshal consumed the stream, so a second use fails and leaves again null.
    EXPECT_TRUE(FAILED(
        CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(again.AddressOf()))));
    EXPECT_EQ(again.Get(), nullptr);
    // Releasing an unread stream drops the reference it held on other.
    unused->Release();
    object = nullptr;
    CoUninitialize();
  });
  worker.Join();
  // An empty task on the loop runs after the releases the worker posted, so the checks below see
  // their effect.
  sta.Run([] {});
  // Both objects are destroyed on the STA: used after the worker released its proxy, and other
  // after its stream was released.
  EXPECT_EQ(usedDestroyedOn, sta.id());
  EXPECT_EQ(unusedDestroyedOn, sta.id());
}

}  // namespace
}  // namespace apartment_test
