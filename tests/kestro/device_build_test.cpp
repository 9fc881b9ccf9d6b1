// The panel application as a real program with each device build of the
// objects library that its settings name: started offscreen on a copy of
// the example project, with its network line a pseudo-terminal. The
// project's global script sends a preset when it starts and answers a
// preset from the line with another, so one frame goes out and one comes
// in and is answered; the registration then loads the named build's file
// and registers its classes. A setting that names no build stops the
// program with a clear line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "kestro/panel_main.h"
#include "kestro_test_env.h"
#include "objects/network_test_support.h"
#include "panel_process.h"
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

// The global script's additions: preset 1 at start, preset 2 whenever
// preset 6 comes from the line.
constexpr char kScript[] =
    "\nfunction OnPresetFromLine(packet) {\n"
    "\tif (packet.Preset == 6) RazurOduzi.SendPreset(1, 255, 2);\n"
    "}\n"
    "var startedMain = Main;\n"
    "Main = function() {\n"
    "\tstartedMain();\n"
    "\tRazurOduzi.RegisterForEvent(\"Preset\", null, OnPresetFromLine);\n"
    "\tRazurOduzi.SendPreset(1, 255, 1);\n"
    "};\n";

class DeviceBuildTest : public ::testing::Test {
 protected:
  DeviceBuildTest() {
    const std::string project = folders_.Data() + "/Razuroduzi Files";
    std::filesystem::copy(std::string(LV_EXAMPLES_DIR) + "/demo", project,
                          std::filesystem::copy_options::recursive);
    std::ofstream(project + "/lumivane/js/global.js", std::ios::app) << kScript;
    const std::u16string com = u"COM" + platform::FromUtf8(std::to_string(kLinePort));
    platform::WriteRegistryString(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices",
                                  com.c_str(), platform::FromUtf8(line_.path()));
    platform::WriteRegistryDword(HKEY_CURRENT_USER, kAppKey, u"Port0", kLinePort);
    platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAppKey, u"Port0", kLinePort);
    line_.CloseSlave();
  }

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

  PrivateFolders folders_;
  ScopedVariable platform_{"QT_QPA_PLATFORM", "offscreen"};
  test_support::PtyFarEnd line_;
  NamedLock watchdog_;
};

// Each build in a case of its own: a panel of its own, with its own data
// folder.
class NamedBuildTest : public DeviceBuildTest,
                       public ::testing::WithParamInterface<std::pair<const char16_t*, const char*>> {};

TEST_P(NamedBuildTest, TheNamedBuildRunsTheProjectOnTheLine) {
  HoldWatchdogLock();
  const char16_t* setting = GetParam().first;
  const std::string file = GetParam().second;
  NameBuild(setting);
  PanelProcess kestro(kKestro, {}, folders_.Root() + "/kestro");
  ASSERT_TRUE(kestro.Started());
  // Out: the start-up preset (preset 1).
  EXPECT_TRUE(line_.Sees(
      Preset(0x00), [] {}, kProcessLimit))
      << kestro.Errors();
  // In: preset 6, which the script answers with preset 2.
  ASSERT_TRUE(line_.Write(Preset(0x0B)));
  EXPECT_TRUE(line_.Sees(
      Preset(0x01), [] {}, kProcessLimit))
      << kestro.Errors();
  // The application listens on the bus only once its window is made, a
  // little after the project runs: the message is sent until it reaches it.
  ASSERT_TRUE(test_support::WaitUntil(
      [] { return platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0) > 0; }));
  EXPECT_EQ(kestro.WaitForExit(), 1) << kestro.Errors();
  // The build's file, loaded by its full path, registers its classes.
  PanelProcess registration(kKestro, {"-RegServer"}, folders_.Root() + "/registration");
  EXPECT_EQ(registration.WaitForExit(), 0) << registration.Errors();
  EXPECT_NE(registration.Output().find(std::string(LV_PANEL_FOLDER) + file + " registered its classes"),
            std::string::npos)
      << registration.Output();
}

INSTANTIATE_TEST_SUITE_P(Builds, NamedBuildTest,
                         ::testing::Values(std::make_pair(u"A", "/libobrix-a.so"),
                                           // names match without regard to case
                                           std::make_pair(u"b", "/libobrix-b.so")),
                         [](const auto& info) { return std::string(info.param.second).substr(10, 1); });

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

}  // namespace device_build_test
