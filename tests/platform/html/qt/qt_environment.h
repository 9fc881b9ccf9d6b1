// One offscreen Qt GUI application for a whole test program of the page
// engine's Qt side, made before the first test and gone after the last.
// A program registers it once, in one of its files:
//
//   const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new qt_test::GuiEnvironment);
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <memory>

namespace qt_test {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

}  // namespace qt_test
