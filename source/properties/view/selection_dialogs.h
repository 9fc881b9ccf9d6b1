// Three small modal dialogs: a question whose answers are a column of
// buttons (CDlgOptionList, "Leave Edit Mode?"), the panel model and folder
// of a new project (CDlgSelectProjectType, "Select Project Type"), and an
// ordered list of style classes for an element (CDlgSelectClasses,
// "Select Classes").
//
// Threads: the UI thread.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "properties/property_host.h"

namespace properties::view {

class CDlgOptionList : public platform::ui::Dialog {
 public:
  // An empty caption keeps "Leave Edit Mode?".
  explicit CDlgOptionList(std::u16string caption = {});
  // The answers, top to bottom, and what each ends the dialog with.
  void SetOptions(std::vector<std::u16string> texts, std::vector<int> results);
  // The editor's question about unsaved changes: Save 5, Save and Deploy
  // 7, Lose Changes 4, Cancel 0.
  void SetLeaveEditModeOptions();
  // The chosen answer's result; 0 when the box is closed.
  int DoModal(HWND owner);
  // The box's client height in dialog units: 21 per answer and 7.
  int ClientHeightUnits() const { return 21 * static_cast<int>(texts_.size()) + 7; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  std::vector<std::u16string> texts_;
  std::vector<int> results_;
  bool answered_ = false;
};

class CDlgSelectProjectType : public platform::ui::Dialog {
 public:
  explicit CDlgSelectProjectType(std::u16string path);
  const std::u16string& Path() const { return path_; }
  // The chosen model's type code (the default projects' model numbers);
  // -1 until OK.
  long Type() const { return type_; }

  QComboBox* typeList() const { return combo_; }
  QLineEdit* pathField() const { return pathField_; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  std::u16string path_;
  long type_ = -1;
  QPointer<QComboBox> combo_;
  QPointer<QLineEdit> pathField_;
};

class CDlgSelectClasses : public platform::ui::Dialog {
 public:
  CDlgSelectClasses();
  // The classes on offer; each keeps only what follows its first ".".
  void SetAvailable(const std::vector<std::u16string>& names);
  // The chosen classes: the words of the class attribute, in order.
  void SetSelected(const std::u16string& text);
  std::u16string GetSelectedText(const std::u16string& separator) const;
  const std::vector<std::u16string>& Selected() const { return selected_; }

  QListWidget* availableList() const { return available_; }
  QListWidget* selectedList() const { return chosen_; }
  // The buttons' actions, as a click on ">", "<", "^" and "v" does them.
  void Add();
  void Remove();
  void MoveUp();
  void MoveDown();

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  std::vector<std::u16string> available_names_;
  std::vector<std::u16string> selected_;
  QPointer<QListWidget> available_;
  QPointer<QListWidget> chosen_;
};

}  // namespace properties::view
