// The deploy dialog without its window: the controller with the dialog's
// behaviour (status texts, enabled controls per state, device choice) and
// the model of its file tree (items by path, check boxes that carry down to
// the contents and up as unchecks, copy marks). A window shows it; a test
// drives it directly.
//
// Controls by bit of the enabled mask: 0 OK, 1 Cancel, 2 "Use Device",
// 3 "Unselect All", 4 "Select All", 5 the tree, 6 the device combo,
// 7 "&Deploy to Device", 8 "Detect".
//
// Threads: the owner's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/deploy/deploy_sequence.h"

namespace devicelink {

// Tree images: 0 folder, 1 file. State images: 1 unchecked, 2 checked,
// 3 copy failed, 4 copied, 5 copying.
struct DeployTreeItem {
  std::u16string text;
  int image = 1;
  int stateImage = 1;
  DeployTreeItem* parent = nullptr;
  std::vector<std::unique_ptr<DeployTreeItem>> children;
};

class CDeployDialogModel : public CDeployGuiControl {
 public:
  CDeployDialogModel(DeployRequests& thread, std::string projectFolder, DeployEnvironment environment);

  // What the window asks the user; null answers as the controller does.
  // A copy failed: the text to show (CopyErrorText); answers kCopyAbort,
  // kCopySkip or kCopyRetry.
  std::function<int(const std::u16string&)> askCopyError;
  std::function<void(const std::u16string&, const std::u16string&)> showMessage;  // text, caption
  std::function<void()> changed;                                                  // anything shown changed

  // The dialog opens: flags on, device query, file scan, device choice.
  void Open();
  void UseDevice();
  void Detect();
  void SelectAll(bool checked);
  // The user flipped an item's check box.
  void ToggleCheck(DeployTreeItem* item);
  void DeployToDevice();
  // Cancel (or OK): the controller is told; the owner then stops the
  // thread. A cancel that leaves the panel application stopped says so in
  // the log (the panel starts it again by itself).
  void Cancel();

  void OnAnswer(DeployAnswer answer) override;
  void SetState(int state) override;
  void Start() override { SetState(kStateChooseDevice); }
  void DatesSkipped() override { SetState(kStateChooseFiles); }
  void DatesRead() override;
  void CopyFinished() override;
  void ShowStatus(const std::u16string& text) override;
  void ShowCopying(const std::u16string& name) override;
  void UpdateFileItem(const std::u16string& path, int mark) override;
  int AskCopyError(int error) override {
    return askCopyError ? askCopyError(CopyErrorText(error)) : kCopySkip;
  }
  // What the user is told of a failed copy: that the panel's disk is full
  // when the panel refused it for that, else to check the panel's link.
  static std::u16string CopyErrorText(int error);
  void Restart() override {}
  void SetCurrentSelected(bool selected) override;

  DeployTreeItem& root() { return root_; }
  DeployTreeItem* FindItem(const std::u16string& path);
  const std::u16string& status() const { return status_; }
  unsigned enabledMask() const { return enabledMask_; }
  const std::u16string& cancelText() const { return cancelText_; }
  bool busy() const { return busy_; }
  std::vector<std::u16string> comboItems;
  std::u16string comboText;

 private:
  DeployTreeItem* ItemFor(const std::u16string& path, bool create);
  void Changed() {
    if (changed) changed();
  }

  DeployTreeItem root_;
  std::u16string status_;
  unsigned enabledMask_ = 0;
  std::u16string cancelText_ = u"Cancel";
  bool busy_ = false;
};

// What the user is told when a connect failed for `error` (DeployAnswer's);
// null: nothing (the user cancelled the question for the pairing code).
const char16_t* ConnectFailureText(LONG error);

// The status text and the enabled mask of a state; null text: the state
// changes neither.
const char16_t* DeployStateText(int state, unsigned* mask);

}  // namespace devicelink
