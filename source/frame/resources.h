// The desktop application's own resources: the command ids, the string
// table, menus 128 and 129, tool bar 128 with its images, accelerator table
// 128, the application icon and the build text.
//
// Strings live in the text-resource table under RT_STRING; anything that
// goes to LoadTextResource for them directly calls RegisterFrameResources
// first (the accessors here do it themselves).
//
// Threads: any thread; the images need the Application to be made.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/accelerators.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolbar.h"

// Resource numbers.
inline constexpr UINT IDR_MAINFRAME = 128;  // title string, run menu, tool bar, accelerators
inline constexpr UINT IDR_EDITMENU = 129;
inline constexpr UINT IDI_APPICON = 203;
inline constexpr UINT IDD_ABOUTBOX = 100;
inline constexpr WORD RT_STRING = 6;

// Commands of the menus, the tool bar and the accelerators.
enum : UINT {
  ID_EDIT_DEPLOY = 1026,
  ID_FILE_RESTART = 32772,
  ID_FILE_SETCOMMPORT = 32774,
  ID_FILE_OPENPROJECT = 32775,
  ID_FILE_NEWPROJECT = 32776,
  ID_FILE_IGNORED = 32779,  // no menu item: accepted and ignored
  ID_APP_ABOUT = 32780,
  ID_INSERT_BUTTON = 32782,
  ID_INSERT_TEXT = 32783,
  ID_VIEW_PROPERTIESPANE = 32785,
  ID_EDIT_EDITMODE = 32786,
  ID_INSERT_SLIDERGANG = 32787,
  ID_INSERT_PRESETGANG = 32788,
  ID_INSERT_IMAGE = 32789,
  ID_EDIT_GRIDSNAP = 32791,
  ID_CREATETHEME_BUTTON = 32810,
  ID_CREATETHEME_SLIDERGANG = 32811,
  ID_CREATETHEME_TEXT = 32812,
  ID_CREATETHEME_BODY = 32813,
  ID_EDIT_EDITORPROPERTIES = 32816,
  ID_MODIFYTHEME_SLIDERGANG = 32821,
  ID_MODIFYTHEME_BUTTON = 32822,
  ID_MODIFYTHEME_TEXT = 32823,
  ID_MODIFYTHEME_BODY = 32824,
  ID_MODIFYTHEME_SLIDER = 32830,
  ID_CREATETHEME_SLIDER = 32831,
  ID_MODIFYTHEME_PRESETGANG = 32832,
  ID_CREATETHEME_PRESETGANG = 32833,
  ID_INSERT_SLIDER = 32835,
  ID_EDIT_DELETE = 32840,
  ID_EDIT_CONFIGPROPERTIES = 32845,
  ID_FILE_SAVEANDDEPLOY = 32846,
  ID_EDIT_UPGRADEPAGE = 32848,
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_EDIT_CLEAR_SELECTION = 57632,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_EDIT_REDO = 57644,
  ID_APP_EXIT = 57665,
  ID_VIEW_TOOLBAR = 59392,
};

// The version text of the About box and of the application interface's
// version information (with its leading blank).
inline constexpr const char16_t* kBuildText = u" 2.6 Build 96";

// Puts the strings and images into their tables; any later call does
// nothing.
void RegisterFrameResources();

// String `id` of the string table; empty when there is none.
std::u16string LoadResourceString(UINT id);
// The tool tip of a command: the part of its string after the "\n", at
// most 80 characters; empty when the string has no "\n".
std::u16string ToolTipText(UINT id);

const platform::ui::MenuTemplate& RunMenuResource();   // menu 128
const platform::ui::MenuTemplate& EditMenuResource();  // menu 129
// Tool bar 128: its commands in order, 0 for each separator.
const std::vector<UINT>& ToolBarResource();
// Tool bar 128's buttons with their images (image i of the strip, bitmap
// 128, for the i-th command).
std::vector<platform::ui::ToolButton> ToolBarButtons();
const std::vector<platform::ui::ACCEL>& AcceleratorResource();  // table 128
// The panel program's table 128: keys of the clipboard, the file and the
// panes, none of which the panel frame handles, so they only keep those
// keys from the page.
const std::vector<platform::ui::ACCEL>& PanelAcceleratorResource();
