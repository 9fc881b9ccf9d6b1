// The theme editor: the modal dialog in which the user creates or changes a
// theme class of the project's style sheet. On the left a live preview (a
// browser view of the page engine showing a small temporary page, in which
// a sample element wears the class being edited); on the right the class's
// CSS properties as a property list. Every value the user changes is
// written into the preview's rule, the rule's text is read back, and the
// preview page is written anew and shown again. OK writes the class into
// the style sheet file, changing only its own rule (theme_sheet.h); a save
// that fails is reported and the dialog stays open.
//
//   ThemeEditorSetup setup;            // what the theme command chose
//   setup.className = u".ButtonBlue";
//   setup.cssText = ...;               // its declarations, "" for a new class
//   setup.styleSheetPath = ThemeFilePath(projectFolder, themeOption);
//   setup.pageFolder = ...; setup.sampleHtml = ElementTemplate(101);
//   CButtonEditor editor(setup, environment);
//   if (editor.DoModal(owner) == IDOK) ... offer to save, reload the page ...
//
// Threads: the UI thread.
#pragma once

#include <memory>
#include <string>

#include "editor/theme_sheet.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "properties/property_types.h"
#include "properties/view/property_dialogs.h"

namespace platform::html {
class BrowserView;
}

struct ThemeEditorSetup {
  std::u16string className;    // the selector, with its leading dot
  std::u16string cssText;      // the class's declarations as they stand
  std::string styleSheetPath;  // the sheet file that receives the class (a Linux path)
  std::string pageFolder;      // the edited page's folder (a Linux path)
  std::u16string sampleHtml;   // the element template of the kind
  std::u16string bodyClass;    // "mystyle" for the body theme, else empty
  int descriptionId = 32801;   // the property description of the kind
};

// The dialog is a property dialog (properties/view/property_dialogs.h): its
// list is the property list of the pane, with its category rows, one-click
// editing and in-place editors (colour dialog, option list, spin field); a
// spin field's steps reach the preview at once.
class CButtonEditor : public properties::view::CPropertyHostDlg {
 public:
  // `environment` outlives the editor.
  CButtonEditor(ThemeEditorSetup setup, const PropertyEnvironment& environment);
  ~CButtonEditor() override;

  // The client site of the preview browser (the frame's, which gives the
  // page runtime's element behaviours); set before DoModal. Counted.
  void SetPreviewSite(IOleClientSite* site);

  // The class's declarations as the preview's rule has them now.
  const std::u16string& cssText() const { return setup_.cssText; }
  const ThemePreview& preview() const { return preview_; }
  // While the dialog is up: the preview page (the list is list()).
  platform::html::BrowserView* previewView() const { return view_.get(); }

  // After an edit: the rule's text becomes the class's declarations, and
  // the preview is shown anew.
  void RowRefreshed(int row) override;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
  QRect ListRect() const override { return QRect(264, 6, 180, 186); }
  bool AppliesSpinSteps() const override { return true; }

 private:
  // Writes the preview page, shows it and gives the list a handler for its
  // ".mystyle" rule.
  void ShowPreview();
  // Takes the declarations from the preview's rule.
  void ReadRuleText();
  bool SaveClass();
  void SetWindowCaption();

  ThemeEditorSetup setup_;
  const PropertyEnvironment& environment_;
  ComPtr<IOleClientSite> site_;
  ThemePreview preview_;
  std::unique_ptr<platform::html::BrowserView> view_;
};

// The dialog's caption: "Theme Editor : " and the class without its dot.
std::u16string ThemeEditorCaption(std::u16string_view className);
