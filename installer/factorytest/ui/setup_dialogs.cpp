/*
 * Two settings dialogs built from templates: CSetupDlg with every field, and CSetupDlgLE with only
 * the port and the image file. Each template holds empty static placeholders. OnInitDialog swaps
 * them for real edits, a port list and check boxes, filled from the dialog's own fields. OnCommand
 * serves the browse buttons, which go through chooser_ or the Qt file dialog. On OK it copies
 * every control back into those fields and ends with IDOK, so a caller sets the fields first and
 * reads them after.
 */
#include "factorytest/ui/setup_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <vector>

#include "factorytest/ui/settings.h"
#include "platform/base/strings.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"

namespace fabrio {
namespace {

using platform::ui::DialogControl;
using platform::ui::FromQString;
using platform::ui::ToQString;
using Kind = DialogControl::Kind;

constexpr char16_t kSetupCaption[] = u"Fabrio Settings";
constexpr char16_t kImageExtension[] = u".bin";
constexpr char16_t kImageFilter[] = u"Image Files (*.bin)|*.bin||";

platform::ui::DialogTemplate FullSetupTemplate() {
  platform::ui::DialogTemplate t;
  t.caption = kSetupCaption;
  t.fontName = u"MS Sans Serif";
  t.fontPointSize = 8;
  t.cx = 290;
  t.cy = 230;
  // The lists, edits and the check boxes stand where their placeholders are.
  t.controls = {
      {Kind::kStatic, -1, 7, 9, 60, 8, u"Com Port", 0},
      {Kind::kStatic, IDC_COMPORT, 75, 7, 80, 12, u"", 0},
      {Kind::kStatic, -1, 7, 27, 100, 8, u"External Files", 0},
      {Kind::kStatic, -1, 14, 42, 60, 8, u"XML Script File", 0},
      {Kind::kStatic, IDC_SCRIPTFILE, 75, 40, 185, 12, u"", 0},
      {Kind::kPushButton, IDC_BROWSE_SCRIPT, 264, 40, 18, 12, u"...", 0},
      {Kind::kStatic, -1, 14, 58, 60, 8, u"Image File", 0},
      {Kind::kStatic, IDC_IMAGEFILE, 75, 56, 185, 12, u"", 0},
      {Kind::kPushButton, IDC_BROWSE_IMAGE, 264, 56, 18, 12, u"...", 0},
      {Kind::kStatic, -1, 14, 74, 60, 8, u"TFTP Server", 0},
      {Kind::kStatic, IDC_TFTPSERVER, 75, 72, 185, 12, u"", 0},
      {Kind::kPushButton, IDC_BROWSE_TFTP, 264, 72, 18, 12, u"...", 0},
      {Kind::kStatic, -1, 14, 90, 60, 8, u"Network Interface", 0},
      {Kind::kStatic, IDC_NETINTERFACE, 75, 88, 80, 12, u"", 0},
      {Kind::kStatic, -1, 7, 108, 100, 8, u"Database", 0},
      {Kind::kStatic, -1, 14, 123, 60, 8, u"SQL Server", 0},
      {Kind::kStatic, IDC_SQLSERVER, 75, 121, 185, 12, u"", 0},
      {Kind::kStatic, -1, 14, 139, 60, 8, u"Database", 0},
      {Kind::kStatic, IDC_DATABASE, 75, 137, 185, 12, u"", 0},
      {Kind::kStatic, IDC_OFFLINEDB, 75, 153, 185, 10, u"", 0},
      {Kind::kStatic, -1, 7, 171, 100, 8, u"Miscellaneous", 0},
      {Kind::kStatic, -1, 14, 186, 60, 8, u"Max Lines", 0},
      {Kind::kStatic, IDC_MAXLINES, 75, 184, 50, 12, u"", 0},
      {Kind::kStatic, IDC_LAUNCHMAXIMIZED, 140, 185, 100, 10, u"", 0},
      {Kind::kDefPushButton, platform::ui::IDOK, 176, 209, 50, 14, u"OK", 0},
      {Kind::kPushButton, platform::ui::IDCANCEL, 232, 209, 50, 14, u"Cancel", 0},
  };
  return t;
}

platform::ui::DialogTemplate ShortSetupTemplate() {
  platform::ui::DialogTemplate t;
  t.caption = kSetupCaption;
  t.fontName = u"MS Sans Serif";
  t.fontPointSize = 8;
  t.cx = 290;
  t.cy = 80;
  // Here the image's browse button uses the id IDC_BROWSE_TFTP; CSetupDlgLE::OnCommand maps that
  // id to the image field.
  t.controls = {
      {Kind::kStatic, -1, 7, 9, 60, 8, u"Com Port", 0},
      {Kind::kStatic, IDC_COMPORT, 75, 7, 80, 12, u"", 0},
      {Kind::kStatic, -1, 7, 27, 100, 8, u"External Files", 0},
      {Kind::kStatic, -1, 14, 42, 60, 8, u"Image File", 0},
      {Kind::kStatic, IDC_IMAGEFILE, 75, 40, 185, 12, u"", 0},
      {Kind::kPushButton, IDC_BROWSE_TFTP, 264, 40, 18, 12, u"...", 0},
      {Kind::kDefPushButton, platform::ui::IDOK, 176, 59, 50, 14, u"OK", 0},
      {Kind::kPushButton, platform::ui::IDCANCEL, 232, 59, 50, 14, u"Cancel", 0},
  };
  return t;
}

// Puts `widget` where placeholder `id` stands and hides the placeholder.
template <typename W>
W* ReplacePlaceholder(platform::ui::Dialog& dialog, int id, W* widget) {
  // Without a placeholder of that id, the widget keeps its own geometry but is still named and
  // shown.
  if (QWidget* placeholder = dialog.Item(id)) {
    widget->setGeometry(placeholder->geometry());
    placeholder->hide();
  }
  // The widget is named by its id written as decimal text.
  widget->setObjectName(QString::number(id));
  widget->show();
  return widget;
}

// Max Lines as typed: an integer from 100 to 10000, else nothing.
bool ReadMaxLines(const QString& text, int* value) {
  bool ok = false;
  // Surrounding spaces are allowed: " 500 " gives 500, while "abc", "99" and "10001" are all
  // refused.
  const int number = text.trimmed().toInt(&ok);
  if (!ok || number < kFewestMaxLines || number > kMostMaxLines) return false;
  *value = number;
  return true;
}

}  // namespace

int EnumerateComPorts(QComboBox* list, const devicelink::SerialPortRoots& roots) {
  list->clear();
  std::vector<devicelink::SerialPortInfo> ports;
  std::string error;
  // If enumeration fails, its error text is dropped and the list stays empty, so the count
  // returned is 0.
  if (!devicelink::EnumerateSerialPorts(&ports, &error, roots)) ports.clear();
  // The list is sorted as text, as the operator has always seen it.
  std::sort(ports.begin(), ports.end(),
            [](const devicelink::SerialPortInfo& a, const devicelink::SerialPortInfo& b) {
              return a.portName < b.portName;
            });
  for (const devicelink::SerialPortInfo& port : ports) {
    // Each entry carries the port's number as its item data.
    list->addItem(ToQString(port.portName), static_cast<uint>(port.number));
  }
  return list->count();
}

CSetupDlgBase::CSetupDlgBase(platform::ui::DialogTemplate dialogTemplate)
    : Dialog(std::move(dialogTemplate)) {}

QLineEdit* CSetupDlgBase::Edit(int id) const {
  const auto found = edits_.find(id);
  // An id never passed to MakeEdit gives null; the QPointer also gives null once the edit is
  // destroyed.
  return found == edits_.end() ? nullptr : found->second.data();
}

QLineEdit* CSetupDlgBase::MakeEdit(int id, const std::u16string& text) {
  // The edit gets the placeholder's parent so it sits in the same container; with no placeholder
  // it has no parent.
  QWidget* parent = Item(id) ? Item(id)->parentWidget() : nullptr;
  auto* edit = ReplacePlaceholder(*this, id, new QLineEdit(ToQString(text), parent));
  // Recorded so that Edit(id) finds it later; calling MakeEdit again with the same id replaces the
  // entry.
  edits_[id] = edit;
  return edit;
}

void CSetupDlgBase::MakePortList() {
  QWidget* parent = Item(IDC_COMPORT) ? Item(IDC_COMPORT)->parentWidget() : nullptr;
  portList_ = ReplacePlaceholder(*this, IDC_COMPORT, new QComboBox(parent));
  // roots_ decides where the ports are looked for.
  EnumerateComPorts(portList_, roots_);
  // Only the entry of exactly the stored name: "COM1" must not pick
  // "COM10", which sorts before the ports that begin alike.
  int chosen = -1;
  for (int i = 0; i < portList_->count(); ++i) {
    if (platform::EqualsNoCase(FromQString(portList_->itemText(i)), comPort)) {
      chosen = i;
      break;
    }
  }
  // With no exact match the index is -1 and nothing is selected; TakePort then leaves comPort as
  // stored.
  portList_->setCurrentIndex(chosen);
}

void CSetupDlgBase::TakePort() {
  // When nothing is selected, the stored port is kept rather than cleared.
  if (portList_ && portList_->currentIndex() >= 0) comPort = FromQString(portList_->currentText());
}

void CSetupDlgBase::Browse(int field, const std::u16string& extension, const std::u16string& filter) {
  QLineEdit* edit = Edit(field);
  // A field with no edit has no browse, and nothing happens.
  if (!edit) return;
  FileChoiceRequest request;
  request.kind = FileChoiceRequest::Kind::kOpen;
  request.start = FromQString(edit->text());
  request.defaultExtension = extension;
  request.filter = filter;
  // A chooser set by the owner (a test, say) answers in place of the dialog; a cancel returns
  // nothing and the text stays.
  const std::optional<std::u16string> chosen = chooser_ ? chooser_(request) : ChooseFileWithDialog(request);
  // Only this field changes: what was typed into the others stays.
  if (chosen) edit->setText(ToQString(*chosen));
}

CSetupDlg::CSetupDlg() : CSetupDlgBase(FullSetupTemplate()) {}

bool CSetupDlg::OnInitDialog() {
  MakePortList();
  MakeEdit(IDC_SCRIPTFILE, scriptFile);
  MakeEdit(IDC_IMAGEFILE, imageFile);
  MakeEdit(IDC_TFTPSERVER, tftpServer);
  MakeEdit(IDC_NETINTERFACE, networkInterface);
  MakeEdit(IDC_SQLSERVER, sqlServer);
  MakeEdit(IDC_DATABASE, database);
  // maxLines is shown as decimal text; OK reads it back through ReadMaxLines.
  MakeEdit(IDC_MAXLINES, platform::FromUtf8(std::to_string(maxLines)))->setAlignment(Qt::AlignHCenter);
  QWidget* parent = Item(IDC_LAUNCHMAXIMIZED) ? Item(IDC_LAUNCHMAXIMIZED)->parentWidget() : nullptr;
  launchMaximizedBox_ = ReplacePlaceholder(*this, IDC_LAUNCHMAXIMIZED,
                                           new QCheckBox(QStringLiteral("Launch maximized"), parent));
  launchMaximizedBox_->setChecked(launchMaximized);
  // The offline database stands in for the server: the server's fields
  // say nothing while it is chosen.
  parent = Item(IDC_OFFLINEDB) ? Item(IDC_OFFLINEDB)->parentWidget() : nullptr;
  offlineDatabaseBox_ =
      ReplacePlaceholder(*this, IDC_OFFLINEDB,
                         new QCheckBox(QStringLiteral("Offline database (SQLite, on this station)"), parent));
  // The same lambda serves the initial state and every later toggle.
  const auto showChoice = [this](bool offline) {
    Edit(IDC_SQLSERVER)->setEnabled(!offline);
    Edit(IDC_DATABASE)->setEnabled(!offline);
  };
  // The box is the context object, so the connection ends when the box is destroyed.
  QObject::connect(offlineDatabaseBox_, &QCheckBox::toggled, offlineDatabaseBox_, showChoice);
  // setChecked emits toggled only when the state changes: a box that starts unchecked, with
  // offlineDatabase false, emits nothing, hence the explicit call below.
  offlineDatabaseBox_->setChecked(offlineDatabase);
  showChoice(offlineDatabase);
  return true;
}

bool CSetupDlg::OnCommand(UINT id, UINT code) {
  switch (id) {
    case IDC_BROWSE_SCRIPT:
      Browse(IDC_SCRIPTFILE, u".xml", u"XML Files (*.xml)|*.xml||");
      return true;
    case IDC_BROWSE_IMAGE:
      Browse(IDC_IMAGEFILE, kImageExtension, kImageFilter);
      return true;
    case IDC_BROWSE_TFTP:
      // A Linux program has no ".exe"; any file may be the server.
      Browse(IDC_TFTPSERVER, u"", u"All Files (*)|*||");
      return true;
    case platform::ui::IDOK: {
      int lines = 0;
      // Validation comes before any field is taken. A bad count shows a warning, puts the focus
      // back on the field and keeps the dialog open, leaving every field unchanged.
      if (!ReadMaxLines(Edit(IDC_MAXLINES)->text(), &lines)) {
        platform::ui::MessageBox(hwnd(), kMaxLinesMessage, u"Fabrio",
                                 platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        Edit(IDC_MAXLINES)->setFocus();
        return true;
      }
      maxLines = lines;
      launchMaximized = launchMaximizedBox_->isChecked();
      tftpServer = FromQString(Edit(IDC_TFTPSERVER)->text());
      // Only the interface name is trimmed; the other texts are stored as typed.
      networkInterface = FromQString(Edit(IDC_NETINTERFACE)->text().trimmed());
      TakePort();
      scriptFile = FromQString(Edit(IDC_SCRIPTFILE)->text());
      sqlServer = FromQString(Edit(IDC_SQLSERVER)->text());
      database = FromQString(Edit(IDC_DATABASE)->text());
      offlineDatabase = offlineDatabaseBox_->isChecked();
      imageFile = FromQString(Edit(IDC_IMAGEFILE)->text());
      // IDOK is returned only after every field has been copied; Cancel goes to the base handler
      // below.
      EndDialog(platform::ui::IDOK);
      return true;
    }
    default:
      // Every other id, IDCANCEL among them, goes to the base dialog.
      return Dialog::OnCommand(id, code);
  }
}

CSetupDlgLE::CSetupDlgLE() : CSetupDlgBase(ShortSetupTemplate()) {}

bool CSetupDlgLE::OnInitDialog() {
  MakePortList();
  // The short dialog touches only the port and the image, so every other field keeps the value it
  // was given.
  MakeEdit(IDC_IMAGEFILE, imageFile);
  return true;
}

bool CSetupDlgLE::OnCommand(UINT id, UINT code) {
  switch (id) {
    case IDC_BROWSE_TFTP:
      // In this dialog the id IDC_BROWSE_TFTP browses for the image, not for a TFTP server.
      Browse(IDC_IMAGEFILE, kImageExtension, kImageFilter);
      return true;
    case platform::ui::IDOK:
      TakePort();
      // Unlike the full dialog, OK here checks nothing before it takes the values and closes.
      imageFile = FromQString(Edit(IDC_IMAGEFILE)->text());
      EndDialog(platform::ui::IDOK);
      return true;
    default:
      return Dialog::OnCommand(id, code);
  }
}

}  // namespace fabrio
