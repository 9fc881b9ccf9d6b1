// The utility's two settings dialogs. The full one ("Fabrio Settings",
// CSetupDlg) edits every setting: the serial port, the script, image and
// TFTP server, the network interface that reaches the modules, the database (a server, or the station's
// offline database), the most log lines and whether the window starts maximised; the short one (CSetupDlgLE)
// only the serial port and the image. The owner fills the public values before DoModal and reads them back
// after IDOK; Cancel leaves them as they were.
//
// The port list offers this machine's serial ports ("COM<N>", sorted as
// text, so COM10 comes before COM2); the stored port is selected only by
// an entry of exactly its name. A browse button puts the chosen file into
// its own field and leaves whatever was typed in the others.
//
// Threads: the UI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <map>
#include <string>

#include "devicelink/deploy/serial_ports.h"
#include "factorytest/ui/file_choice.h"
#include "platform/ui/dialog.h"

namespace fabrio {

// Control ids.
constexpr int IDC_COMPORT = 1007;
constexpr int IDC_TFTPSERVER = 1008;
constexpr int IDC_MAXLINES = 1009;
constexpr int IDC_BROWSE_TFTP = 1010;  // the short dialog's image browse button too
constexpr int IDC_LAUNCHMAXIMIZED = 1011;
constexpr int IDC_SQLSERVER = 1012;
constexpr int IDC_SCRIPTFILE = 1013;
constexpr int IDC_BROWSE_SCRIPT = 1014;
constexpr int IDC_DATABASE = 1015;
constexpr int IDC_BROWSE_IMAGE = 1016;
constexpr int IDC_IMAGEFILE = 1021;
constexpr int IDC_OFFLINEDB = 1017;
constexpr int IDC_NETINTERFACE = 1018;

// Fills `list` with the serial ports of this machine as "COM<N>", sorted as
// text, each with its number as the entry's data; answers how many.
int EnumerateComPorts(QComboBox* list,
                      const devicelink::SerialPortRoots& roots = devicelink::SerialPortRoots());

// What the two dialogs share: the port list, the edit fields that stand in
// their template's places, the browse buttons.
class CSetupDlgBase : public platform::ui::Dialog {
 public:
  // The port list's roots (tests point them at a folder of their own).
  void SetPortRoots(devicelink::SerialPortRoots roots) { roots_ = std::move(roots); }
  // Answers the browse buttons (the Qt file dialog unless set).
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  // The controls that replace the template's placeholders, while the
  // dialog is up.
  QComboBox* PortList() const { return portList_.data(); }
  QLineEdit* Edit(int id) const;

  std::u16string comPort;
  std::u16string imageFile;

 protected:
  explicit CSetupDlgBase(platform::ui::DialogTemplate dialogTemplate);

  // Replaces placeholder `id` by a line edit holding `text`.
  QLineEdit* MakeEdit(int id, const std::u16string& text);
  void MakePortList();
  // The port name after OK: the selected entry's text; unchanged when no
  // entry is selected.
  void TakePort();
  // Browse button: the chooser's file goes into field `field`, and only
  // there.
  void Browse(int field, const std::u16string& extension, const std::u16string& filter);

 private:
  devicelink::SerialPortRoots roots_;
  FileChooser chooser_;
  QPointer<QComboBox> portList_;
  std::map<int, QPointer<QLineEdit>> edits_;
};

class CSetupDlg : public CSetupDlgBase {
 public:
  CSetupDlg();

  QCheckBox* LaunchMaximizedBox() const { return launchMaximizedBox_.data(); }
  QCheckBox* OfflineDatabaseBox() const { return offlineDatabaseBox_.data(); }

  int maxLines = 1000;
  bool launchMaximized = true;
  std::u16string tftpServer;
  std::u16string scriptFile;
  std::u16string sqlServer;
  std::u16string database;
  // The station's offline SQLite database in place of the server.
  bool offlineDatabase = false;
  // The network interface that reaches the modules ("$IP"); empty: the
  // first one that is up.
  std::u16string networkInterface;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  QPointer<QCheckBox> launchMaximizedBox_;
  QPointer<QCheckBox> offlineDatabaseBox_;
};

class CSetupDlgLE : public CSetupDlgBase {
 public:
  CSetupDlgLE();

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
};

// The message shown when Max Lines is not an integer from 100 to 10000.
inline constexpr char16_t kMaxLinesMessage[] = u"Please enter an integer between 100 and 10000.";

}  // namespace fabrio
