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

enum class BuildKind { kDesktop, kPanel };

BuildKind CurrentBuild();
void SetCurrentBuild(BuildKind kind);

// True in the panel program.
inline bool IsPanelBuild() { return CurrentBuild() == BuildKind::kPanel; }
