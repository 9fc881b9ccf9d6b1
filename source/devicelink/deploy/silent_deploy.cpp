/*
 * Drives a one-page save and deploy over the deploy thread. Begin checks the page and the stored
 * device and posts a device query. OnAnswer connects when that device is listed and hands the copy
 * to the base class, and CopyFinished logs the outcome. Each request's cookie is kept in pending_
 * so answers to older requests are dropped, and every ending goes through Finish.
 */
#include "devicelink/deploy/silent_deploy.h"

#include <algorithm>
#include <filesystem>

#include "platform/base/strings.h"

namespace devicelink {

CSilentDeploy::CSilentDeploy(DeployRequests& thread, std::string projectFolder, DeployEnvironment environment,
                             std::function<void(const std::string&)> log, std::function<void()> done)
    : CDeployGuiControl(thread, std::move(projectFolder), true, std::move(environment)),
      log_(std::move(log)),
      done_(std::move(done)) {}

// The guard makes `done` run at most once, however many paths end the deploy.
void CSilentDeploy::Finish() {
  if (finished_) return;
  finished_ = true;
  if (done_) done_();
}

bool CSilentDeploy::Begin(const std::string& pagePath, const SYSTEMTIME& saveTime) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::path(projectFolder_), ec);
  const fs::path page = fs::weakly_canonical(fs::path(pagePath), ec);
  // Errors from weakly_canonical are not checked; only the relative path decides. With folder /p,
  // page /p/pages/a.htm gives pages/a.htm and is accepted, /q/a.htm gives ../q/a.htm and is
  // refused, and the folder itself gives "." and is refused.
  const fs::path relative = page.lexically_relative(folder);
  const std::string text = relative.generic_string();
  if (relative.empty() || text == "." || text == ".." || text.rfind("../", 0) == 0) {
    log_("Save and deploy: " + pagePath + " lies outside the project folder and is not copied to the device");
    Finish();
    return false;
  }
  device_ = ReadStoredDeviceName();
  if (device_.empty()) {
    log_(
        "Save and deploy: no device has been used yet. Use 'Deploy to Device' on the Edit Menu to transfer "
        "this "
        "file.");
    Finish();
    return false;
  }
  CDeployFile entry;
  entry.path = platform::FromUtf8(text);
  // The device path uses backslashes: pages/a.htm becomes pages\a.htm.
  std::replace(entry.path.begin(), entry.path.end(), u'/', u'\\');
  entry.localTime = saveTime;
  // The file list holds only this page, with the save time as its local time, so nothing from an
  // earlier deploy carries over.
  files_.Clear();
  files_.Add(std::move(entry));
  applicationStopped_ = false;
  SetState(kStateDetecting);
  // This request's cookie; OnAnswer ignores any answer that carries a different one.
  pending_ = thread_.PostQuery();
  return true;
}

void CSilentDeploy::OnAnswer(DeployAnswer answer) {
  if (finished_ || answer.cookie != pending_) return;
  switch (answer.kind) {
    case DeployAnswerKind::kDeviceQueryCompleted: {
      const std::vector<std::u16string> devices = thread_.Devices();
      // The stored name must match a listed device exactly, letter case included.
      if (std::find(devices.begin(), devices.end(), device_) == devices.end()) {
        const std::u16string problem = thread_.DevicesProblem();
        if (!problem.empty()) log_(platform::ToUtf8(problem));
        log_("Could not find device " + platform::ToUtf8(device_) +
             ". Try using 'Deploy to Device' on the Edit Menu to transfer this file.\r\n");
        Finish();
        return;
      }
      SetState(kStateConnecting);
      pending_ = thread_.PostConnect(device_);
      return;
    }
    case DeployAnswerKind::kConnected:
      // Only a result of 1 counts as connected; any other value ends the deploy.
      if (answer.result == 1) {
        log_("Connected to device " + platform::ToUtf8(thread_.ConnectedDevice()));
        BeginCopy();
      } else {
        SetState(kStateChooseDevice);
        log_(
            "Could not connect to device. Try using 'Deploy to Device' on the Edit Menu to transfer this "
            "file.\r\n");
        Finish();
      }
      return;
    case DeployAnswerKind::kFileCopyProgress:
      // The file at the cursor is logged only while copying and only while the cursor is still
      // inside the list.
      if (state_ == kStateCopying && cursor_ < files_.files().size()) {
        log_("Copying File : " + platform::ToUtf8(files_.files()[cursor_].path));
      }
      return;
    default:
      CDeployGuiControl::OnAnswer(std::move(answer));
      return;
  }
}

void CSilentDeploy::CopyFinished() {
  // A copy that failed (and was skipped) is no completed transfer.
  if (skippedFiles_ > 0) {
    log_(
        "File transfer failed: the page was not copied to the device. Try using 'Deploy to Device' on the "
        "Edit Menu to transfer this file.");
  } else {
    log_("File transfer completed");
  }
  Finish();
}

}  // namespace devicelink
