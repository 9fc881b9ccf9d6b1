// One offscreen application for a whole test program of the UI layer or of
// what builds on it, made before the first test and gone after the last,
// with the main thread as the UI thread and a single-threaded apartment.
// A program registers it once, in one of its files:
//
//   const auto* const g_ui = ::testing::AddGlobalTestEnvironment(new ui_test::UiEnvironment);
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "platform/com/apartment.h"
#include "platform/ui/application.h"

namespace ui_test {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    app_ = std::make_unique<platform::ui::Application>();
  }
  void TearDown() override {
    app_.reset();
    CoUninitialize();
  }

 private:
  std::unique_ptr<platform::ui::Application> app_;
};

}  // namespace ui_test
