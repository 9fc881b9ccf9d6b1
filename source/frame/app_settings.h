// The desktop application's settings record: the editor and panel options
// kept under HKEY_CURRENT_USER\Software\Lumivane\RazurOduzi\, what the
// command line says about the layout and the window, the panel type in force
// and a copy of the project folder. The frame, the page editor, the property
// system and the panel sizing read it.
//
// UI thread only, like everything that reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

// The key every desktop setting lives under (HKEY_CURRENT_USER and, for the
// machine-wide ones, HKEY_LOCAL_MACHINE).
inline constexpr const char16_t* kAppSettingsKey = u"Software\\Lumivane\\RazurOduzi\\";
// The application's options below it.
inline constexpr const char16_t* kAppOptionsKey = u"Software\\Lumivane\\RazurOduzi\\Options";

// One editor option as the editor-options property document describes it
// (a `regproperty` row): the property id, the key below kAppSettingsKey, the
// value name and the default text.
struct EditorOptionDescription {
  std::u16string id;
  std::u16string regKey;
  std::u16string regName;
  std::u16string defaultValue;
};

// The registry rows of a property document, read as the property system
// reads them: the rows of the "default" category (the first found anywhere
// in the document) and then of the "advanced" category (a child of the root
// only), in document order. Row elements are told apart without regard to
// case, attributes by their exact names: a missing or misspelt attribute is
// empty text. A document that is not well-formed has no rows.
std::vector<EditorOptionDescription> ReadEditorOptionDescriptions(std::string_view documentText);

// The editor options the settings record loads: the registry rows of the
// compiled-in editor-options property document, the one place that names
// them, read once.
const std::vector<EditorOptionDescription>& EditorOptionDescriptions();

// The text of a registry value as the property system reads it: a REG_SZ
// value as its text, a REG_DWORD value as its decimal text, anything else
// (missing, another type, a damaged value) as `fallback`.
std::u16string ReadRegistryText(HKEY root, std::u16string_view key, std::u16string_view valueName,
                                std::u16string_view fallback);

// A REG_DWORD value, or `fallback` when it is missing or of another type.
DWORD ReadRegistryDword(HKEY root, std::u16string_view key, std::u16string_view valueName, DWORD fallback);

// The option's text: its registry value under kAppSettingsKey + regKey, or
// its default.
std::u16string ReadEditorOption(const EditorOptionDescription& description);

// How a settings text becomes a number: decimal, optional leading blanks and
// sign, up to the first other character; no digits give 0; values beyond
// the int range stop at its ends.
int ParseDecimal(std::u16string_view text);

// The panel type names the sizing knows.
inline constexpr const char16_t* kPanelTypeFullscreen = u"Fullscreen";
inline constexpr const char16_t* kPanelTypeCustom = u"Custom";

class CAppSettings {
 public:
  // Editor options (texts as stored).
  std::u16string Buttonclass;
  std::u16string SliderClass;
  std::u16string SliderGangClass;
  std::u16string PresetGangClass;
  std::u16string TextClass;
  std::u16string ThemeFile;  // the project's theme style sheet, relative to the project folder
  std::u16string TemplateFile;
  bool SnapOn = false;
  int GridSpacing = 0;
  bool ShowAdvanced = false;
  // Panel and application options.
  bool Standalone = false;  // shown to the user as "Tablet Mode"
  std::u16string PanelType;
  int CustomX = 0;
  int CustomY = 0;
  // Loaded for the options dialog; the switch that really turns UDP logging
  // on is read by the frame.
  bool UDPLogging = false;
  bool OptimiseCE = false;

  // Reads every option from the registry. Never fails: a missing or
  // unreadable value gives its default. The layout override, the centring
  // flag, the panel-type override and the project folder are kept.
  void Load();

  // ---- Layout and window (from the command line) ----

  // The command line can only ask for the editor layout (value false: not
  // the stand-alone runtime layout).
  void SetLayoutOverride(bool value) {
    layoutOverrideSet_ = true;
    layoutOverrideValue_ = value;
  }
  bool IsLayoutOverrideSet() const { return layoutOverrideSet_; }
  bool LayoutOverrideValue() const { return layoutOverrideValue_; }
  // The frame's layout for the life of the process: the editor layout
  // unless the override (or, without one, `Standalone`) says stand-alone.
  bool IsEditorLayout() const { return layoutOverrideSet_ ? !layoutOverrideValue_ : !Standalone; }

  void SetCentreWindow(bool centre) { centreWindow_ = centre; }
  bool CentreWindow() const { return centreWindow_; }

  // ---- Panel type and page size ----

  // The project's own panel type, which wins over the stored option. Width
  // and height texts are taken (as decimal numbers, into CustomX and
  // CustomY) only when both are given; an empty text counts as not given.
  // An empty name is an override all the same: the sizing treats it as an
  // unknown type.
  void SetPanelType(const std::u16string& name, const std::u16string& widthText,
                    const std::u16string& heightText);
  bool IsPanelTypeOverrideSet() const { return panelTypeOverrideSet_; }
  // The panel type in force: the override when set, else `PanelType`.
  std::u16string GetPanelTypeName() const;

  // Full screen: the full-screen flag, or the stored option (not the
  // override) "Fullscreen".
  void SetFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }
  bool IsFullScreen() const;

  // The primary screen's size in pixels, for full screen. Without a source
  // (no display yet) a full-screen panel leaves the size unchanged.
  using ScreenSizeSource = std::function<bool(int* width, int* height)>;
  void SetScreenSizeSource(ScreenSizeSource source) { screenSize_ = std::move(source); }

  // The page size of the panel type in force; unchanged when it gives none.
  void GetPanelSize(int* width, int* height) const;

  // ---- Project folder ----
  const std::u16string& GetProjectFolder() const { return projectFolder_; }
  void SetProjectFolder(const std::u16string& folder) { projectFolder_ = folder; }

 private:
  bool layoutOverrideSet_ = false;
  bool layoutOverrideValue_ = false;
  bool centreWindow_ = true;
  bool fullScreen_ = false;
  bool panelTypeOverrideSet_ = false;
  std::u16string panelTypeOverride_;
  // The project's size, kept apart so that reloading the options does not
  // put the registry's size back under the project's panel type.
  bool overrideSizeSet_ = false;
  int overrideX_ = 0;
  int overrideY_ = 0;
  std::u16string projectFolder_;
  ScreenSizeSource screenSize_;
};
