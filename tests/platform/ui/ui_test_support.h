// The UI tests' world: one offscreen application per test program, made on
// the main thread (which is the UI thread and a single-threaded apartment),
// a fresh message loop per test, and a window that records its messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/top_level_window.h"
#include "platform/ui/view.h"

namespace ui_test {

using namespace platform;
using namespace platform::ui;

// Far beyond any working step; reached only when something hangs.
constexpr DWORD kBoundMs = 10000;

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Takes whatever earlier tests left in the queue, so that each test
  // starts from an empty one.
  static void DrainQueue();

  std::unique_ptr<MessageLoop> loop_;
};

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// A top-level window that records every message and lets a test answer
// some of them.
class RecordingWindow : public TopLevelWindow {
 public:
  ~RecordingWindow() override { Destroy(); }

  bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    received.push_back(Received{message, wParam, lParam, GetCurrentThreadId()});
    if (onMessage) return onMessage(message, wParam, lParam, result);
    return false;
  }

  std::vector<UINT> Messages(UINT only = 0) const {
    std::vector<UINT> out;
    for (const Received& r : received) {
      if (only == 0 || r.message == only) out.push_back(r.message);
    }
    return out;
  }

  std::vector<Received> received;
  std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;
};

}  // namespace ui_test
