#include "platform/ui/folder_dialog.h"

#include <QApplication>
#include <QFileDialog>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

std::optional<std::u16string> ChooseFolder(std::u16string_view start) {
  if (IsHeadless()) return std::nullopt;
  const QString chosen =
      QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(), ToQString(start));
  if (chosen.isEmpty()) return std::nullopt;
  return FromQString(chosen);
}

}  // namespace platform::ui
