/*
 * Maps key-down messages to commands. Entries are scanned in order, and the first whose virtual
 * key and exact Shift/Control/Alt set match is sent to the target as WM_COMMAND.
 */
#include "platform/ui/accelerators.h"

#include "platform/ui/key_state.h"
#include "platform/ui/window.h"

namespace platform::ui {

AcceleratorTable::AcceleratorTable(std::vector<ACCEL> entries) : entries_(std::move(entries)) {
  // From here on the modifiers are known when a key arrives.
  TrackKeyboardModifiers();
}

WORD AcceleratorTable::Find(int virtualKey, const Modifiers& modifiers) const {
  for (const ACCEL& entry : entries_) {
    // Entries without FVIRTKEY never match.
    if (!(entry.fVirt & FVIRTKEY) || entry.key != virtualKey) continue;
    // The match is exact: an entry for Control+'C' does not match Control+Shift+C.
    if (((entry.fVirt & FSHIFT) != 0) != modifiers.shift) continue;
    if (((entry.fVirt & FCONTROL) != 0) != modifiers.control) continue;
    if (((entry.fVirt & FALT) != 0) != modifiers.alt) continue;
    return entry.cmd;
  }
  return 0;
}

bool AcceleratorTable::Translate(HWND target, const MSG& msg) const {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  if (GetWindowThreadId(target) == 0) return false;
  const WORD command = Find(static_cast<int>(msg.wParam), KeyboardModifiers());
  // Zero means no match, so an entry whose command is 0 never sends anything.
  if (command == 0) return false;
  SendMessage(target, WM_COMMAND, MAKEWPARAM(command, kCommandFromAccelerator), 0);
  return true;
}

}  // namespace platform::ui
