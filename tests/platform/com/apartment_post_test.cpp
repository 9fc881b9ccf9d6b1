// Work posted to an object's apartment without waiting for it.
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "apartment_test_support.h"
#include "support/wait_until.h"

namespace apartment_test {
namespace {

// What the posted tasks saw, in order, from whichever thread.
class Log {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& entry : entries_) text += (text.empty() ? "" : ",") + entry;
    return text;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Notes where it ran, or that it was abandoned.
class NotingTask final : public QueueTask {
 public:
  NotingTask(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  void Run() override { log_.Add(name_ + "@" + std::to_string(GetCurrentThreadId())); }
  void Abandon() override { log_.Add(name_ + " abandoned"); }

 private:
  Log& log_;
  std::string name_;
};

// An object of `sta` and its proxy for the calling thread.
ComPtr<IDispatch> ProxyOfObjectOn(StaThread& sta) {
  ComPtr<IStream> stream;
  sta.Run([&] {
    auto object = MakeComObject<TestObject>();
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(object.Get()),
                                                    stream.AddressOf()),
              S_OK);
  });
  ComPtr<IDispatch> proxy;
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IDispatch,
                                           reinterpret_cast<void**>(proxy.AddressOf())),
            S_OK);
  return proxy;
}

TEST(ApartmentPostTest, OnlyAProxyLeadsToAnApartment) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    StaThread sta;
    ComPtr<IDispatch> proxy = ProxyOfObjectOn(sta);
    EXPECT_EQ(ApartmentThreadOf(proxy.Get()), sta.id());

    // Objects that are called directly lead nowhere.
    auto mine = MakeComObject<TestObject>();
    EXPECT_EQ(ApartmentThreadOf(static_cast<IDispatch*>(mine.Get())), 0u) << "an object of the MTA";
    EXPECT_EQ(ApartmentThreadOf(nullptr), 0u);
    sta.Run([&] {
      // At home the proxy is the object's own thread's: called directly.
      EXPECT_EQ(ApartmentThreadOf(proxy.Get()), 0u);
    });
    Log log;
    EXPECT_FALSE(
        PostToApartmentOf(static_cast<IDispatch*>(mine.Get()), std::make_unique<NotingTask>(log, "mta")));
    EXPECT_EQ(log.Text(), "mta abandoned");
  }
  CoUninitialize();
}

TEST(ApartmentPostTest, PostedWorkRunsAtHomeInOrderWithoutThePosterWaiting) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    StaThread sta;
    ComPtr<IDispatch> proxy = ProxyOfObjectOn(sta);
    Log log;
    // The apartment is busy until `go`: posting must not wait for it.
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    auto hold = std::make_unique<Worker>([&] {
      sta.Run([&] {
        log.Add("busy");
        going.wait();
      });
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return log.Text() == "busy"; }));
    const std::string home = "@" + std::to_string(sta.id());
    EXPECT_TRUE(PostToApartmentOf(proxy.Get(), std::make_unique<NotingTask>(log, "first")));
    EXPECT_TRUE(PostToApartmentOf(proxy.Get(), std::make_unique<NotingTask>(log, "second")));
    EXPECT_EQ(log.Text(), "busy");
    go.set_value();
    hold.reset();
    ASSERT_TRUE(test_support::WaitUntil([&] { return log.Text() == "busy,first" + home + ",second" + home; }))
        << log.Text();
  }
  CoUninitialize();
}

TEST(ApartmentPostTest, WorkForAnApartmentThatShutsDownIsAbandoned) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    Log log;
    StaThread sta;
    ComPtr<IDispatch> proxy = ProxyOfObjectOn(sta);
    std::promise<void> posted;
    std::shared_future<void> wasPosted = posted.get_future().share();
    std::promise<void> inside;
    std::future<void> isInside = inside.get_future();
    auto leave = std::make_unique<Worker>([&] {
      // The apartment leaves with the task still waiting in its queue.
      sta.Run([&] {
        inside.set_value();
        wasPosted.wait();
        CoUninitialize();
      });
    });
    isInside.wait();
    EXPECT_TRUE(PostToApartmentOf(proxy.Get(), std::make_unique<NotingTask>(log, "late")));
    posted.set_value();
    leave.reset();
    EXPECT_EQ(log.Text(), "late abandoned");

    // Gone: refused at once.
    EXPECT_EQ(ApartmentThreadOf(proxy.Get()), 0u);
    EXPECT_FALSE(PostToApartmentOf(proxy.Get(), std::make_unique<NotingTask>(log, "after")));
    EXPECT_EQ(log.Text(), "late abandoned,after abandoned");
  }
  CoUninitialize();
}

}  // namespace
}  // namespace apartment_test
