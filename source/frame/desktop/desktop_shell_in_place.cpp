// Linked into every program that links the desktop shell's library (not
// into the library: nothing would take it from there): the shell's factory
// is in place before main runs, so that the program's frames, and those a
// test makes, have their editor, menus and dialogs.
#include "frame/desktop/desktop_shell.h"

namespace {

const bool g_desktopShellInPlace = (UseDesktopShell(), true);

}  // namespace
