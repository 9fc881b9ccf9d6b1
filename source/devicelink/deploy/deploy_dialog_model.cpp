/*
 * Drives the Deployment window's states on top of CDeployGuiControl: each SetState looks up the
 * state's status text and enabled-control mask, then notifies the view through Changed. Open,
 * UseDevice, Detect and DeployToDevice post work to the deploy thread. OnAnswer takes the thread's
 * answers back, handling connection and device-query results here and passing the rest to the
 * base. The file tree is a hierarchy of DeployTreeItem keyed by backslash-separated paths, matched
 * without regard to ASCII case. Its stateImage 1 means unchecked and 2 checked, and a copy writes
 * 3 to 5.
 */
#include "devicelink/deploy/deploy_dialog_model.h"

#include <algorithm>

#include "devicelink/eth_client.h"

namespace devicelink {

namespace {

// Only ASCII a to z are folded to upper case; all other characters must match exactly, and texts
// of different lengths fail at once.
bool SameTextIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void SetCheckDown(DeployTreeItem* item, int stateImage) {
  item->stateImage = stateImage;
  for (auto& child : item->children) SetCheckDown(child.get(), stateImage);
}

// Visits every item below `item` in pre-order, giving each its path joined with backslashes from
// the root's children, e.g. "bin\app.exe" for app.exe under bin.
void WalkTree(DeployTreeItem* item, const std::u16string& prefix,
              const std::function<void(DeployTreeItem*, const std::u16string&)>& visit) {
  for (auto& child : item->children) {
    const std::u16string path = prefix.empty() ? child->text : prefix + u"\\" + child->text;
    visit(child.get(), path);
    WalkTree(child.get(), path, visit);
  }
}

}  // namespace

const char16_t* DeployStateText(int state, unsigned* mask) {
  struct Row {
    int state;
    const char16_t* text;
    unsigned mask;
  };
  // A state missing from the table (6 to 8, 10, or above 11) yields null, and SetState then keeps
  // the previous text and mask.
  static const Row rows[] = {
      {0, u"Detecting Razuroduzi Devices", 0x002},
      {1, u"Generating File List", 0x002},
      {2, u"Select the Device to use from the Combo and click 'Use Device'", 0x146},
      {3, u"Connecting to Razuroduzi", 0x022},
      {4, u"Reading the Modification Dates for the files from the Razuroduzi", 0x002},
      {5, u"Select the files to copy from the Tree on the left. Then click 'Deploy to Device' ", 0x1FE},
      {9, u"Copying Files to Razuroduzi", 0x002},
      {11, u"Copy Complete", 0x002},
  };
  for (const Row& row : rows) {
    if (row.state == state) {
      if (mask) *mask = row.mask;
      return row.text;
    }
  }
  return nullptr;
}

const char16_t* ConnectFailureText(LONG error) {
  switch (static_cast<std::uint32_t>(error)) {
    case kErrorNoPairingCode:
      return nullptr;  // the user cancelled the question for the code: nothing to tell
    case kErrorAccessDenied:
      return u"The panel refused the pairing code.  Type the code that the panel prints with "
             u"zirovod-host --pairing-code and try again\r\n";
    case kErrorPanelUnproven:
      return u"The device did not prove that it knows the panel's pairing code, so nothing was sent to it.  "
             u"It may not be the panel it claims to be: check that it is\r\n";
    case kErrorBusy:
      return u"The panel is busy: it is serving or taking in as many desktops as it will.  Try again "
             u"later\r\n";
    case kErrorConnectTimedOut:
      return u"The panel did not take the connection in time: it may be taking in as many connections as "
             u"it can (try again later), or the network to it may be down\r\n";
    default:
      return u"Could not connect to device.  Check Cable and try again\r\n";
  }
}

CDeployDialogModel::CDeployDialogModel(DeployRequests& thread, std::string projectFolder,
                                       DeployEnvironment environment)
    : CDeployGuiControl(thread, std::move(projectFolder), true, std::move(environment)) {
  root_.image = 0;
}

void CDeployDialogModel::SetState(int state) {
  CDeployGuiControl::SetState(state);
  unsigned mask = 0;
  if (const char16_t* text = DeployStateText(state, &mask)) {
    status_ = text;
    enabledMask_ = mask;
    if (state == kStateComplete) {
      cancelText_ = u"Done";
      // What went wrong stays the last word, in the log too.
      status_ = CompletionText();
      if (status_ != text) Log(status_);
    }
  }
  Changed();
}

void CDeployDialogModel::Cancel() {
  set_cancelled(true);
  if (applicationStopped() && upgrade() && state() != kStateComplete) {
    Log(u"The deploy was cancelled after it stopped the panel application, which it does not start again: "
        u"the panel starts it again by itself once this desktop has gone");
  }
}

void CDeployDialogModel::Open() {
  set_cancelled(false);
  set_upgrade(true);
  set_checkFileTimes(true);
  // The device query is only posted, while ScanProjectFolder runs here synchronously. The window
  // therefore shows the choose-device state until the query's answer refills the list.
  SetState(kStateDetecting);
  thread_.PostQuery();
  SetState(kStateGeneratingList);
  busy_ = true;
  ScanProjectFolder();
  SetState(kStateChooseDevice);
  busy_ = false;
}

void CDeployDialogModel::UseDevice() {
  SetState(kStateConnecting);
  busy_ = true;
  // At most 256 characters of the typed name are sent.
  thread_.PostConnect(comboText.substr(0, 256));
}

void CDeployDialogModel::Detect() {
  SetState(kStateDetecting);
  thread_.PostQuery();
}

void CDeployDialogModel::SelectAll(bool checked) {
  SetCheckDown(&root_, checked ? 2 : 1);
  Changed();
}

void CDeployDialogModel::ToggleCheck(DeployTreeItem* item) {
  // Any state other than 2 counts as unchecked, so toggling it checks; the new state is given to
  // the whole subtree.
  const int now = item->stateImage == 2 ? 1 : 2;
  SetCheckDown(item, now);
  if (now == 1) {
    // Unchecking also unchecks each ancestor below the root; checking leaves ancestors as they
    // were.
    for (DeployTreeItem* up = item->parent; up && up != &root_; up = up->parent) up->stateImage = 1;
  }
  Changed();
}

void CDeployDialogModel::DeployToDevice() {
  busy_ = true;
  WalkTree(&root_, u"", [this](DeployTreeItem* item, const std::u16string& path) {
    // Folders are always selected. A file is selected unless its item is unchecked (state 1), so
    // states 3 to 5 left by an earlier copy still count as selected.
    if (CDeployFile* file = files_.Find(path)) file->selected = file->folder || item->stateImage != 1;
  });
  // The copy begins at once only when StopPanelApplication answers 3.
  if (StopPanelApplication() == 3) BeginCopy();
}

void CDeployDialogModel::OnAnswer(DeployAnswer answer) {
  switch (answer.kind) {
    case DeployAnswerKind::kConnected:
      busy_ = false;
      // A result of 1 is a connection. The name is stored only then, so a name that failed does
      // not become the next preselected one.
      if (answer.result == 1) {
        StoreDeviceName(comboText);
        OnConnected();
      } else {
        SetState(kStateChooseDevice);
        const char16_t* text = ConnectFailureText(answer.error);
        if (showMessage && text) showMessage(text, u"Connection Error");
      }
      return;
    case DeployAnswerKind::kDeviceQueryCompleted: {
      comboItems = thread_.Devices();
      std::sort(comboItems.begin(), comboItems.end());
      const std::u16string stored = ReadStoredDeviceName();
      // The stored name comes first, else the first device in sorted order. For example, stored
      // "pan" with devices "Panel-A" and "Panel-B" selects "Panel-A". With no stored name and no
      // devices the text stays empty.
      std::u16string wanted = !stored.empty()      ? stored
                              : comboItems.empty() ? std::u16string()
                                                   : comboItems.front();
      // The first item that begins with the wanted text, ignoring case.
      comboText.clear();
      for (const std::u16string& item : comboItems) {
        if (item.size() >= wanted.size() && SameTextIgnoringCase(item.substr(0, wanted.size()), wanted)) {
          comboText = item;
          break;
        }
      }
      SetState(kStateChooseDevice);
      // Why the list may be short is said, in the log and, when no panel
      // was found, in the status line.
      const std::u16string problem = thread_.DevicesProblem();
      if (!problem.empty()) {
        Log(problem);
        if (comboItems.empty()) ShowStatus(problem);
      }
      return;
    }
    case DeployAnswerKind::kFileCopyProgress:
      // Progress answers are dropped here and never reach the base.
      return;
    default:
      CDeployGuiControl::OnAnswer(std::move(answer));
      return;
  }
}

void CDeployDialogModel::DatesRead() {
  CDeployGuiControl::DatesRead();
  SetState(kStateChooseFiles);
}

std::u16string CDeployDialogModel::CopyErrorText(int error) {
  if (error == kPanelDiskFull)
    return u"An error occurred while copying a file.\r\n"
           u"The Razuroduzi's disk is full: make room on it and try again.\r\n";
  return u"An error occurred while copying a file.\r\nMake sure the Razuroduzi is plugged in.\r\n";
}

void CDeployDialogModel::CopyFinished() {
  RunDisplayStep();
  busy_ = false;
  Changed();
}

void CDeployDialogModel::ShowStatus(const std::u16string& text) {
  status_ = text;
  Changed();
}

void CDeployDialogModel::ShowCopying(const std::u16string& name) {
  if (state_ == kStateCopying) ShowStatus(u"Copying File " + name);
}

void CDeployDialogModel::SetCurrentSelected(bool selected) {
  CDeployGuiControl::SetCurrentSelected(selected);
  // A cursor_ past the end of the file list leaves the tree alone; otherwise the current file's
  // item gets 2 or 1.
  if (cursor_ < files_.files().size()) UpdateFileItem(files_.files()[cursor_].path, selected ? 2 : 1);
}

DeployTreeItem* CDeployDialogModel::ItemFor(const std::u16string& path, bool create) {
  DeployTreeItem* item = &root_;
  std::size_t start = 0;
  // Splits the path at backslashes and walks down one level per part. The loop runs while start <=
  // size so that the last part is handled: "a\b" visits "a", then "b", and ends with start 4. An
  // empty path yields a single empty part.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    const std::u16string part = path.substr(start, end - start);
    DeployTreeItem* next = nullptr;
    for (auto& child : item->children) {
      if (SameTextIgnoringCase(child->text, part)) {
        next = child.get();
        break;
      }
    }
    if (!next) {
      if (!create) return nullptr;
      auto made = std::make_unique<DeployTreeItem>();
      made->text = part;
      made->parent = item;
      next = made.get();
      item->children.push_back(std::move(made));
      // A node that gains a child gets image 0; the root is skipped, since the constructor already
      // set its image to 0.
      if (item != &root_) item->image = 0;
    }
    item = next;
    start = end + 1;
  }
  return item;
}

DeployTreeItem* CDeployDialogModel::FindItem(const std::u16string& path) { return ItemFor(path, false); }

void CDeployDialogModel::UpdateFileItem(const std::u16string& path, int mark) {
  DeployTreeItem* item = ItemFor(path, true);
  if (mark == 1 || mark == 2) item->stateImage = mark;
  if (state_ == kStateCopying) {
    // During copying, marks 3 and 4 are swapped into the state image and 5 is kept. Outside
    // copying only 1 and 2 are recorded, though the item is still created.
    if (mark == 5) item->stateImage = 5;
    if (mark == 4) item->stateImage = 3;
    if (mark == 3) item->stateImage = 4;
  }
  Changed();
}

}  // namespace devicelink
