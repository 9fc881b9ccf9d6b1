// The in-place editors of the property list: a text field (one line or
// several), a number field with spin buttons, a file-name field with a
// browse button, and a drop-down option list. A handler opens one over a
// value cell; the editor reports the end of the edit to its notify window
// with "Lumivane_EDIT_COMPLETE" (wParam: a key for the host to replay after
// the edit, 0 for none; lParam: 1 commit, 0 cancel) and otherwise only
// answers its row and text. The spin field also reports each step with
// "Lumivane_SpinSpun" (wParam: its row) so the host can apply it at once,
// and the browse field asks for the file dialog with WM_BROWSEPROPERTY.
//
// The text field and the option list report to the host window, the spin
// and browse fields to the list (their parent), which the host watches.
// Each editor reports its end at most once.
//
// Threads: the UI thread.
#pragma once

#include <QWidget>
#include <memory>

#include "properties/property_host.h"

namespace properties::view {

// The contract's messages (registered by name, so every window of the
// process sees the same numbers).
UINT EditCompleteMessage();
UINT SpinSpunMessage();
// Not registered: a fixed message number.
constexpr UINT WM_BROWSEPROPERTY = 5468;

// Where an editor goes and whom it tells.
struct InplacePlacement {
  QWidget* list = nullptr;  // the editor's parent
  HWND hostWindow = nullptr;
  HWND listWindow = nullptr;
  QRect cell;  // the value cell in the list's coordinates
  // The list's client area below its header: the option list's bounds.
  QRect bounds;
};

// Opens the editor that `spec` asks for, initialised with the row, the
// value and the start key (1 click, 9 Tab, 32-40 space and navigation:
// select all; 13 Enter: caret at the end; 8 Backspace: delete the last
// character; any other key is typed over the selected value). The editor
// has the focus. Destroying the answer closes the editor (its window goes
// once control is back in the event loop, so an editor may be ended from
// inside its own report).
std::unique_ptr<IInplaceEditor> OpenInplaceEditor(const InplaceEditorSpec& spec,
                                                  const InplacePlacement& where);

// The editor's widget behind an open editor (tests drive it), or null.
QWidget* EditorWidget(IInplaceEditor* editor);

// Where an option list of `count` entries goes for a cell: it grows down
// from the cell's top unless it does not fit below and there is more room
// above, then it ends at the cell's bottom; clipped to the bounds. `fits`
// tells whether it needs no scroll bar.
QRect ComboPlacement(const QRect& cell, int count, const QRect& bounds, bool* fits);

}  // namespace properties::view
