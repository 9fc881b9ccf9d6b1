// Build A's network reset window and the auxiliary port's reset filter:
// sequences of the network's reset commands on a manual clock, with the
// reboot, the registry flush and the message bus recorded instead of done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "objects/device/build_a/aux_reset_filter.h"
#include "objects/device/build_a/reset_window.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/queue_test_support.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace build_a_reset_test {

using network_test::Bytes;
using network_test::Frame;
using objects_test::NewPacket;

// One-shot timers that run out when the test moves the manual clock past
// their due.
class ClockTimers {
 public:
  explicit ClockTimers(platform::ManualClock* clock) : clock_(clock) {}

  OneShotTimerFactory Factory() {
    return [this](std::function<void()> onExpiry) -> std::unique_ptr<OneShotTimer> {
      return std::make_unique<Timer>(this, std::move(onExpiry));
    };
  }

  void Advance(DWORD ms) {
    clock_->Advance(ms);
    const std::vector<Timer*> timers = timers_;
    for (Timer* timer : timers) timer->FireIfDue(clock_->TickCount());
  }

 private:
  class Timer final : public OneShotTimer {
   public:
    Timer(ClockTimers* owner, std::function<void()> onExpiry)
        : owner_(owner), onExpiry_(std::move(onExpiry)) {
      owner_->timers_.push_back(this);
    }
    ~Timer() override {
      auto& timers = owner_->timers_;
      timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }
    void Start(DWORD ms) override {
      running_ = true;
      due_ = owner_->clock_->TickCount() + ms;
    }
    void Stop() override { running_ = false; }
    void FireIfDue(DWORD now) {
      if (!running_ || static_cast<int32_t>(now - due_) < 0) return;
      running_ = false;
      onExpiry_();
    }

   private:
    ClockTimers* owner_;
    std::function<void()> onExpiry_;
    bool running_ = false;
    DWORD due_ = 0;
  };

  platform::ManualClock* clock_;
  std::vector<Timer*> timers_;
};

// What the window asked for, in order: "flush", "reboot", "post <name>".
class RecordingReboot final : public platform::device::RebootService {
 public:
  explicit RecordingReboot(std::vector<std::string>* actions) : actions_(actions) {}
  bool Reboot(std::string*) override {
    actions_->push_back("reboot");
    return true;
  }

 private:
  std::vector<std::string>* actions_;
};

constexpr BYTE kOwnBox = 1;

// 0x5C frames from device code 0x20 for a box: bytes 3 to 6 as given.
Bytes ResetFrame(BYTE box, BYTE b3, BYTE b4, BYTE b5, BYTE b6 = 0) {
  return Frame({0x5C, 0x20, box, b3, b4, b5, b6});
}

class ResetWindowTest : public testing::Test {
 protected:
  ResetWindowTest() { NewWindow(); }

  // A window of its own for each sequence, disarmed.
  void NewWindow() {
    window_.Reset();
    BuildAResetServices services;
    services.reboot = &reboot_;
    services.flushRegistry = [this] { actions_.push_back("flush"); };
    services.broadcast = [this](std::u16string_view name) {
      actions_.push_back("post " + platform::ToUtf8(name));
    };
    services.makeTimer = timers_.Factory();
    services.isOwnAddress = [](BYTE high, BYTE low) { return high == 0 && low == kOwnBox; };
    window_ = ref<BuildAResetWindow>(new BuildAResetWindow(std::move(services)));
  }

  // Runs the steps: "arm", "disarm", "reset", "close", "arm other" (for
  // another panel), "arm badsum", "wait <ms>"; answers the frames' consumed
  // results, one digit each.
  std::string Run(const std::vector<std::string>& steps) {
    std::string consumed;
    for (const std::string& step : steps) {
      Bytes frame;
      if (step == "arm") {
        frame = ResetFrame(kOwnBox, 1, 0x3E, 1);
      } else if (step == "disarm") {
        frame = ResetFrame(kOwnBox, 1, 0x3E, 0);
      } else if (step == "reset") {
        frame = ResetFrame(7, 2, 0, 0);  // the network reset names no panel
      } else if (step == "close") {
        frame = ResetFrame(kOwnBox, 2, 0x21, 0);
      } else if (step == "arm other") {
        frame = ResetFrame(kOwnBox + 1, 1, 0x3E, 1);
      } else if (step == "arm badsum") {
        frame = ResetFrame(kOwnBox, 1, 0x3E, 1);
        ++frame.back();
      } else if (step.rfind("wait ", 0) == 0) {
        timers_.Advance(static_cast<DWORD>(std::stoul(step.substr(5))));
        continue;
      } else {
        ADD_FAILURE() << "no step " << step;
        continue;
      }
      consumed += std::to_string(window_->FilterPacket(NewPacket(frame)));
    }
    return consumed;
  }

  std::string Actions() const {
    std::string all;
    for (const std::string& action : actions_) all += (all.empty() ? "" : ", ") + action;
    return all;
  }

  platform::ManualClock clock_;
  ClockTimers timers_{&clock_};
  std::vector<std::string> actions_;
  RecordingReboot reboot_{&actions_};
  ref<BuildAResetWindow> window_;
};

TEST_F(ResetWindowTest, Sequences) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    const char* consumed;  // a digit per frame
    const char* actions;
  } cases[] = {
      {"armed, then the network reset: flush and reboot", {"arm", "reset"}, "10", "flush, reboot"},
      {"the network reset unarmed: nothing (the decoders raise Reset)", {"reset"}, "0", ""},
      {"armed, then the close request", {"arm", "close"}, "11", "post Lumivane_KillApp"},
      {"the close request unarmed passes on", {"close", "reset"}, "00", ""},
      {"disarmed before the reset", {"arm", "disarm", "reset"}, "110", ""},
      {"the reset a moment before the window ends", {"arm", "wait 29999", "reset"}, "10", "flush, reboot"},
      {"the window has run out", {"arm", "wait 30000", "reset"}, "10", ""},
      {"arming again starts the 30 s again",
       {"arm", "wait 20000", "arm", "wait 20000", "reset"},
       "110",
       "flush, reboot"},
      {"another panel's arming", {"arm other", "reset", "close"}, "000", ""},
      {"an arming frame with a wrong check byte", {"arm badsum", "reset"}, "00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewWindow();
    actions_.clear();
    EXPECT_EQ(Run(c.steps), c.consumed);
    EXPECT_EQ(Actions(), c.actions);
  }
}

// Without a broadcast of its own the window posts the close request on the
// local message bus to the program it runs in (the panel application), and
// to no other program of the bus. The bus lives in a runtime folder of the
// test's own, so no other program on the machine hears it.
TEST(ResetWindowBusTest, TheCloseRequestGoesOutOnTheLocalBus) {
  platform::DrainOwnQueue();
  test_support::TempFolder runtime("lv-bus");
  struct RuntimeFolder {
    explicit RuntimeFolder(const std::string& path) {
      if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
      ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~RuntimeFolder() {
      if (old_.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
      } else {
        ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
      }
      platform::DrainOwnQueue();
    }
    std::string old_;
  } runtimeFolder(runtime.path());

  platform::LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(platform::GetCurrentThreadId(), {u"Lumivane_KillApp"}, &error)) << error;
  BuildAResetServices services;
  services.flushRegistry = [] {};
  services.makeTimer = [](std::function<void()>) { return std::unique_ptr<OneShotTimer>(); };
  services.isOwnAddress = [](BYTE high, BYTE low) { return high == 0 && low == kOwnBox; };
  ref<BuildAResetWindow> window(new BuildAResetWindow(std::move(services)));
  EXPECT_EQ(window->FilterPacket(NewPacket(ResetFrame(kOwnBox, 1, 0x3E, 1))), 1);
  EXPECT_EQ(window->FilterPacket(NewPacket(ResetFrame(kOwnBox, 2, 0x21, 0))), 1);

  const UINT shutdown = platform::RegisterWindowMessage(u"Lumivane_KillApp");
  platform::MSG m{};
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return platform::PeekMessage(&m, nullptr, shutdown, shutdown, platform::PM_REMOVE) != FALSE; }));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_EQ(m.lParam, 0);
  listener.Stop();
}

// The auxiliary port's filter, fed one frame after another: what an earlier
// frame left in its copy never decides for a shorter one.
TEST(BlockAuxResetTest, MatchesTheResetCommandsAndNeverAShortFrame) {
  ref<BlockAuxReset> filter(new BlockAuxReset());
  struct Case {
    const char* what;
    Bytes bytes;
    LONG consumed;
  } cases[] = {
      {"arm", Frame({0x5C, 0x20, 1, 1, 0x3E, 1, 0}), 1},
      {"one byte after the arm", {0x5C}, 0},
      {"four bytes after the arm", {0x5C, 0x20, 1, 1}, 0},
      {"the close request", Frame({0x5C, 0x20, 1, 2, 0x21, 0, 0}), 1},
      {"four bytes after the close request", {0x5C, 0x20, 1, 2}, 0},
      {"five bytes are enough", {0x5C, 0x20, 1, 1, 0x3E}, 1},
      {"disarm, for any panel", Frame({0x5C, 0x20, 9, 1, 0x3E, 0, 0}), 1},
      {"the network reset passes", Frame({0x5C, 0x20, 1, 2, 0, 0, 0}), 0},
      {"another 0x5C command", Frame({0x5C, 0x20, 1, 0x14, 0x3E, 0, 0}), 0},
      {"a logical frame with the same bytes", Frame({0x1C, 0x20, 1, 1, 0x3E, 1, 0}), 0},
      {"nothing at all", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filter->FilterPacket(NewPacket(c.bytes)), c.consumed);
  }
}

}  // namespace build_a_reset_test
