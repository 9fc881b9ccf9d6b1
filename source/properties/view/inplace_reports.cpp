/*
 * Registers the two contract messages by name, once each. It also keeps the done and closing
 * flags, which limit an editor to one end report and silence it after it is closed. Qt keys become
 * virtual keys, with Backtab read as Tab, and the one-line end-key handling is shared here.
 */
#include "properties/view/inplace_reports.h"

#include <QKeyEvent>

#include "platform/kernel/registered_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace properties::view {

UINT EditCompleteMessage() {
  // The function-local static registers the message on the first call; later calls return the same
  // number.
  static const UINT message = platform::RegisterWindowMessage(u"Lumivane_EDIT_COMPLETE");
  return message;
}

UINT SpinSpunMessage() {
  static const UINT message = platform::RegisterWindowMessage(u"Lumivane_SpinSpun");
  return message;
}

void InplaceReports::Complete(int replayKey, bool commit) {
  // done_ is set before sending, so a nested Complete arriving during the host's handling returns
  // at once.
  if (done_ || closing_) return;
  done_ = true;
  // wParam carries the replay key and lParam carries 1 for commit or 0 for cancel.
  platform::ui::SendMessage(notify_, EditCompleteMessage(), static_cast<platform::WPARAM>(replayKey),
                            commit ? 1 : 0);
}

void InplaceReports::Send(UINT message, platform::WPARAM wParam) {
  // Unlike Complete, Send ignores done_, so steps and browse requests still go out until Close.
  if (!closing_) platform::ui::SendMessage(notify_, message, wParam, 0);
}

int InplaceVirtualKey(const QKeyEvent* event) {
  // Shift+Tab arrives as Backtab; mapping it to Tab lets it commit like Tab.
  if (event->key() == Qt::Key_Backtab) return platform::ui::VK_TAB;
  return platform::ui::VirtualKeyOf(event->key());
}

bool CompleteOnEndKey(InplaceReports& reports, const QKeyEvent* event, int commitReplayKey) {
  switch (InplaceVirtualKey(event)) {
    case platform::ui::VK_TAB:
    case platform::ui::VK_RETURN:
      reports.Complete(commitReplayKey, true);
      return true;
    case platform::ui::VK_ESCAPE:
      reports.Complete(0, false);
      return true;
    // Other keys answer false, and the caller passes them on to its base handling.
    default:
      return false;
  }
}

}  // namespace properties::view
