/*
 * These tests check CAppSettings. They cover the defaults Load gives with nothing stored, how each
 * stored value type and text is parsed, and which frame and command-line settings survive a later
 * Load. They also check how GetPanelSize picks a width and height from the panel type, the custom
 * sizes, an override and a screen-size source. The fixture tests start from an empty registry, so
 * a value a test writes under HKEY_CURRENT_USER is the only one Load can find.
 */
#include "frame/app_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "frame/startup_test_folder.h"

namespace {

// Load reads each value name under one of these keys only: PanelType written under kOptionsKey is
// ignored and the default "RZM4" stays.
const std::u16string kEditorKey = std::u16string(kAppSettingsKey) + u"Options\\Editor\\";
const std::u16string kOptionsKey = std::u16string(kAppSettingsKey) + u"Options\\";
const std::u16string kPanelKey = std::u16string(kAppSettingsKey) + u"Options\\PanelType\\";

class AppSettingsTest : public startup_test::TempFolderTest {};

// The last four checks come from state Load does not fill: no override is set, so the editor
// layout follows Standalone, which is false.
TEST_F(AppSettingsTest, EmptyRegistryGivesTheDefaults) {
  CAppSettings settings;
  settings.Load();
  EXPECT_EQ(settings.Buttonclass, u"glowbuttonlong");
  EXPECT_EQ(settings.SliderClass, u"horizontalslider");
  EXPECT_EQ(settings.SliderGangClass, u"verticalgang");
  EXPECT_EQ(settings.PresetGangClass, u"presetgang");
  EXPECT_EQ(settings.TextClass, u"text_line");
  EXPECT_EQ(settings.ThemeFile, u"style.css");
  EXPECT_EQ(settings.TemplateFile, u"Template.html");
  EXPECT_TRUE(settings.SnapOn);
  EXPECT_EQ(settings.GridSpacing, 10);
  EXPECT_FALSE(settings.ShowAdvanced);
  EXPECT_FALSE(settings.Standalone);
  EXPECT_EQ(settings.PanelType, u"RZM4");
  EXPECT_EQ(settings.CustomX, 640);
  EXPECT_EQ(settings.CustomY, 480);
  EXPECT_FALSE(settings.UDPLogging);
  EXPECT_TRUE(settings.OptimiseCE);
  // What the command line and the frame set is not the registry's.
  EXPECT_FALSE(settings.IsLayoutOverrideSet());
  EXPECT_TRUE(settings.CentreWindow());
  EXPECT_TRUE(settings.IsEditorLayout());
  EXPECT_EQ(settings.GetPanelTypeName(), u"RZM4");
}

// CentreWindow is true from construction, while the string fields stay empty until Load puts the
// defaults in.
TEST_F(AppSettingsTest, BeforeLoadingTheRecordIsEmpty) {
  CAppSettings settings;
  EXPECT_EQ(settings.Buttonclass, u"");
  EXPECT_EQ(settings.PanelType, u"");
  EXPECT_FALSE(settings.UDPLogging);
  EXPECT_TRUE(settings.CentreWindow());
}

// A stored value: its type and bytes as the registry keeps them.
struct Stored {
  DWORD type;
  std::string bytes;
};
// Copies the UTF-16 code units as raw bytes, two per character, so u"bare" is 8 bytes, or 10 with
// the terminator; passing false writes a REG_SZ that lacks its closing zero.
Stored Sz(std::u16string_view text, bool terminated = true) {
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  if (terminated) bytes.append(2, '\0');
  return {REG_SZ, bytes};
}
// The four bytes of the value in host order, the form a REG_DWORD is stored in.
Stored Dword(DWORD value) { return {REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4)}; }

// One registry write plus the check run on settings loaded afterwards; what labels the case in the
// failure trace.
struct StoredCase {
  const char* what;
  const std::u16string* key;
  const char16_t* valueName;
  Stored value;
  std::function<void(const CAppSettings&)> check;
};

TEST_F(AppSettingsTest, StoredValuesAreReadByTheirRules) {
  // Rules shown here: a bool is true only for "true" in any letter case, so "yes" and DWORD 1 are
  // false. A DWORD is read as its decimal text. A number skips leading spaces and stops at the
  // first non-digit ("  17px" gives 17), is 0 with no digits, and clamps to INT_MAX on overflow.
  // REG_BINARY, REG_MULTI_SZ and a two-byte DWORD fall back to the default. CE6Optimise is the
  // value name that fills OptimiseCE.
  const StoredCase cases[] = {
      {"text option", &kEditorKey, u"ButtonClass", Sz(u"redbutton"),
       [](const CAppSettings& s) { EXPECT_EQ(s.Buttonclass, u"redbutton"); }},
      {"empty text stays empty", &kEditorKey, u"ThemeFile", Sz(u""),
       [](const CAppSettings& s) { EXPECT_EQ(s.ThemeFile, u""); }},
      {"text without its terminator", &kEditorKey, u"SliderClass", Sz(u"bare", false),
       [](const CAppSettings& s) { EXPECT_EQ(s.SliderClass, u"bare"); }},
      {"bool in any case", &kEditorKey, u"ShowAdvanced", Sz(u"TrUe"),
       [](const CAppSettings& s) { EXPECT_TRUE(s.ShowAdvanced); }},
      {"bool from another text", &kEditorKey, u"Snapon", Sz(u"yes"),
       [](const CAppSettings& s) { EXPECT_FALSE(s.SnapOn); }},
      {"DWORD as its decimal text", &kEditorKey, u"GridSpacing", Dword(25),
       [](const CAppSettings& s) { EXPECT_EQ(s.GridSpacing, 25); }},
      {"number with a tail", &kEditorKey, u"GridSpacing", Sz(u"  17px"),
       [](const CAppSettings& s) { EXPECT_EQ(s.GridSpacing, 17); }},
      {"number from garbage", &kEditorKey, u"GridSpacing", Sz(u"abc"),
       [](const CAppSettings& s) { EXPECT_EQ(s.GridSpacing, 0); }},
      {"number too large", &kPanelKey, u"CustomX", Sz(u"99999999999999"),
       [](const CAppSettings& s) { EXPECT_EQ(s.CustomX, INT_MAX); }},
      {"negative number", &kPanelKey, u"CustomX", Sz(u"-5"),
       [](const CAppSettings& s) { EXPECT_EQ(s.CustomX, -5); }},
      {"DWORD 1 is not true", &kOptionsKey, u"Standalone", Dword(1),
       [](const CAppSettings& s) {
         EXPECT_FALSE(s.Standalone);
         EXPECT_TRUE(s.IsEditorLayout());
       }},
      {"stand-alone runtime layout", &kOptionsKey, u"Standalone", Sz(u"true"),
       [](const CAppSettings& s) { EXPECT_FALSE(s.IsEditorLayout()); }},
      {"CE6Optimise is OptimiseCE", &kOptionsKey, u"CE6Optimise", Sz(u"false"),
       [](const CAppSettings& s) { EXPECT_FALSE(s.OptimiseCE); }},
      {"OptimiseCE is not a value name", &kOptionsKey, u"OptimiseCE", Sz(u"false"),
       [](const CAppSettings& s) { EXPECT_TRUE(s.OptimiseCE); }},
      {"CustomY in the same key", &kPanelKey, u"CustomY", Dword(600),
       [](const CAppSettings& s) { EXPECT_EQ(s.CustomY, 600); }},
      {"binary value gives the default",
       &kEditorKey,
       u"ButtonClass",
       {REG_BINARY, "xy"},
       [](const CAppSettings& s) { EXPECT_EQ(s.Buttonclass, u"glowbuttonlong"); }},
      {"multi-string gives the default",
       &kEditorKey,
       u"TextClass",
       {REG_MULTI_SZ, Sz(u"a").bytes + Sz(u"").bytes},
       [](const CAppSettings& s) { EXPECT_EQ(s.TextClass, u"text_line"); }},
      {"short DWORD gives the default",
       &kEditorKey,
       u"GridSpacing",
       {REG_DWORD, std::string("\x05\x00", 2)},
       [](const CAppSettings& s) { EXPECT_EQ(s.GridSpacing, 10); }},
      {"value in the wrong key", &kOptionsKey, u"PanelType", Sz(u"RZM3"),
       [](const CAppSettings& s) { EXPECT_EQ(s.PanelType, u"RZM4"); }},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting the fixture gives each case an empty registry again, so a value written by an
    // earlier case cannot change a later one.
    TearDown();
    SetUp();
    // The size passed is the byte count of the stored bytes, so an unterminated or short value
    // reaches Load exactly as built.
    SetRaw(HKEY_CURRENT_USER, *c.key, c.valueName, c.value.type, c.value.bytes.data(),
           static_cast<DWORD>(c.value.bytes.size()));
    CAppSettings settings;
    settings.Load();
    c.check(settings);
  }
}

// State set through the setters before Load is kept by it. SetLayoutOverride(false) forces the
// editor layout even though the stored Standalone is "true".
TEST_F(AppSettingsTest, ReloadingKeepsWhatTheFrameAndCommandLineSet) {
  CAppSettings settings;
  settings.SetLayoutOverride(false);
  settings.SetCentreWindow(false);
  settings.SetProjectFolder(u"/srv/projects/Lobby");
  settings.SetPanelType(u"RZM3", u"", u"");
  SetText(HKEY_CURRENT_USER, kOptionsKey, u"Standalone", u"true");
  settings.Load();
  EXPECT_TRUE(settings.IsEditorLayout());  // the override wins over Standalone
  EXPECT_FALSE(settings.CentreWindow());
  EXPECT_EQ(settings.GetProjectFolder(), u"/srv/projects/Lobby");
  EXPECT_EQ(settings.GetPanelTypeName(), u"RZM3");
}

// A set override decides the layout, true meaning the runtime layout. Without one, the editor
// layout is shown exactly when Standalone is false.
TEST_F(AppSettingsTest, EditorLayoutFollowsTheOverrideThenStandalone) {
  const struct {
    bool standalone;
    bool overrideSet;
    bool overrideValue;
    bool editor;
  } cases[] = {
      {false, false, false, true},
      {true, false, false, false},
      {true, true, false, true},  // what the command line can ask for
      {false, true, true, false},
  };
  for (const auto& c : cases) {
    CAppSettings settings;
    settings.Standalone = c.standalone;
    if (c.overrideSet) settings.SetLayoutOverride(c.overrideValue);
    EXPECT_EQ(settings.IsEditorLayout(), c.editor) << c.standalone << c.overrideSet << c.overrideValue;
  }
}

// Named types are matched in any letter case: RZM4 gives 800x480, RZM3 640x480, RZM2-L 480x272 and
// RZM2-P 272x480. An unknown type, including an empty or "Fullscreen" override, gives 800x480.
// Custom uses CustomX and CustomY, but a too-small width alone becomes 800 (50 gives 800) and a
// too-small height alone becomes 480 (99 gives 480). A stored Fullscreen answers the screen size
// even over an override.
TEST(AppSettingsPanelSize, ByPanelType) {
  const struct {
    const char* what;
    const char16_t* stored;
    const char16_t* override;  // null: none
    int customX, customY;
    bool screenKnown;
    int width, height;
  } cases[] = {
      {"RZM4", u"RZM4", nullptr, 640, 480, true, 800, 480},
      {"RZM3", u"RZM3", nullptr, 640, 480, true, 640, 480},
      {"landscape in lower case", u"rzm2-l", nullptr, 640, 480, true, 480, 272},
      {"portrait", u"RZM2-P", nullptr, 640, 480, true, 272, 480},
      {"custom", u"Custom", nullptr, 1024, 600, true, 1024, 600},
      {"custom, small width alone replaced", u"Custom", nullptr, 50, 600, true, 800, 600},
      {"custom, small height alone replaced", u"custom", nullptr, 320, 99, true, 320, 480},
      {"unknown type", u"RZM9", nullptr, 640, 480, true, 800, 480},
      {"stored full screen: the screen", u"Fullscreen", nullptr, 640, 480, true, 1920, 1080},
      {"full screen wins over the override", u"FULLSCREEN", u"RZM3", 640, 480, true, 1920, 1080},
      {"full screen from a project: unknown", u"RZM4", u"Fullscreen", 640, 480, true, 800, 480},
      {"full screen, no screen: unchanged", u"Fullscreen", nullptr, 640, 480, false, -1, -2},
      {"override wins", u"RZM4", u"RZM2-L", 640, 480, true, 480, 272},
      {"empty override is unknown", u"RZM3", u"", 640, 480, true, 800, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CAppSettings settings;
    settings.PanelType = c.stored;
    settings.CustomX = c.customX;
    settings.CustomY = c.customY;
    if (c.override) settings.SetPanelType(c.override, u"", u"");
    if (c.screenKnown) {
      // Only when this source is installed is a screen size known; it reports 1920x1080 and
      // success.
      settings.SetScreenSizeSource([](int* w, int* h) {
        *w = 1920;
        *h = 1080;
        return true;
      });
    }
    // Sentinels show whether GetPanelSize wrote its outputs: stored Fullscreen with no screen
    // source leaves -1 and -2 in place.
    int width = -1;
    int height = -2;
    settings.GetPanelSize(&width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// SetFullScreen makes GetPanelSize answer the screen size, 1280x720, even though the loaded
// PanelType is RZM4.
TEST_F(AppSettingsTest, FullScreenFlagGivesTheScreen) {
  CAppSettings settings;
  settings.Load();
  settings.SetScreenSizeSource([](int* w, int* h) {
    *w = 1280;
    *h = 720;
    return true;
  });
  EXPECT_FALSE(settings.IsFullScreen());
  settings.SetFullScreen(true);
  EXPECT_TRUE(settings.IsFullScreen());
  int width = 0, height = 0;
  settings.GetPanelSize(&width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
}

// SetPanelType with both sizes sets CustomX and CustomY. A later Load, which would otherwise read
// back 640 and 480, keeps 1024x600 in force.
TEST_F(AppSettingsTest, ProjectPanelSizeSurvivesReloadingTheOptions) {
  SetText(HKEY_CURRENT_USER, kPanelKey, u"CustomX", u"640");
  SetText(HKEY_CURRENT_USER, kPanelKey, u"CustomY", u"480");
  CAppSettings settings;
  settings.Load();
  settings.SetPanelType(u"Custom", u"1024", u"600");
  EXPECT_EQ(settings.CustomX, 1024);
  // The frame reloads the options after taking the project's panel type;
  // the project's size must still be the one in force.
  settings.Load();
  EXPECT_EQ(settings.CustomX, 1024);
  EXPECT_EQ(settings.CustomY, 600);
  int width = 0, height = 0;
  settings.GetPanelSize(&width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 600);
}

// With only one size given, neither size is taken: CustomX keeps the stored 700, CustomY keeps the
// default 480, and the type name still changes.
TEST_F(AppSettingsTest, PanelTypeWithoutBothSizesKeepsTheStoredSize) {
  SetText(HKEY_CURRENT_USER, kPanelKey, u"CustomX", u"700");
  CAppSettings settings;
  settings.Load();
  settings.SetPanelType(u"Custom", u"900", u"");
  EXPECT_EQ(settings.CustomX, 700);
  EXPECT_EQ(settings.CustomY, 480);
  EXPECT_EQ(settings.GetPanelTypeName(), u"Custom");
}

}  // namespace
