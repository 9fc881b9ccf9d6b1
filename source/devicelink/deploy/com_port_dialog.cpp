/*
 * Runs the serial-port choice dialog from a fixed template. OnInitDialog replaces the template's
 * two placeholder statics with combo boxes filled from the enumerated ports, and OnCommand stores
 * the selection on OK. Each list preselects the port that was stored before. The auxiliary list is
 * built but hidden, and an enumeration error shows as the network list's placeholder text. Chosen
 * maps a list's current entry back to its port through the port number kept as item data.
 */
#include "devicelink/deploy/com_port_dialog.h"

#include <QComboBox>
#include <QWidget>

#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"

namespace devicelink {

namespace {

using platform::ui::DialogControl;

platform::ui::DialogTemplate ComPortTemplate() {
  platform::ui::DialogTemplate t;
  t.caption = u"Select Com Ports";
  t.fontName = u"MS Sans Serif";
  t.fontPointSize = 8;
  t.cx = 233;
  t.cy = 57;
  // The two lists stand where their placeholders are; the auxiliary one
  // and its label are hidden.
  t.controls = {
      {DialogControl::Kind::kStatic, -1, 7, 9, 40, 8, u"Orbel Port", 0},
      {DialogControl::Kind::kStatic, IDC_ORBEL_PORT, 50, 7, 115, 12, u"", 0},
      {DialogControl::Kind::kStatic, 1003, 7, 27, 40, 8, u"Aux Port", 0},
      {DialogControl::Kind::kStatic, IDC_AUX_PORT, 50, 25, 115, 12, u"", 0},
      {DialogControl::Kind::kDefPushButton, platform::ui::IDOK, 176, 7, 50, 14, u"&OK", 0},
      {DialogControl::Kind::kPushButton, platform::ui::IDCANCEL, 176, 24, 50, 14, u"&Cancel", 0},
  };
  return t;
}

}  // namespace

CComPortDlg::CComPortDlg(SerialPortRoots roots) : Dialog(ComPortTemplate()), roots_(std::move(roots)) {}

// Any id other than IDC_ORBEL_PORT answers the auxiliary list. Either pointer is null before
// OnInitDialog, or when its placeholder item was not found.
QComboBox* CComPortDlg::Combo(int id) const { return id == IDC_ORBEL_PORT ? orbel_.data() : aux_.data(); }

QComboBox* CComPortDlg::MakeCombo(int placeholderId, DWORD current) {
  QWidget* placeholder = Item(placeholderId);
  if (!placeholder) return nullptr;
  auto* combo = new QComboBox(placeholder->parentWidget());
  combo->setGeometry(placeholder->geometry());
  combo->setObjectName(QString::number(placeholderId));
  placeholder->hide();
  int chosen = -1;
  // The stored number is matched by name: port 3 looks for an entry whose portName is "COM3". When
  // none matches, chosen stays -1 and the list shows no selection.
  const std::u16string wanted = u"COM" + platform::FromUtf8(std::to_string(current));
  for (const SerialPortInfo& port : ports_) {
    // The item data carries the port number, so Chosen finds the port by number rather than by its
    // shown text.
    combo->addItem(platform::ui::ToQString(port.friendlyName), static_cast<uint>(port.number));
    if (port.portName == wanted) chosen = combo->count() - 1;
  }
  combo->setCurrentIndex(chosen);
  combo->show();
  return combo;
}

bool CComPortDlg::OnInitDialog() {
  const DWORD port0 = ReadStoredPort(0);
  const DWORD port1 = ReadStoredPort(1);
  // A list that cannot be read leaves the choice empty, not the program.
  if (!EnumerateSerialPorts(&ports_, &error_, roots_)) ports_.clear();
  orbel_ = MakeCombo(IDC_ORBEL_PORT, port0);
  aux_ = MakeCombo(IDC_AUX_PORT, port1);
  if (aux_) aux_->hide();
  if (QWidget* label = Item(1003)) label->hide();
  if (orbel_ && !error_.empty()) orbel_->setPlaceholderText(QString::fromStdString(error_));
  return true;
}

const SerialPortInfo* CComPortDlg::Chosen(int id) const {
  QComboBox* combo = Combo(id);
  // No combo, or no current entry (index -1), means no port was chosen; StorePortChoice then gets
  // null for that list.
  if (!combo || combo->currentIndex() < 0) return nullptr;
  const DWORD number = combo->currentData().toUInt();
  for (const SerialPortInfo& port : ports_) {
    if (port.number == number) return &port;
  }
  return nullptr;
}

bool CComPortDlg::OnCommand(UINT id, UINT code) {
  if (code != 0) return false;
  if (id == static_cast<UINT>(platform::ui::IDOK)) {
    // The failure counter is read before storing, so only a failure raised by this store adds its
    // text to the message; an older failure's text is left out.
    const unsigned long long failuresBefore = platform::LastRegistryFileFailure().count;
    if (!StorePortChoice(Chosen(IDC_ORBEL_PORT), Chosen(IDC_AUX_PORT))) {
      // Said, not dropped; and nothing restarts on settings that did not
      // change.
      const platform::RegistryFileFailure failure = platform::LastRegistryFileFailure();
      std::u16string text = u"The ports chosen were not saved";
      if (failure.count != failuresBefore && !failure.text.empty())
        text += u": " + platform::FromUtf8(failure.text);
      platform::ui::MessageBox(hwnd(), text + u".", Caption(),
                               platform::ui::MB_OK | platform::ui::MB_ICONERROR);
      EndDialog(0);
      return true;
    }
    EndDialog(platform::ui::IDOK);
    return true;
  }
  if (id == static_cast<UINT>(platform::ui::IDCANCEL)) {
    EndDialog(0);
    return true;
  }
  return false;
}

}  // namespace devicelink
