// The frame tests' UI: one offscreen application for the whole test
// program, made on the main thread (the UI thread) by the first test that
// needs it unless the program made one before, and ended after the last
// test; each UI test gets a fresh message loop and a temporary registry
// folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/kernel/message_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "startup_test_folder.h"
#include "support/offscreen_qt.h"

namespace frame_ui_test {

// Far beyond any working step; reached only when something hangs.
constexpr DWORD kBoundMs = 10000;

inline void EnsureApplication() { test_support::EnsureOffscreenQt<platform::ui::Application>(); }

class FrameUiTest : public startup_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    EnsureApplication();
    Drain();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
  }
  void TearDown() override {
    loop_.reset();
    Drain();
    TempFolderTest::TearDown();
  }
  static void Drain() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    }
  }

  std::unique_ptr<platform::ui::MessageLoop> loop_;
};

}  // namespace frame_ui_test
