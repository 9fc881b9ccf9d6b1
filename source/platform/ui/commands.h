// Commands and the messages around them: what menus, tool bars, buttons,
// accelerators and dialogs send to the window they work for.
//
// A command arrives as WM_COMMAND with the command id in the low word of
// wParam and, in the high word, where it came from (0 for a menu item or a
// button click, 1 for an accelerator key); lParam is the handle of the
// control that sent it, or 0.
#pragma once

#include "platform/ui/window_messages.h"

namespace platform {

constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;  // a dialog's controls exist; answer TRUE for the default focus
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_FORWARDMSG = 0x037F;  // lParam: a MSG* handed to a host window

// High word of a WM_COMMAND's wParam.
constexpr UINT kCommandFromMenu = 0;
constexpr UINT kCommandFromAccelerator = 1;
constexpr UINT BN_CLICKED = 0;

constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
  return static_cast<WPARAM>((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16 |
                             (static_cast<std::uint32_t>(low) & 0xFFFFu));
}

// The close button of a pane container.
constexpr UINT ID_PANE_CLOSE = 0xE142;  // 57682

}  // namespace platform
