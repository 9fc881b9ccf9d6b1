// Save and deploy: copies one page the editor has just saved to the panel
// used last, without a dialog, reporting through the log. It finds the
// panels first and connects only when the stored device answers (the
// Ethernet link knows a panel's address only from discovery), never stops
// or upgrades the panel application and compares no dates.
//
// It ends (the `done` callback, after which the owner destroys it) when the
// copy is over, when the connect fails, when the stored device is not
// found, when no device is stored, and when the page lies outside the
// project folder (refused).
//
// Threads: the owner's.
#pragma once

#include <functional>
#include <string>

#include "devicelink/deploy/deploy_sequence.h"

namespace devicelink {

class CSilentDeploy : public CDeployGuiControl {
 public:
  CSilentDeploy(DeployRequests& thread, std::string projectFolder, DeployEnvironment environment,
                std::function<void(const std::string&)> log, std::function<void()> done);

  // Starts the deploy of `pagePath` (absolute), its time on the panel the
  // save time. False when it ended at once (`done` has been called).
  bool Begin(const std::string& pagePath, const SYSTEMTIME& saveTime);

  void OnAnswer(DeployAnswer answer) override;
  void CopyFinished() override;
  bool finished() const { return finished_; }

 private:
  void Finish();

  std::function<void(const std::string&)> log_;
  std::function<void()> done_;
  std::u16string device_;
  bool finished_ = false;
};

}  // namespace devicelink
