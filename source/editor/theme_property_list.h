// A small property list for the theme editor: a two-column tree widget
// (property, value) fed by the property host. A value is edited in place
// (double click); the typed text goes back through the host's commit, like
// the property pane's in-place editors. It stands in until the property
// pane's own list widgets exist and can replace it.
//
// Threads: the UI thread only.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <string>

#include "properties/property_host.h"

class QWidget;

class ThemePropertyList : public PropertyHostImpl {
 public:
  // The list's widget, a child of `parent`.
  explicit ThemePropertyList(QWidget* parent);
  ~ThemePropertyList() override;

  QTreeWidget* widget() const { return tree_; }

  // Called once the list shows a row's new value (after an edit).
  void SetRowRefreshed(std::function<void(int row)> callback) { rowRefreshed_ = std::move(callback); }

  // Commits `text` as the value of `row`, as the in-place editor does.
  void EditRow(int row, const std::u16string& text);
  // The texts a row shows.
  std::u16string RowName(int row) const;
  std::u16string RowValue(int row) const;
  int RowCount() const;

  HWND GetHostWindow() override { return nullptr; }
  HWND GetListWindow() override { return nullptr; }
  void GetValueRect(int, PropertyRect*) override {}
  intptr_t DefaultProcessing(UINT, WPARAM, LPARAM) override { return 1; }
  void SetRowValue(int row, const std::u16string& text) override;
  void BeginFill(bool keepRows) override;
  void EndFill(int selectRow, bool keepRows) override;
  int AddRow(int propertyIndex) override;
  void RowRefreshed(int row) override;

 private:
  QPointer<QTreeWidget> tree_;
  bool filling_ = false;
  std::function<void(int row)> rowRefreshed_;
};
