/*
 * Adapts a two-column Qt tree to the property host interface. The host fills it through BeginFill,
 * AddRow and EndFill. A value typed into the second column is queued and handed back to the host's
 * CommitEdit through EditRow. A filling_ flag keeps the tree's own change signals from treating
 * the host's writes as user edits.
 */
#include "editor/theme_property_list.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "platform/ui/qt_text.h"
#include "properties/property_handler.h"

using platform::ui::FromQString;
using platform::ui::ToQString;

// The tree is parented to `parent` but held through a QPointer, so each accessor checks it for
// null once the parent has destroyed it.
ThemePropertyList::ThemePropertyList(QWidget* parent) : tree_(new QTreeWidget(parent)) {
  tree_->setColumnCount(2);
  tree_->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  tree_->setRootIsDecorated(false);
  tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  QObject::connect(tree_, &QTreeWidget::itemChanged, tree_, [this](QTreeWidgetItem* item, int column) {
    // Only value-column changes made by the user count; changes made during a fill or by
    // SetRowValue are ignored.
    if (filling_ || column != 1 || !tree_) return;
    const int row = tree_->indexOfTopLevelItem(item);
    const std::u16string text = FromQString(item->text(1));
    // The commit may install a new handler and refill the list: it runs
    // once the tree has finished with the item.
    QMetaObject::invokeMethod(
        tree_, [this, row, text] { EditRow(row, text); }, Qt::QueuedConnection);
  });
}

ThemePropertyList::~ThemePropertyList() {
  // The handler goes first (its descriptions may call the host); the tree
  // goes with its parent widget, or here when it is still there.
  SetHandler(nullptr);
  delete tree_.data();
}

void ThemePropertyList::EditRow(int row, const std::u16string& text) {
  // Drops rows that are gone since the edit was queued, for instance when the list was refilled
  // meanwhile.
  if (row < 0 || row >= RowCount()) return;
  CommitEdit(row, false, &text);
}

std::u16string ThemePropertyList::RowName(int row) const {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  return item ? FromQString(item->text(0)) : std::u16string();
}

std::u16string ThemePropertyList::RowValue(int row) const {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  return item ? FromQString(item->text(1)) : std::u16string();
}

int ThemePropertyList::RowCount() const { return tree_ ? tree_->topLevelItemCount() : 0; }

void ThemePropertyList::SetRowValue(int row, const std::u16string& text) {
  QTreeWidgetItem* item = tree_ ? tree_->topLevelItem(row) : nullptr;
  if (!item) return;
  // Restores the previous flag rather than clearing it, so a call made during a fill keeps the
  // fill's flag set.
  const bool wasFilling = filling_;
  filling_ = true;
  item->setText(1, ToQString(text));
  filling_ = wasFilling;
}

void ThemePropertyList::BeginFill(bool keepRows) {
  // The flag stays set until EndFill, so rows added in between raise no edits.
  filling_ = true;
  if (!keepRows && tree_) tree_->clear();
}

void ThemePropertyList::EndFill(int selectRow, bool) {
  filling_ = false;
  SelectRow(selectRow);
}

int ThemePropertyList::AddRow(int propertyIndex) {
  CPropertyHandlerBase* handler = Handler();
  // Without a tree or a handler no row is made and -1 is returned.
  if (!tree_ || !handler) return -1;
  auto* item = new QTreeWidgetItem(tree_);
  item->setText(0, ToQString(handler->GetName(propertyIndex)));
  item->setText(1, ToQString(handler->GetDisplayValue(propertyIndex, ValueForm::kDisplay)));
  // Categories and read-only rows are shown, not edited.
  if (handler->GetItemFlags(propertyIndex) == 0) item->setFlags(item->flags() | Qt::ItemIsEditable);
  return tree_->indexOfTopLevelItem(item);
}

void ThemePropertyList::RowRefreshed(int row) {
  if (rowRefreshed_) rowRefreshed_(row);
}
