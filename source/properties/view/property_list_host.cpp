/*
 * Gives the property pane and the property dialogs one base that owns a CPropertyList and acts as
 * its owner. Clicks and typed characters become DispatchKey calls, and editor messages (end of
 * edit, spin step, browse, key down) are handled in HandleEditMessage. BrowseForFile works out the
 * starting folder and calls a replaceable file chooser that all hosts share. MakeInplaceEditor
 * converts a cell from host coordinates to list coordinates before opening the editor. Rows are
 * filled by BeginFill, then AddRow for each property, then EndFill.
 */
#include "properties/view/property_list_host.h"

#include <QLineEdit>
#include <QTreeWidget>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt_text.h"
#include "properties/property_handler.h"
#include "properties/property_param.h"
#include "properties/view/inplace_editors.h"

namespace properties::view {

using platform::ui::FromQString;
using platform::ui::ToQString;

namespace {

std::optional<std::u16string> QtFileChooser(HWND owner, const std::u16string& folder,
                                            const std::u16string& name, const std::u16string& filter) {
  // "Images|*.png;*.jpg|All|*.*" becomes Qt's "Images (*.png *.jpg);;All (*)".
  QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Parts are read in pairs, so a trailing text without a pattern is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Only a pattern list that is exactly "*.*" becomes "*".
    if (patterns == QStringLiteral("*.*")) patterns = QStringLiteral("*");
    filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  platform::ui::Window* window = platform::ui::Window::FromHandle(owner);
  const std::optional<QString> chosen =
      platform::ui::ChooseFileName(window ? window->widget() : nullptr, platform::ui::FileDialogKind::kOpen,
                                   ToQString(folder + u"/" + name), filters.join(QStringLiteral(";;")));
  if (!chosen) return std::nullopt;
  return FromQString(*chosen);
}

// The folder and a file as the system combines them: an absolute file
// (from the root, or with a drive) stands alone.
std::u16string CombineWithFolder(const std::u16string& folder, const std::u16string& file) {
  // For example, folder "/p" and file "img/a.png" give "/p/img/a.png", while "D:a.png" or "/a.png"
  // are returned as they are. A folder that already ends in a separator gets no extra "/".
  const bool absolute =
      (!file.empty() && (file[0] == u'/' || file[0] == u'\\')) || (file.size() > 1 && file[1] == u':');
  if (absolute || folder.empty()) return file;
  if (file.empty()) return folder;
  const char16_t last = folder.back();
  return (last == u'/' || last == u'\\') ? folder + file : folder + u"/" + file;
}

// A function-local static, so one chooser serves every host; SetFileChooser returns the previous
// one so a test can put it back, and a null chooser brings back the Qt one.
CPropertyListHost::FileChooser& Chooser() {
  static CPropertyListHost::FileChooser chooser = QtFileChooser;
  return chooser;
}

}  // namespace

CPropertyListHost::FileChooser CPropertyListHost::SetFileChooser(FileChooser chooser) {
  FileChooser previous = Chooser();
  Chooser() = chooser ? std::move(chooser) : FileChooser(QtFileChooser);
  return previous;
}

CPropertyListHost::CPropertyListHost() = default;

CPropertyListHost::~CPropertyListHost() = default;

// The cell is moved from list coordinates into the host widget's. right and bottom are left plus
// width and top plus height, one past the last pixel. A row that does not exist gives a zero-size
// rectangle.
void CPropertyListHost::GetValueRect(int row, PropertyRect* rect) {
  QRect cell = list_.ValueCell(row);
  if (QWidget* host = HostWidget(); host && list_.widget()) {
    cell.moveTopLeft(list_.widget()->mapTo(host, cell.topLeft()));
  }
  rect->left = cell.left();
  rect->top = cell.top();
  rect->right = cell.left() + cell.width();
  rect->bottom = cell.top() + cell.height();
}

void CPropertyListHost::SetRowValue(int row, const std::u16string& text) {
  // Only the first 1024 shown characters are compared, ignoring case; the list is written only
  // when they differ.
  std::u16string shown = list_.RowValue(row);
  if (shown.size() > 1024) shown.resize(1024);
  if (!platform::EqualsNoCase(shown, text)) list_.SetRowValue(row, text);
}

void CPropertyListHost::BeginFill(bool keepRows) {
  list_.SetRedraw(false);
  if (!keepRows) list_.DeleteAllRows();
}

// keepRows is not used here, and -1 leaves the selection unchanged.
void CPropertyListHost::EndFill(int selectRow, bool) {
  if (selectRow != -1) list_.SelectRow(selectRow);
  list_.SetRedraw(true);
}

int CPropertyListHost::AddRow(int propertyIndex) {
  CPropertyHandlerBase* handler = Handler();
  if (!handler) return -1;
  return list_.InsertRow(handler->GetName(propertyIndex),
                         handler->GetDisplayValue(propertyIndex, ValueForm::kDisplay),
                         handler->GetItemFlags(propertyIndex));
}

// The order matters: the open edit ends before the key is dispatched, and the current row changes
// last. For example, with row 3 current, a click on row 5 column 1 commits the edit and only makes
// row 5 current; a second click on that value then dispatches key 1.
void CPropertyListHost::ListClick(int row, int column) {
  ShowDescription(row);
  // A click on another row commits the edit that is open.
  if (row != CurrentRow()) EndEdit(false);
  // A click on the value of the current row is the click key.
  if (column == 1 && row == CurrentRow() && row != -1) DispatchKey(1, 0);
  SetCurrentRow(row);
}

bool CPropertyListHost::ListChar(int character, bool shift) {
  return DispatchKey(character, 0, shift ? KeyModifiers::kShift : KeyModifiers::kNone);
}

bool CPropertyListHost::ListMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::LRESULT& result) {
  return HandleEditMessage(message, wParam, lParam, result);
}

bool CPropertyListHost::HandleEditMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                          platform::LRESULT& result) {
  result = 0;
  if (message == EditCompleteMessage()) {
    // The flag is true when lParam is 0, the same value BrowseForFile passes when the chooser was
    // cancelled.
    EndEdit(lParam == 0);
    if (ReplaysKeys() && wParam != 0) {
      platform::ui::SendMessage(GetHostWindow(), platform::WM_KEYDOWN, wParam, 0);
    }
    return true;
  }
  if (message == SpinSpunMessage()) {
    // Answering false leaves the message unhandled, so it goes on to the window's default
    // processing.
    if (!AppliesSpinSteps()) return false;
    CPropertyHandlerBase* handler = Handler();
    IInplaceEditor* editor = Editor();
    if (!handler || !editor) return true;
    std::u16string text = editor->Text();
    // The editor text is cut to 99 characters; wParam is used as the row id. The step object is
    // destroyed before RefreshRow runs.
    if (text.size() > 99) text.resize(99);
    const int row = static_cast<int>(wParam);
    bool applied = false;
    {
      PropertyChangeStep step(handler);
      applied = handler->SetAndApplyById(row, text);
    }
    if (applied) RefreshRow(row);
    return true;
  }
  if (message == WM_BROWSEPROPERTY) {
    result = BrowseForFile(message, nullptr, lParam);
    return true;
  }
  if (message == platform::WM_KEYDOWN) {
    result = OnKeyDown(message, static_cast<int>(wParam), lParam);
    return true;
  }
  return false;
}

// Always answers 1. The current row is looked up as a property id, and rows whose parameter is not
// a FileTypeParam do nothing.
int CPropertyListHost::BrowseForFile(UINT, HWND, LPARAM) {
  CPropertyHandlerBase* handler = Handler();
  const int row = CurrentRow();
  if (!handler || row < 0) return 1;
  const int index = handler->IndexOfId(row);
  auto* param = dynamic_cast<FileTypeParam*>(handler->GetParam(index));
  if (!param) return 1;
  std::u16string filter = param->filter.substr(0, 260);
  std::u16string file = handler->GetDisplayValue(index, ValueForm::kDisplay).substr(0, 259);
  // The dialog starts in the file's folder: the value relative to the
  // project folder, or the project folder when the value names a folder.
  std::u16string path = CombineWithFolder(handler->Environment().projectFolder, file);
  // For example, project "/p" and value "img/a.png" give folder "/p/img" and file "a.png"; a path
  // with no separator becomes the file name with an empty folder.
  if (!platform::FolderExists(path)) {
    const size_t slash = path.find_last_of(u"/\\");
    file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    path = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  } else {
    file.clear();
  }
  const std::optional<std::u16string> chosen = Chooser()(GetHostWindow(), path, file, filter);
  if (chosen) {
    if (auto* field = qobject_cast<QLineEdit*>(EditorWidget(Editor()))) {
      field->setText(ToQString(chosen->substr(0, 1023)));
    }
  }
  // A chosen path is written into the editor's line edit, capped at 1023 characters, and then
  // committed; Cancel ends the edit with the flag set.
  EndEdit(!chosen);
  return 1;
}

std::unique_ptr<IInplaceEditor> MakeInplaceEditor(const InplaceEditorSpec& spec) {
  auto* list = dynamic_cast<CPropertyList*>(platform::ui::Window::FromHandle(spec.listWindow));
  platform::ui::Window* host = platform::ui::Window::FromHandle(spec.hostWindow);
  // Answers null when the list handle is not a CPropertyList or its tree is gone.
  if (!list || !list->tree()) return nullptr;
  QRect cell(static_cast<int>(spec.rect.left), static_cast<int>(spec.rect.top),
             static_cast<int>(spec.rect.right - spec.rect.left),
             static_cast<int>(spec.rect.bottom - spec.rect.top));
  // The rectangle in the spec is in host coordinates and is mapped back into the list widget's.
  if (host && host->widget()) cell.moveTopLeft(list->widget()->mapFrom(host->widget(), cell.topLeft()));
  InplacePlacement where;
  where.list = list->tree();
  where.hostWindow = spec.hostWindow;
  where.listWindow = spec.listWindow;
  where.cell = cell;
  where.bounds = list->ClientBelowHeader();
  return OpenInplaceEditor(spec, where);
}

}  // namespace properties::view
