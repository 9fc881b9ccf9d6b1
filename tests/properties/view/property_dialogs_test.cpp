// The property dialogs and the small selection dialogs, offscreen, driven
// through the dialog hook as a person would: the class selection's dot and
// name rules, the class list's whole-name duplicates and moves, the option
// list's answers, the project type's model, and a property dialog's OK and
// Cancel over a handler.
#include "properties/view/property_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "objects/base/config.h"
#include "platform/ui/commands.h"
#include "platform/ui/dialog.h"
#include "properties/resource_text.h"
#include "properties/view/inplace_editors.h"
#include "properties/view/selection_dialogs.h"
#include "view_test_support.h"

namespace {

using namespace property_test;
using namespace property_view_test;
using namespace properties::view;
using platform::ui::Dialog;
using platform::ui::SetDialogHook;

class DialogTest : public ViewFixture {
 protected:
  ~DialogTest() override { SetDialogHook(nullptr); }
  // Runs `act` on the dialog once it is up; the act ends it.
  void OnShow(std::function<void(Dialog&)> act) { SetDialogHook(std::move(act)); }
  static void Press(Dialog& dialog, UINT id) {
    platform::LRESULT result = 0;
    dialog.ProcessWindowMessage(platform::WM_COMMAND, id, 0, result);
  }
};

TEST_F(DialogTest, ClassSelectionGivesTheDotBackAndRefusesAMalformedNewName) {
  CSelectClassForEdit select(CSelectClassForEdit::Mode::kSelect);
  select.SetClassNames({u".blue", u"plain", u""});
  OnShow([&](Dialog& d) {
    // The keys typed first choose the class (they went nowhere).
    EXPECT_EQ(d.widget()->focusWidget(), select.classList());
    EXPECT_EQ(select.classList()->count(), 2);
    EXPECT_EQ(select.classList()->itemText(0), "blue");  // offered without its dot
    EXPECT_FALSE(select.nameField()->isVisible());
    Press(d, 1);
  });
  EXPECT_EQ(select.DoModal(nullptr), 1);
  EXPECT_EQ(U8(select.ChosenClass()), ".blue");  // and handed back with it

  CSelectClassForEdit duplicate(CSelectClassForEdit::Mode::kDuplicate);
  duplicate.SetClassNames({u"plain"});
  std::vector<int> stillOpen;
  OnShow([&](Dialog& d) {
    // The keys typed first are the new name (they went nowhere).
    EXPECT_EQ(d.widget()->focusWidget(), duplicate.nameField());
    for (const char* name : {"", "two words", "9lives", "a{b}", "-"}) {
      duplicate.nameField()->setText(name);
      Press(d, 1);  // refused: the dialog stays
    }
    duplicate.nameField()->setText("my-style_2");
    Press(d, 1);
  });
  EXPECT_EQ(duplicate.DoModal(nullptr), 1);
  EXPECT_EQ(U8(duplicate.ChosenClass()), "plain");
  EXPECT_EQ(U8(duplicate.NewClassName()), "my-style_2");
}

TEST_F(DialogTest, CssClassNames) {
  for (const char16_t* good : {u"a", u"my-style", u"_x", u"-x", u"blue2", u"caf\u00e9"})
    EXPECT_TRUE(IsCssClassName(good));
  for (const char16_t* bad : {u"", u"2a", u"-2", u"--", u"a b", u"a.b", u"a{", u".a"})
    EXPECT_FALSE(IsCssClassName(bad));
}

TEST_F(DialogTest, SelectedClassesAreWholeNamesInTheirOrder) {
  CDlgSelectClasses classes;
  classes.SetAvailable({u".my", u"button.mystyle", u"other", u".MY"});
  classes.SetSelected(u"mystyle  other ");
  OnShow([&](Dialog& d) {
    QListWidget* available = classes.availableList();
    QListWidget* chosen = classes.selectedList();
    ASSERT_EQ(chosen->count(), 2);
    auto pick = [&](const char* name) {
      available->setCurrentItem(
          available->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).front());
    };
    // "my" is not "mystyle": it is added, in sorted place (nothing chosen).
    pick("my");
    chosen->clearSelection();
    chosen->setCurrentRow(-1);
    classes.Add();
    ASSERT_EQ(chosen->count(), 3);
    EXPECT_EQ(chosen->item(0)->text(), "my");
    classes.Add();  // but not twice
    EXPECT_EQ(chosen->count(), 3);
    pick("MY");  // nor again in other letters
    classes.Add();
    EXPECT_EQ(chosen->count(), 3);
    chosen->setCurrentRow(0);
    classes.MoveUp();  // the first stays first
    EXPECT_EQ(chosen->item(0)->text(), "my");
    chosen->setCurrentRow(2);
    classes.MoveDown();  // the last stays last
    classes.MoveUp();
    EXPECT_EQ(chosen->item(1)->text(), "other");
    Press(d, 1);
  });
  EXPECT_EQ(classes.DoModal(nullptr), 1);
  EXPECT_EQ(U8(classes.GetSelectedText(u" ")), "my other mystyle");
}

TEST_F(DialogTest, OptionListAnswersWithTheChosenResultAndZeroWhenClosed) {
  CDlgOptionList options(u"Unsaved page");
  options.SetLeaveEditModeOptions();
  EXPECT_EQ(options.ClientHeightUnits(), 91);
  OnShow([&](Dialog& d) {
    EXPECT_EQ(U8(d.Caption()), "Unsaved page");
    auto buttons = d.widget()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 4);
    Press(d, 1001);  // "Save and &Deploy"
  });
  EXPECT_EQ(options.DoModal(nullptr), 7);

  CDlgOptionList three;
  three.SetOptions({u"A", u"B", u"C"}, {11, 12, 13});
  EXPECT_EQ(three.ClientHeightUnits(), 70);
  OnShow([&](Dialog& d) { Press(d, 2); });  // the close box
  EXPECT_EQ(three.DoModal(nullptr), 0);
}

TEST_F(DialogTest, ProjectTypeKeepsItsModelAndTypedPath) {
  CDlgSelectProjectType type(u"/srv/projects/a");
  OnShow([&](Dialog& d) { Press(d, 2); });
  EXPECT_EQ(type.DoModal(nullptr), 2);
  EXPECT_EQ(type.Type(), -1);  // Cancel stores nothing

  CDlgSelectProjectType chosen(u"/srv/projects/a");
  OnShow([&](Dialog& d) {
    EXPECT_TRUE(d.Item(1)->isEnabled());  // a model is always selected
    EXPECT_EQ(chosen.typeList()->currentText(), "RZM4");
    chosen.typeList()->setCurrentIndex(1);
    chosen.pathField()->setText("/srv/projects/b");
    Press(d, 1);
  });
  EXPECT_EQ(chosen.DoModal(nullptr), 1);
  EXPECT_EQ(chosen.Type(), 160);
  EXPECT_EQ(U8(chosen.Path()), "/srv/projects/b");
}

TEST_F(DialogTest, APropertyDialogAppliesOnOkAndLeavesTheHandlerToItsCaller) {
  env_.resources[kResourceButton] = ButtonResource();
  env_.environment.makeEditor = MakeInplaceEditor;
  Load(u"<html><body><lumivane:button id='b1' text='Go'></lumivane:button></body></html>");
  CEditorProps props(u"Configuration Properties", MakeElementHandler(env_.environment, Element(u"b1")));
  OnShow([&](Dialog& d) {
    EXPECT_EQ(U8(d.Caption()), "Configuration Properties");
    EXPECT_GT(props.list().RowCount(), 3);
    const int text = RowNamed(*props.Handler(), u"Text");
    EXPECT_EQ(U8(props.list().RowValue(text)), "Go");
    props.ListClick(text, 0);
    props.ListClick(text, 1);
    auto* field = qobject_cast<QLineEdit*>(EditorWidget(props.CurrentEditor()));
    ASSERT_TRUE(field);
    field->setText("Stop");
    Key(field, Qt::Key_Return);  // Enter reaches the editor, not the default button
    EXPECT_FALSE(props.EditorOpen());
    Press(d, 1);
  });
  EXPECT_EQ(props.DoModal(nullptr), 1);
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Stop");
  std::unique_ptr<CPropertyHandlerBase> handler = props.TakeHandler();
  ASSERT_TRUE(handler);
  EXPECT_GT(handler->GetCount(), 3);
}

}  // namespace

namespace {

using namespace property_test;
using namespace properties::view;

class OptionsDialogTest : public ViewFixture {
 protected:
  OptionsDialogTest() { env_.environment.resourceText = LoadPropertyResourceText; }
  ~OptionsDialogTest() override { platform::ui::SetDialogHook(nullptr); }
  // Commits a value in the open dialog's row of that name, as the row's
  // editor would.
  static void CommitIn(platform::ui::Dialog& d, std::u16string_view name, const std::u16string& text) {
    auto* host = dynamic_cast<CEditorProps*>(&d);
    ASSERT_TRUE(host);
    const int row = RowNamed(*host->Handler(), name);
    ASSERT_GE(row, 0) << U8(name);
    host->CommitEdit(row, false, &text);
  }
  std::u16string StoredOption(std::u16string_view name) {
    auto handler = MakePropertyHandler<CPropertyHandlerBase>(env_.environment, kResourceEditorOptions);
    return handler->GetDisplayValue(RowNamed(*handler, name), ValueForm::kStored);
  }
  static void Press(platform::ui::Dialog& d, UINT id) {
    platform::LRESULT result = 0;
    d.ProcessWindowMessage(platform::WM_COMMAND, id, 0, result);
  }
};

TEST_F(OptionsDialogTest, CancelStoresTheOptionsAsTheyWereBefore) {
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    CommitIn(d, u"Grid Spacing", u"25");
    Press(d, 1);
  });
  EXPECT_EQ(RunEditorOptions(nullptr, env_.environment), 1);
  EXPECT_EQ(U8(StoredOption(u"Grid Spacing")), "25");

  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    CommitIn(d, u"Grid Spacing", u"40");
    EXPECT_EQ(U8(StoredOption(u"Grid Spacing")), "40");  // a commit is stored at once
    Press(d, 2);
  });
  EXPECT_EQ(RunEditorOptions(nullptr, env_.environment), 2);
  EXPECT_EQ(U8(StoredOption(u"Grid Spacing")), "25");
}

TEST_F(OptionsDialogTest, ConfigurationOkSavesTheFileAndCancelDropsTheEdits) {
  test_support::TempFolder project("lvprops-config");
  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  config->SetFolder(platform::FromUtf8(project.path()));
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    EXPECT_EQ(U8(d.Caption()), "Configuration Properties");
    CommitIn(d, u"Panel Type", u"RZM3");
    Press(d, 1);
  });
  EXPECT_EQ(RunConfigurationProperties(nullptr, env_.environment, config.Get()), 1);
  ComPtr<CConfigOb> reread = platform::MakeComObject<CConfigOb>();  // the file, read anew
  reread->SetFolder(platform::FromUtf8(project.path()));
  ASSERT_EQ(reread->Load(), S_OK);
  EXPECT_EQ(U8(reread->GetValue(u"PanelType", VT_BSTR).bstrVal), "RZM3");

  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    CommitIn(d, u"Panel Type", u"RZM2");
    Press(d, 2);
  });
  EXPECT_EQ(RunConfigurationProperties(nullptr, env_.environment, config.Get()), 2);
  EXPECT_EQ(U8(config->GetValue(u"PanelType", VT_BSTR).bstrVal), "RZM3");  // loaded again from the file
}

}  // namespace
