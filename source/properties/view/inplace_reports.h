// What the in-place editors of the property list share: the messages of
// their contract with the host, and the record of one editor's reports.
//
// An editor reports the end of its edit to its notify window with
// "Lumivane_EDIT_COMPLETE" (wParam: a key for the host to replay after the
// edit, 0 for none; lParam: 1 commit, 0 cancel), at most once. The spin
// field also reports each step with "Lumivane_SpinSpun" (wParam: its row)
// so the host can apply it at once, and the browse field asks for the file
// dialog with WM_BROWSEPROPERTY.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/window_messages.h"

class QKeyEvent;

namespace properties::view {

// The contract's messages (registered by name, so every window of the
// process sees the same numbers).
UINT EditCompleteMessage();
UINT SpinSpunMessage();
// Not registered: a fixed message number.
constexpr UINT WM_BROWSEPROPERTY = 5468;

// What every editor keeps: its row, whom it tells, and whether it has told
// already.
class InplaceReports {
 public:
  InplaceReports(int row, platform::HWND notify) : row_(row), notify_(notify) {}
  int row() const { return row_; }
  // The end of the edit, told once; nothing once the host has let go of
  // the editor (it is being closed) or when the notify window is gone.
  void Complete(int replayKey, bool commit);
  // Any other report to the notify window (a spin step, a browse request).
  void Send(UINT message, platform::WPARAM wParam);
  // The host lets go of the editor: from now on it reports nothing.
  void Close() { closing_ = true; }
  bool closing() const { return closing_; }

 private:
  int row_;
  platform::HWND notify_;
  bool done_ = false;
  bool closing_ = false;
};

// A key event as the system's virtual key (Shift+Tab is Tab).
int InplaceVirtualKey(const QKeyEvent* event);

// The keys that end a one-line editor's edit: Tab and Return keep the value
// (`commitReplayKey` is the key the host replays then, 0 for none), Escape
// drops it. Answers whether `event` was one of them, and so handled.
bool CompleteOnEndKey(InplaceReports& reports, const QKeyEvent* event, int commitReplayKey);

}  // namespace properties::view
