// The main window offscreen: the status line from the settings, the log
// list's lines and its MaxLines trimming, the log file and the number in
// its proposed name wrapping after 9999, "New Sample" asking only while a
// test runs, the watcher's reports crossing to the UI thread, the TFTP
// server started and stopped, and a whole test session run through the
// window against the simulated boot monitor with an SQLite station
// database.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "factorytest/boot_monitor_simulator.h"
#include "factorytest/factory_procedures.h"
#include "factorytest/profile.h"
#include "factorytest/ui/fabrio_dlg.h"
#include "factorytest/ui/setup_dialogs.h"
#include "platform/db/gateway.h"
#include "postgres_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "tcp_relay.h"
#include "ui_test_support.h"

namespace fabrio {
namespace {

namespace fs = std::filesystem;
using fabrio_ui_test::PumpPosted;
using fabrio_ui_test::PumpUntil;
using fabrio_ui_test::ReadWhole;

std::string Text(const QString& text) { return text.toStdString(); }

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fabrio_ui_test::EnsureApplication();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
    // The TFTP server: a stand-in that notes the folder it serves and
    // waits to be ended (or for the test program to go), so no test ever
    // starts a real server.
    tftpStandIn = folder.File("tftp-stand-in");
    std::ofstream(tftpStandIn) << "#!/bin/sh\n"
                               << "trap 'echo terminated > \"" << folder.File("tftp-ended")
                               << "\"; exit 0' TERM\n"
                               << "echo \"$1\" > \"" << folder.File("tftp-served") << "\"\n"
                               << "while kill -0 $PPID 2>/dev/null; do sleep 0.02; done\n";
    ::chmod(tftpStandIn.c_str(), 0755);
    Option(u"TFTPServer", platform::FromUtf8(tftpStandIn));
  }
  void TearDown() override {
    dialog.reset();
    monitor.Stop();
    platform::ui::SetDialogHook(nullptr);
    loop_.reset();
  }

  static void Option(const char16_t* name, const std::u16string& value) {
    ASSERT_TRUE(WriteProfileString(kOptionsSection, name, value));
  }
  static void OptionInt(const char16_t* name, long value) {
    ASSERT_TRUE(WriteProfileInt(kOptionsSection, name, value));
  }

  CFabrioDlg& Start() {
    dialog = std::make_unique<CFabrioDlg>();
    if (lineOpener) dialog->SetLineOpener(lineOpener);
    if (serverConnection) dialog->SetServerConnectionString(serverConnection);
    dialog->OnInitDialog();
    PumpPosted();
    return *dialog;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < dialog->LogList()->count(); ++i)
      lines.push_back(Text(dialog->LogList()->item(i)->text()));
    return lines;
  }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool StatusShows(const std::string& state) const {
    return dialog->StatusText().rfind(u"[ARMmon monitor state: " + platform::FromUtf8(state) + u"]", 0) == 0;
  }

  test_support::TempFolder folder{"fabrio-ui"};
  test_support::ScopedVariable registry{"LUMIVANE_REGISTRY_DIR", folder.File("registry")};
  test_support::ScopedVariable dataHome{"XDG_DATA_HOME", folder.File("data")};
  std::string tftpStandIn;
  fabrio_ui_test::BoxRecorder boxes;
  factorytest_support::BootMonitorSimulator monitor;
  std::unique_ptr<platform::ui::MessageLoop> loop_;
  // How the window's engine opens its port (by its path unless set).
  LineOpener lineOpener;
  // How the window reaches the database server (the factory's unless set).
  CFabrioDlg::ServerConnectionString serverConnection;
  std::unique_ptr<CFabrioDlg> dialog;
};

TEST_F(MainDialogTest, StatusLineFromTheSettings) {
  struct Case {
    const char* name;
    std::u16string port;  // "-" stores an empty one
    std::u16string script;
    std::u16string server;
    std::u16string database;
    size_t boxes;  // error boxes shown at start-up
    const char* status;
  };
  const Case cases[] = {
      // No database setting: no database, and nothing says one is in use.
      {"a first start", u"", u"", u"", u"", 0,
       "[ARMmon monitor state: Not Ready]    [Port: COM1]    [Image File: Unknown]    "},
      {"no port, a script", u"-", u"tests.xml", u"", u"", 0,
       "[ARMmon monitor state: Not Ready]    [Port: Unknown]    [Script File: tests.xml]    [Image File: "
       "Unknown]    "},
      // Nothing listens on the loopback address: the open fails at once.
      {"a database that cannot be opened", u"COM2", u"", u"127.0.0.1", u"Factory", 1,
       "[ARMmon monitor state: Not Ready]    [Database(127.0.0.1\\Factory):    Not connected]    [Port: "
       "COM2]    "
       "[Image File: Unknown]    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.boxes.clear();
    // The first start finds the registry empty.
    if (&c != &cases[0]) {
      Option(u"ComPort", c.port == u"-" ? u"" : c.port);
      Option(u"XMLScriptFile", c.script);
      Option(u"SQLServer", c.server);
      Option(u"Database", c.database);
    }
    CFabrioDlg& d = Start();
    // A database that cannot be opened says so once the attempt (on the
    // database thread) has failed.
    EXPECT_TRUE(PumpUntil([&] { return boxes.boxes.size() == c.boxes; }));
    // The status comes posted, later on a busy machine.
    EXPECT_TRUE(PumpUntil([&] { return platform::ToUtf8(d.StatusText()) == c.status; }));
    EXPECT_EQ(platform::ToUtf8(d.StatusText()), c.status);
    EXPECT_EQ(Text(d.StatusLine()->text()), c.status);
    EXPECT_TRUE(d.StatusLine()->isReadOnly());
    EXPECT_FALSE(d.HasEngine());
    EXPECT_FALSE(d.Idle());
    EXPECT_TRUE(d.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(boxes.boxes.size(), c.boxes);
    // The box says what failed, in the driver's words, and what to check.
    for (const fabrio_ui_test::ShownBox& box : boxes.boxes) {
      EXPECT_EQ(box.text.rfind("The database cannot be reached: ", 0), 0u) << box.text;
      EXPECT_NE(box.text.find("Check that the database server runs"), std::string::npos) << box.text;
    }
    EXPECT_FALSE(d.Connection().IsOpen());
    dialog.reset();
  }
}

// However long the status line, it shows its beginning, where the
// monitor's state stands ("Not Ready" included), also in a narrow window.
TEST_F(MainDialogTest, TheStatusLineShowsItsBeginning) {
  Option(u"XMLScriptFile", platform::FromUtf8(folder.File(std::string(200, 's') + ".xml")));
  OptionInt(u"LaunchMaximized", 0);
  OptionInt(u"cx", 900);
  CFabrioDlg& d = Start();
  d.show();
  for (const char16_t* state : {u"Not Ready", u"Flash"}) {
    d.OnStateChanged(state, u"", u"", 0);
    PumpPosted();
    ASSERT_TRUE(StatusShows(platform::ToUtf8(state)));
    EXPECT_GT(d.StatusLine()->fontMetrics().horizontalAdvance(d.StatusLine()->text()),
              d.StatusLine()->width());
    d.StatusLine()->grab();  // lays the text out as shown
    EXPECT_EQ(d.StatusLine()->cursorPosition(), 0);
    EXPECT_LT(d.StatusLine()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
              d.StatusLine()->width() / 4);
  }
}

// An error at start-up is shown with nothing over it: the prompt that the
// engine raised before it failed has gone by the time the box is up.
TEST_F(MainDialogTest, AnErrorAtStartUpIsNotCoveredByThePrompt) {
  Option(u"ImageFile", platform::FromUtf8(folder.File("module.bin")));
  Option(u"XMLScriptFile", platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml"));
  Option(u"ComPort", u"/nonexistent/tty");  // the startup state's prompt comes, then the port fails
  bool promptOverTheBox = false;
  int shown = 0;
  platform::ui::SetMessageBoxHandler([&](platform::HWND, std::u16string_view, std::u16string_view, UINT) {
    // The box's own loop runs while it waits for the operator.
    PumpPosted();
    ++shown;
    promptOverTheBox = dialog && dialog->PromptWindow() && dialog->PromptWindow()->isVisible();
    return platform::ui::IDOK;
  });
  CFabrioDlg& d = Start();
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(promptOverTheBox);
  EXPECT_TRUE(StatusShows("Not Ready"));
  EXPECT_FALSE(d.PromptWindow() && d.PromptWindow()->isVisible());
}

TEST_F(MainDialogTest, LogLinesAndMaxLinesTrimming) {
  OptionInt(u"MaxLines", 100);
  CFabrioDlg& d = Start();
  // Bytes become characters; tabs and line ends are left out.
  d.OnDataReceived("O\tK\r\n");
  d.OnDataReceived("");
  d.OnDataSent("setip 10.0.0.1\n");
  // What the station did on its own, on one line of its own.
  d.OnNotice(u"The database connection is lost: FATAL\n[08S01] gone");
  PumpPosted();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{">> OK", ">> ", "<< setip 10.0.0.1",
                                                  "!! The database connection is lost: FATAL [08S01] gone"}));

  for (int i = 5; i <= 101; ++i) d.OnDataReceived("line " + std::to_string(i));
  PumpPosted();
  ASSERT_EQ(d.LogList()->count(), 100);
  // The 101st line removed the first; the last is selected.
  EXPECT_EQ(Text(d.LogList()->item(0)->text()), ">> ");
  EXPECT_EQ(Text(d.LogList()->item(99)->text()), ">> line 101");
  EXPECT_EQ(d.LogList()->currentRow(), 99);
}

// A stored number of lines that the settings dialog would refuse is taken
// as the nearest it accepts: none (or a negative count) kept the window
// deleting lines from an empty list for ever at the first line.
TEST_F(MainDialogTest, AStoredMaxLinesOutsideItsRangeIsTakenAsItsNearestBound) {
  const struct {
    long stored;
    long used;
  } cases[] = {{-1, 100}, {0, 100}, {99, 100}, {100, 100}, {2500, 2500}, {10000, 10000}, {2147483647, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    OptionInt(u"MaxLines", c.stored);
    CFabrioDlg& d = Start();
    EXPECT_EQ(d.Settings().maxLines, c.used);
    d.OnDataReceived("first");
    d.OnDataReceived("second");
    // The lines reach the list through the UI thread's queue: pumped until
    // they are there (a busy machine can take longer than a few rounds).
    EXPECT_TRUE(test_support::WaitUntil([&] {
      PumpPosted();
      return LogLines().size() >= 2;
    }));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{">> first", ">> second"}));
    dialog.reset();
  }
}

// The window's stored place is brought onto the screen: a size larger than
// the screen (2147483647 x 2147483647 had the window allocate and paint
// half a gigabyte again and again for seconds), none, or a place off the
// screen. A place on the screen stays as it was.
TEST_F(MainDialogTest, TheStoredPlaceOfTheWindowIsBroughtOntoTheScreen) {
  const struct {
    const char* name;
    long x, y, cx, cy;
    bool kept;
  } cases[] = {
      {"on the screen", 10, 20, 500, 300, true},
      {"larger than any screen", 1, 1, 2147483647, 2147483647, false},
      {"no size", 1, 1, -1, 0, false},
      {"far off the screen", -2147483647, 2147483000, 640, 480, false},
  };
  OptionInt(u"LaunchMaximized", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptionInt(u"x", c.x);
    OptionInt(u"y", c.y);
    OptionInt(u"cx", c.cx);
    OptionInt(u"cy", c.cy);
    CFabrioDlg& d = Start();
    const QRect screen = d.screen()->availableGeometry();
    const QRect place = d.geometry();
    EXPECT_TRUE(screen.contains(place))
        << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    EXPECT_GT(place.width(), 0);
    EXPECT_GT(place.height(), 0);
    if (c.kept) {
      EXPECT_EQ(place, QRect(c.x, c.y, c.cx, c.cy));
    }
    dialog.reset();
  }
}

// The window names the program as the guide does, and is never so narrow
// that its status line cuts its usual text (a stored width far too small
// cut it after a few characters).
TEST_F(MainDialogTest, TheWindowIsNamedFabrioAndShowsItsStatusLineWhole) {
  OptionInt(u"LaunchMaximized", 0);
  OptionInt(u"cx", 100);
  CFabrioDlg& d = Start();
  EXPECT_EQ(Text(d.windowTitle()), "Fabrio");
  ASSERT_TRUE(PumpUntil([&] { return StatusShows("Not Ready"); }));
  const QLineEdit* status = d.StatusLine();
  const int text = status->fontMetrics().horizontalAdvance(status->text());
  EXPECT_LE(text, status->contentsRect().width() - 4)
      << d.width() << " pixels wide: " << Text(status->text());
}

// A failure reported while the window closes (a logout that found the
// station's disk full, say) is written to standard error rather than shown
// in a box that would hold the program open until someone confirms it.
TEST_F(MainDialogTest, AFailureReportedWhileClosingHoldsNothingOpen) {
  CFabrioDlg& d = Start();
  boxes.boxes.clear();
  d.OnDatabaseFailure(u"The station was not logged out of the database: disk full");
  testing::internal::CaptureStderr();
  dialog.reset();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
  EXPECT_NE(written.find("fabrio: The station was not logged out of the database: disk full"),
            std::string::npos)
      << written;
}

TEST_F(MainDialogTest, WatcherReportsFromAnotherThreadReachTheWindowInOrder) {
  CFabrioDlg& d = Start();
  std::thread engineThread([&] {
    for (int i = 0; i < 50; ++i) d.OnDataReceived("line " + std::to_string(i));
    d.OnStateChanged(u"Flash", u"Wait for the image", u"", 0);
    d.OnError(u"The line went away");
  });
  engineThread.join();
  ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes.empty(); }));
  ASSERT_EQ(d.LogList()->count(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Text(d.LogList()->item(i)->text()), ">> line " + std::to_string(i));
  EXPECT_TRUE(StatusShows("Flash"));
  ASSERT_NE(d.PromptWindow(), nullptr);
  EXPECT_TRUE(d.PromptWindow()->isVisible());
  EXPECT_EQ(Text(d.PromptWindow()->findChild<QLabel*>()->text()), "Wait for the image");
  EXPECT_EQ(boxes.boxes[0].text, "The line went away");
  EXPECT_EQ(boxes.boxes[0].caption, "Fabrio");
  EXPECT_EQ(boxes.boxes[0].flags & 0xF0, platform::ui::MB_ICONERROR);
  // An empty prompt hides the window.
  d.OnStateChanged(u"Flash", u"", u"", 0);
  PumpPosted();
  EXPECT_FALSE(d.PromptWindow()->isVisible());
}

TEST_F(MainDialogTest, LogFileNumberWrapsAfter9999) {
  struct Case {
    long stored;
    const char* proposed;
    long next;
  };
  const Case cases[] = {
      {1, "Fabrio0001", 2}, {9998, "Fabrio9998", 9999}, {9999, "Fabrio9999", 1}, {12000, "Fabrio12000", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    OptionInt(u"LogFileInd", c.stored);
    CFabrioDlg& d = Start();
    std::vector<FileChoiceRequest> requests;
    const std::string path = folder.File(std::string(c.proposed) + ".log");
    d.SetFileChooser([&](const FileChoiceRequest& request) -> std::optional<std::u16string> {
      requests.push_back(request);
      return platform::FromUtf8(path);
    });
    d.Button(IDC_FULLLOG)->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(platform::ToUtf8(requests[0].start), c.proposed);
    EXPECT_EQ(requests[0].kind, FileChoiceRequest::Kind::kSave);
    EXPECT_EQ(requests[0].defaultExtension, u".log");
    EXPECT_EQ(GetProfileInt(kOptionsSection, u"LogFileInd", -1), c.next);
    ASSERT_TRUE(d.LogFileOpen());

    d.OnDataReceived("OK");
    PumpPosted();
    d.Button(IDC_FULLLOG)->click();  // off
    EXPECT_FALSE(d.LogFileOpen());
    const std::string text = ReadWhole(path);
    // Every line ends in CR LF.
    EXPECT_EQ(text.rfind("Started ", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n>> OK\r\nFinished "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r')) << text;
    dialog.reset();
  }
}

// A flood of lines (a line that sends nothing but line ends, say): while
// more than kMostWaitingReports wait, the window says it is behind, which
// holds the engine back; it shows them in one go, the list its last
// MaxLines with the last selected, the log file every one. Shown a line at
// a time, 3840 lines a second (a 38400 baud line of line ends) kept the UI
// thread busy without end while what waited grew.
TEST_F(MainDialogTest, AFloodOfLinesHoldsTheEngineBackAndIsShownWhole) {
  OptionInt(u"MaxLines", 100);
  CFabrioDlg& d = Start();
  const std::string path = folder.File("flood.log");
  d.SetFileChooser(
      [&](const FileChoiceRequest&) -> std::optional<std::u16string> { return platform::FromUtf8(path); });
  d.Button(IDC_FULLLOG)->click();
  ASSERT_TRUE(d.LogFileOpen());
  EXPECT_FALSE(d.Busy());
  constexpr int kLines = 5000;
  std::thread engineThread([&] {
    for (int i = 0; i < kLines; ++i) d.OnDataReceived("line " + std::to_string(i));
  });
  engineThread.join();
  EXPECT_TRUE(d.Busy());
  PumpPosted();
  EXPECT_FALSE(d.Busy());
  ASSERT_EQ(d.LogList()->count(), 100);
  EXPECT_EQ(Text(d.LogList()->item(0)->text()), ">> line 4900");
  EXPECT_EQ(Text(d.LogList()->item(99)->text()), ">> line 4999");
  EXPECT_EQ(d.LogList()->currentRow(), 99);

  d.Button(IDC_FULLLOG)->click();  // off
  std::istringstream text(ReadWhole(path));
  std::string line;
  int next = 0;
  while (std::getline(text, line)) {
    if (line.rfind(">> ", 0) == 0) {
      EXPECT_EQ(line, ">> line " + std::to_string(next++) + "\r");
    }
  }
  EXPECT_EQ(next, kLines);
}

TEST_F(MainDialogTest, CancellingTheLogFileUnchecksTheBoxAndKeepsTheNumber) {
  OptionInt(u"LogFileInd", 7);
  CFabrioDlg& d = Start();
  d.SetFileChooser([](const FileChoiceRequest&) -> std::optional<std::u16string> { return std::nullopt; });
  d.Button(IDC_FULLLOG)->click();
  EXPECT_FALSE(d.Button(IDC_FULLLOG)->isChecked());
  EXPECT_FALSE(d.LogFileOpen());
  EXPECT_EQ(GetProfileInt(kOptionsSection, u"LogFileInd", -1), 7);
}

TEST_F(MainDialogTest, NewSampleAsksOnlyWhileATestRuns) {
  CFabrioDlg& d = Start();
  d.OnDataReceived("ARMmon>");
  // A state without a prompt: the test is running, so the operator must
  // confirm; No leaves everything as it was.
  d.OnStateChanged(u"Flash", u"", u"", 0);
  PumpPosted();
  boxes.answers = {platform::ui::IDNO};
  d.Button(IDC_NEWSAMPLE)->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The test will be terminated although it has not been completed.\nConfirm?");
  EXPECT_EQ(d.LogList()->count(), 1);

  // A state with a prompt: no confirmation, only whether to clear the log.
  boxes.boxes.clear();
  d.OnStateChanged(u"Done", u"Take the next sample", u"", 1);
  PumpPosted();
  EXPECT_TRUE(d.Idle());
  boxes.answers = {platform::ui::IDYES};
  d.Button(IDC_NEWSAMPLE)->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Clear the log screen as well?");
  EXPECT_EQ(d.LogList()->count(), 0);
}

TEST_F(MainDialogTest, TftpServerServesTheImageFolderAndEndsWithTheWindow) {
  const std::string images = folder.File("images");
  fs::create_directories(images);
  Option(u"ImageFile", platform::FromUtf8(images + "/module.bin"));
  Option(u"XMLScriptFile", platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml"));
  Option(u"ComPort", u"/nonexistent/tty");  // the engine fails; the server runs all the same
  CFabrioDlg& d = Start();
  ASSERT_TRUE(d.TftpServer().Running());
  const pid_t pid = d.TftpServer().pid();
  // The stand-in writes the folder it serves (the file exists before its
  // line is in).
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return ReadWhole(folder.File("tftp-served")) == images + "\n"; }));
  // The port could not be opened: an error box, "Not Ready", no engine.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find("/nonexistent/tty"), std::string::npos) << boxes.boxes[0].text;
  EXPECT_FALSE(d.HasEngine());
  EXPECT_TRUE(StatusShows("Not Ready"));

  d.Shutdown();
  EXPECT_FALSE(d.TftpServer().Running());
  EXPECT_EQ(ReadWhole(folder.File("tftp-ended")), "terminated\n");
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the server was not reaped";
  // The window's place is kept.
  EXPECT_NE(GetProfileInt(kOptionsSection, u"cx", -1), -1);
}

TEST_F(MainDialogTest, ConfirmedSettingsMoveTheServerToTheNewImageFolder) {
  const std::string first = folder.File("first");
  const std::string second = folder.File("second");
  fs::create_directories(first);
  fs::create_directories(second);
  Option(u"ImageFile", platform::FromUtf8(first + "/module.bin"));
  Option(u"ComPort", u"/nonexistent/tty");
  CFabrioDlg& d = Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return ReadWhole(folder.File("tftp-served")) == first + "\n"; }));
  const pid_t firstServer = d.TftpServer().pid();

  struct Change {
    std::string image;
    bool restarted;
  };
  const Change changes[] = {
      {second + "/other.bin", true},    // another folder: the server follows
      {second + "/module.bin", false},  // the same folder: it keeps running
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.image);
    const pid_t before = d.TftpServer().pid();
    platform::ui::SetDialogHook([&](platform::ui::Dialog& setup) {
      static_cast<CSetupDlgBase&>(setup).Edit(IDC_IMAGEFILE)->setText(QString::fromStdString(change.image));
      fabrio_ui_test::ClickLater(qobject_cast<QPushButton*>(setup.Item(platform::ui::IDOK)));
    });
    d.OnSettings();
    ASSERT_TRUE(d.TftpServer().Running());
    EXPECT_EQ(d.TftpServer().pid() != before, change.restarted);
  }
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return ReadWhole(folder.File("tftp-served")) == second + "\n"; }));
  EXPECT_EQ(ReadWhole(folder.File("tftp-ended")), "terminated\n");
  EXPECT_TRUE(::kill(firstServer, 0) != 0 && errno == ESRCH) << "the first server was not reaped";
}

TEST_F(MainDialogTest, AServerThatCannotStartIsReportedAndTheRestRuns) {
  Option(u"TFTPServer", u"/nonexistent/in.tftpd --foreground");
  Start();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The box says why, and where to read how a station lets the server have
  // its port (an operator met a bare "Failed to launch" at every start).
  EXPECT_EQ(
      boxes.boxes[0].text.rfind("Failed to launch TFTP Server (/nonexistent/in.tftpd --foreground)\n\n"
                                "\"/nonexistent/in.tftpd\" could not be started: No such file or directory",
                                0),
      0u)
      << boxes.boxes[0].text;
  EXPECT_NE(boxes.boxes[0].text.find("\"Factory test station: the TFTP server\""), std::string::npos)
      << boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes[0].flags & 0xF0, platform::ui::MB_ICONWARNING);
  EXPECT_TRUE(StatusShows("Not Ready"));
}

// The engine through the window: the station's offline SQLite database,
// the example script, the simulated monitor.
class MainDialogSessionTest : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    ASSERT_TRUE(monitor.ok());
    OptionInt(u"OfflineDatabase", 1);
    database = platform::ToUtf8(OfflineDatabasePath());
    // The port setting names the monitor's line; the engine is handed the
    // line the test holds.
    Option(u"ComPort", platform::FromUtf8(monitor.DevicePath()));
    lineOpener = [this](const std::u16string&) { return monitor.Line(); };
    Option(u"XMLScriptFile", platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml"));
    Option(u"ImageFile", platform::FromUtf8(folder.File("module.bin")));
  }

  // Pumps until the query gives `expected` (bounded): what the window's
  // database thread writes. Until the file has its tables, a query fails.
  bool QueryBecomes(const char* sql, const std::string& expected) {
    return PumpUntil([&] { return Query(sql, /*quiet=*/true) == expected; });
  }

  std::string Query(const char* sql, bool quiet = false) {
    std::string result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      // The window's database thread may be writing meanwhile.
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(statement, 0);
          result += std::string(text ? reinterpret_cast<const char*>(text) : "NULL") + ";";
        }
      } else if (!quiet) {
        ADD_FAILURE() << sqlite3_errmsg(db);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }

  // From the monitor's banner to the input box, the operator's answer, and
  // on to the last state.
  void RunSample(CFabrioDlg& d, const char* box) {
    ASSERT_TRUE(PumpUntil([&] { return d.InputWindow() && d.InputWindow()->isVisible(); }));
    EXPECT_TRUE(StatusShows("AskBox"));
    EXPECT_EQ(Text(d.InputWindow()->findChild<QLabel*>()->text()), "Enter the box number");
    d.InputEdit()->setText(QString::fromUtf8(box));
    d.InputWindow()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(d.InputWindow()->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return StatusShows("Done"); }));
    ASSERT_TRUE(PumpUntil([&] { return d.PromptWindow() && d.PromptWindow()->isVisible(); }));
    EXPECT_EQ(Text(d.PromptWindow()->findChild<QLabel*>()->text()), "Test passed: take the next sample");
    EXPECT_TRUE(d.Idle());
  }

  std::string database;
};

TEST_F(MainDialogSessionTest, AWholeSessionAndANewSample) {
  CFabrioDlg& d = Start();
  ASSERT_TRUE(d.HasEngine()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
  // The engine's login (on the database thread) opens the connection.
  EXPECT_TRUE(PumpUntil(
      [&] { return d.Connection().IsOpen() && d.StatusText().find(u"Connected") != std::u16string::npos; }));
  EXPECT_TRUE(StatusShows("Boot"));
  // The status line names the database in use: the station's own file.
  EXPECT_EQ(platform::ToUtf8(d.StatusText()), "[ARMmon monitor state: Boot]    [Database(SQLite " + database +
                                                  "):    Connected]    [Port: " + monitor.DevicePath() +
                                                  "]    [Script File: " LV_FACTORYTEST_SCRIPTS
                                                  "/ARMmonScript.xml]    [Image File: " +
                                                  folder.File("module.bin") + "]    ");
  ASSERT_TRUE(PumpUntil([&] { return d.PromptWindow() && d.PromptWindow()->isVisible(); }));
  EXPECT_EQ(Text(d.PromptWindow()->findChild<QLabel*>()->text()), "Power the module on");

  monitor.Start();
  RunSample(d, " 42 ");
  EXPECT_TRUE(monitor.WaitForReceived("reset\n"));
  // The module's last line comes in before the operator takes the next
  // sample (a line that came in after would end the new session's wait for
  // the next module at once).
  ASSERT_TRUE(PumpUntil([&] { return Logged(">> Resetting"); }));
  EXPECT_TRUE(Logged(">> ARMmon boot monitor 2.1"));
  EXPECT_TRUE(Logged("<< setip  10.0.0.50 "));
  EXPECT_TRUE(Logged(">> $BoxNumber @value=42"));
  EXPECT_TRUE(Logged("<< setbox  42 "));
  EXPECT_EQ(Query("SELECT p.value FROM log_calls c JOIN log_call_parameters p ON p.call_id = c.id "
                  "WHERE c.procedure = 'LogBox' AND p.parameter = '@Box'"),
            "42;");

  // "New Sample" after the last state asks nothing but whether to clear
  // the log, and opens a new session for the next module.
  boxes.answers = {platform::ui::IDYES};
  d.Button(IDC_NEWSAMPLE)->click();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(d.LogList()->count(), 0);
  ASSERT_TRUE(PumpUntil([&] { return StatusShows("Boot"); }));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM test_sessions"), "2;");
  monitor.PowerOn();
  RunSample(d, "43");
  EXPECT_EQ(Query("SELECT p.value FROM log_calls c JOIN log_call_parameters p ON p.call_id = c.id "
                  "WHERE c.procedure = 'LogBox' AND p.parameter = '@Box' ORDER BY c.id"),
            "42;43;");

  // Closing logs the station out.
  d.Shutdown();
  EXPECT_FALSE(d.HasEngine());
  EXPECT_EQ(Query("SELECT logged_out IS NOT NULL FROM logins"), "1;");
}

// The engine gets the station's address on the interface the settings name.
TEST_F(MainDialogSessionTest, TheNamedNetworkInterfaceGivesTheEnginesAddress) {
  Option(u"NetworkInterface", u"lo");
  CFabrioDlg& d = Start();
  ASSERT_TRUE(d.HasEngine()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
  EXPECT_EQ(d.Engine()->GetVariableText(u"$IP"), u"127.0.0.1");
}

TEST_F(MainDialogSessionTest, ConfirmedSettingsRecreateTheEngineWithANewSession) {
  CFabrioDlg& d = Start();
  ASSERT_TRUE(d.HasEngine());
  ASSERT_TRUE(QueryBecomes("SELECT COUNT(*) FROM test_sessions", "1;"));
  // The full dialog confirmed without a change.
  platform::ui::SetDialogHook([](platform::ui::Dialog& setup) {
    fabrio_ui_test::ClickLater(qobject_cast<QPushButton*>(setup.Item(platform::ui::IDOK)));
  });
  d.OnSettings();
  // The old engine logged out, the new one opened its own session (on the
  // database thread).
  ASSERT_TRUE(d.HasEngine());
  EXPECT_TRUE(QueryBecomes("SELECT COUNT(*) FROM test_sessions", "2;"));
  EXPECT_TRUE(QueryBecomes("SELECT COUNT(*) FROM logins WHERE logged_out IS NOT NULL", "1;"));
  EXPECT_EQ(platform::ToUtf8(GetProfileString(kOptionsSection, u"ComPort", u"")), monitor.DevicePath());
}

// The window against the factory's database server (a PostgreSQL server
// the test starts, through ODBC) that stops answering mid-session: it
// hangs (every process of it stopped) with its connections open, as a
// server that is stuck or cut off without a reset. The window stays the
// operator's: the value typed for a logged step, "New Sample" and closing
// all return at once; the status line says the database is not answering,
// and once the wait for it is up an error box ends the test, not passed.
// Once the server answers again, "New Sample" runs the next sample. The
// logging call ran on the UI thread, which waited for the server for as
// long as it was stopped, and every other call waited for it in turn.
class MainDialogServerTest : public MainDialogSessionTest {
 protected:
  static void SetUpTestSuite() { server_.Start(factorytest_support::kFactoryProcedures); }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    if (!server_.Missing().empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << server_.Missing();
    ASSERT_TRUE(server_.StartError().empty()) << server_.StartError();
    MainDialogSessionTest::SetUp();
    OptionInt(u"OfflineDatabase", 0);
    Option(u"SQLServer", u"127.0.0.1");
    Option(u"Database", u"postgres");
    serverConnection = [](const std::u16string&, const std::u16string&) {
      return server_->OdbcConnectionString() + u"LowerCaseIdentifier=1;";
    };
  }
  void TearDown() override {
    if (server_) server_->Thaw();
    MainDialogSessionTest::TearDown();
  }

  // Thaws the server after a long while (or `after`) unless Cancel comes
  // first: a window that waits for the stopped server then gets its
  // answer, and the test fails instead of hanging.
  class ThawLater {
   public:
    explicit ThawLater(std::chrono::milliseconds after = std::chrono::seconds(60))
        : thread_([this, after] {
            std::unique_lock<std::mutex> hold(mu_);
            if (!cancelled_.wait_for(hold, after, [this] { return cancel_; })) {
              fired_ = true;
              server_->Thaw();
            }
          }) {}
    ~ThawLater() { Cancel(); }
    // True when the server had to be thawed for the window to go on.
    bool Fired() {
      std::lock_guard<std::mutex> hold(mu_);
      return fired_;
    }
    void Cancel() {
      {
        std::lock_guard<std::mutex> hold(mu_);
        cancel_ = true;
      }
      cancelled_.notify_all();
      if (thread_.joinable()) thread_.join();
    }

   private:
    std::mutex mu_;
    std::condition_variable cancelled_;
    bool cancel_ = false;
    bool fired_ = false;
    std::thread thread_;
  };

  static std::string Psql(const std::string& sql) { return server_->Psql(sql); }
  bool BoxSays(const std::string& beginning) const {
    for (const fabrio_ui_test::ShownBox& box : boxes.boxes) {
      if (box.text.rfind(beginning, 0) == 0) return true;
    }
    return false;
  }

  static inline db_test::SuiteServer server_;
};

TEST_F(MainDialogServerTest, AServerThatStopsAnsweringHoldsNeitherTheWindowNorTheTest) {
  CFabrioDlg& d = Start();
  ASSERT_TRUE(d.HasEngine()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
  monitor.Start();
  ASSERT_TRUE(PumpUntil([&] { return d.InputWindow() && d.InputWindow()->isVisible(); }));
  ASSERT_TRUE(PumpUntil([&] { return d.StatusText().find(u"):    Connected]") != std::u16string::npos; }));
  const std::string sessions = Psql("SELECT count(*) FROM sessions");
  ASSERT_EQ(sessions, "1\n");

  // The server stops; the operator types the box number, whose step is
  // logged. The wait for the server is short here: it cannot answer.
  d.Connection().SetAnswerTime(std::chrono::milliseconds(1500), std::chrono::milliseconds(100));
  server_->Freeze();
  {
    ThawLater safety;
    d.InputEdit()->setText(QStringLiteral("42"));
    d.InputWindow()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(safety.Fired()) << "the window waited for the database";
    EXPECT_TRUE(PumpUntil([&] {
      return d.StatusText().find(u"):    Not answering]") != std::u16string::npos;
    })) << platform::ToUtf8(d.StatusText());
    EXPECT_TRUE(PumpUntil([&] {
      return BoxSays(
          "The database has not answered the logging call LogBox within 1 s: the test has stopped "
          "and has not passed");
    }));
    EXPECT_TRUE(StatusShows("Not Ready"));
    // New Sample returns at once too; its session waits behind the call
    // the server has not answered, and is not sent.
    d.Button(IDC_NEWSAMPLE)->click();
    EXPECT_FALSE(safety.Fired()) << "New Sample waited for the database";
    EXPECT_TRUE(PumpUntil([&] {
      return BoxSays(
          "The database has not answered within 1 s (an earlier call still waits for it), so the start "
          "of the test session was not sent");
    }));
    EXPECT_FALSE(safety.Fired());
  }
  EXPECT_FALSE(StatusShows("Done"));

  // The server answers again: the call it held ends (its row lands: the
  // box said it might), and the next sample runs in a new session.
  server_->Thaw();
  d.Connection().SetAnswerTime(CAdoConnection::kAnswerTime, CAdoConnection::kSlowTime);
  ASSERT_TRUE(PumpUntil([&] { return !d.Connection().NotAnswering(); }));
  d.Button(IDC_NEWSAMPLE)->click();
  ASSERT_TRUE(PumpUntil([&] { return StatusShows("Boot"); }));
  EXPECT_EQ(Psql("SELECT count(*) FROM sessions"), "2\n");
  EXPECT_NE(d.StatusText().find(u"):    Connected]"), std::u16string::npos);

  // Closing while the server is stopped returns at once; the logout goes
  // through once it answers.
  server_->Freeze();
  {
    ThawLater safety;
    d.Shutdown();
    EXPECT_FALSE(safety.Fired()) << "closing waited for the database";
  }
  server_->Thaw();
  dialog.reset();
  // The logout ends on the database thread, left to it by the close.
  EXPECT_TRUE(DatabaseThread::WaitForAllEnded(DatabaseThread::Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(Psql("SELECT count(*) FROM logins WHERE NOT logged_out"), "0\n");
}

// Closing while the server has just stopped answering, before anybody
// found it so (the logout at the close is the call that hangs, or the
// logging call sent a moment before): the close does not wait for it
// beyond the time after which the database counts as not answering (short
// here). It waited 5 s for the logout and 5 s more as the connection went,
// with the window gone and the program still there.
TEST_F(MainDialogServerTest, ClosingDoesNotWaitForAServerThatJustStoppedAnswering) {
  for (const bool callUnderWay : {false, true}) {
    SCOPED_TRACE(callUnderWay ? "a logging call under way" : "nothing under way");
    CFabrioDlg& d = Start();
    ASSERT_TRUE(d.HasEngine());
    monitor.Start();
    ASSERT_TRUE(PumpUntil([&] { return d.InputWindow() && d.InputWindow()->isVisible(); }));
    ASSERT_TRUE(PumpUntil([&] { return d.StatusText().find(u"):    Connected]") != std::u16string::npos; }));
    d.Connection().SetAnswerTime(CAdoConnection::kAnswerTime, std::chrono::milliseconds(200));
    server_->Freeze();
    {
      // Far beyond the short wait, and short of the 5 s the close took.
      ThawLater safety(std::chrono::seconds(4));
      if (callUnderWay) {
        d.InputEdit()->setText(QStringLiteral("42"));
        d.InputWindow()->findChild<QPushButton*>()->click();
      }
      d.Shutdown();
      dialog.reset();
      EXPECT_FALSE(safety.Fired()) << "closing waited for the database";
    }
    server_->Thaw();
    // The database thread left to the call ends once the server answers.
    EXPECT_TRUE(DatabaseThread::WaitForAllEnded(DatabaseThread::Clock::now() + std::chrono::seconds(60)));
    monitor.Stop();
  }
}

// The server stops answering (it hangs, its connections open) and the
// operator chooses the station's offline database in the settings, to go
// on testing: the new engine logs in there at once, while the call the
// server holds keeps the thread it runs on. The new engine's calls waited
// behind that call, for as long as the server hung.
TEST_F(MainDialogServerTest, AnotherDatabaseChosenWhileTheServerHangsIsUsedAtOnce) {
  CFabrioDlg& d = Start();
  ASSERT_TRUE(d.HasEngine());
  monitor.Start();
  ASSERT_TRUE(PumpUntil([&] { return d.InputWindow() && d.InputWindow()->isVisible(); }));
  d.Connection().SetAnswerTime(std::chrono::milliseconds(1500), std::chrono::milliseconds(100));
  server_->Freeze();
  ThawLater safety;
  d.InputEdit()->setText(QStringLiteral("42"));
  d.InputWindow()->findChild<QPushButton*>()->click();
  ASSERT_TRUE(PumpUntil([&] { return BoxSays("The database has not answered the logging call LogBox"); }));
  boxes.boxes.clear();
  platform::ui::SetDialogHook([](platform::ui::Dialog& setup) {
    auto& full = static_cast<CSetupDlg&>(setup);
    full.OfflineDatabaseBox()->click();
    fabrio_ui_test::ClickLater(qobject_cast<QPushButton*>(setup.Item(platform::ui::IDOK)));
  });
  d.OnSettings();
  platform::ui::SetDialogHook(nullptr);
  EXPECT_TRUE(PumpUntil([&] {
    return d.StatusText().find(u"[Database(SQLite ") != std::u16string::npos &&
           d.StatusText().find(u"):    Connected]") != std::u16string::npos;
  })) << platform::ToUtf8(d.StatusText())
      << (boxes.boxes.empty() ? std::string() : boxes.boxes[0].text);
  EXPECT_TRUE(QueryBecomes("SELECT COUNT(*) FROM test_sessions", "1;"));
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
  EXPECT_FALSE(safety.Fired());
  safety.Cancel();
  server_->Thaw();
  dialog.reset();
  EXPECT_TRUE(DatabaseThread::WaitForAllEnded(DatabaseThread::Clock::now() + std::chrono::seconds(60)));
}

// The answer to the logout lost on its way back (a relay passes the call to
// the server and drops the reply), as the confirmed settings make a new
// engine and as the window closes: the box (at the close, standard error)
// says that the station's login may be left open, and nothing about a
// test, which goes on in the new engine. It said that the test had stopped and had not passed, while the
// new engine's test ran.
TEST_F(MainDialogServerTest, ALostLogoutAnswerIsToldAsTheLogoutsAlone) {
  db_test::TcpRelay relay(server_->port());
  serverConnection = [&relay](const std::u16string&, const std::u16string&) {
    return server_->OdbcConnectionString(relay.port()) + u"LowerCaseIdentifier=1;";
  };
  const auto toldOfTheLogout = [&] {
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string& text = boxes.boxes[0].text;
    EXPECT_EQ(text.rfind("The connection to the database broke after the logout was sent", 0), 0u) << text;
    EXPECT_NE(text.find("The station's login may be left open in the database; no test is affected."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("test has stopped"), std::string::npos) << text;
  };
  CFabrioDlg& d = Start();
  monitor.Start();
  ASSERT_TRUE(PumpUntil([&] { return d.InputWindow() && d.InputWindow()->isVisible(); }));
  relay.LoseTheAnswerTo("Logout($");
  platform::ui::SetDialogHook([](platform::ui::Dialog& setup) {
    fabrio_ui_test::ClickLater(qobject_cast<QPushButton*>(setup.Item(platform::ui::IDOK)));
  });
  d.OnSettings();
  platform::ui::SetDialogHook(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return relay.AnswersLost() == 1 && !boxes.boxes.empty(); }));
  toldOfTheLogout();
  // The new engine's test runs.
  ASSERT_TRUE(PumpUntil([&] { return StatusShows("Boot"); }));
  monitor.PowerOn();
  EXPECT_TRUE(PumpUntil([&] { return StatusShows("AskBox"); }));

  // As the window closes the same is written to standard error: no box
  // holds the program open.
  boxes.boxes.clear();
  relay.LoseTheAnswerTo("Logout($");
  testing::internal::CaptureStderr();
  d.Shutdown();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(relay.AnswersLost(), 2);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
  EXPECT_NE(written.find("fabrio: The connection to the database broke after the logout was sent"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("The station's login may be left open in the database; no test is affected."),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace fabrio
