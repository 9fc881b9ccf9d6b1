// The property dialogs: a modal dialog whose property list is a property
// host (CPropertyHostDlg), the editor options and configuration dialog
// built on it (CEditorProps, "Editor Properties" / "Configuration
// Properties"), and the class selection of the theme commands
// (CSelectClassForEdit, "Class Selection"). Also the colour and file
// choosers the property model asks for.
//
// In these dialogs a spin field's value reaches the handler only when the
// edit is committed, and no key is replayed after an edit.
//
// Threads: the UI thread.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "properties/property_handler.h"
#include "properties/view/property_list_host.h"

namespace properties::view {

class CPropertyHostDlg : public platform::ui::Dialog, public CPropertyListHost {
 public:
  explicit CPropertyHostDlg(platform::ui::DialogTemplate dialogTemplate);
  ~CPropertyHostDlg() override;

  HWND GetHostWindow() override { return hwnd(); }
  bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::LRESULT& result) override;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
  QWidget* HostWidget() const override { return widget(); }
  // Where the property list goes, in dialog units.
  virtual QRect ListRect() const { return QRect(6, 6, 287, 174); }
  // OK runs the handler's ApplyAll, then OnApply; Cancel runs OnCancelApply.
  virtual void OnApply() {}
  virtual void OnCancelApply() {}
};

class CEditorProps : public CPropertyHostDlg {
 public:
  // An empty title keeps "Editor Properties".
  CEditorProps(std::u16string title, std::unique_ptr<CPropertyHandlerBase> handler);
  ~CEditorProps() override;
  // The handler, for the caller to read after the dialog (the dialog never
  // deletes it while the caller may still want it).
  std::unique_ptr<CPropertyHandlerBase> TakeHandler();

 protected:
  bool OnInitDialog() override;

 private:
  std::u16string title_;
  std::unique_ptr<CPropertyHandlerBase> handler_;
};

class CSelectClassForEdit : public platform::ui::Dialog {
 public:
  enum class Mode { kSelect, kDuplicate };
  explicit CSelectClassForEdit(Mode mode);
  void SetClassNames(std::vector<std::u16string> names) { names_ = std::move(names); }
  const std::u16string& ChosenClass() const { return chosen_; }
  const std::u16string& NewClassName() const { return newName_; }

  QComboBox* classList() const { return combo_; }
  QLineEdit* nameField() const { return name_; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  Mode mode_;
  std::vector<std::u16string> names_;
  std::u16string chosen_, newName_;
  QPointer<QComboBox> combo_;
  QPointer<QLineEdit> name_;
};

// A CSS class name a rule can be written for: an identifier (letters,
// digits, "-" and "_", not beginning with a digit, nor with "-" and a
// digit; non-ASCII letters allowed).
bool IsCssClassName(const std::u16string& name);

// The editor options ("Editor Properties"): what the user commits is
// stored at once; Cancel stores the options again as they were before the
// dialog. Answers IDOK or IDCANCEL.
int RunEditorOptions(HWND owner, const PropertyEnvironment& environment);

// The project configuration ("Configuration Properties") over the objects
// library's configuration object: OK saves it (once), Cancel loads it
// again, dropping the edits. Answers IDOK or IDCANCEL.
int RunConfigurationProperties(HWND owner, const PropertyEnvironment& environment, IDispatch* configuration);

// The colour chooser of the property model: 0xRRGGBB in and out; false on
// Cancel, and at once where no person can answer.
bool ChooseColour(unsigned long* rgb);

}  // namespace properties::view
