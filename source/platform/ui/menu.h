// Menus: a menu bar (the command bar of a frame) built from a template of
// popups, items with command ids, separators and submenus.
//
//   MenuBar bar;
//   bar.Create(frame, frame.hwnd(), {MenuItem::Popup(u"&File", {
//       MenuItem::Command(57601, u"&Open File..."), MenuItem::Separator(),
//       MenuItem::Command(57665, u"&Exit")})});
//
// Choosing an item sends WM_COMMAND (its id, kCommandFromMenu) to the
// command target. Texts keep the system's conventions: "&" marks the
// mnemonic, and what follows a tab is the key shown at the right ("&Undo\t
// Ctrl+Z"); that key is only shown: accelerators are an AcceleratorTable
// of their own, so a key is translated once, by the message filters.
//
// Check marks belong to the program's own state: an item shows one only
// when SetCheck says so, and choosing it does not toggle it.
//
// Threads: the UI thread.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

class QMenu;
class QMenuBar;
#include <QAction>

namespace platform::ui {

struct MenuItem {
  enum class Kind { kCommand, kSeparator, kPopup };
  Kind kind = Kind::kCommand;
  UINT id = 0;
  std::u16string text;
  std::vector<MenuItem> items;  // a popup's

  static MenuItem Command(UINT id, std::u16string text);
  static MenuItem Separator();
  static MenuItem Popup(std::u16string text, std::vector<MenuItem> items);
};

// A bar's top-level popups, left to right.
using MenuTemplate = std::vector<MenuItem>;

class MenuBar : public Window {
 public:
  ~MenuBar() override;

  // A bar inside `parent`, not placed: a rebar or the parent's layout
  // places it.
  bool Create(Window& parent, HWND commandTarget, const MenuTemplate& menu);

  // Runs before any of the bar's popups opens: where the owner brings its
  // check marks up to date.
  void SetPopupHandler(std::function<void()> onPopup) { onPopup_ = std::move(onPopup); }

  // Every item with that id.
  void SetCheck(UINT id, bool checked);
  bool IsChecked(UINT id) const;
  void EnableItem(UINT id, bool enable);
  bool IsItemEnabled(UINT id) const;

  // The top-level items (the popups' titles).
  int TopLevelCount() const;
  void EnableTopLevel(int index, bool enable);
  bool IsTopLevelEnabled(int index) const;

  // Chooses the item as a click would: false when there is no such item or
  // it, or a popup above it, is disabled.
  bool Invoke(UINT id);
  // Opens nothing, but does what opening a popup does first (the popup
  // handler), for callers that read the marks a person would see.
  void PreparePopup();

  // The bar as it stands, one line per item, indented by two blanks per
  // level: "<id> <text>" for a command (followed by " [checked]" and/or
  // " [disabled]"), "-" for a separator, "<text>" for a popup.
  std::u16string Dump() const;

 private:
  void Fill(QMenu* menu, const std::vector<MenuItem>& items);
  QAction* AddCommand(QMenu* menu, const MenuItem& item);
  std::vector<QAction*> ActionsOf(UINT id) const;

  QMenuBar* bar() const;

  HWND target_ = nullptr;
  std::vector<std::pair<UINT, QPointer<QAction>>> commands_;
  std::function<void()> onPopup_;
};

}  // namespace platform::ui
