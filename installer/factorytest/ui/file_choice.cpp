/*
 * Turns a FileChoiceRequest into one modal Qt file dialog. The request's kind picks open or save
 * mode, its pipe-separated filter becomes Qt's filter text, and its extension becomes the default
 * suffix. Cancelling and running headless both answer nothing.
 */
#include "factorytest/ui/file_choice.h"

#include <QFileDialog>
#include <QStringList>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

namespace fabrio {
namespace {

// "XML Files (*.xml)|*.xml||" as Qt writes a filter: "XML Files (*.xml)".
QString QtFilter(const std::u16string& filter) {
  // "Image Files (*.bin)|*.bin||" splits into ["Image Files (*.bin)", "*.bin"], since the empty
  // parts are skipped; only the even entries, the descriptions, are kept, which gives "Image Files
  // (*.bin)".
  const QStringList parts = platform::ui::ToQString(filter).split(u'|', Qt::SkipEmptyParts);
  QStringList filters;
  // A trailing description with no pattern after it fails the i + 1 test and is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
  return filters.join(QStringLiteral(";;"));
}

}  // namespace

std::optional<std::u16string> ChooseFileWithDialog(const FileChoiceRequest& request) {
  if (platform::ui::IsHeadless()) return std::nullopt;
  QFileDialog dialog(nullptr, QString(), platform::ui::ToQString(request.start), QtFilter(request.filter));
  const bool save = request.kind == FileChoiceRequest::Kind::kSave;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QString suffix = platform::ui::ToQString(request.defaultExtension);
  // Qt takes the suffix without its dot, so ".xml" becomes "xml".
  if (suffix.startsWith(u'.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return platform::ui::FromQString(dialog.selectedFiles().first());
}

}  // namespace fabrio
