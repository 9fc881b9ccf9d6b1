// The property list: the two-column list (name, value) that every property
// host shows. Category rows are headings (bold on a grey band across both
// columns, no value), read-only rows are grey, and a dotted grid separates
// rows and columns. The list is a window of its own, the parent of the
// in-place editors; what it hears from them (the end of an edit, a spin
// step, a browse request), a click on a row and the characters typed on it
// go to its owner, the host.
//
// Threads: the UI thread.
#pragma once

#include <QPointer>
#include <string>

#include "platform/ui/window.h"
#include "properties/property_host.h"

class QTreeWidget;

namespace properties::view {

// Row flags: a category heading, a read-only property.
constexpr int kRowCategory = 1;
constexpr int kRowReadOnly = 2;

class IPropertyListOwner {
 public:
  virtual ~IPropertyListOwner() = default;
  // A click (or the activation after it) on `row`, `column` (-1, -1 when
  // nothing was hit).
  virtual void ListClick(int row, int column) = 0;
  // A character typed on the list (Tab 9, Enter 13, Backspace 8, space and
  // the printable ones); true when the host took it. Characters never reach
  // the list's own type-ahead.
  virtual bool ListChar(int character, bool shift) = 0;
  // A message an editor sent to the list.
  virtual bool ListMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                           platform::LRESULT& result) = 0;
};

class CPropertyList : public platform::ui::Window {
 public:
  CPropertyList();
  ~CPropertyList() override;

  bool Create(QWidget* parent, IPropertyListOwner* owner);
  QTreeWidget* tree() const;

  // Appends a row; a category row gets no value. Answers its index.
  int InsertRow(const std::u16string& name, const std::u16string& value, int flags);
  void DeleteAllRows();
  int RowCount() const;
  std::u16string RowName(int row) const;
  std::u16string RowValue(int row) const;
  void SetRowValue(int row, const std::u16string& value);
  int RowFlags(int row) const;
  // The list's first selected row, -1 when none.
  int SelectedRow() const;
  // Selects and focuses the row and scrolls it into view (-1 clears).
  void SelectRow(int row);
  // The value cell of a row in the list window's coordinates (empty for a
  // row that does not exist).
  QRect ValueCell(int row) const;
  // The area below the header, in the list window's coordinates.
  QRect ClientBelowHeader() const;
  void SetRedraw(bool on);

  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override;

 private:
  class Tree;
  IPropertyListOwner* owner_ = nullptr;
  QPointer<QTreeWidget> tree_;
};

}  // namespace properties::view
