// Qt in the tests, always offscreen: the one Qt application of a test
// program, and the platform setting for the programs a test starts.
//
//   // Made before the first test and gone after the last (in one file of
//   // the program):
//   const auto* const g_qt =
//       ::testing::AddGlobalTestEnvironment(new test_support::OffscreenQt<platform::ui::Application>);
//   // Made by the first test that needs it, gone after the last:
//   test_support::EnsureOffscreenQt<platform::ui::Application>();
//   // A program the test starts (its environment is the test's):
//   test_support::OffscreenQtForPrograms platform_;
//
// Whatever makes the application first serves the whole program: a later
// request finds it there and makes no other. Threads: the main thread (Qt
// makes its application there). A test program without Qt of its own (one
// that only starts programs) gets the platform setting alone.
#pragma once

#include <stdlib.h>

#include "support/scoped_env.h"

#if __has_include(<QCoreApplication>)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <type_traits>
#define LV_OFFSCREEN_QT_APPLICATION 1
#endif

namespace test_support {

inline constexpr char kQtPlatformVariable[] = "QT_QPA_PLATFORM";
inline constexpr char kOffscreenQtPlatform[] = "offscreen";

// Qt in this process, and in every program it starts from now on, draws
// offscreen. Safe between fork and exec.
inline void UseOffscreenQt() { ::setenv(kQtPlatformVariable, kOffscreenQtPlatform, 1); }

// Qt offscreen for the programs started within a scope; what was set before
// comes back after it.
class OffscreenQtForPrograms : public ScopedVariable {
 public:
  OffscreenQtForPrograms() : ScopedVariable(kQtPlatformVariable, kOffscreenQtPlatform) {}
};

#ifdef LV_OFFSCREEN_QT_APPLICATION
// The program's Qt application of type App (platform::ui::Application,
// QGuiApplication, ...), made offscreen by SetUp unless the program has one
// already, and gone at TearDown. `platform` names another Qt platform for
// a program that is to draw on a display of its own; the programs it starts
// are told the same.
template <typename App>
class OffscreenQt : public ::testing::Environment {
 public:
  explicit OffscreenQt(const char* platform = kOffscreenQtPlatform) : platform_(platform) {}

  void SetUp() override { Make(); }
  void TearDown() override { app_.reset(); }

  void Make() {
    ::setenv(kQtPlatformVariable, platform_, 1);  // for the programs it starts too
    if (QCoreApplication::instance()) return;
    if constexpr (std::is_default_constructible_v<App>) {
      app_ = std::make_unique<App>();
    } else {
      app_ = std::make_unique<App>(argc_, argv_);  // Qt keeps both references
    }
  }

 private:
  const char* platform_;
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<App> app_;
};

// Makes the program's application now, unless it has one, and leaves it to
// the end of the program.
template <typename App>
void EnsureOffscreenQt() {
  if (QCoreApplication::instance()) return;
  auto* environment = new OffscreenQt<App>;
  environment->Make();
  ::testing::AddGlobalTestEnvironment(environment);
}
#endif

}  // namespace test_support
