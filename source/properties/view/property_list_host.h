// What the window hosts of the property system share (the property pane
// and the property dialogs): a property list as their rows, the value cell
// of a row, clicks and typed characters turned into the host's key rules,
// the end of an in-place edit, and the file dialog of a browse field.
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "properties/property_host.h"
#include "properties/view/property_list.h"

namespace properties::view {

class CPropertyListHost : public PropertyHostImpl, public IPropertyListOwner {
 public:
  // The open-file dialog: owner, initial folder, initial file name, the
  // filter as "text|pattern|..." pairs; the chosen full path, or nothing on
  // Cancel. Tests put their own in place; the default is Qt's.
  using FileChooser = std::function<std::optional<std::u16string>(
      HWND owner, const std::u16string& folder, const std::u16string& name, const std::u16string& filter)>;
  static FileChooser SetFileChooser(FileChooser chooser);

  CPropertyListHost();
  ~CPropertyListHost() override;

  CPropertyList& list() { return list_; }
  // The open in-place editor, null when none is open.
  IInplaceEditor* CurrentEditor() const { return Editor(); }

  HWND GetListWindow() override { return list_.hwnd(); }
  void GetValueRect(int row, PropertyRect* rect) override;
  intptr_t DefaultProcessing(UINT, WPARAM, LPARAM) override { return 0; }
  void SetRowValue(int row, const std::u16string& text) override;
  int BrowseForFile(UINT message, HWND editor, LPARAM lParam) override;
  void BeginFill(bool keepRows) override;
  void EndFill(int selectRow, bool keepRows) override;
  int AddRow(int propertyIndex) override;
  int GetSelectedRow() override { return list_.SelectedRow(); }

  void ListClick(int row, int column) override;
  bool ListChar(int character, bool shift) override;
  bool ListMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::LRESULT& result) override;

 protected:
  // The host's own window, whose coordinates value cells are given in.
  virtual QWidget* HostWidget() const = 0;
  virtual void ShowDescription(int row) {}
  // The pane hands a key that an editor asks for back to its key rules
  // after the edit and applies spin steps at once; the dialogs do neither.
  virtual bool ReplaysKeys() const { return false; }
  virtual bool AppliesSpinSteps() const { return false; }
  // The messages of the edit contract as they reach the host window or
  // its list; true when handled.
  bool HandleEditMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::LRESULT& result);

  CPropertyList list_;
};

// The editor factory of the window hosts: the handler's environment calls
// it with what the handler asks for; the editor opens over the cell in the
// host's list.
std::unique_ptr<IInplaceEditor> MakeInplaceEditor(const InplaceEditorSpec& spec);

}  // namespace properties::view
