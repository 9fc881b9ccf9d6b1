/*
 * Builds a QMenuBar from a MenuTemplate, records each command's QAction under its id in commands_,
 * and finds actions by id to check, enable or invoke them; every command, clicked or invoked, ends
 * in a WM_COMMAND sent to the stored target. Each popup, nested ones included, runs the popup
 * handler as it is about to show, and Dump walks the same action tree recursively.
 */
#include "platform/ui/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>

#include "platform/ui/commands.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

void DumpActions(const QList<QAction*>& actions, int depth, std::u16string& out) {
  // Two blanks per level: depth 2 indents by four.
  const std::u16string indent(static_cast<size_t>(depth) * 2, u' ');
  for (QAction* action : actions) {
    out += indent;
    if (action->isSeparator()) {
      out += u"-\n";
    } else if (QMenu* sub = action->menu()) {
      out += FromQString(action->text());
      if (!action->isEnabled()) out += u" [disabled]";
      out += u"\n";
      DumpActions(sub->actions(), depth + 1, out);
    } else {
      // The id is the data set when the item was built; an action holding none reads as 0.
      const UINT id = action->data().toUInt();
      out += FromQString(QString::number(id)) + u" " + FromQString(action->text());
      if (action->isChecked()) out += u" [checked]";
      if (!action->isEnabled()) out += u" [disabled]";
      out += u"\n";
    }
  }
}

}  // namespace

MenuItem MenuItem::Command(UINT id, std::u16string text) {
  MenuItem item;
  item.kind = Kind::kCommand;
  item.id = id;
  item.text = std::move(text);
  return item;
}

MenuItem MenuItem::Separator() {
  MenuItem item;
  item.kind = Kind::kSeparator;
  return item;
}

MenuItem MenuItem::Popup(std::u16string text, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::kPopup;
  item.text = std::move(text);
  item.items = std::move(items);
  return item;
}

MenuBar::~MenuBar() { Destroy(); }

QMenuBar* MenuBar::bar() const { return qobject_cast<QMenuBar*>(widget()); }

bool MenuBar::Create(Window& parent, HWND commandTarget, const MenuTemplate& menu) {
  if (!parent.widget()) return false;
  target_ = commandTarget;
  // Drops the actions of an earlier Create, so lookups by id reach only this bar's items.
  commands_.clear();
  auto* bar = new QMenuBar(parent.widget());
  // A frame's command bar lives inside the window, never in a global bar.
  bar->setNativeMenuBar(false);
  for (const MenuItem& item : menu) {
    if (item.kind == MenuItem::Kind::kPopup) {
      QMenu* popup = bar->addMenu(ToQString(item.text));
      Fill(popup, item.items);
    } else if (item.kind == MenuItem::Kind::kCommand) {
      // A command right on the bar, as a resource may have one.
      QAction* action = bar->addAction(ToQString(item.text));
      action->setData(item.id);
      // Bar-level commands are recorded as well, so lookups by id and Invoke reach them.
      commands_.emplace_back(item.id, action);
      QObject::connect(action, &QAction::triggered, bar, [this, id = item.id] {
        SendMessage(target_, WM_COMMAND, MAKEWPARAM(id, kCommandFromMenu), 0);
      });
    }
  }
  return Attach(bar);
}

void MenuBar::Fill(QMenu* menu, const std::vector<MenuItem>& items) {
  // Connected for every popup Fill builds, submenus included, so opening a submenu runs the
  // handler again.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [this] {
    if (onPopup_) onPopup_();
  });
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        menu->addSeparator();
        break;
      case MenuItem::Kind::kPopup:
        Fill(menu->addMenu(ToQString(item.text)), item.items);
        break;
      case MenuItem::Kind::kCommand:
        AddCommand(menu, item);
        break;
    }
  }
}

QAction* MenuBar::AddCommand(QMenu* menu, const MenuItem& item) {
  QAction* action = menu->addAction(ToQString(item.text));
  action->setData(item.id);
  commands_.emplace_back(item.id, action);
  // The menu is the connection's context, so the connection goes away with the menu.
  QObject::connect(action, &QAction::triggered, menu, [this, action, id = item.id](bool checked) {
    if (action->isCheckable()) {
      // The mark follows the program's state, not the click.
      const QSignalBlocker block(action);
      // Qt has already flipped the mark and passes the new state; setting !checked restores it, so
      // an unchecked item clicked arrives as true and goes back to false. The blocker keeps this
      // reset from emitting the action's signals.
      action->setChecked(!checked);
    }
    SendMessage(target_, WM_COMMAND, MAKEWPARAM(id, kCommandFromMenu), 0);
  });
  return action;
}

std::vector<QAction*> MenuBar::ActionsOf(UINT id) const {
  std::vector<QAction*> out;
  for (const auto& [itemId, action] : commands_) {
    // The QPointer reads null for an action already deleted with its menu, and such entries are
    // skipped.
    if (itemId == id && action) out.push_back(action.data());
  }
  return out;
}

void MenuBar::SetCheck(UINT id, bool checked) {
  for (QAction* action : ActionsOf(id)) {
    // Unchecking an item that was never made checkable leaves it alone; the first SetCheck(id,
    // true) makes it checkable.
    if (!action->isCheckable() && !checked) continue;
    const QSignalBlocker block(action);
    action->setCheckable(true);
    action->setChecked(checked);
  }
}

bool MenuBar::IsChecked(UINT id) const {
  for (QAction* action : ActionsOf(id)) {
    // True when any action with that id is checked.
    if (action->isChecked()) return true;
  }
  return false;
}

void MenuBar::EnableItem(UINT id, bool enable) {
  for (QAction* action : ActionsOf(id)) action->setEnabled(enable);
}

bool MenuBar::IsItemEnabled(UINT id) const {
  const std::vector<QAction*> actions = ActionsOf(id);
  // Only the first action recorded with that id decides; false when there is none.
  return !actions.empty() && actions.front()->isEnabled();
}

int MenuBar::TopLevelCount() const { return bar() ? static_cast<int>(bar()->actions().size()) : 0; }

void MenuBar::EnableTopLevel(int index, bool enable) {
  if (!bar() || index < 0 || index >= TopLevelCount()) return;
  // The bar's actions are the popup titles and bar commands, in the order Create added them.
  bar()->actions().at(index)->setEnabled(enable);
}

bool MenuBar::IsTopLevelEnabled(int index) const {
  if (!bar() || index < 0 || index >= TopLevelCount()) return false;
  return bar()->actions().at(index)->isEnabled();
}

bool MenuBar::Invoke(UINT id) {
  for (QAction* action : ActionsOf(id)) {
    // Enabled along the whole way down from the bar.
    bool reachable = action->isEnabled();
    // Walks up from the action through each enclosing menu, requiring the action that opens that
    // menu to be enabled, and stops at the bar; a command placed on the bar itself stops at once.
    for (QObject* up = action->parent(); reachable && up; up = up->parent()) {
      if (auto* menu = qobject_cast<QMenu*>(up)) reachable = menu->menuAction()->isEnabled();
      if (qobject_cast<QMenuBar*>(up)) break;
    }
    if (!reachable) continue;
    // The popup handler runs first, as opening a popup would run it, so the command sees the same
    // state a click would.
    PreparePopup();
    // Runs the lambda connected in Create or AddCommand; only the first reachable action with the
    // id is triggered.
    action->trigger();
    return true;
  }
  return false;
}

void MenuBar::PreparePopup() {
  if (onPopup_) onPopup_();
}

std::u16string MenuBar::Dump() const {
  std::u16string out;
  if (bar()) DumpActions(bar()->actions(), 0, out);
  return out;
}

}  // namespace platform::ui
