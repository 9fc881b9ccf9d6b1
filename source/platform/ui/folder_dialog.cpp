/*
 * Converts the start path to Qt text, calls ChooseFolderName without a parent widget, and converts
 * any chosen name back.
 */
#include "platform/ui/folder_dialog.h"

#include "platform/ui/modal.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

std::optional<std::u16string> ChooseFolder(std::u16string_view start) {
  const std::optional<QString> chosen = ChooseFolderName(nullptr, ToQString(start));
  if (!chosen) return std::nullopt;
  return FromQString(*chosen);
}

}  // namespace platform::ui
