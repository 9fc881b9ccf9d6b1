// One offscreen application for a whole test program of the UI layer or of
// what builds on it, made before the first test and gone after the last,
// with the main thread as the UI thread and a single-threaded apartment.
// A program registers it once, in one of its files:
//
//   const auto* const g_ui = ::testing::AddGlobalTestEnvironment(new ui_test::UiEnvironment);
#pragma once

#include <gtest/gtest.h>

#include "platform/com/apartment.h"
#include "platform/ui/application.h"
#include "support/offscreen_qt.h"

namespace ui_test {

class UiEnvironment : public test_support::OffscreenQt<platform::ui::Application> {
 public:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    OffscreenQt::SetUp();
  }
  void TearDown() override {
    OffscreenQt::TearDown();
    CoUninitialize();
  }
};

}  // namespace ui_test
