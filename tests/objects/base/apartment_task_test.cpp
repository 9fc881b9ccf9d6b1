// The pool's tasks for single-threaded apartments: a group of handlers
// called on their apartment's own thread, and what stopping the pool does
// to groups that wait or run there.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "objects/base/thread_pool.h"
#include "platform/com/apartment_test_support.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using platform::MakeComObject;
using test_support::WaitUntil;

// A handler living on `sta` that counts its calls, notes whether its
// argument was `expected`, and runs `during` (on the apartment's thread)
// inside each call.
struct Handler {
  std::atomic<int> calls{0};
  std::atomic<int> rightArgument{0};
  ComPtr<IDispatch> proxy;  // for the test's thread

  Handler(StaThread& sta, IDispatch* expected, std::function<void()> during = {}) {
    ComPtr<IStream> stream;
    sta.Run([&] {
      auto object = MakeComObject<TestObject>();
      object->On(u"", DISPID_VALUE,
                 [this, expected, during](DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
                   ++calls;
                   if (params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH &&
                       params->rgvarg[0].pdispVal == expected)
                     ++rightArgument;
                   if (during) during();
                   return S_OK;
                 });
      CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(object.Get()),
                                            stream.AddressOf());
    });
    CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IDispatch,
                                   reinterpret_cast<void**>(proxy.AddressOf()));
  }
};

class ApartmentTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(pool_.Start());
  }
  void TearDown() override { CoUninitialize(); }

  std::unique_ptr<EHApartmentTask> Group(std::initializer_list<Handler*> handlers) {
    auto task = std::make_unique<EHApartmentTask>(parameters_.Get());
    for (Handler* handler : handlers) task->Add(handler->proxy.Get());
    return task;
  }

  // The event's parameter object, of this (multithreaded) apartment: it
  // reaches the handlers as itself.
  ComPtr<IDispatch> parameters_ = ComPtr<IDispatch>(MakeComObject<TestObject>().Get());
  CThreadPool pool_;
};

TEST_F(ApartmentTaskTest, GroupsWaitingInTheirApartmentRunNothingOnceThePoolStops) {
  StaThread sta;
  Handler first(sta, parameters_.Get());
  Handler second(sta, parameters_.Get());
  ASSERT_TRUE(pool_.QueueApartmentTask(first.proxy.Get(), Group({&first, &second})));
  ASSERT_TRUE(WaitUntil([&] { return second.calls == 1; }));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.rightArgument + second.rightArgument, 2) << "each gets the event's object itself";

  // The apartment is busy while a group is queued and the pool stops.
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::promise<void> inside;
  std::future<void> isInside = inside.get_future();
  auto busy = std::make_unique<Worker>([&] {
    sta.Run([&] {
      inside.set_value();
      going.wait();
    });
  });
  isInside.wait();
  ASSERT_TRUE(pool_.QueueApartmentTask(first.proxy.Get(), Group({&first, &second})));
  pool_.StopWorkers();
  EXPECT_FALSE(pool_.QueueApartmentTask(first.proxy.Get(), Group({&first}))) << "a stopped pool takes none";
  go.set_value();
  busy.reset();
  sta.Run([] {});  // the apartment has served its queue
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
}

TEST_F(ApartmentTaskTest, StoppingWaitsForARunningGroupWhichStopsAtItsNextHandler) {
  StaThread sta;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  Handler holding(sta, parameters_.Get(), [&] {
    entered = true;
    released.wait_for(apartment_test::kBound);
  });
  Handler next(sta, parameters_.Get());
  ASSERT_TRUE(pool_.QueueApartmentTask(holding.proxy.Get(), Group({&holding, &next})));
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));

  std::atomic<bool> stopped{false};
  Worker stopper([&] {
    pool_.StopWorkers();
    stopped = true;
  });
  // The stop has closed the pool, but waits for the handler in hand.
  ASSERT_TRUE(WaitUntil([&] { return !pool_.Running(); }));
  EXPECT_FALSE(stopped);
  release.set_value();
  stopper.Join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(holding.calls, 1);
  EXPECT_EQ(next.calls, 0);
}

}  // namespace
