// The deploy window's upgrade, as a user makes it, driven without a window:
// the dialog's controller over a deploy thread of its own opens, finds the
// panel, uses the listed device and deploys the project with the upgrade
// on, the installer package given; the test's thread runs the UI queue
// meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/deploy/deploy_dialog_model.h"
#include "devicelink/deploy/deploy_thread.h"
#include "platform/base/strings.h"
#include "platform/kernel/message_queue.h"
#include "support/wait_until.h"

namespace deploy_test {

// The dialog's controller, keeping the failures it would show.
class WatchedDeployModel : public devicelink::CDeployDialogModel {
 public:
  using CDeployDialogModel::CDeployDialogModel;
  void ReportFailure(const std::u16string& text) override { failures.push_back(platform::ToUtf8(text)); }
  std::vector<std::string> failures;
};

class DialogUpgrade {
 public:
  DialogUpgrade(std::function<devicelink::DeployTransports()> transports, const std::string& project,
                const std::string& package)
      : sink_([this](devicelink::DeployAnswer answer) { model_->OnAnswer(std::move(answer)); }),
        thread_(std::move(transports), sink_.Sink()) {
    devicelink::DeployEnvironment env;
    env.panelType = "Custom";
    env.installerPackage = package;
    model_ = std::make_unique<WatchedDeployModel>(thread_, project, env);
  }

  // Open, detect, use the listed device, deploy with the upgrade on: each
  // step within `bound`, the last one ended with "Copy Complete" and no
  // failure shown. A step that never comes fails the test, with what
  // `context` then tells. The deploy thread stays: the start of the panel's
  // application is the sequence's last request, posted as it completes.
  void Run(std::chrono::milliseconds bound, const std::function<std::string()>& context = nullptr) {
    thread_.Start();
    model_->Open();
    model_->set_upgrade(true);
    const auto pump = [bound](const std::function<bool()>& done) {
      return test_support::WaitUntil(
          [&] {
            platform::RunQueueTasks();
            return done();
          },
          bound);
    };
    ASSERT_TRUE(pump([&] { return !model_->comboText.empty(); }));
    model_->UseDevice();
    ASSERT_TRUE(pump([&] { return model_->state() == devicelink::kStateChooseFiles; })) << model_->state();
    model_->DeployToDevice();
    ASSERT_TRUE(pump([&] { return model_->state() == devicelink::kStateComplete; }))
        << model_->state() << "\n"
        << (context ? context() : std::string());
    EXPECT_EQ(platform::ToUtf8(model_->status()), "Copy Complete");
    // The package arrived and the installer answered that it unpacked it.
    EXPECT_TRUE(model_->failures.empty()) << ::testing::PrintToString(model_->failures);
  }

  void Stop() { thread_.Stop(); }

 private:
  std::unique_ptr<WatchedDeployModel> model_;
  devicelink::UiAnswerSink sink_;
  devicelink::CDeployThread thread_;
};

}  // namespace deploy_test
