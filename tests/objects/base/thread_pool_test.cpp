#include "objects/base/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/common_test_util.h"
#include "objects/link/packet_object.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/script/script_test_util.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using common_test::WaitUntil;
using platform::MakeComObject;

// What the tasks of one test saw.
struct TaskJournal {
  std::mutex mutex;
  std::vector<int> started;  // task numbers in the order they started
  std::set<DWORD> threads;
  std::atomic<int> destroyed{0};

  void Start(int number) {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(number);
    threads.insert(platform::GetCurrentThreadId());
  }
  std::vector<int> Started() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
};

// A task that notes its start and then waits for its gate (when it has one).
class NoteTask : public ThreadPoolTask {
 public:
  NoteTask(TaskJournal& journal, int number, CManualEvent* gate = nullptr)
      : journal_(journal), number_(number), gate_(gate) {}
  ~NoteTask() override { ++journal_.destroyed; }
  void Run() override {
    journal_.Start(number_);
    if (gate_) platform::WaitForSingle(gate_->Handle(), common_test::kLongWaitMs);
  }

 private:
  TaskJournal& journal_;
  const int number_;
  CManualEvent* gate_;
};

TEST(ThreadPool, TasksQueuedBeforeStartRunOnceStarted) {
  TaskJournal journal;
  CThreadPool pool;
  for (int i = 1; i <= 4; ++i) pool.QueueTask(std::make_unique<NoteTask>(journal, i));
  EXPECT_EQ(pool.QueuedCount(), 4u);
  EXPECT_TRUE(journal.Started().empty());

  ASSERT_TRUE(pool.Start());
  ASSERT_TRUE(WaitUntil([&] { return journal.destroyed == 4; }));
  EXPECT_EQ(journal.Started().size(), 4u);
  EXPECT_EQ(pool.QueuedCount(), 0u);
}

TEST(ThreadPool, ThreeWorkersRunAtOnceAndTheRestWaitInQueueOrder) {
  TaskJournal journal;
  CManualEvent gates[5];
  CThreadPool pool;
  ASSERT_TRUE(pool.Start());
  for (int i = 0; i < 3; ++i) pool.QueueTask(std::make_unique<NoteTask>(journal, i, &gates[i]));
  // All three are busy at the same time, each on its own worker.
  ASSERT_TRUE(WaitUntil([&] { return journal.Started().size() == 3; }));
  {
    std::set<DWORD> workers;
    for (size_t i = 0; i < CThreadPool::kWorkerCount; ++i) workers.insert(pool.WorkerThreadId(i));
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.threads, workers);
    EXPECT_EQ(journal.threads.size(), 3u);
    EXPECT_EQ(journal.threads.count(platform::GetCurrentThreadId()), 0u);
  }

  // A fourth and fifth wait in the queue.
  pool.QueueTask(std::make_unique<NoteTask>(journal, 3, &gates[3]));
  pool.QueueTask(std::make_unique<NoteTask>(journal, 4, &gates[4]));
  EXPECT_EQ(pool.QueuedCount(), 2u);

  // One worker finishing takes the oldest; the other stays queued.
  gates[1].Set();
  ASSERT_TRUE(WaitUntil([&] { return journal.Started().size() == 4; }));
  EXPECT_EQ(journal.Started().back(), 3);
  EXPECT_EQ(pool.QueuedCount(), 1u);
  gates[0].Set();
  ASSERT_TRUE(WaitUntil([&] { return journal.Started().size() == 5; }));
  EXPECT_EQ(journal.Started().back(), 4);

  for (auto& gate : gates) gate.Set();
  ASSERT_TRUE(WaitUntil([&] { return journal.destroyed == 5; }));
}

TEST(ThreadPool, StoppedPoolDestroysUnrunTasksAndReleasesTheirReferences) {
  TaskJournal journal;
  CManualEvent gate;
  std::atomic<bool> parametersGone{false};
  std::atomic<bool> functionGone{false};
  std::atomic<int> calls{0};
  {
    CThreadPool pool;
    ASSERT_TRUE(pool.Start());
    for (int i = 0; i < 3; ++i) pool.QueueTask(std::make_unique<NoteTask>(journal, i, &gate));
    ASSERT_TRUE(WaitUntil([&] { return journal.Started().size() == 3; }));

    // Work queued behind the running tasks, some of it holding references
    // to script objects: a handler and its event's parameter object.
    CComGITPtr2<IDispatch> callback;
    {
      ComPtr<TestObject> function = MakeComObject<TestObject>();
      function->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
        ++calls;
        return S_OK;
      });
      function->onDestroy = [&] { functionGone = true; };
      ComPtr<TestObject> parameters = MakeComObject<TestObject>();
      parameters->onDestroy = [&] { parametersGone = true; };
      ASSERT_EQ(callback.Attach(function.Get()), S_OK);
      for (int i = 3; i <= 5; ++i) pool.QueueTask(std::make_unique<NoteTask>(journal, i));
      pool.QueueTask(std::make_unique<EHTask>(callback, parameters.Get()));
    }
    callback.Revoke();
    EXPECT_FALSE(parametersGone);
    EXPECT_FALSE(functionGone);

    // Stopping waits for the running tasks, then nothing more starts.
    Worker stopper([&] { pool.StopWorkers(); });
    ASSERT_TRUE(WaitUntil([&] { return !pool.Running(); }));
    gate.Set();
    stopper.Join();
    // Still queued after the stop, never handed out.
    pool.QueueTask(std::make_unique<NoteTask>(journal, 6));
    EXPECT_EQ(pool.QueuedCount(), 5u);
    EXPECT_EQ(journal.destroyed, 3);
  }
  std::vector<int> started = journal.Started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(journal.destroyed, 7);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(parametersGone);
  EXPECT_TRUE(functionGone);
}

// ---- Event handlers into a page's script ----

class HandlerScript : public testing::Test {
 protected:
  void SetUp() override {
    probe_ = MakeComObject<TestObject>();
    probe_->On(u"Where", 1, apartment_test::ReportThread());
    sta_.Run([this] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"probe", probe_.Get());
      EXPECT_EQ(engine_->Run(u"var calls = [];\n"
                             u"var last = null;\n"
                             u"function onLevel(packet) {\n"
                             u"  last = packet;\n"
                             u"  calls.push((packet ? packet.Level : 'none') + '@' + probe.Where());\n"
                             u"}\n"
                             u"var notAFunction = { a: 1 };"),
                S_OK);
    });
  }
  void TearDown() override {
    sta_.Run([this] { engine_.reset(); });
  }

  // A registration of a script value in the global interface table, made on
  // the page's thread, as the event machinery makes it.
  void Register(const std::u16string& expression, CComGITPtr2<IDispatch>& callback) {
    sta_.Run([&] {
      ComVariant value = engine_->Eval(expression);
      ASSERT_EQ(value.vt, VT_DISPATCH);
      ASSERT_EQ(callback.Attach(value.pdispVal), S_OK);
    });
  }
  std::string Eval(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }

  StaThread sta_;
  ComPtr<TestObject> probe_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(HandlerScript, HandlersRunOnThePagesThreadWithTheEventObjectItself) {
  CComGITPtr2<IDispatch> onLevel;
  Register(u"onLevel", onLevel);
  ref<PacketBase> record(new COMPacket);
  record->SetBytes({0x1C, 1, 0, 0x60, 0, 0, 1, 0x82});
  ASSERT_EQ(record->SetField(u"Level", ComVariant(LONG{128})), S_OK);
  ComPtr<IDispatch> event = MakePacketObject(record);

  CThreadPool pool;
  ASSERT_TRUE(pool.Start());
  // The event thread's side: one task per handler and event.
  Worker eventThread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < 3; ++i) pool.QueueTask(std::make_unique<EHTask>(onLevel, event.Get()));
    pool.QueueTask(std::make_unique<EHTask>(onLevel, nullptr));
    CoUninitialize();
  });
  eventThread.Join();

  const std::string where = "@" + std::to_string(sta_.id());
  ASSERT_TRUE(WaitUntil([&] { return Eval(u"calls.length") == "4"; }));
  EXPECT_EQ(Eval(u"calls.sort().join()"), "128" + where + ",128" + where + ",128" + where + ",none" + where);
  // The last call had no event object; the ones before got the packet
  // object itself, not a copy.
  Eval(u"last = null");
  pool.QueueTask(std::make_unique<EHTask>(onLevel, event.Get()));
  ASSERT_TRUE(WaitUntil([&] { return Eval(u"calls.length") == "5"; }));
  ComPtr<IUnknown> received = sta_.Run([&] {
    ComVariant last = engine_->Eval(u"last");
    return last.vt == VT_DISPATCH ? ComPtr<IUnknown>::QueryFrom(last.pdispVal) : nullptr;
  });
  EXPECT_EQ(received.Get(), ComPtr<IUnknown>::QueryFrom(event.Get()).Get());
}

TEST_F(HandlerScript, NoCallForARevokedHandlerOrOneThatIsNoFunction) {
  CComGITPtr2<IDispatch> revoked;
  Register(u"onLevel", revoked);
  CComGITPtr2<IDispatch> notAFunction;
  Register(u"notAFunction", notAFunction);
  CComGITPtr2<IDispatch> onLevel;
  Register(u"onLevel", onLevel);

  auto gone = std::make_unique<EHTask>(revoked, nullptr);
  EXPECT_TRUE(gone->HasCallback());  // marshalled before the revoke: still delivered
  revoked.Revoke();
  auto never = std::make_unique<EHTask>(revoked, nullptr);
  EXPECT_FALSE(never->HasCallback());

  CThreadPool pool;
  ASSERT_TRUE(pool.Start());
  pool.QueueTask(std::move(never));
  pool.QueueTask(std::make_unique<EHTask>(notAFunction, nullptr));
  pool.QueueTask(std::move(gone));
  // A handler queued last shows the others have been taken.
  pool.QueueTask(std::make_unique<EHTask>(onLevel, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return Eval(u"calls.length") == "2"; }));
  pool.StopWorkers();
  EXPECT_EQ(Eval(u"calls.length"), "2");
  EXPECT_EQ(Eval(u"notAFunction.a"), "1");
}

}  // namespace
