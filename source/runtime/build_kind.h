// Which program the shared page runtime and frame code are running in: the
// desktop application or the panel application. A few behaviours differ
// between the two (the preset gang's script interface, the alpha markup of
// buttons and gangs, the button's class registration, the keys the page
// view is handed), and they ask here.
//
// The panel program sets kPanel first thing in its entry, before any page,
// window or class exists; every other program stays with the default,
// kDesktop.
//
// Threads: any thread may read it; it is set once, before other threads
// start (tests may set it back and forth between cases).
#pragma once

#include "platform/ui/window_messages.h"

enum class BuildKind { kDesktop, kPanel };

BuildKind CurrentBuild();
void SetCurrentBuild(BuildKind kind);

// True in the panel program.
inline bool IsPanelBuild() { return CurrentBuild() == BuildKind::kPanel; }

// Whether a page view is handed `message` from its message filter: the
// keyboard messages (WM_KEYFIRST to WM_KEYLAST) and the mouse messages
// (WM_MOUSEFIRST to WM_MOUSELAST). The panel's keyboard range ends one
// short, at 0x0108: the last keyboard message (0x0109) stays with the frame.
inline bool IsPageViewInput(UINT message) {
  const UINT lastKey = IsPanelBuild() ? platform::WM_KEYLAST - 1 : platform::WM_KEYLAST;
  const bool key = message >= platform::WM_KEYFIRST && message <= lastKey;
  const bool mouse = message >= platform::WM_MOUSEFIRST && message <= platform::WM_MOUSELAST;
  return key || mouse;
}
