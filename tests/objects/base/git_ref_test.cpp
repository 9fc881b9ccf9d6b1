#include "objects/base/git_ref.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "platform/com/apartment_test_support.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using common_test::WaitUntil;
using platform::GetCurrentThreadId;
using platform::MakeComObject;

// A function object that counts its calls and answers the thread it ran on;
// `destroyed` is set when the last reference goes.
ComPtr<TestObject> MakeFunction(std::atomic<int>& calls, std::atomic<DWORD>& ranOn,
                                std::atomic<bool>& destroyed) {
  ComPtr<TestObject> function = MakeComObject<TestObject>();
  function->On(u"", DISPID_VALUE, [&calls, &ranOn](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    ++calls;
    ranOn = GetCurrentThreadId();
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(GetCurrentThreadId());
    }
    return S_OK;
  });
  function->onDestroy = [&destroyed] { destroyed = true; };
  return function;
}

// Runs `body` on a new thread of the multithreaded apartment, as the
// library's threads are.
template <typename Body>
void OnMtaWorker(Body body) {
  Worker worker([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    body();
    CoUninitialize();
  });
  worker.Join();
}

// Polls the STA (whose loop runs releases handed back to it) until the
// condition holds.
template <typename Condition>
bool WaitOnSta(StaThread& sta, Condition condition) {
  return WaitUntil([&] { return sta.Run([&] { return condition(); }); });
}

TEST(CComGITPtr2Test, WorkerCallsAScriptFunctionOfTheSta) {
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyed{false};
  StaThread sta;
  CComGITPtr2<IDispatch> callback;
  sta.Run([&] {
    ComPtr<TestObject> function = MakeFunction(calls, ranOn, destroyed);
    EXPECT_EQ(callback.Attach(function.Get()), S_OK);
  });
  ASSERT_FALSE(callback.IsEmpty());

  OnMtaWorker([&] {
    // Asked twice: each read gives a pointer for this thread; nothing is
    // cached.
    for (int i = 0; i < 2; ++i) {
      ComPtr<IDispatch> function;
      ASSERT_EQ(callback.CopyTo(&function), S_OK);
      ComVariant result;
      EXPECT_EQ(CallScriptCallback(function.Get(), ComVariant(), &result), S_OK);
      EXPECT_EQ(result.vt, VT_I4);
      EXPECT_EQ(static_cast<DWORD>(result.lVal), sta.id());
    }
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ranOn, sta.id());

  // Revoked by its owner: later reads fail, and the object goes on its own
  // thread once nothing holds it.
  EXPECT_EQ(callback.Revoke(), S_OK);
  EXPECT_TRUE(callback.IsEmpty());
  OnMtaWorker([&] {
    ComPtr<IDispatch> function;
    EXPECT_TRUE(FAILED(callback.GetDispatch(&function)));
    EXPECT_FALSE(function);
  });
  EXPECT_TRUE(WaitOnSta(sta, [&] { return destroyed.load(); }));
}

TEST(CComGITPtr2Test, CopiesOwnRegistrationsOfTheirOwn) {
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyed{false};
  {
    CComGITPtr2<IDispatch> first;
    ASSERT_EQ(first.Attach(MakeFunction(calls, ranOn, destroyed).Get()), S_OK);
    {
      CComGITPtr2<IDispatch> copy(first);
      EXPECT_NE(copy.GetCookie(), 0u);
      EXPECT_NE(copy.GetCookie(), first.GetCookie());
      ComPtr<IDispatch> a;
      ComPtr<IDispatch> b;
      ASSERT_EQ(first.CopyTo(&a), S_OK);
      ASSERT_EQ(copy.CopyTo(&b), S_OK);
      EXPECT_EQ(a.Get(), b.Get());
      EXPECT_EQ(copy.Revoke(), S_OK);
    }
    ComPtr<IDispatch> still;
    EXPECT_EQ(first.CopyTo(&still), S_OK);
    EXPECT_TRUE(still);
    EXPECT_FALSE(destroyed);
  }
  // The last registration went with its reference, never read since.
  EXPECT_TRUE(destroyed);
}

TEST(CComGITPtr2Test, AssignmentAndMoves) {
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyedA{false};
  std::atomic<bool> destroyedB{false};
  CComGITPtr2<IDispatch> a;
  CComGITPtr2<IDispatch> b;
  ASSERT_EQ(a.Attach(MakeFunction(calls, ranOn, destroyedA).Get()), S_OK);
  ASSERT_EQ(b.Attach(MakeFunction(calls, ranOn, destroyedB).Get()), S_OK);

  const DWORD cookie = a.GetCookie();
  CComGITPtr2<IDispatch>& self = a;
  a = self;  // equal cookies: nothing
  EXPECT_EQ(a.GetCookie(), cookie);

  a = b;  // a's old registration goes; a now holds b's object under a cookie of its own
  EXPECT_TRUE(destroyedA);
  EXPECT_NE(a.GetCookie(), b.GetCookie());
  ComPtr<IDispatch> fromA;
  ComPtr<IDispatch> fromB;
  ASSERT_EQ(a.CopyTo(&fromA), S_OK);
  ASSERT_EQ(b.CopyTo(&fromB), S_OK);
  EXPECT_EQ(fromA.Get(), fromB.Get());

  CComGITPtr2<IDispatch> moved(std::move(a));
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from reference is empty
  EXPECT_FALSE(moved.IsEmpty());

  CComGITPtr2<IDispatch> empty;
  moved = empty;  // an empty reference assigned: the registration goes
  EXPECT_TRUE(moved.IsEmpty());
}

TEST(CComGITPtr2Test, EmptyAndFailedReferences) {
  CComGITPtr2<IDispatch> empty;
  ComPtr<IDispatch> out;
  EXPECT_TRUE(FAILED(empty.CopyTo(&out)));
  EXPECT_FALSE(out);
  EXPECT_EQ(empty.CopyTo(nullptr), E_POINTER);
  EXPECT_EQ(empty.Revoke(), S_OK);

  // An empty reference copies as an empty one, and empty to empty is nothing.
  CComGITPtr2<IDispatch> copy(empty);
  EXPECT_TRUE(copy.IsEmpty());
  copy = empty;
  EXPECT_TRUE(copy.IsEmpty());

  // Registering nothing fails and leaves the reference empty, the old
  // registration revoked.
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyed{false};
  CComGITPtr2<IDispatch> held;
  ASSERT_EQ(held.Attach(MakeFunction(calls, ranOn, destroyed).Get()), S_OK);
  EXPECT_EQ(held.Attach(nullptr), E_INVALIDARG);
  EXPECT_TRUE(held.IsEmpty());
  EXPECT_TRUE(destroyed);

  // A registration that the table no longer has cannot be copied: the
  // failure is raised, not turned into an empty copy.
  destroyed = false;
  ASSERT_EQ(held.Attach(MakeFunction(calls, ranOn, destroyed).Get()), S_OK);
  ComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(GetGlobalInterfaceTable(table.AddressOf()), S_OK);
  ASSERT_EQ(table->RevokeInterfaceFromGlobal(held.GetCookie()), S_OK);
  try {
    CComGITPtr2<IDispatch> broken(held);
    ADD_FAILURE() << "the copy should have raised";
  } catch (const ComError& error) {
    EXPECT_TRUE(FAILED(error.Code()));
  }
}

TEST(CComGITPtr2Test, AttachUnknownRegistersUnderTheInterface) {
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyed{false};
  ComPtr<TestObject> function = MakeFunction(calls, ranOn, destroyed);
  CComGITPtr2<IUnknown> element;
  EXPECT_EQ(element.AttachUnknown(function->Identity()), S_OK);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(element.CopyTo(&unknown), S_OK);
  EXPECT_EQ(unknown.Get(), function->Identity());
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(element.GetDispatch(&dispatch), S_OK);
  EXPECT_TRUE(dispatch);
}

TEST(MarshalledDispatchExTest, DeliveredOnceOnAnotherThread) {
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyed{false};
  StaThread sta;
  MarshalledDispatchEx marshalled;
  sta.Run([&] {
    ComPtr<TestObject> handler = MakeFunction(calls, ranOn, destroyed);
    EXPECT_EQ(marshalled.Marshal(handler.Get()), S_OK);
  });

  OnMtaWorker([&] {
    MarshalledDispatchEx delivery(std::move(marshalled));
    ComPtr<IDispatchEx> first = delivery.Get();
    ComPtr<IDispatchEx> again = delivery.Get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), again.Get());  // unmarshalled once, then kept
    EXPECT_EQ(CallFunctionObject(first.Get(), ComVariant(), nullptr), S_OK);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ranOn, sta.id());
  EXPECT_TRUE(WaitOnSta(sta, [&] { return destroyed.load(); }));
}

TEST(MarshalledDispatchExTest, NeverUnmarshalledStillReleasesTheObject) {
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> destroyed{false};
  StaThread sta;
  auto marshalled = std::make_unique<MarshalledDispatchEx>();
  sta.Run([&] {
    ComPtr<TestObject> handler = MakeFunction(calls, ranOn, destroyed);
    EXPECT_EQ(marshalled->Marshal(handler.Get()), S_OK);
  });
  EXPECT_FALSE(sta.Run([&] { return destroyed.load(); }));  // the stream keeps it
  OnMtaWorker([&] { marshalled.reset(); });
  EXPECT_TRUE(WaitOnSta(sta, [&] { return destroyed.load(); }));
  EXPECT_EQ(calls, 0);
}

TEST(MarshalledDispatchExTest, NoObjectGivesNothing) {
  MarshalledDispatchEx marshalled;
  EXPECT_EQ(marshalled.Marshal(nullptr), S_OK);
  EXPECT_TRUE(marshalled.IsEmpty());
  EXPECT_FALSE(marshalled.Get());
}

}  // namespace
