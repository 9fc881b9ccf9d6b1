// The theme commands of the editor (Create Theme and Modify Theme for each
// kind of element): which template, property description and kind each one
// uses, and what the theme editor is given for the class the user chose.
//
//   ThemeCommand command;
//   if (ThemeCommandOf(id, &command)) {
//     ... the class-selection dialog lists the kind's themes (registry) ...
//     ... create mode: the typed name must pass IsCssIdentifier ...
//     ThemeEditorSetup setup = PrepareThemeEdit(command, chosen, typed, document, folders);
//     CButtonEditor editor(setup, environment);
//     if (editor.DoModal(owner) == IDOK && ReloadAfterThemeEdit(...)) ... reload the page ...
//   }
//
// Threads: the UI thread.
#pragma once

#include <string>
#include <string_view>

#include "editor/theme_editor.h"
#include "platform/html/interfaces.h"

struct ThemeCommand {
  int command = 0;
  int templateId = 0;               // the element template (ElementTemplate)
  int descriptionId = 0;            // the property description of the kind
  const char16_t* kind = u"";       // the style registry's kind word
  bool create = false;              // Create Theme (a new class) or Modify Theme
  const char16_t* bodyClass = u"";  // "mystyle" for the body theme
};

// The row of a theme command id (32810 ... 32833); false for any other id.
bool ThemeCommandOf(int command, ThemeCommand* row);

struct ThemeFolders {
  std::u16string projectFolder;  // absolute
  std::u16string themeFile;      // the ThemeFile option, relative to the project folder
  std::string pageFolder;        // the edited page's folder (a Linux path)
};

// The theme editor's set-up. `chosen` is the class picked in the list (its
// rule's declarations are the starting point; may be empty when creating),
// `typed` the name of a new class (create mode). A new class goes into the
// project's theme file; a modified one into the sheet that holds its rule
// (the theme file when the page's sheets do not name a file).
ThemeEditorSetup PrepareThemeEdit(const ThemeCommand& command, std::u16string_view chosen,
                                  std::u16string_view typed, IHTMLDocument2* document,
                                  const ThemeFolders& folders);
