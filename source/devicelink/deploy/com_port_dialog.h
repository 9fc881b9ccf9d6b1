// "Select Com Ports": the modal dialog in which the user chooses the serial
// port of the lighting network (and of the hidden auxiliary port) from the
// ports of this machine. OK stores the choice (serial_ports.h) and ends
// with IDOK, or, when it cannot be stored, says why in a box and ends with
// 0; Cancel ends with 0. When the ports cannot be listed the lists
// stay empty, the network list says why, and OK and Cancel still work (OK
// then stores the defaults, 3 and 4).
//
// Threads: the UI thread.
#pragma once

#include <QPointer>
#include <string>
#include <vector>

#include "devicelink/deploy/serial_ports.h"
#include "platform/ui/dialog.h"

class QComboBox;

namespace devicelink {

constexpr int IDC_ORBEL_PORT = 1001;
constexpr int IDC_AUX_PORT = 1002;

class CComPortDlg : public platform::ui::Dialog {
 public:
  explicit CComPortDlg(SerialPortRoots roots = SerialPortRoots());

  QComboBox* Combo(int id) const;
  const std::vector<SerialPortInfo>& ports() const { return ports_; }
  const std::string& enumerationError() const { return error_; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  QComboBox* MakeCombo(int placeholderId, DWORD current);
  const SerialPortInfo* Chosen(int id) const;

  SerialPortRoots roots_;
  std::vector<SerialPortInfo> ports_;
  std::string error_;
  QPointer<QComboBox> orbel_;
  QPointer<QComboBox> aux_;
};

}  // namespace devicelink
