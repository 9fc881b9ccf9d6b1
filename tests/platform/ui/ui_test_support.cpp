/*
 * Registers the UI environment once for the program, and gives each test a fresh message loop
 * between two drains of the thread's queue.
 */
#include "ui_test_support.h"

#include "ui_environment.h"

namespace ui_test {

namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace

void UiTest::DrainQueue() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

void UiTest::SetUp() {
  DrainQueue();
  loop_ = std::make_unique<MessageLoop>();
}

void UiTest::TearDown() {
  loop_.reset();
  DrainQueue();
}

}  // namespace ui_test
