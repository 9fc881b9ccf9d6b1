// Modal dialogs built from a template: a caption, a font, a size and
// controls placed in dialog units (a quarter of the font's average
// character width across, an eighth of its height down), as the system's
// dialog resources describe them.
//
//   class CAboutDlg : public Dialog {
//    public:
//     CAboutDlg() : Dialog(kAboutTemplate) {}
//    protected:
//     bool OnInitDialog() override { SetItemText(1008, u"..."); return true; }
//   };
//   int result = CAboutDlg().DoModal(owner);  // IDOK or IDCANCEL
//
// The dialog's window exists only inside DoModal. A push button sends
// WM_COMMAND (its id, BN_CLICKED) to the dialog; the dialog's handler ends
// the dialog with IDOK and IDCANCEL unless a subclass takes them. Escape
// and the close box send IDCANCEL the same way. The loop keeps serving the
// thread's queue while the dialog is up.
//
// When the program closes (platform/ui/modal.h) a running dialog gets
// IDCANCEL as from its Cancel button and ends with IDCANCEL whatever its
// handler does; one asked for while the program closes answers IDCANCEL
// unshown.
//
// Where no person can answer (offscreen) a dialog without a hook is not
// shown: DoModal answers IDCANCEL at once, so nothing is ever chosen on
// anyone's behalf. A test puts a hook in place; the hook sees the dialog
// after WM_INITDIALOG, before its modal loop runs, and ends it (at once or
// through the queue).
//
// Threads: the UI thread.
#pragma once

#include <QPointer>
#include <QRect>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

class QDialog;

namespace platform::ui {

struct DialogControl {
  enum class Kind { kStatic, kIcon, kPushButton, kDefPushButton };
  Kind kind = Kind::kStatic;
  int id = -1;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::u16string text;
  UINT image = 0;  // kIcon: the image resource shown, at its own size
};

struct DialogTemplate {
  std::u16string caption;
  std::u16string fontName;
  int fontPointSize = 8;
  int cx = 0, cy = 0;  // dialog units
  std::vector<DialogControl> controls;
};

class Dialog : public Window {
 public:
  explicit Dialog(DialogTemplate dialogTemplate);
  ~Dialog() override;

  // Builds the window with `owner` (a handle of this thread, or null) as
  // its owner, runs WM_INITDIALOG and the modal loop, and answers what
  // EndDialog was given.
  int DoModal(HWND owner);
  // Ends the modal loop with `result` (from inside it: a handler or the
  // hook).
  void EndDialog(int result);

  const DialogTemplate& dialogTemplate() const { return template_; }

  // Controls by id, while the window exists.
  QWidget* Item(int id) const;
  std::u16string ItemText(int id) const;
  void SetItemText(int id, std::u16string_view text);
  std::u16string Caption() const;

  // Dialog units to pixels with the dialog's font.
  QRect MapDialogRect(const QRect& units) const;
  // Centres the dialog over `owner` (over the screen when there is none).
  void CenterWindow(HWND owner);

  bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  // WM_INITDIALOG: the controls exist. The answer is kept for handlers
  // written against the usual signature.
  virtual bool OnInitDialog() { return true; }
  // WM_COMMAND of a control or key; true when handled. The default ends
  // the dialog on IDOK and IDCANCEL.
  virtual bool OnCommand(UINT id, UINT code);

 private:
  void Build(QWidget* ownerWidget);

  DialogTemplate template_;
  std::vector<std::pair<int, QPointer<QWidget>>> items_;
  int result_ = 0;
  bool ended_ = false;
};

using DialogHook = std::function<void(Dialog& dialog)>;
// Puts a hook in place (null: none) and answers the previous one.
DialogHook SetDialogHook(DialogHook hook);

}  // namespace platform::ui
