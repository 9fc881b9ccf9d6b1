// The deploy sequence over a scripted deploy thread: which requests it
// posts in which order, the date and version comparisons, stale answers,
// failed copies and the display step.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "devicelink/deploy/deploy_sequence.h"
#include "fake_requests.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using deploy_test::FakeRequests;
using devicelink::CDeployGuiControl;
using devicelink::DeployAnswer;
using devicelink::DeployAnswerKind;

// The controller as the deploy dialog runs it: the display step after the
// copy, failures and copy errors recorded.
class Controller : public CDeployGuiControl {
 public:
  using CDeployGuiControl::CDeployGuiControl;
  // The display step runs as soon as the copy finishes, so its registry requests land at the end
  // of the log with no extra call from the test.
  void CopyFinished() override { RunDisplayStep(); }
  // Failures are kept as UTF-8 so tests can compare them with plain string literals.
  void ReportFailure(const std::u16string& text) override { failures.push_back(platform::ToUtf8(text)); }
  // Counts each time the user would be asked about a failed copy, and gives back the preset
  // choice.
  int AskCopyError(int) override {
    ++asked;
    return choice;
  }
  std::vector<std::string> failures;
  // Tests set kCopyAbort or kCopyRetry here before driving the copy; with skip the chain goes on
  // past a failed copy and completes.
  int choice = devicelink::kCopySkip;
  int asked = 0;
};

// Fixture that builds a project with one page, a PC folder with the helper library and installer
// package, and a registry folder private to the test.
class SequenceTest : public ::testing::Test {
 protected:
  // Each std::ofstream is a temporary, so it closes, and so flushes, at the end of its statement,
  // before any controller reads the file.
  SequenceTest() {
    std::ofstream(Path(project, "a.htm")) << "<html/>";
    std::ofstream(Path(pc, "helper.so")) << "helper";
    std::ofstream(Path(pc, "panel.tar")) << "package";
  }
  static std::string Path(const test_support::TempFolder& folder, const std::string& name) {
    return folder.path() + "/" + name;
  }
  // The default Custom panel type has no display mode, since FindDisplayMode returns null for it.
  // packagePresent false points the installer package at absent.tar, which is never written.
  std::unique_ptr<Controller> Make(bool packagePresent = true, const std::string& panelType = "Custom") {
    devicelink::DeployEnvironment env;
    env.helperLibrary = Path(pc, "helper.so");
    env.installerPackage = packagePresent ? Path(pc, "panel.tar") : Path(pc, "absent.tar");
    env.panelType = panelType;
    // 2024-01-01 12:00:00.250 UTC, on a PC nine hours east of Greenwich.
    env.now = [] { return devicelink::PcClock{{1704110400, 250000000}, 540}; };
    auto c = std::make_unique<Controller>(fake, project.path(), true, env);
    // Scanning fills files() from the project folder, so files()[0] is a.htm before any test
    // connects.
    c->ScanProjectFolder();
    return c;
  }
  // Answers the pending request with success until the chain stops
  // waiting for a new answer. `copyResult` answers copies whose line
  // contains `failing`.
  // How the panel answers the installer's invoke.
  enum class Installer { kInstalled, kFailed, kUnanswered };
  void Drive(Controller& c, const std::string& failing = "", Installer installer = Installer::kInstalled) {
    // The guard caps the answers at 100. A chain that keeps posting, as a retry that always fails
    // does, then ends the drive instead of hanging, and the controller is left mid-copy.
    for (int guard = 0; guard < 100 && c.state() != devicelink::kStateComplete; ++guard) {
      const DWORD cookie = c.pendingCookie();
      const std::string request = fake.Request(cookie);
      DeployAnswer answer;
      answer.cookie = cookie;
      // rfind(prefix, 0) == 0 is a prefix test: it only looks for a match that starts at index 0.
      if (request.rfind("Invoke", 0) == 0) {
        answer.kind = DeployAnswerKind::kInvokeComplete;
        answer.output.emplace();
        // The installer answers 1 when it unpacked the package, 0 when not;
        // or its answer never comes (the link down while it ran).
        if (request == "Invoke CeLaunchInstaller") {
          // Invoked functions other than the installer get an output that is present but
          // default-built, and no invokeResult from here.
          answer.invokeResult = installer == Installer::kInstalled ? 1 : 0;
          if (installer == Installer::kUnanswered) {
            // An unanswered installer has no output at all and is flagged, even though its
            // invokeResult was set to 0 just above.
            answer.output.reset();
            answer.unanswered = true;
          }
        }
      } else if (request.rfind("Copy", 0) == 0 || request == "Settle") {
        answer.kind = DeployAnswerKind::kFileCopyCompleted;
        // The empty check is needed because find of an empty string matches at 0, so without it
        // every copy would fail. For example, failing "panel.tar" gives 0 only to the "Copy
        // panel.tar ..." line.
        answer.result = !failing.empty() && request.find(failing) != std::string::npos ? 0 : 1;
      } else if (request.rfind("Date", 0) == 0) {
        // A date answer carries no time here, which the chain treats as a file to copy (see the
        // last case of DatesAreComparedToTheMinute).
        answer.kind = DeployAnswerKind::kFileDate;
      } else if (request.rfind("Start", 0) == 0) {
        answer.kind = DeployAnswerKind::kExeStarted;
        answer.result = 1;
      } else {
        // Any other pending request ends the drive with that request unanswered.
        return;
      }
      c.OnAnswer(std::move(answer));
      // An answer that posts no new request means the chain now waits on something other than the
      // panel, such as the user starting the copy. Driving stops there instead of answering the
      // same request again.
      if (c.pendingCookie() == cookie) return;
    }
  }
  // Connect answered, dates read, the user starts the copy.
  void RunToEnd(Controller& c, const std::string& failing = "", Installer installer = Installer::kInstalled) {
    // After OnConnected, the first Drive answers the helper copy, the clock set and the date reads
    // until the chain waits for the copy to be started.
    c.OnConnected();
    Drive(c);
    // The copy only begins when StopPanelApplication returns 3. Any other result leaves the second
    // Drive to find the chain where the first one stopped.
    if (c.StopPanelApplication() == 3) c.BeginCopy();
    // Only this second drive applies the failing text and the installer's answer, so the helper
    // copy and the date reads always succeed.
    Drive(c, failing, installer);
  }

  // Members are built in declaration order, so registry exists before registryDir reads its path.
  // LUMIVANE_REGISTRY_DIR then points stored settings at a folder private to this test.
  test_support::TempFolder registry{"deploy-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder project{"deploy-project"};
  test_support::TempFolder pc{"deploy-pc"};
  // Tests assign a fresh FakeRequests to clear its log and settings between cases.
  FakeRequests fake;
};

TEST_F(SequenceTest, RequestOrderByUpgradeVersionAndPackage) {
  struct Case {
    bool upgrade;
    DWORD major;
    bool package;
    std::vector<std::string> tail;  // after the stop of the application
  };
  // With upgrade off there is neither CeReapex nor Start. Version 4 gets no package step even when
  // the package exists, and a missing package goes from CeReapex straight to the project copy.
  const std::vector<Case> cases = {
      {true,
       6,
       true,
       {"Invoke CeReapex", "Invoke CeGetFileVersion", "Copy panel.tar \\temp\\installer.cab",
        "Delete \\NANDFLASH\\Razuroduzi Files\\Kestro.exe", "Delete \\NANDFLASH\\Razuroduzi Files\\Obrix.dll",
        "Delete \\NANDFLASH\\Razuroduzi Files\\Watchdog.exe",
        "Delete \\NANDFLASH\\Razuroduzi Files\\Camvix_CE.ocx", "Invoke CeLaunchInstaller",
        "Copy a.htm \\NANDFLASH\\Razuroduzi Files\\a.htm",
        "Start \\NANDFLASH\\Razuroduzi Files\\Kestro.exe"}},
      {true,
       6,
       false,
       {"Invoke CeReapex", "Copy a.htm \\NANDFLASH\\Razuroduzi Files\\a.htm",
        "Start \\NANDFLASH\\Razuroduzi Files\\Kestro.exe"}},
      {true,
       5,
       true,
       {"Invoke CeReapex", "Invoke CeGetFileVersion", "Copy panel.tar \\NAND_FLASH\\installer.cab",
        "Delete \\NAND_FLASH\\Razuroduzi Files\\Kestro.exe",
        "Delete \\NAND_FLASH\\Razuroduzi Files\\Obrix.dll",
        "Delete \\NAND_FLASH\\Razuroduzi Files\\Watchdog.exe",
        "Delete \\NAND_FLASH\\Razuroduzi Files\\Camvix_CE.ocx", "Invoke CeLaunchInstaller",
        "Copy a.htm \\NAND_FLASH\\Razuroduzi Files\\a.htm",
        "Start \\NAND_FLASH\\Razuroduzi Files\\Kestro.exe"}},
      {true,
       5,
       false,
       {"Invoke CeReapex", "Copy a.htm \\NAND_FLASH\\Razuroduzi Files\\a.htm",
        "Start \\NAND_FLASH\\Razuroduzi Files\\Kestro.exe"}},
      {true,
       4,
       true,
       {"Invoke CeReapex", "Copy a.htm \\Razuroduzi Files\\a.htm", "Start \\Razuroduzi Files\\Kestro.exe"}},
      {true,
       4,
       false,
       {"Invoke CeReapex", "Copy a.htm \\Razuroduzi Files\\a.htm", "Start \\Razuroduzi Files\\Kestro.exe"}},
      {false, 6, true, {"Copy a.htm \\NANDFLASH\\Razuroduzi Files\\a.htm"}},
      {false, 5, false, {"Copy a.htm \\NAND_FLASH\\Razuroduzi Files\\a.htm"}},
      {false, 4, true, {"Copy a.htm \\Razuroduzi Files\\a.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "upgrade " << c.upgrade << " version " << c.major << " package "
                                    << c.package);
    // Each case gets a fresh fake, so the log holds only that case's requests, and major is set
    // before the controller is made.
    fake = FakeRequests();
    fake.major = c.major;
    auto control = Make(c.package);
    control->set_upgrade(c.upgrade);
    RunToEnd(*control);
    const std::string folder = platform::ToUtf8(devicelink::DeviceProgramFolder(c.major));
    // Every case begins the same way: the helper copy, the panel clock set, then one date read for
    // the project's single file.
    std::vector<std::string> expected = {"Copy " + std::string("helper.so") + " \\temp\\Reapex.dll",
                                         "Invoke CeSetLocalTime",
                                         "Date " + folder + "Razuroduzi Files\\a.htm"};
    // The project's folder is made before the project's files are copied.
    const std::string projectName = project.path().substr(project.path().rfind('/') + 1);
    for (const std::string& line : c.tail) {
      // The project folder's copy, named by the last part of the project path, is inserted just
      // before the first project file copy.
      if (line.rfind("Copy a.htm", 0) == 0)
        expected.push_back("Copy " + projectName + " " + folder + "Razuroduzi Files");
      expected.push_back(line);
    }
    // The helper's copy is a temporary file with its own name.
    ASSERT_FALSE(fake.log.empty());
    // The helper goes out under a generated name starting CE_. Its line is checked by prefix, then
    // overwritten with the expected text before the whole log is compared.
    EXPECT_EQ(fake.log[0].rfind("Copy CE_", 0), 0u) << fake.log[0];
    fake.log[0] = expected[0];
    EXPECT_EQ(fake.log, expected);
    EXPECT_EQ(control->state(), devicelink::kStateComplete);
    // Exactly one failure is expected when an upgrade on version 5 or 6 finds no package, e.g.
    // {true, 6, false}. Version 4 never takes the package step, so a missing package there is no
    // failure.
    EXPECT_EQ(control->failures.size(), c.upgrade && c.major != 4 && !c.package ? 1u : 0u);
  }
}

TEST_F(SequenceTest, ThePanelsClockIsSetToThePcsMomentInUtcWithItsOffset) {
  auto control = Make();
  // No answer is driven: the clock's input is expected to be recorded after OnConnected alone.
  control->OnConnected();
  // The helper's UTC form: the SYSTEMTIME of 2024-01-01 (a Monday)
  // 12:00:00.250 UTC, then +540 minutes.
  const std::vector<std::uint8_t> expected = {
      0xE8, 0x07, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,  // 2024, January, Monday, the 1st
      0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x00,  // 12:00:00.250
      0x1C, 0x02, 0x00, 0x00,                          // +540
  };
  // fake.inputs holds the bytes passed to each invoked function, keyed by the function's name.
  EXPECT_EQ(fake.inputs[u"CeSetLocalTime"], expected);
}

// The PC's offset from UTC, as the PC's time zone gives it at a moment.
TEST(PcClockTest, TheOffsetIsThePcsZoneAtThatMoment) {
  struct Case {
    const char* zone;
    long long utc;  // seconds since 1970
    std::int32_t offset;
  };
  // POSIX TZ strings give the offset west of Greenwich, so JST-9 is 540 minutes east and EST5EDT
  // in winter is -300. The New Zealand rule puts January in daylight time, 13 hours east.
  const Case cases[] = {
      {"UTC0", 1704110400, 0},                           // 2024-01-01 12:00 UTC
      {"JST-9", 1704110400, 540},                        // Japan
      {"EST5EDT", 1704110400, -300},                     // New York in winter
      {"EST5EDT", 1720008000, -240},                     // and in summer (2024-07-03)
      {"IST-5:30", 1704110400, 330},                     // India, half an hour off the hour
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1704110400, 780},  // New Zealand in its summer
  };
  // The current TZ is copied into a string, because setenv may invalidate getenv's pointer. It is
  // restored after the loop so later tests see the original zone.
  const char* old = std::getenv("TZ");
  const std::string before = old ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    // Only the moment is passed; the offset must come from the zone set just above, which tzset
    // made current.
    const devicelink::PcClock clock = devicelink::PcClockAt(timespec{c.utc, 0});
    EXPECT_EQ(clock.utc.tv_sec, c.utc);
    EXPECT_EQ(clock.offsetMinutes, c.offset);
  }
  // A TZ that was not set before is unset again, not set to the empty string kept in before.
  if (old) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The package must arrive before anything is deleted or installed.
TEST_F(SequenceTest, AFailedPackageCopyKeepsThePanelsPrograms) {
  fake.major = 6;
  auto control = Make();
  control->set_upgrade(true);
  // Only the package's copy fails, with version 6 and upgrade on, so the package step is reached.
  RunToEnd(*control, "panel.tar");
  for (const std::string& line : fake.log) {
    EXPECT_EQ(line.rfind("Delete", 0), std::string::npos) << line;
    EXPECT_NE(line, "Invoke CeLaunchInstaller");
  }
  // The failed package copy is the one reported failure.
  ASSERT_EQ(control->failures.size(), 1u);
  // The application is still started at the end, from the version 6 folder.
  EXPECT_EQ(fake.log.back(), "Start \\NANDFLASH\\Razuroduzi Files\\Kestro.exe");
  EXPECT_EQ(control->state(), devicelink::kStateComplete);
}

TEST_F(SequenceTest, AFailedInstallerIsReportedAndOneWhoseAnswerWasLostIsNotCalledFailed) {
  for (const auto& [installer, failure] :
       {std::make_pair(Installer::kFailed, "The installer failed on the panel"),
        std::make_pair(
            Installer::kUnanswered,
            "The panel did not answer while its installer ran, so whether its programs were upgraded "
            "is not known")}) {
    SCOPED_TRACE(failure);
    auto control = Make();
    control->set_upgrade(true);
    RunToEnd(*control, "", installer);
    // Each outcome gives exactly one failure with its own text, and the chain still completes.
    EXPECT_EQ(control->failures, std::vector<std::string>{failure});
    EXPECT_EQ(control->state(), devicelink::kStateComplete);
  }
}

TEST_F(SequenceTest, TheHelperCopyIsAPcFileRemovedOnThePc) {
  std::string helperCopy;
  {
    auto control = Make();
    control->OnConnected();
    const std::string line = fake.log.at(0);
    // The name is the text between "Copy " (five characters) and the next space. For example,
    // "Copy CE_x \temp\Reapex.dll" gives "CE_x".
    const std::string name = line.substr(5, line.find(' ', 5) - 5);
    const char* tmp = std::getenv("TMPDIR");
    // The copy is looked for in TMPDIR, or in /tmp when TMPDIR is unset or empty.
    helperCopy = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
    EXPECT_TRUE(std::ifstream(helperCopy).good());
  }
  // The controller was destroyed at the end of the block, and with it the copy is gone from the
  // PC.
  EXPECT_FALSE(std::ifstream(helperCopy).good());
  // Removing it sends no Delete to the panel.
  for (const std::string& line : fake.log) EXPECT_EQ(line.rfind("Delete", 0), std::string::npos) << line;
}

TEST_F(SequenceTest, DatesAreComparedToTheMinute) {
  // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds, so
  // the panel's time is 2024-03-04 10:00:00.
  const SYSTEMTIME panel{2024, 3, 0, 4, 10, 0, 0, 0};
  struct Case {
    SYSTEMTIME local;
    bool selected;
  };
  // Only a gap of more than 60 s either way selects the file: exactly 60 s is not enough, 61 s is.
  const Case cases[] = {
      {{2024, 3, 0, 4, 10, 1, 0, 0}, false},  // 60 s newer
      {{2024, 3, 0, 4, 10, 1, 1, 0}, true},   // 61 s newer
      {{2024, 3, 0, 4, 9, 59, 0, 0}, false},  // 60 s older
      {{2024, 3, 0, 4, 9, 58, 59, 0}, true},  // 61 s older: the panel's is no copy of it
      {{2024, 3, 0, 4, 9, 0, 0, 0}, true},    // an hour older
  };
  for (const Case& c : cases) {
    // The free function and the controller's handling of a date answer are checked against the
    // same case.
    EXPECT_EQ(devicelink::DiffersByMoreThanAMinute(c.local, panel), c.selected);
    fake = FakeRequests();
    auto control = Make();
    // Setting the file's local time after the scan and before OnConnected makes the date answer
    // compare against this value.
    control->files().files()[0].localTime = c.local;
    control->OnConnected();
    DeployAnswer answer;
    answer.kind = DeployAnswerKind::kFileDate;
    answer.cookie = control->pendingCookie();
    answer.time = panel;
    control->OnAnswer(std::move(answer));
    EXPECT_EQ(control->files().files()[0].selected, c.selected);
  }
  // No time from the panel: the file is copied.
  fake = FakeRequests();
  auto control = Make();
  // The file starts unselected, so only the answer with no time can select it.
  control->files().files()[0].selected = false;
  control->OnConnected();
  DeployAnswer none;
  none.kind = DeployAnswerKind::kFileDate;
  none.cookie = control->pendingCookie();
  control->OnAnswer(std::move(none));
  EXPECT_TRUE(control->files().files()[0].selected);
}

TEST(VersionCompareTest, MostSignificantSignedThenLeastUnsigned) {
  // Builds the panel's version answer: the least significant DWORD in bytes 0-3 and the most
  // significant in bytes 4-7, both little-endian, then eight zero bytes.
  auto panel = [](DWORD most, DWORD least) {
    std::vector<std::uint8_t> b(16, 0);
    for (int i = 0; i < 4; ++i) {
      b[i] = static_cast<std::uint8_t>(least >> (8 * i));
      b[4 + i] = static_cast<std::uint8_t>(most >> (8 * i));
    }
    return b;
  };
  struct Case {
    DWORD pcMost, pcLeast, panelMost, panelLeast;
    bool newer;
  };
  // Most parts are compared first, so 0x00020000 beats 0x00010000 whatever the least part. As a
  // signed value 0x80000000 is negative and so not newer than 1, while as an unsigned least part
  // it exceeds 1. Equal versions are not newer.
  const Case cases[] = {
      {0x00020000, 0, 0x00010000, 0xFFFFFFFF, true},
      {0x00010000, 5, 0x00010000, 4, true},
      {0x00010000, 4, 0x00010000, 4, false},
      {0x00010000, 0x80000000, 0x00010000, 1, true},  // least part unsigned
      {0x80000000, 0, 0x00000001, 0, false},          // most part signed
      {0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(devicelink::PcFileIsNewer(c.pcMost, c.pcLeast, panel(c.panelMost, c.panelLeast)), c.newer)
        << std::hex << c.pcMost << "." << c.pcLeast << " vs " << c.panelMost << "." << c.panelLeast;
  }
}

TEST_F(SequenceTest, StaleAndOutOfStateAnswersAreDropped) {
  auto control = Make();
  control->OnConnected();
  const DWORD pending = control->pendingCookie();
  // Another cookie, and the right cookie with the wrong kind for the state.
  DeployAnswer stale;
  stale.kind = DeployAnswerKind::kFileDate;
  // One below the pending cookie, carrying a date far from the file's.
  stale.cookie = pending - 1;
  stale.time = SYSTEMTIME{2000, 1, 0, 1, 0, 0, 0, 0};
  control->OnAnswer(std::move(stale));
  DeployAnswer wrongKind;
  // The pending cookie, but a copy answer while the chain is reading dates.
  wrongKind.kind = DeployAnswerKind::kFileCopyCompleted;
  wrongKind.cookie = pending;
  wrongKind.result = 1;
  wrongKind.output.emplace(1000, 1);  // carried data goes with the dropped answer
  control->OnAnswer(std::move(wrongKind));
  // Neither answer moved the state, the pending request or the file cursor.
  EXPECT_EQ(control->state(), devicelink::kStateReadingDates);
  EXPECT_EQ(control->pendingCookie(), pending);
  EXPECT_EQ(control->cursor(), 0u);
}

TEST_F(SequenceTest, AbortAfterAFailedCopyEndsAndRestartsOnlyAStoppedApplication) {
  for (bool upgrade : {true, false}) {
    SCOPED_TRACE(upgrade);
    fake = FakeRequests();
    // Version 4 has no package or installer steps before the project copy.
    fake.major = 4;
    auto control = Make();
    control->set_upgrade(upgrade);
    control->choice = devicelink::kCopyAbort;
    // Failing a.htm makes the project copy the one asked about, and the abort choice ends the
    // chain there.
    RunToEnd(*control, "a.htm");
    EXPECT_EQ(control->asked, 1);
    EXPECT_EQ(control->state(), devicelink::kStateComplete);
    // The application is restarted only when the upgrade stopped it; without the upgrade, no Start
    // is posted.
    const bool started = fake.log.back().rfind("Start", 0) == 0;
    EXPECT_EQ(started, upgrade);
  }
}

TEST_F(SequenceTest, RetryCopiesTheSameFileAgain) {
  auto control = Make();
  control->choice = devicelink::kCopyRetry;
  control->OnConnected();
  Drive(*control);
  // The copy is begun straight after the dates, without StopPanelApplication.
  control->BeginCopy();
  DeployAnswer failed;
  failed.kind = DeployAnswerKind::kFileCopyCompleted;
  failed.cookie = control->pendingCookie();
  // No result is set on this answer, and the test expects it to be taken as a failed copy.
  control->OnAnswer(std::move(failed));
  // A retry reposts the same copy line, so the last two log lines match and the chain stays in
  // copying.
  EXPECT_EQ(fake.log.back(), fake.log[fake.log.size() - 2]);
  EXPECT_EQ(control->state(), devicelink::kStateCopying);
}

// A link whose panel answers copies before their files are in place: the
// copy is over once the panel says they all are; when it says they are not,
// the user is asked as for a failed copy, and a retry asks again.
TEST_F(SequenceTest, TheCopyEndsOnlyOnceThePanelSaysItsFilesAreInPlace) {
  struct Case {
    const char* name;
    int choice;
    int asked;
    std::size_t settles;
  };
  // The skipped and aborted cases fail every Settle answer. The in-place case fails none, so the
  // user is never asked.
  const Case cases[] = {
      {"in place", devicelink::kCopySkip, 0, 1},
      {"skipped", devicelink::kCopySkip, 1, 1},
      {"aborted", devicelink::kCopyAbort, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeRequests();
    // With settles on, the log is expected to hold a Settle request after the project's copies.
    fake.settles = true;
    auto control = Make();
    control->set_upgrade(false);
    control->choice = c.choice;
    RunToEnd(*control, c.asked ? "Settle" : "");
    EXPECT_EQ(control->asked, c.asked);
    EXPECT_EQ(control->state(), devicelink::kStateComplete);
    // Skip and abort both end after one Settle; only a retry posts another.
    EXPECT_EQ(static_cast<std::size_t>(std::count(fake.log.begin(), fake.log.end(), "Settle")), c.settles);
    // Asked after the last copy, nothing else in between.
    const auto settle = std::find(fake.log.begin(), fake.log.end(), "Settle");
    ASSERT_NE(settle, fake.log.end());
    // The request just before Settle is the a.htm copy, so the question comes after the last file.
    EXPECT_EQ((settle - 1)->rfind("Copy a.htm", 0), 0u) << *(settle - 1);
  }
  // A retry asks the panel again, and the copy is not over while it says no.
  fake = FakeRequests();
  fake.settles = true;
  auto control = Make();
  control->set_upgrade(false);
  control->choice = devicelink::kCopyRetry;
  // Every Settle answer fails and each retry posts another, so only Drive's guard ends the run.
  RunToEnd(*control, "Settle");
  EXPECT_GE(control->asked, 2);
  // Each failed Settle asks once, and the Settle posted after the last retry is left unanswered,
  // hence one more Settle than asks.
  EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "Settle"), control->asked + 1);
  EXPECT_EQ(fake.log.back(), "Settle");
  // The copy never ended, so the controller stays in the copying state.
  EXPECT_EQ(control->state(), devicelink::kStateCopying);
}

TEST_F(SequenceTest, DisplayModeOnVersionFive) {
  fake.major = 5;
  // The lowercase panel type "rzm4" is expected to find a display mode.
  auto control = Make(true, "rzm4");
  control->OnConnected();
  Drive(*control);
  control->BeginCopy();
  Drive(*control);
  // The display key is created, its old values deleted and the mode's values written, then the key
  // is closed and CeSetScreenMode invoked. These come last because CopyFinished runs the display
  // step.
  const std::vector<std::string> expected = {"RegCreate Drivers\\Display\\PXA27x\\Config",
                                             "RegDelete CxScreen",
                                             "RegDelete CyScreen",
                                             "RegDelete Rotation",
                                             "RegDelete LCCR0",
                                             "RegDelete LCCR1",
                                             "RegDelete LCCR2",
                                             "RegDelete LCCR3",
                                             "RegDelete LCCR4",
                                             "RegSet CxScreen=800",
                                             "RegSet CyScreen=480",
                                             "RegSet Rotation=0",
                                             "RegSet LCCR0=" + std::to_string(0x003008F8),
                                             "RegSet LCCR1=" + std::to_string(0x572FC31F),
                                             "RegSet LCCR2=" + std::to_string(0x1D1D0DDF),
                                             "RegSet LCCR3=" + std::to_string(0x0440FF02),
                                             "RegSet LCCR4=" + std::to_string(0x80000000u),
                                             "RegClose",
                                             "Invoke CeSetScreenMode"};
  ASSERT_GE(fake.log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(fake.log.end() - expected.size(), fake.log.end()), expected);
  // The screen mode's input is 20 bytes long.
  EXPECT_EQ(fake.inputs[u"CeSetScreenMode"].size(), 20u);
  EXPECT_EQ(control->state(), devicelink::kStateComplete);

  // RZM2-P sets rotation 1 and does not set LCCR4 again; version 6 posts no display step.
  EXPECT_EQ(devicelink::FindDisplayMode("RZM2-P")->rotation, 1u);
  EXPECT_EQ(devicelink::FindDisplayMode("Custom"), nullptr);
  fake = FakeRequests();
  fake.major = 6;
  // Version 6 gets no registry step even with this panel type.
  auto six = Make(true, "RZM4");
  six->OnConnected();
  Drive(*six);
  six->BeginCopy();
  Drive(*six);
  for (const std::string& line : fake.log) EXPECT_EQ(line.rfind("Reg", 0), std::string::npos);
  EXPECT_EQ(six->state(), devicelink::kStateComplete);
}

TEST_F(SequenceTest, StartConnectsToTheStoredDeviceThenQueries) {
  auto control = Make();
  // With no name stored, Start only queries the devices.
  control->Start();
  EXPECT_EQ(fake.log, (std::vector<std::string>{"Query"}));
  // The name is stored in the test's private registry folder and read back unchanged.
  devicelink::StoreDeviceName(u"Panel - Serial:7");
  EXPECT_EQ(devicelink::ReadStoredDeviceName(), u"Panel - Serial:7");
  fake = FakeRequests();
  control->Start();
  // With a stored name, Start connects to it before the query.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"Connect Panel - Serial:7", "Query"}));
}

}  // namespace
