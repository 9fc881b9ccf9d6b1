// The window messages, their parameters and results that the window layer
// itself sends or routes. Messages of the system's own (registered
// messages, WM_APP and up) travel the same way.
#pragma once

#include <cstdint>

#include "platform/kernel/message_queue.h"

namespace platform {

using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

constexpr UINT WM_CREATE = 0x0001;   // result -1 refuses the creation
constexpr UINT WM_DESTROY = 0x0002;  // the handle still works; the window is going
constexpr UINT WM_SIZE = 0x0005;     // lParam: MAKELPARAM(client width, client height)
constexpr UINT WM_CLOSE = 0x0010;    // the user asks to close; handled means the window decides
constexpr UINT WM_TIMER = 0x0113;    // wParam: the timer's id

constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_KEYLAST = 0x0109;

constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSELAST = 0x020D;

// wParam of mouse messages: the buttons and keys held.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Two 16-bit values in an lParam (coordinates are signed).
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16 |
                                                       (static_cast<std::uint32_t>(low) & 0xFFFFu)));
}
constexpr int GET_X_LPARAM(LPARAM l) {
  return static_cast<std::int16_t>(static_cast<std::uint32_t>(l) & 0xFFFFu);
}
constexpr int GET_Y_LPARAM(LPARAM l) {
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFFu);
}
constexpr unsigned LOWORD(LPARAM l) { return static_cast<std::uint32_t>(l) & 0xFFFFu; }
constexpr unsigned HIWORD(LPARAM l) { return (static_cast<std::uint32_t>(l) >> 16) & 0xFFFFu; }

}  // namespace platform
