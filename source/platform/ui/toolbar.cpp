/*
 * Builds a QToolBar with one QAction per button. Each action holds its id in its data and its tool
 * tip in a property. Lookups scan the bar's actions for the id, and a triggered action sends
 * WM_COMMAND to the command target.
 */
#include "platform/ui/toolbar.h"

#include <QAction>
#include <QPixmap>
#include <QToolBar>

#include "platform/ui/commands.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

constexpr int kImageSize = 16;
// Qt makes a tip from the text when none is set; the one given is kept here.
constexpr const char* kTipProperty = "lvToolTip";

}  // namespace

ToolBar::~ToolBar() { Destroy(); }

bool ToolBar::Create(Window& parent, HWND commandTarget, const std::vector<ToolButton>& buttons,
                     const ToolTipSource& toolTipOf) {
  if (!parent.widget()) return false;
  target_ = commandTarget;
  auto* bar = new QToolBar(parent.widget());
  bar->setIconSize(QSize(kImageSize, kImageSize));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  for (const ToolButton& button : buttons) {
    // Separators carry no id; ButtonIds answers 0 for them.
    if (button.id == 0) {
      bar->addSeparator();
      continue;
    }
    const std::u16string tip = toolTipOf ? toolTipOf(button.id) : std::u16string();
    // With no tip the action's text is the id's decimal number, e.g. "57600".
    QAction* action = bar->addAction(tip.empty() ? QString::number(button.id) : ToQString(tip));
    action->setData(button.id);
    action->setToolTip(ToQString(tip));
    action->setProperty(kTipProperty, ToQString(tip));
    if (!button.image.isNull()) {
      action->setIcon(QIcon(QPixmap::fromImage(
          button.image.scaled(kImageSize, kImageSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    }
    // The lambda captures this, so the ToolBar must outlive its bar. The bar as context
    // disconnects the lambda when the bar is destroyed.
    QObject::connect(action, &QAction::triggered, bar, [this, id = button.id] {
      SendMessage(target_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd()));
    });
  }
  return Attach(bar);
}

std::vector<UINT> ToolBar::ButtonIds() const {
  std::vector<UINT> ids;
  if (!widget()) return ids;
  for (QAction* action : widget()->actions())
    ids.push_back(action->isSeparator() ? 0 : action->data().toUInt());
  return ids;
}

namespace {
QAction* FindAction(QWidget* bar, UINT id) {
  if (!bar) return nullptr;
  for (QAction* action : bar->actions()) {
    // With duplicate ids, the first action in order wins.
    if (!action->isSeparator() && action->data().toUInt() == id) return action;
  }
  return nullptr;
}
}  // namespace

std::u16string ToolBar::ToolTip(UINT id) const {
  QAction* action = FindAction(widget(), id);
  if (!action) return {};
  // The property holds the tip as given, so an empty tip reads back empty rather than Qt's
  // text-derived one.
  const QString tip = action->property(kTipProperty).toString();
  return FromQString(tip);
}

bool ToolBar::HasImage(UINT id) const {
  QAction* action = FindAction(widget(), id);
  return action && !action->icon().isNull();
}

bool ToolBar::Click(UINT id) {
  QAction* action = FindAction(widget(), id);
  // Disabled buttons are refused. trigger() takes the same path as a click, so the command is sent
  // synchronously.
  if (!action || !action->isEnabled()) return false;
  action->trigger();
  return true;
}

}  // namespace platform::ui
