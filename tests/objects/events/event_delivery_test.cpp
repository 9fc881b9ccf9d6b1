// How the handlers of one event reach the pages that registered them: all
// those of one page's thread go there together, in registration order, and
// one page that fails or hangs holds up no other.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/dispatch_helpers.h"
#include "objects/base/expando.h"
#include "objects/events/events.h"
#include "objects/global/module.h"
#include "objects/page_global_fake.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"
#include "support/wait_until.h"

namespace {

using apartment_test::TestObject;
using apartment_test::Worker;
using platform::MakeComObject;
using test_support::WaitUntil;

constexpr UINT kRun = platform::WM_APP + 1;
constexpr UINT kMark = platform::WM_APP + 2;

// A page: a single-threaded apartment with its message loop and a script
// engine that reaches the library through `context`. Its script keeps what
// its handlers saw in `log`; a "mark" message, posted to the page's thread
// by `marker.Post()`, adds "message" to it.
class PageThread {
 public:
  explicit PageThread(IDispatch* context) : context_(context), thread_([this] { Main(); }, "page") {
    std::future<void> ready = ready_.get_future();
    apartment_test::Await(ready, "page start");
  }
  ~PageThread() {
    Run([this] { engine_.reset(); });
    platform::PostThreadMessage(thread_.id(), platform::WM_QUIT, 0, 0);
    thread_.Join();
  }

  DWORD id() const { return thread_.id(); }

  // Runs `fn` on the page's thread, from its message loop.
  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> done = task->get_future();
    auto* posted = new std::function<void()>([task] { (*task)(); });
    if (!platform::PostThreadMessage(thread_.id(), kRun, 0, reinterpret_cast<platform::LPARAM>(posted))) {
      delete posted;
      ADD_FAILURE() << "the page's thread refused the work";
      std::abort();
    }
    return apartment_test::Await(done, "work on the page");
  }
  HRESULT Script(const std::u16string& code) {
    return Run([&] { return engine_->Run(code); });
  }
  std::string Eval(const std::u16string& expression) {
    return Run([&] { return engine_->EvalText(expression); });
  }

 private:
  void Main() {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    platform::GetMessageQueueFd();  // the queue exists before anyone posts
    auto marker = MakeComObject<TestObject>();
    marker->On(u"Post", 1, [](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
      platform::PostThreadMessage(platform::GetCurrentThreadId(), kMark, 0, 0);
      return S_OK;
    });
    engine_ = std::make_unique<script_test::TestEngine>();
    engine_->AddItem(u"RazurOduzi", context_);
    engine_->AddItem(u"marker", static_cast<IDispatch*>(marker.Get()));
    EXPECT_EQ(engine_->Run(u"var log = [];"), S_OK);
    ready_.set_value();
    platform::MSG msg;
    while (platform::GetMessage(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kRun) {
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(msg.lParam));
        (*fn)();
      } else if (msg.message == kMark && engine_) {
        engine_->Run(u"log.push('message');");
      }
    }
    CoUninitialize();
  }

  IDispatch* context_;
  std::unique_ptr<script_test::TestEngine> engine_;
  std::promise<void> ready_;
  Worker thread_;
};

// A library Global with its pool and event thread, and a page data context
// over it; the test's own thread is in the multithreaded apartment.
class EventDeliveryTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    global_ = MakeComObject<objects_test::PageGlobalFake>();
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(global_.Get()));
    ASSERT_TRUE(global_->events.Start());
    ASSERT_EQ(CreateDataContext(global_.Get(), context_.AddressOf()), S_OK);
  }
  void TearDown() override {
    // The pool first, then the event thread, then the pages' registrations.
    CMyComModule::Instance().ReleaseGlobal(global_.Get());
    global_->events.Stop();
    global_->events.ClearAll();
    ComPtr<IDataContext>::QueryFrom(context_.Get())->DestroyDependantObjects();
    ComPtr<IDestroy>::QueryFrom(context_.Get())->Destroy();
    CoUninitialize();
  }

  // A "LogicalLevel" event for area 1 at `level`, raised as the library
  // raises one.
  void Raise(int level) {
    ComPtr<IDispatchEx> packet;
    ASSERT_EQ(CreateDispExObject(packet.AddressOf()), S_OK);
    PutPropertyByName(packet.Get(), u"Area", ComVariant(LONG{1}));
    PutPropertyByName(packet.Get(), u"Level", ComVariant(LONG{level}));
    global_->events.QueueEvent(u"LogicalLevel", packet.Get());
  }
  // Registers `handler` through the page's view of Global, on the page's
  // thread (where the handler lives).
  void RegisterObject(PageThread& page, IDispatch* handler) {
    const size_t before = global_->events.HandlerCount();
    page.Run([&] {
      ComVariant id;
      EXPECT_EQ(apartment_test::CallMethod(
                    context_.Get(), 5, {ComVariant(u"LogicalLevel"), ComVariant(), ComVariant(handler)}, &id),
                S_OK);
    });
    ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == before + 1; }));
  }
  // Registers `count` handlers on `page`, each logging "<level>:<n>".
  void RegisterLoggers(PageThread& page, int count, const std::u16string& extra = u"") {
    const size_t before = global_->events.HandlerCount();
    ASSERT_EQ(page.Script(u"for (var i = 0; i < " + script_test::U16(std::to_string(count)) +
                          u"; ++i) (function (n) {\n"
                          u"  RazurOduzi.RegisterForEvent('LogicalLevel', {Area: 1}, function (p) {\n"
                          u"    log.push(p.Level + ':' + n);\n" +
                          extra + u"  });\n})(i);"),
              S_OK);
    ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == before + count; }));
  }
  // "<level>:0,...,<level>:<count - 1>" for each level, joined.
  static std::string Expected(std::initializer_list<int> levels, int count) {
    std::string text;
    for (int level : levels) {
      for (int n = 0; n < count; ++n)
        text += (text.empty() ? "" : ",") + std::to_string(level) + ":" + std::to_string(n);
    }
    return text;
  }

  ComPtr<objects_test::PageGlobalFake> global_;
  ComPtr<IDispatch> context_;
};

TEST_F(EventDeliveryTest, APagesHandlersRunInRegistrationOrderBeforeItsNextMessage) {
  PageThread page(context_.Get());
  // The first handler posts a message to the page's own thread: the other
  // handlers of the same event come before the page sees it.
  RegisterLoggers(page, 12, u"    if (n == 0 && p.Level == 1) marker.Post();\n");
  Raise(1);
  const std::string first = Expected({1}, 12) + ",message";
  ASSERT_TRUE(WaitUntil([&] { return page.Eval(u"log.length") == "13"; }));
  EXPECT_EQ(page.Eval(u"log.join()"), first);

  // Events keep their order too.
  for (int level = 2; level <= 4; ++level) Raise(level);
  ASSERT_TRUE(WaitUntil([&] { return page.Eval(u"log.length") == "49"; }));
  EXPECT_EQ(page.Eval(u"log.join()"), first + "," + Expected({2, 3, 4}, 12));
}

TEST_F(EventDeliveryTest, AHandlerThatFailsOrThrowsLeavesTheNextOnesTheirCalls) {
  PageThread page(context_.Get());
  // A failing object, a throwing object and a script error come first; the
  // objects live on the page's thread, as its script's functions do.
  ComPtr<TestObject> failing = page.Run([] {
    auto object = MakeComObject<TestObject>();
    object->On(u"", DISPID_VALUE, [](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_FAIL; });
    return object;
  });
  ComPtr<TestObject> throwing = page.Run([] {
    auto object = MakeComObject<TestObject>();
    object->On(u"", DISPID_VALUE, [](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) -> HRESULT {
      throw std::runtime_error("a handler's own fault");
    });
    return object;
  });
  RegisterObject(page, failing.Get());
  RegisterObject(page, throwing.Get());
  page.Run([&] {
    failing.Reset();
    throwing.Reset();
  });
  ASSERT_EQ(
      page.Script(
          u"RazurOduzi.RegisterForEvent('LogicalLevel', null, function (p) { throw new Error('no'); });"),
      S_OK);
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 3; }));
  RegisterLoggers(page, 2);
  Raise(1);
  Raise(2);
  ASSERT_TRUE(WaitUntil([&] { return page.Eval(u"log.length") == "4"; }));
  EXPECT_EQ(page.Eval(u"log.join()"), Expected({1, 2}, 2));
}

TEST_F(EventDeliveryTest, APageThatHangsHoldsUpNoOtherPage) {
  PageThread stuck(context_.Get());
  PageThread live(context_.Get());
  // The stuck page's handler waits, without serving anything, until the
  // test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Releaser {
    std::promise<void>& promise;
    ~Releaser() { promise.set_value(); }
  } releaseAtTheEnd{release};
  ComPtr<TestObject> hanging = stuck.Run([released] {
    auto object = MakeComObject<TestObject>();
    object->On(u"", DISPID_VALUE, [released](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
      released.wait_for(apartment_test::kBound);
      return S_OK;
    });
    return object;
  });
  RegisterObject(stuck, hanging.Get());
  stuck.Run([&] { hanging.Reset(); });
  RegisterLoggers(stuck, 1);
  RegisterLoggers(live, 3);

  // More events than the pool has workers.
  for (int level = 1; level <= 6; ++level) Raise(level);
  ASSERT_TRUE(WaitUntil([&] { return live.Eval(u"log.length") == "18"; })) << live.Eval(u"log.join()");
  EXPECT_EQ(live.Eval(u"log.join()"), Expected({1, 2, 3, 4, 5, 6}, 3));
}

}  // namespace
