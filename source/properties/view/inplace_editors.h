// Opens the property list's in-place editors: the text field
// (CInplaceEdit, one line or several), the number field with spin buttons
// (CInplaceSpinEdit), the file-name field with a browse button
// (CInplaceFileBrowseEdit), and the drop-down option list
// (CInplaceCombo). A handler opens one over a value cell; the editor
// reports the end of the edit to its notify window (inplace_reports.h) and
// otherwise only answers its row and text.
//
// The text field and the option list report to the host window, the spin
// and browse fields to the list (their parent), which the host watches.
// Each editor reports its end at most once.
//
// Threads: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>

#include "properties/property_host.h"
#include "properties/view/inplace_reports.h"

namespace properties::view {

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

// The widget that holds an open editor's text (tests type into it), or
// null.
QWidget* EditorWidget(IInplaceEditor* editor);

}  // namespace properties::view
