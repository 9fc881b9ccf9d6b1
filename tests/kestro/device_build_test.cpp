// The panel application as a real program with each device build of the
// objects library that its settings name: started offscreen on a copy of
// the example project, with its network line a pseudo-terminal. The
// project's global script sends a preset when it starts and answers a
// preset from the line with another, so one frame goes out and one comes
// in and is answered. The start page's script reads the Global's serial
// and box numbers, which build B takes from the board driver (none here,
// so its defaults) and the library keeps fixed, and reports them with a
// preset of their own: so the running panel shows whose Global it made.
// The global script also stores a value with Persist, in the panel's
// file form. Build A applies the project's time zone at start (the zone
// only: the clock counts UTC and is left alone), and its reset window then
// reboots (the service doubles' record) on an armed
// network reset and closes the panel on an armed close request.
// The registration loads the named build's file and registers its
// classes. A setting that names no build stops the program with a clear
// line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/object_xml_test_util.h"
#include "common/xml_reader.h"
#include "kestro/panel_main.h"
#include "kestro_test_env.h"
#include "objects/network_test_support.h"
#include "panel_process.h"
#include "support/offscreen_qt.h"
#include "support/service_doubles.h"
#include "watchdog/protocol.h"

namespace device_build_test {

using kestro_test::BusCatcher;
using kestro_test::kProcessLimit;
using kestro_test::PanelProcess;
using kestro_test::PrivateFolders;
using kestro_test::ScopedVariable;
using network_test::Bytes;
using network_test::Frame;
using watchdog_protocol::NamedLock;

const std::string kKestro = std::string(LV_PANEL_FOLDER) + "/kestro";
constexpr char16_t kAppKey[] = u"Software\\Lumivane\\RazurOduzi";
// The port the test's line is: the panel's setting and the desktop's agree
// on it, so whichever reads it opens the line.
constexpr DWORD kLinePort = 5;

// A preset of area 1 with the project's default fade (2000 ms); the preset
// byte is the preset less one for presets 1 to 4, and the preset plus 5 for
// presets 5 to 8.
Bytes Preset(BYTE presetByte) {
  return Frame({
      0x1C,        // logical frame
      0x01,        // area 1
      0x64,        // fade, low byte: 2000 ms in 20 ms units
      presetByte,  // preset
      0x00,        // fade, high byte
      0x00,        // bank 0
      0xFF,        // join
  });
}

// What the start page reports of the Global's serial and box numbers:
// preset 3 for the board driver's answers without a driver
// ("0000000000", box 0), preset 5 for the library's own ("XXXXXXXX", box
// 1), preset 4 for anything else.
constexpr BYTE kBoardDefaultsPreset = 0x02;
constexpr BYTE kLibraryValuesPreset = 0x0A;

// The value the global script stores with Persist, as script text: markup
// characters, text beyond ASCII and member names that are no XML names.
constexpr char kSavedValue[] =
    "({Text: 'a<b & \"c\" caf\\u00e9 \\u4e2d', '3a': 7, Nested: {'3a': [1, 'z']}})";

// The global script's additions: preset 1 at start, preset 2 whenever
// preset 6 comes from the line, the page's report, and the stored value.
const std::string kScript =
    "\nfunction OnPresetFromLine(packet) {\n"
    "\tif (packet.Preset == 6) RazurOduzi.SendPreset(1, 255, 2);\n"
    "}\n"
    "function ReportBoard(serial, box) {\n"
    "\tvar preset = 4;\n"
    "\tif (serial == \"0000000000\" && box == 0) preset = 3;\n"
    "\tif (serial == \"XXXXXXXX\" && box == 1) preset = 5;\n"
    "\tRazurOduzi.SendPreset(1, 255, preset);\n"
    "}\n"
    "var startedMain = Main;\n"
    "Main = function() {\n"
    "\tstartedMain();\n"
    "\tRazurOduzi.RegisterForEvent(\"Preset\", null, OnPresetFromLine);\n"
    "\tRazurOduzi.Persist(\"Saved\", " +
    std::string(kSavedValue) +
    ");\n"
    "\tRazurOduzi.SendPreset(1, 255, 1);\n"
    "};\n";

// The start page's addition: its script reads the members through the
// page's own view of the Global once the page's names are in place.
constexpr char kPageScript[] =
    "<script>\n"
    "window.setTimeout(function () {\n"
    "\tGlobal.ReportBoard(RazurOduzi.SerialNumber, RazurOduzi.BoxNumber);\n"
    "}, 0);\n"
    "</script>\n</body>";

// 0x5C frames from device code 0x20 for box 1 (the library's box number):
// bytes 3 to 6 as given.
Bytes ResetFrame(BYTE b3, BYTE b4, BYTE b5, BYTE b6 = 0) { return Frame({0x5C, 0x20, 0x01, b3, b4, b5, b6}); }

class DeviceBuildTest : public ::testing::Test {
 protected:
  DeviceBuildTest() {
    std::filesystem::copy(std::string(LV_EXAMPLES_DIR) + "/demo", Project(),
                          std::filesystem::copy_options::recursive);
    std::ofstream(Project() + "/lumivane/js/global.js", std::ios::app) << kScript;
    std::string page = kestro_test::ReadWholeFile(Project() + "/Start.html");
    page.replace(page.rfind("</body>"), 7, kPageScript);
    std::ofstream(Project() + "/Start.html", std::ios::trunc) << page;
    const std::u16string com = u"COM" + platform::FromUtf8(std::to_string(kLinePort));
    platform::WriteRegistryString(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices",
                                  com.c_str(), platform::FromUtf8(line_.path()));
    platform::WriteRegistryDword(HKEY_CURRENT_USER, kAppKey, u"Port0", kLinePort);
    platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAppKey, u"Port0", kLinePort);
    line_.CloseSlave();
  }

  std::string Project() const { return folders_.Data() + "/Razuroduzi Files"; }

  // Stands in for a running watchdog program, so that kestro starts none.
  void HoldWatchdogLock() {
    std::string folder;
    std::string error;
    ASSERT_TRUE(watchdog_protocol::PrepareProtocolFolder(&folder, &error)) << error;
    ASSERT_EQ(watchdog_.Acquire(folder, watchdog_protocol::kWatchdogStarted, &error),
              NamedLock::Result::kOwned)
        << error;
  }

  void NameBuild(const char16_t* build) {
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kAppKey, kObjectsLibraryValue, build));
  }

  // The project runs on the line with the named build's Global: the
  // start-up preset goes out, the page reports the Global's members with
  // `boardPreset`, preset 6 from the line is answered with preset 2, and
  // the stored value is in the panel's form and reads back as it was.
  void ExpectTheProjectRuns(PanelProcess& kestro, BYTE boardPreset) {
    EXPECT_TRUE(line_.Sees(
        Preset(0x00), [] {}, kProcessLimit))
        << kestro.Errors();
    EXPECT_TRUE(line_.Sees(
        Preset(boardPreset), [] {}, kProcessLimit))
        << kestro.Errors();
    ASSERT_TRUE(line_.Write(Preset(0x0B)));
    EXPECT_TRUE(line_.Sees(
        Preset(0x01), [] {}, kProcessLimit))
        << kestro.Errors();

    const std::string saved = Project() + "/Saved.xml";
    ASSERT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(saved); }, kProcessLimit));
    const std::string bytes = kestro_test::ReadWholeFile(saved);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    EXPECT_EQ(text.rfind(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 0), 0u) << platform::ToUtf8(text);
    objxml_test::ScriptEngine engine;
    CJScriptReadHelper builder(engine.Global());
    CDOMReader(platform::FromUtf8(Project())).Load(u"Saved", &builder);
    EXPECT_EQ(builder.Result(), S_OK);
    EXPECT_EQ(engine.Dump(builder.GetResult()), engine.Dump(engine.Eval(platform::FromUtf8(kSavedValue))));
  }

  // The build's file, loaded by its full path, registers its classes.
  void ExpectTheBuildRegisters(const std::string& file) {
    PanelProcess registration(kKestro, {"-RegServer"}, folders_.Root() + "/registration");
    EXPECT_EQ(registration.WaitForExit(), 0) << registration.Errors();
    EXPECT_NE(
        registration.Output().find(std::string(LV_PANEL_FOLDER) + "/" + file + " registered its classes"),
        std::string::npos)
        << registration.Output();
  }

  PrivateFolders folders_;
  test_support::OffscreenQtForPrograms platform_;
  test_support::PtyFarEnd line_;
  NamedLock watchdog_;
};

// Each build in a case of its own: a panel of its own, with its own data
// folder.
TEST_F(DeviceBuildTest, BuildBRunsItsBoardMembersOnTheLine) {
  HoldWatchdogLock();
  NameBuild(u"b");  // names match without regard to case
  PanelProcess kestro(kKestro, {}, folders_.Root() + "/kestro");
  ASSERT_TRUE(kestro.Started());
  ExpectTheProjectRuns(kestro, kBoardDefaultsPreset);
  // The application listens on the bus only once its window is made, a
  // little after the project runs: the message is sent until it reaches it.
  ASSERT_TRUE(test_support::WaitUntil(
      [] { return platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0) > 0; }));
  EXPECT_EQ(kestro.WaitForExit(), 1) << kestro.Errors();
  ExpectTheBuildRegisters("libobrix-b.so");
}

TEST_F(DeviceBuildTest, BuildARebootsAndClosesFromItsResetWindow) {
  HoldWatchdogLock();
  NameBuild(u"A");
  // The reboot reaches the service doubles' record, with the command the
  // panel's setting names; the command itself (a stand-in that would leave
  // a mark) never runs.
  test_support::ServiceDoublesIn doubles(folders_.Root() + "/doubles");
  const std::string mark = folders_.Root() + "/rebooted";
  const std::string reboot = folders_.Root() + "/reboot.sh";
  std::ofstream(reboot) << "#!/bin/sh\necho rebooted >> " << mark << "\n";
  ASSERT_EQ(::chmod(reboot.c_str(), 0755), 0);
  ScopedVariable rebootCommand("LUMIVANE_REBOOT_COMMAND", reboot);
  const std::vector<std::string> rebooted = {"reboot " + reboot};
  PanelProcess kestro(kKestro, {}, folders_.Root() + "/kestro");
  ASSERT_TRUE(kestro.Started());
  ExpectTheProjectRuns(kestro, kLibraryValuesPreset);
  // The project's locale (Hobart, "Tasmania Standard Time") was applied at
  // start: its zone made the system's (the link in the doubles' scratch
  // root), and the clock, which counts UTC, left alone.
  EXPECT_EQ(doubles.Record(platform::device::kTimeZoneRecord),
            std::vector<std::string>{"Australia/Hobart " + doubles.folder() + "/etc/localtime"});
  EXPECT_TRUE(doubles.Record(platform::device::kClockRecord).empty());

  // A network reset without arming does nothing of the build's own.
  ASSERT_TRUE(line_.Write(ResetFrame(2, 0, 0)));
  // Armed, the network reset reboots.
  ASSERT_TRUE(line_.Write(ResetFrame(1, 0x3E, 1)));
  ASSERT_TRUE(line_.Write(ResetFrame(2, 0, 0)));
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return !doubles.Record(platform::device::kRebootRecord).empty(); }, kProcessLimit))
      << kestro.Errors();
  EXPECT_EQ(doubles.Record(platform::device::kRebootRecord), rebooted);
  // Armed, the close request closes the panel nicely. The application
  // listens on the bus only once its window is made: the request is sent
  // until it reaches it.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] {
        line_.Write(network_test::Cat({ResetFrame(1, 0x3E, 1), ResetFrame(2, 0x21, 0)}));
        return kestro.WaitForExit(std::chrono::milliseconds(500)).has_value();
      },
      kProcessLimit));
  EXPECT_EQ(kestro.WaitForExit(), 1) << kestro.Errors();
  EXPECT_EQ(doubles.Record(platform::device::kRebootRecord), rebooted);
  EXPECT_FALSE(std::filesystem::exists(mark));
  ExpectTheBuildRegisters("libobrix-a.so");
}

TEST_F(DeviceBuildTest, ASettingThatNamesNoBuildStopsThePanel) {
  HoldWatchdogLock();
  NameBuild(u"C");
  PanelProcess kestro(kKestro, {}, folders_.Root() + "/unknown");
  ASSERT_TRUE(kestro.Started());
  EXPECT_EQ(kestro.WaitForExit(), 1);
  EXPECT_NE(kestro.Errors().find("names no build of the objects library: \"C\" (A, B or desktop)"),
            std::string::npos)
      << kestro.Errors();
  // The registration refuses it too.
  PanelProcess registration(kKestro, {"-RegServer"}, folders_.Root() + "/unknown-registration");
  EXPECT_EQ(registration.WaitForExit(), 1);
  EXPECT_NE(registration.Errors().find("\"C\""), std::string::npos) << registration.Errors();
}

TEST(ObjectsLibraryChoice, SettingValuesNameTheirFiles) {
  const struct {
    const char16_t* value;
    const char* file;
  } kCases[] = {
      {u"A", "libobrix-a.so"},
      {u"a", "libobrix-a.so"},
      {u"B", "libobrix-b.so"},
      {u"desktop", "libtelmor.so"},
      {u"Desktop", "libtelmor.so"},
      {u"", "libtelmor.so"},  // missing
      {u"C", ""},
      {u"AB", ""},
      {u" B", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(ObjectsLibraryFileFor(c.value), c.file) << platform::ToUtf8(c.value);
}

// A build joins the running program only when it puts its classes in
// place: the desktop build is the linked library itself, and a file that
// is no library, or one that loads but leaves the library's Global in
// place, is refused with its reason.
TEST(ObjectsLibraryChoice, TheJoinedBuildMustPutItsClassesInPlace) {
  PrivateFolders folders;
  const std::string notALibrary = folders.Root() + "/libobrix-a.so";
  std::ofstream(notALibrary) << "not a shared object\n";
  const struct {
    std::string path;
    bool joins;
    const char* problem;
  } kCases[] = {
      {folders.Root() + "/libtelmor.so", true, ""},  // not loaded: no such file is needed
      {notALibrary, false, "libobrix-a.so"},
      {LV_INERT_BUILD, false, "did not put its classes in place"},
      {"libobrix-b.so", false, "no full path"},
  };
  for (const auto& c : kCases) {
    std::string problem;
    EXPECT_EQ(JoinObjectsLibraryBuild(c.path, &problem), c.joins) << c.path;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.path << ": " << problem;
  }
}

}  // namespace device_build_test
