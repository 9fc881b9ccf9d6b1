// Accelerator tables: keys that become commands before any window sees
// them.
//
//   AcceleratorTable keys({{FVIRTKEY | FCONTROL, 'C', 57634}, {FVIRTKEY, VK_DELETE, 32840}});
//   bool MyFrame::PreTranslateMessage(MSG& msg) { return keys.Translate(hwnd(), msg); }
//
// Entries name virtual keys (FVIRTKEY); the modifiers of an entry must be
// held exactly (an entry without FSHIFT does not match while Shift is
// down), as the system's tables behave.
//
// Threads: Translate on the UI thread.
#pragma once

#include <vector>

#include "platform/ui/commands.h"
#include "platform/ui/input.h"

namespace platform::ui {

constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};

class AcceleratorTable {
 public:
  AcceleratorTable() = default;
  explicit AcceleratorTable(std::vector<ACCEL> entries);

  const std::vector<ACCEL>& entries() const { return entries_; }

  // The command of that key with those modifiers; 0 when none.
  WORD Find(int virtualKey, const Modifiers& modifiers) const;

  // A key press (WM_KEYDOWN or WM_SYSKEYDOWN) that matches an entry, with
  // the modifiers held now, is sent to `target` as WM_COMMAND (the entry's
  // command, kCommandFromAccelerator) and answers true. Anything else
  // answers false and sends nothing.
  bool Translate(HWND target, const MSG& msg) const;

 private:
  std::vector<ACCEL> entries_;
};

}  // namespace platform::ui
