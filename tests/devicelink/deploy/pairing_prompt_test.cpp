// The desktop's pairing question, asked from the deploy thread and answered
// on the UI thread: the code typed is the answer, Cancel gives none, and a
// prompt cancelled as its window closes lets a waiting deploy thread go
// without showing anything.
#include <gtest/gtest.h>
#include <poll.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <future>
#include <thread>

#include "devicelink/deploy/desktop_deploy.h"
#include "platform/kernel/message_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "support/offscreen_qt.h"
#include "support/wait_until.h"

namespace {

class PairingPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureOffscreenQt<platform::ui::Application>();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
  }
  void TearDown() override {
    platform::ui::SetDialogHook(nullptr);
    loop_.reset();
  }
  // Asks on a thread of its own, as the deploy thread does.
  std::future<std::pair<bool, std::string>> AskElsewhere(
      const std::shared_ptr<devicelink::PairingPrompt>& p) {
    return std::async(std::launch::async, [p] {
      std::string code;
      const bool given = p->Ask("Lobby - Serial:4242", &code);
      return std::make_pair(given, code);
    });
  }
  std::unique_ptr<platform::ui::MessageLoop> loop_;
};

TEST_F(PairingPromptTest, TheCodeTypedIsTheAnswer) {
  struct Case {
    const char* typed;
    int button;
    bool given;
  } cases[] = {
      {" 4KQ7-M2ZP ", platform::ui::IDOK, true},
      {"4KQ7-M2ZP", platform::ui::IDCANCEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    std::vector<std::u16string> shown;
    platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
      shown.push_back(d.Caption());
      auto& dialog = static_cast<devicelink::CPairingCodeDlg&>(d);
      EXPECT_NE(d.ItemText(devicelink::IDC_PAIRING_TEXT).find(u"Lobby - Serial:4242"), std::u16string::npos);
      qobject_cast<QLineEdit*>(dialog.CodeField())->setText(c.typed);
      auto* button = qobject_cast<QPushButton*>(d.Item(c.button));
      QMetaObject::invokeMethod(
          button, [button] { button->click(); }, Qt::QueuedConnection);
    });
    auto prompt = std::make_shared<devicelink::PairingPrompt>();
    auto answer = AskElsewhere(prompt);
    ASSERT_TRUE(test_support::WaitUntil([&] {
      platform::RunQueueTasks();
      return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(shown, std::vector<std::u16string>{u"Pairing Code"});
    const auto [given, code] = answer.get();
    EXPECT_EQ(given, c.given);
    if (c.given) {
      EXPECT_EQ(code, "4KQ7-M2ZP");
    }
  }
}

TEST_F(PairingPromptTest, TheQuestionIsShownWhole) {
  // A panel with a long name: the question wraps onto as many lines as it
  // needs, all of them inside the window, above the code field.
  const std::string device = "Conference Room East Wing, Second Floor, by the Lifts - Serial:1234567890";
  bool checked = false;
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    auto& dialog = static_cast<devicelink::CPairingCodeDlg&>(d);
    auto* label = qobject_cast<QLabel*>(d.Item(devicelink::IDC_PAIRING_TEXT));
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->text().toStdString().find(device), std::string::npos);
    EXPECT_TRUE(label->wordWrap());
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                           Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.height(), label->height());
    EXPECT_LE(needed.width(), label->width());
    const QRect window = label->parentWidget()->rect();
    EXPECT_TRUE(window.contains(label->geometry())) << "the question leaves the window";
    EXPECT_LE(label->geometry().bottom(), dialog.CodeField()->geometry().top()) << "the field covers it";
    EXPECT_TRUE(window.contains(d.Item(platform::ui::IDOK)->geometry()));
    checked = true;
    d.EndDialog(platform::ui::IDCANCEL);
  });
  auto prompt = std::make_shared<devicelink::PairingPrompt>();
  auto answer = std::async(std::launch::async, [prompt, device] {
    std::string code;
    return prompt->Ask(device, &code);
  });
  ASSERT_TRUE(test_support::WaitUntil([&] {
    platform::RunQueueTasks();
    return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(checked);
}

TEST_F(PairingPromptTest, CancelLetsAWaitingAskGoAndShowsNothing) {
  int shown = 0;
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    ++shown;
    d.EndDialog(platform::ui::IDCANCEL);
  });
  auto prompt = std::make_shared<devicelink::PairingPrompt>();
  auto answer = AskElsewhere(prompt);
  // The question waits in this thread's queue, which nobody serves: only
  // Cancel ends the wait.
  ASSERT_TRUE(test_support::WaitUntil([] {
    pollfd queued{platform::GetQueueTaskFd(), POLLIN, 0};
    return ::poll(&queued, 1, 0) == 1;
  }));
  EXPECT_NE(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  prompt->Cancel();
  EXPECT_FALSE(answer.get().first);
  platform::RunQueueTasks();
  EXPECT_EQ(shown, 0);
  // Later questions are refused at once.
  std::string code;
  EXPECT_FALSE(prompt->Ask("Lobby - Serial:4242", &code));
}

}  // namespace
