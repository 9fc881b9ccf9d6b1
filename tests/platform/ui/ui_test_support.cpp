#include "ui_test_support.h"

#include <cstdlib>

#include "platform/com/apartment.h"

namespace ui_test {

namespace {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    app_ = std::make_unique<Application>();
  }
  void TearDown() override {
    app_.reset();
    CoUninitialize();
  }

 private:
  std::unique_ptr<Application> app_;
};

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
