// The settings dialogs offscreen: the port list of this machine's serial
// ports (a folder standing in for /sys) with the stored port selected only
// by its exact name, browsing that keeps what was typed elsewhere, the
// Max Lines check, the offline database in place of the server, and Cancel
// leaving the owner's values alone.
#include "factorytest/ui/setup_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

namespace fabrio {
namespace {

namespace fs = std::filesystem;
using fabrio_ui_test::ClickLater;

// Each test gets its own registry folder, named to the dialogs through LUMIVANE_REGISTRY_DIR, and
// its own fake port tree. Members are built in declaration order, so `registry` exists before
// `registryDir` reads its path, and `sys` exists before SetUp reads its path.
class SetupDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fabrio_ui_test::EnsureApplication();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
    // The three roots all sit inside the temporary `sys` folder, so the dialog lists only the
    // ports made below and never this machine's real ones.
    roots.sysClassTty = sys.path() + "/tty";
    roots.serialById = sys.path() + "/by-id";
    roots.dev = sys.path() + "/dev";
    // COM2 and COM10 are there, COM1 is not.
    for (const char* name : {"ttyS1", "ttyS9"}) {
      fs::create_directories(fs::path(roots.sysClassTty) / name / "device");
      std::ofstream(fs::path(roots.sysClassTty) / name / "type") << "4\n";
    }
  }
  void TearDown() override {
    // The hook must be cleared here. The lambda set in Run holds `act` by reference, and `act` no
    // longer exists once Run returns.
    platform::ui::SetDialogHook(nullptr);
    loop_.reset();
  }

  // Runs the dialog; `act` sees it open and ends it.
  template <typename D>
  int Run(D& dialog, const std::function<void(D&)>& act) {
    // Roots must be set before DoModal, because the port list is filled while the dialog opens.
    dialog.SetPortRoots(roots);
    // The hook receives the base Dialog. The cast to D holds only because the one dialog opened
    // here is `dialog` itself.
    platform::ui::SetDialogHook([&](platform::ui::Dialog& d) { act(static_cast<D&>(d)); });
    // DoModal gives back the id of the button that ended the dialog, either IDOK or IDCANCEL as
    // the tests check.
    return dialog.DoModal(nullptr);
  }
  static QPushButton* ButtonOf(platform::ui::Dialog& d, int id) {
    // qobject_cast yields null if the item with that id is not a QPushButton.
    return qobject_cast<QPushButton*>(d.Item(id));
  }

  test_support::TempFolder registry{"setup-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder sys{"setup-sys"};
  devicelink::SerialPortRoots roots;
  // The recorder collects the message boxes shown. The Max Lines test clears it for each case.
  fabrio_ui_test::BoxRecorder boxes;
  std::unique_ptr<platform::ui::MessageLoop> loop_;
};

// The list is sorted as text, so "COM10" comes before "COM2" because '1' < '2'. A stored "com10"
// still selects entry 0 and comes back as "COM10", so the match ignores case but takes the whole
// name.
TEST_F(SetupDialogTest, PortListIsSortedAsTextAndSelectsOnlyTheExactPort) {
  struct Case {
    std::u16string stored;
    int selected;           // the list's entry, -1 for none
    std::u16string result;  // the port after OK
  };
  const Case cases[] = {
      // COM1 is absent: COM10 begins with "COM1" but is another port.
      {u"COM1", -1, u"COM1"},
      {u"COM2", 1, u"COM2"},
      {u"com10", 0, u"COM10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.stored));
    CSetupDlgLE dialog;
    dialog.comPort = c.stored;
    // The explicit template argument is needed because a lambda cannot deduce D through
    // std::function<void(D&)>.
    const int result = Run<CSetupDlgLE>(dialog, [&](CSetupDlgLE& d) {
      ASSERT_NE(d.PortList(), nullptr);
      ASSERT_EQ(d.PortList()->count(), 2);
      EXPECT_EQ(d.PortList()->itemText(0).toStdString(), "COM10");
      EXPECT_EQ(d.PortList()->itemText(1).toStdString(), "COM2");
      EXPECT_EQ(d.PortList()->currentIndex(), c.selected);
      ClickLater(ButtonOf(d, platform::ui::IDOK));
    });
    EXPECT_EQ(result, platform::ui::IDOK);
    EXPECT_EQ(dialog.comPort, c.result);
  }
}

TEST_F(SetupDialogTest, BrowsingKeepsWhatWasTypedInTheOtherFields) {
  CSetupDlg dialog;
  dialog.comPort = u"COM2";
  dialog.scriptFile = u"old.xml";
  dialog.sqlServer = u"stored-server";
  dialog.imageFile = u"/srv/old.bin";
  std::vector<FileChoiceRequest> requests;
  // The chooser stands in for the file dialog. It notes each request and always answers with the
  // same path.
  dialog.SetFileChooser([&](const FileChoiceRequest& request) -> std::optional<std::u16string> {
    requests.push_back(request);
    return std::u16string(u"/scripts/new.xml");
  });
  const int result = Run<CSetupDlg>(dialog, [&](CSetupDlg& d) {
    d.Edit(IDC_SQLSERVER)->setText(QStringLiteral("typed-server"));
    d.Edit(IDC_DATABASE)->setText(QStringLiteral("typed-db"));
    d.PortList()->setCurrentIndex(0);  // COM10
    // Browsing must not refill the fields from the stored values. The checks that follow see the
    // typed server, database and port still in place.
    ButtonOf(d, IDC_BROWSE_SCRIPT)->click();
    EXPECT_EQ(d.Edit(IDC_SCRIPTFILE)->text().toStdString(), "/scripts/new.xml");
    EXPECT_EQ(d.Edit(IDC_SQLSERVER)->text().toStdString(), "typed-server");
    EXPECT_EQ(d.Edit(IDC_DATABASE)->text().toStdString(), "typed-db");
    EXPECT_EQ(d.PortList()->currentText().toStdString(), "COM10");
    ClickLater(ButtonOf(d, platform::ui::IDOK));
  });
  EXPECT_EQ(result, platform::ui::IDOK);
  ASSERT_EQ(requests.size(), 1u);
  // The chooser starts from the stored script file.
  EXPECT_EQ(requests[0].start, u"old.xml");
  EXPECT_EQ(requests[0].defaultExtension, u".xml");
  EXPECT_EQ(requests[0].filter, u"XML Files (*.xml)|*.xml||");
  EXPECT_EQ(dialog.scriptFile, u"/scripts/new.xml");
  EXPECT_EQ(dialog.sqlServer, u"typed-server");
  EXPECT_EQ(dialog.database, u"typed-db");
  EXPECT_EQ(dialog.comPort, u"COM10");
  // Only the script was browsed, so the image path stays as stored.
  EXPECT_EQ(dialog.imageFile, u"/srv/old.bin");
}

TEST_F(SetupDialogTest, ShortDialogBrowsesTheImageAndKeepsThePortChoice) {
  CSetupDlgLE dialog;
  dialog.comPort = u"COM2";
  dialog.imageFile = u"/srv/old.bin";
  dialog.SetFileChooser([&](const FileChoiceRequest& request) -> std::optional<std::u16string> {
    EXPECT_EQ(request.defaultExtension, u".bin");
    EXPECT_EQ(request.start, u"/srv/old.bin");
    return std::u16string(u"/srv/new.bin");
  });
  const int result = Run<CSetupDlgLE>(dialog, [&](CSetupDlgLE& d) {
    d.PortList()->setCurrentIndex(0);  // COM10, not yet confirmed
    ButtonOf(d, IDC_BROWSE_TFTP)->click();
    EXPECT_EQ(d.PortList()->currentText().toStdString(), "COM10");
    ClickLater(ButtonOf(d, platform::ui::IDOK));
  });
  EXPECT_EQ(result, platform::ui::IDOK);
  // OK commits the port picked before browsing, so the browse did not reset it.
  EXPECT_EQ(dialog.comPort, u"COM10");
  EXPECT_EQ(dialog.imageFile, u"/srv/new.bin");
}

TEST_F(SetupDialogTest, MaxLinesMustBeAnIntegerFrom100To10000) {
  struct Case {
    const char* typed;
    bool accepted;
    int stored;
  };
  const Case cases[] = {
      {"50", false, 1000}, {"20000", false, 1000}, {"abc", false, 1000},
      {"100", true, 100},  {"10000", true, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // `boxes` belongs to the fixture, so it is emptied here to count only this case's box.
    boxes.boxes.clear();
    CSetupDlg dialog;
    dialog.maxLines = 1000;
    const int result = Run<CSetupDlg>(dialog, [&](CSetupDlg& d) {
      d.Edit(IDC_MAXLINES)->setText(QString::fromUtf8(c.typed));
      // The check runs inside this click. An accepted value ends the dialog, and a refused one
      // shows one box and leaves it open.
      ButtonOf(d, platform::ui::IDOK)->click();
      // A refused value keeps the dialog open; Cancel ends it then.
      if (!c.accepted) ClickLater(ButtonOf(d, platform::ui::IDCANCEL));
    });
    EXPECT_EQ(result, c.accepted ? platform::ui::IDOK : platform::ui::IDCANCEL);
    EXPECT_EQ(dialog.maxLines, c.stored);
    if (c.accepted) {
      EXPECT_TRUE(boxes.boxes.empty());
    } else {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, "Please enter an integer between 100 and 10000.");
    }
  }
}

// Every field shows the owner's value on opening, and Cancel throws away the edits made to the
// server and the port.
TEST_F(SetupDialogTest, FullDialogShowsTheOwnersValuesAndCancelKeepsThem) {
  CSetupDlg dialog;
  dialog.comPort = u"COM2";
  dialog.maxLines = 250;
  dialog.launchMaximized = false;
  dialog.tftpServer = u"in.tftpd -L";
  dialog.scriptFile = u"s.xml";
  dialog.sqlServer = u"srv";
  dialog.database = u"db";
  dialog.imageFile = u"/i/m.bin";
  const int result = Run<CSetupDlg>(dialog, [&](CSetupDlg& d) {
    EXPECT_EQ(d.Caption(), u"Fabrio Settings");
    EXPECT_EQ(d.Edit(IDC_MAXLINES)->text().toStdString(), "250");
    EXPECT_FALSE(d.LaunchMaximizedBox()->isChecked());
    EXPECT_EQ(d.Edit(IDC_TFTPSERVER)->text().toStdString(), "in.tftpd -L");
    EXPECT_EQ(d.Edit(IDC_SCRIPTFILE)->text().toStdString(), "s.xml");
    EXPECT_EQ(d.Edit(IDC_SQLSERVER)->text().toStdString(), "srv");
    EXPECT_EQ(d.Edit(IDC_DATABASE)->text().toStdString(), "db");
    EXPECT_EQ(d.Edit(IDC_IMAGEFILE)->text().toStdString(), "/i/m.bin");
    EXPECT_EQ(d.PortList()->currentText().toStdString(), "COM2");
    d.Edit(IDC_SQLSERVER)->setText(QStringLiteral("changed"));
    // Entry 0 is COM10, a change that Cancel must undo.
    d.PortList()->setCurrentIndex(0);
    ClickLater(ButtonOf(d, platform::ui::IDCANCEL));
  });
  EXPECT_EQ(result, platform::ui::IDCANCEL);
  EXPECT_EQ(dialog.sqlServer, u"srv");
  EXPECT_EQ(dialog.comPort, u"COM2");
}

TEST_F(SetupDialogTest, TheOfflineDatabaseIsChosenInPlaceOfTheServer) {
  CSetupDlg dialog;
  dialog.sqlServer = u"srv";
  dialog.database = u"db";
  const int result = Run<CSetupDlg>(dialog, [&](CSetupDlg& d) {
    // offlineDatabase is left unset here, and the box opens unchecked.
    EXPECT_FALSE(d.OfflineDatabaseBox()->isChecked());
    EXPECT_TRUE(d.Edit(IDC_SQLSERVER)->isEnabled());
    d.OfflineDatabaseBox()->click();
    // The server's fields keep what they hold and say nothing meanwhile.
    EXPECT_FALSE(d.Edit(IDC_SQLSERVER)->isEnabled());
    EXPECT_FALSE(d.Edit(IDC_DATABASE)->isEnabled());
    ClickLater(ButtonOf(d, platform::ui::IDOK));
  });
  EXPECT_EQ(result, platform::ui::IDOK);
  // Checking the box is saved on OK.
  EXPECT_TRUE(dialog.offlineDatabase);
  // The server's name is still saved even though its field was disabled.
  EXPECT_EQ(dialog.sqlServer, u"srv");
}

}  // namespace
}  // namespace fabrio
