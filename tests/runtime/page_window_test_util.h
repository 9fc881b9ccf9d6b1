// The page windows' tests: an offscreen Qt application for the test program
// (made once, on the main thread, if no other part of the program made one),
// the main thread as the UI thread and a single-threaded apartment for each
// test, a fresh message loop, a shown stand-in of the main window, pages
// written into a temporary folder, and time on a ManualClock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "common/dispatch_helpers.h"
#include "platform/com/apartment.h"
#include "platform/html/interfaces.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/top_level_window.h"
#include "runtime/runtime_test_util.h"
#include "support/offscreen_qt.h"

namespace page_window_test {

using runtime_test::U16;
using runtime_test::U8;

// Made before the first test and gone after the last. Another part of the
// program may have made the application already; then that one serves.
inline ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new test_support::OffscreenQt<platform::ui::Application>);

inline void DrainQueue() {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
  }
}

// The main window as the page windows see it: a shown top-level window
// whose registered messages the test handles.
class MainWindow : public platform::ui::TopLevelWindow {
 public:
  ~MainWindow() override { Destroy(); }

  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override {
    if (onMessage && onMessage(message)) {
      result = 1;
      return true;
    }
    return false;
  }
  // Answers true for the messages it handled.
  std::function<bool(UINT message)> onMessage;
};

class PageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    apartment_ = true;
    DrainQueue();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
    main_ = std::make_unique<MainWindow>();
    ASSERT_TRUE(main_->Create(u"main", 0, 0, kWidth, kHeight));
    main_->Show();
  }
  void TearDown() override {
    main_.reset();
    loop_.reset();
    DrainQueue();
    if (apartment_) CoUninitialize();
  }

  // A page file of the test's folder; its path.
  std::string WritePage(const std::string& name, const std::string& html) {
    folder_.Write(name, html);
    return folder_.File(name);
  }

  // Runs the loop until `condition` holds (bounded; a hang fails).
  bool PumpUntil(const std::function<bool()>& condition) { return platform::ui::PumpUntil(condition, 10000); }
  // Runs what the loop has now.
  void Pump() {
    int turns = 0;
    platform::ui::PumpUntil([&] { return ++turns > 3; }, 10000);
  }

  static UINT Registered(const char16_t* name) { return platform::RegisterWindowMessage(name); }

  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  platform::ManualClock clock_{1000};
  platform::ScopedClock clockScope_{clock_};
  runtime_test::TempFolder folder_;
  bool apartment_ = false;
  std::unique_ptr<platform::ui::MessageLoop> loop_;
  std::unique_ptr<MainWindow> main_;
};

// Page script through the document's Script namespace.
inline ComVariant EvalIn(IHTMLDocument2* document, std::u16string_view code) {
  ComVariant result;
  ComPtr<IDispatch> script;
  if (!document || FAILED(document->get_Script(script.AddressOf())) || !script) return result;
  ComVariant text(code);
  CallMethodByName1(script.Get(), u"eval", text, &result);
  return result;
}

inline std::string EvalTextIn(IHTMLDocument2* document, std::u16string_view code) {
  ComVariant value = EvalIn(document, u"String(" + std::u16string(code) + u")");
  if (value.vt != VT_BSTR) return "<not text>";
  return U8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
}

}  // namespace page_window_test
