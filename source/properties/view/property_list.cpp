/*
 * Builds the property list on a QTreeWidget subclass whose top-level items are the rows, and
 * passes what happens on it to the owner given to Create: Tab and Backtab, Enter, Backspace and
 * printable characters go to ListChar, clicks and double clicks to ListClick, and window messages
 * to ListMessage before the window's own handling. Each row keeps its flags under kFlagsRole,
 * which both the grid delegate and RowFlags read. Until Create has run, or once the tree is gone,
 * every row method answers -1, 0 or an empty string, or does nothing.
 */
#include "properties/view/property_list.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "platform/ui/input.h"
#include "platform/ui/qt_text.h"

namespace properties::view {

using platform::ui::FromQString;
using platform::ui::ToQString;

namespace {

// One role past Qt::UserRole keeps the flags apart from the shown text; InsertRow stores them on
// both columns so the delegate can test the value cell too.
constexpr int kFlagsRole = Qt::UserRole + 1;

// The dotted light-grey grid: a line under each property row and one left
// of its value.
class GridDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The normal item is painted first and the grid drawn over it; category rows keep their grey
  // band with no grid lines.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.data(kFlagsRole).toInt() & kRowCategory) return;
    painter->save();
    QPen pen(QColor(0xC0, 0xC0, 0xC0));
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    const QRect r = option.rect;
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    // Only the value column draws a vertical line, at its left edge, so the line separates name
    // from value and the list's outer edge gets none.
    if (index.column() == 1) painter->drawLine(r.left(), r.top(), r.left(), r.bottom());
    painter->restore();
  }
};

}  // namespace

class CPropertyList::Tree final : public QTreeWidget {
 public:
  explicit Tree(QWidget* parent, CPropertyList& list) : QTreeWidget(parent), list_(list) {}

 protected:
  // Returning true swallows Tab even when there is no owner, so the focus never leaves the list by
  // Tab.
  bool event(QEvent* event) override {
    // Tab would move the focus before keyPressEvent sees it.
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        if (list_.owner_) list_.owner_->ListChar(platform::ui::VK_TAB, key->key() == Qt::Key_Backtab);
        return true;
      }
    }
    return QTreeWidget::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    const QString text = event->text();
    int character = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      character = platform::ui::VK_RETURN;
    } else if (event->key() == Qt::Key_Backspace) {
      character = platform::ui::VK_BACK;
    } else if (text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() != 127) {
      character = text[0].unicode();
    }
    if (character) {
      // Taken or not, a character never reaches the list's type-ahead.
      if (list_.owner_) list_.owner_->ListChar(character, event->modifiers() & Qt::ShiftModifier);
      return;
    }
    // The navigation keys move only the list's own selection.
    QTreeWidget::keyPressEvent(event);
  }

 private:
  CPropertyList& list_;
};

CPropertyList::CPropertyList() = default;

CPropertyList::~CPropertyList() { Destroy(); }

// The tree is given to the parent widget; tree_ is a QPointer, so it turns null if the parent
// deletes the tree.
bool CPropertyList::Create(QWidget* parent, IPropertyListOwner* owner) {
  owner_ = owner;
  auto* tree = new Tree(parent, *this);
  tree_ = tree;
  tree->setColumnCount(2);
  tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
  tree->setRootIsDecorated(false);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setItemDelegate(new GridDelegate(tree));
  tree->setUniformRowHeights(true);
  tree->header()->setSectionsMovable(false);
  tree->header()->setSortIndicatorShown(false);
  // The name column starts 100 pixels wide.
  tree->header()->resizeSection(0, 100);
  // The value column fills the rest of the width, also as the list grows.
  tree->header()->setStretchLastSection(true);
  // The first click on a row makes it current; the activation that follows
  // a double click counts as a second click.
  QObject::connect(tree, &QTreeWidget::itemClicked, tree, [this](QTreeWidgetItem* item, int column) {
    if (owner_) owner_->ListClick(tree_->indexOfTopLevelItem(item), column);
  });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this](QTreeWidgetItem* item, int column) {
    if (owner_) owner_->ListClick(tree_->indexOfTopLevelItem(item), column);
  });
  return Attach(tree);
}

QTreeWidget* CPropertyList::tree() const { return tree_; }

// Rows are always appended, so the answer is the new last index, for example 3 when three rows
// were there. A category row spans both columns and its value is dropped.
int CPropertyList::InsertRow(const std::u16string& name, const std::u16string& value, int flags) {
  if (!tree_) return -1;
  auto* item = new QTreeWidgetItem(tree_);
  item->setText(0, ToQString(name));
  item->setData(0, kFlagsRole, flags);
  item->setData(1, kFlagsRole, flags);
  if (flags & kRowCategory) {
    QFont bold = tree_->font();
    bold.setWeight(QFont::Bold);
    item->setFont(0, bold);
    item->setBackground(0, tree_->palette().button());
    item->setBackground(1, tree_->palette().button());
    item->setFirstColumnSpanned(true);
  } else {
    item->setText(1, ToQString(value));
    if (flags & kRowReadOnly) {
      const QBrush grey = tree_->palette().brush(QPalette::Disabled, QPalette::Text);
      item->setForeground(0, grey);
      item->setForeground(1, grey);
    }
  }
  return tree_->indexOfTopLevelItem(item);
}

void CPropertyList::DeleteAllRows() {
  if (tree_) tree_->clear();
}

int CPropertyList::RowCount() const { return tree_ ? tree_->topLevelItemCount() : 0; }

std::u16string CPropertyList::RowName(int row) const {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  return item ? FromQString(item->text(0)) : std::u16string();
}

std::u16string CPropertyList::RowValue(int row) const {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  return item ? FromQString(item->text(1)) : std::u16string();
}

void CPropertyList::SetRowValue(int row, const std::u16string& value) {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  // Category rows and indexes outside the list are left unchanged.
  if (item && !(item->data(0, kFlagsRole).toInt() & kRowCategory)) item->setText(1, ToQString(value));
}

int CPropertyList::RowFlags(int row) const {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  return item ? item->data(0, kFlagsRole).toInt() : 0;
}

int CPropertyList::SelectedRow() const {
  if (!tree_) return -1;
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // With single selection there is at most one selected item.
  return selected.isEmpty() ? -1 : tree_->indexOfTopLevelItem(selected.front());
}

void CPropertyList::SelectRow(int row) {
  if (!tree_) return;
  QTreeWidgetItem* item = tree_->topLevelItem(row);
  if (!item) {
    tree_->clearSelection();
    return;
  }
  // ClearAndSelect with Rows makes the whole row the only selection and the current item.
  tree_->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tree_->scrollToItem(item);
}

// The value cell runs from the start of column 1 to the viewport's right edge rather than to the
// end of the section. It is moved out of viewport coordinates by the viewport's offset in the
// tree. For example, with a 20-pixel header and a 1-pixel frame, a row at viewport y 0 ends up at
// tree y 21.
QRect CPropertyList::ValueCell(int row) const {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  if (!item) return {};
  const QRect cell = tree_->visualItemRect(item);
  const int left = tree_->header()->sectionViewportPosition(1);
  const QRect value(left, cell.top(), tree_->viewport()->width() - left, cell.height());
  return value.translated(tree_->viewport()->mapTo(tree_, QPoint(0, 0)));
}

QRect CPropertyList::ClientBelowHeader() const {
  if (!tree_) return {};
  return tree_->viewport()->geometry();
}

// BeginFill turns painting off and EndFill turns it back on, so a fill repaints only once.
void CPropertyList::SetRedraw(bool on) {
  if (tree_) tree_->setUpdatesEnabled(on);
}

bool CPropertyList::ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                         platform::LRESULT& result) {
  if (owner_ && owner_->ListMessage(message, wParam, lParam, result)) return true;
  return Window::ProcessWindowMessage(message, wParam, lParam, result);
}

}  // namespace properties::view
