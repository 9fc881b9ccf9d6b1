#include "editor/theme_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "editor/css_rule_handler.h"
#include "editor/editor_test_util.h"
#include "editor/text/style_registry.h"
#include "editor/theme_sheet.h"
#include "editor_fixture.h"
#include "platform/files/files.h"
#include "platform/html/bindings/page_test_util.h"
#include "support/temp_folder.h"

namespace {

using editor_test::EditorFixture;
using editor_test::Utf8;

class ThemeCommandTest : public page_test::PageFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(project_.File("theme").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(project_.File("pages").c_str(), 0755), 0);
    ASSERT_FALSE(platform::AtomicWriteFile(project_.File("theme/style.css"),
                                           "/* the theme */\n.ButtonBlue { color: red; /* warm */ }\n"));
    Load(
        u"<html><head><link id=\"PageStyle\" href=\"../theme/style.css\" rel=\"stylesheet\"></head>"
        u"<body></body></html>",
        platform::FromUtf8(project_.File("pages/page.html")));
    folders_.projectFolder = platform::FromUtf8(project_.path());
    folders_.themeFile = u"theme\\style.css";
    folders_.pageFolder = project_.File("pages");
  }

  test_support::TempFolder project_{"lv-theme-command"};
  ThemeFolders folders_;
};

TEST_F(ThemeCommandTest, ModifyEditsTheClassInTheSheetThatHoldsIt) {
  ThemeCommand command;
  ASSERT_TRUE(ThemeCommandOf(32822, &command));  // Modify Button Theme
  const ThemeEditorSetup setup =
      PrepareThemeEdit(command, u".ButtonBlue", u"", page_->DocumentObject().Get(), folders_);
  EXPECT_EQ(Utf8(setup.className), ".ButtonBlue");
  EXPECT_EQ(setup.styleSheetPath, project_.File("theme/style.css"));
  EXPECT_EQ(Utf8(setup.cssText), "color: red; /* warm */");  // as the file writes it
  EXPECT_EQ(setup.descriptionId, 32801);
  EXPECT_EQ(Utf8(setup.bodyClass), "");
  EXPECT_EQ(setup.pageFolder, project_.File("pages"));
}

TEST_F(ThemeCommandTest, CreateWritesTheNewClassIntoTheProjectsThemeFile) {
  ThemeCommand command;
  ASSERT_TRUE(ThemeCommandOf(32813, &command));  // Create Body Theme
  const ThemeEditorSetup setup =
      PrepareThemeEdit(command, u"ButtonBlue", u"Night", page_->DocumentObject().Get(), folders_);
  EXPECT_EQ(Utf8(setup.className), ".Night");
  // Resolved against the project folder, not the page's.
  EXPECT_EQ(setup.styleSheetPath, project_.File("theme/style.css"));
  EXPECT_EQ(Utf8(setup.cssText), "color: red; /* warm */");  // a duplicate of the chosen class
  EXPECT_EQ(Utf8(setup.bodyClass), "mystyle");
  EXPECT_EQ(Utf8(setup.sampleHtml), "Body Text");
  EXPECT_FALSE(ThemeCommandOf(32814, &command));
}

// The page reads its sheet in the encoding the sheet is in, as the theme
// commands do: a UTF-8 sheet without a mark was read as windows-1252, and
// its accented theme texts showed garbled in the editor and running.
TEST_F(ThemeCommandTest, ThePageReadsAUtf8SheetWithoutAMarkAsUtf8) {
  ASSERT_FALSE(platform::AtomicWriteFile(project_.File("theme/style.css"),
                                         ".ButtonBlue { font-family: \"Cin\xC3\xA9\" }\n"));
  Load(
      u"<html><head><link id=\"PageStyle\" href=\"../theme/style.css\" rel=\"stylesheet\"></head>"
      u"<body></body></html>",
      platform::FromUtf8(project_.File("pages/page.html")));
  const std::u16string text =
      RuleCssText(FindStyleRule(page_->DocumentObject().Get(), u".ButtonBlue", false).Get());
  EXPECT_NE(text.find(u"Cin\u00e9"), std::u16string::npos) << Utf8(text);
}

// A theme created from an existing one is a theme of the same kinds, but the
// project's defaults stay where they were: a copied "kind-default" marker
// would make the new class the default of every element inserted after it.
// Modify keeps the class's markers as they are.
TEST_F(ThemeCommandTest, CreateLeavesTheDefaultMarkersWithTheClassItCopies) {
  struct Case {
    const char* name;
    const char16_t* declarations;  // of .glowbuttonlong
    const char* created;           // the new class's starting declarations
    bool buttonTheme;              // the new class is listed as a button theme
  };
  const Case cases[] = {
      {"defaults of two kinds after the theme",
       u"lumivane-type: button-theme button-default slider-default; color: red",
       "lumivane-type: button-theme; color: red", true},
      {"default first, last declaration", u"color: red; lumivane-type: button-default  button-theme;",
       "color: red; lumivane-type: button-theme;", true},
      {"in capitals", u"LUMIVANE-TYPE: slider-theme button-DEFAULT button-theme",
       "LUMIVANE-TYPE: slider-theme button-theme", true},
      {"only a default: the marker goes", u"lumivane-type: button-default; color: red", "color: red", false},
      {"no default: as written", u"lumivane-type: button-theme; /* warm */ color: red",
       "lumivane-type: button-theme; /* warm */ color: red", true},
  };
  ThemeCommand create, modify;
  ASSERT_TRUE(ThemeCommandOf(32810, &create));  // Create Button Theme
  ASSERT_TRUE(ThemeCommandOf(32822, &modify));  // Modify Button Theme
  const std::u16string url = platform::FromUtf8(project_.File("pages/page.html"));
  const std::u16string page =
      u"<html><head><link href=\"../theme/style.css\" rel=\"stylesheet\"></head><body></body></html>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheet = ".glowbuttonlong { " + Utf8(c.declarations) + " }\n";
    ASSERT_FALSE(platform::AtomicWriteFile(project_.File("theme/style.css"), sheet));
    Load(page, url);
    CStyleRegistry before;
    before.LoadFromDocument(page_->DocumentObject().Get());

    EXPECT_EQ(Utf8(PrepareThemeEdit(modify, u".glowbuttonlong", u"", page_->DocumentObject().Get(), folders_)
                       .cssText),
              Utf8(c.declarations));
    const ThemeEditorSetup setup = PrepareThemeEdit(create, u".glowbuttonlong", u"gardenbutton",
                                                    page_->DocumentObject().Get(), folders_);
    EXPECT_EQ(Utf8(setup.cssText), c.created);

    // Saved as the theme editor saves it, the new class changes no default.
    ASSERT_FALSE(SaveThemeRule(setup.styleSheetPath, setup.className, setup.cssText));
    Load(page, url);
    CStyleRegistry after;
    after.LoadFromDocument(page_->DocumentObject().Get());
    for (const char16_t* kind : {u"button", u"slider"})
      EXPECT_EQ(Utf8(after.GetDefault(kind)), Utf8(before.GetDefault(kind))) << Utf8(kind);
    std::vector<std::u16string> themes;
    after.GetNames(u"button", kStyleBucketTheme, &themes);
    EXPECT_EQ(std::count(themes.begin(), themes.end(), u".gardenbutton"), c.buttonTheme ? 1 : 0);
  }
}

// A theme command on a class that the project's sheet cannot take says why
// and opens no theme editor.
TEST_F(EditorFixture, AThemeTheSheetCannotTakeIsRefusedBeforeItIsEdited) {
  test_support::TempFolder project("lv-theme-command");
  ASSERT_FALSE(platform::AtomicWriteFile(project.File("style.css"), ".Plain { color: red }\n/* unfinished"));
  editor_.Environment().projectFolder = platform::FromUtf8(project.path());
  editor_.fileOptions.themeFile = u"style.css";
  Open(u"<div id=t>x</div>");
  ThemeCommand create;
  ASSERT_TRUE(ThemeCommandOf(32810, &create));  // Create Button Theme
  editor_.themeChoice = ThemeClassChoice{u"", u"Fresh"};
  editor_.EditTheme(create);
  EXPECT_EQ(editor_.themeRuns, 0);
  ASSERT_EQ(editor_.messages.size(), 1u);
  EXPECT_NE(Utf8(editor_.messages[0]).find("Theme Editor: The style sheet ends inside a comment"),
            std::string::npos)
      << Utf8(editor_.messages[0]);

  ASSERT_FALSE(platform::AtomicWriteFile(project.File("style.css"), ".Plain { color: red }\n"));
  editor_.EditTheme(create);
  EXPECT_EQ(editor_.themeRuns, 1);
}

// Create Theme over a name the project has already is refused, with the
// rule kept: "presetgang" replaced the preset gang rule every gang wore. A
// name is taken in any letter case, whether the theme file or another sheet
// of the page holds it; a free name opens the theme editor.
TEST_F(EditorFixture, CreateThemeOverATakenNameIsRefused) {
  test_support::TempFolder project("lv-theme-command");
  const std::string sheet = "/* gangs */\n.presetgang { pr-rows: 2; pr-cols: 2 }\n";
  ASSERT_FALSE(platform::AtomicWriteFile(project.File("style.css"), sheet));
  editor_.Environment().projectFolder = platform::FromUtf8(project.path());
  editor_.fileOptions.themeFile = u"style.css";
  Open(u"<style>.pagestyle { color: red }</style><div id=t>x</div>");
  ThemeCommand create;
  ASSERT_TRUE(ThemeCommandOf(32833, &create));  // Create Preset Gang Theme
  const struct {
    const char16_t* typed;
    bool taken;
  } cases[] = {{u"presetgang", true}, {u"PresetGang", true}, {u"pagestyle", true}, {u"nightgang", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.typed));
    editor_.messages.clear();
    editor_.themeRuns = 0;
    editor_.themeChoice = ThemeClassChoice{u".presetgang", c.typed};
    editor_.EditTheme(create);
    EXPECT_EQ(editor_.themeRuns, c.taken ? 0 : 1);
    if (c.taken) {
      ASSERT_EQ(editor_.messages.size(), 1u);
      EXPECT_NE(Utf8(editor_.messages[0]).find("exists already"), std::string::npos)
          << Utf8(editor_.messages[0]);
    } else {
      EXPECT_TRUE(editor_.messages.empty());
    }
    std::string bytes;
    ASSERT_FALSE(platform::ReadWholeFile(project.File("style.css"), &bytes));
    EXPECT_EQ(bytes, sheet);
  }
}

// A theme saved with OK shows on the page at once: the page is loaded again,
// saved first when it was changed and the user says so. Once a save no
// longer read the page anew, a saved page kept the old look.
TEST_F(EditorFixture, AThemeSavedShowsOnThePageLoadedAgain) {
  test_support::TempFolder project("lv-theme-command");
  ASSERT_FALSE(platform::AtomicWriteFile(project.File("style.css"), ".Plain { color: red }\n"));
  editor_.Environment().projectFolder = platform::FromUtf8(project.path());
  editor_.fileOptions.themeFile = u"style.css";
  const std::string page = project.File("page.html");
  ASSERT_FALSE(platform::AtomicWriteFile(page, "<html><body id=thebody><div id=t>x</div></body></html>"));
  Load(u"<html><body id=thebody><div id=t>x</div></body></html>", platform::FromUtf8(page));
  EditLoadedPage();
  ThemeCommand modify;
  ASSERT_TRUE(ThemeCommandOf(32822, &modify));  // Modify Button Theme
  editor_.themeChoice = ThemeClassChoice{u".Plain", u""};
  editor_.themeOk = true;
  for (const ReloadAnswer answer : {kReloadAskNo, kReloadAskYes}) {
    SCOPED_TRACE(answer == kReloadAskYes ? "saved first" : "not saved");
    ASSERT_TRUE(editor_.OnCommand(editor_command::kInsertButton));
    ASSERT_TRUE(editor_.IsModified());
    editor_.reloadAnswer = answer;
    editor_.navigations.clear();
    editor_.EditTheme(modify);
    ASSERT_EQ(editor_.navigations.size(), 2u);  // the blank page, then the page again
    EXPECT_NE(Utf8(editor_.navigations.back()).find("page.html"), std::string::npos);
    std::string bytes;
    ASSERT_FALSE(platform::ReadWholeFile(page, &bytes));
    EXPECT_EQ(bytes.find("Button_0001") != std::string::npos, answer == kReloadAskYes);
    // The editor's own page again, as a completed load leaves it.
    Load(u"<html><body id=thebody><div id=t>x</div></body></html>", platform::FromUtf8(page));
    EditLoadedPage();
  }
}

}  // namespace
