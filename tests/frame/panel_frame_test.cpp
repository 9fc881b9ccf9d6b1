// The panel program's frame (the panel build) beside the desktop's: the
// panic page's address, the project's name kept for the device, options
// without a settings record, the activity messages, the serial log port
// that follows the telnet console, and the device's own bodies of the
// version object and the display size.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/dispatch_helpers.h"
#include "frame/app_settings.h"
#include "frame/frame_test_support.h"
#include "frame/log_port.h"
#include "frame/panel_device.h"
#include "frame/registered_messages.h"
#include "frame/resources.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"
#include "runtime/runtime_test_util.h"
#include "support/pty_far_end.h"

namespace frame_test {
namespace {

using Bytes = test_support::PtyFarEnd::Bytes;

std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class PanelFrameTest : public FrameTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    build_.emplace(GetParam() ? BuildKind::kPanel : BuildKind::kDesktop);
  }
  void TearDown() override {
    FrameTest::TearDown();
    build_.reset();
  }
  bool Panel() const { return GetParam(); }
  // The program the frames are made in, for the time of one case.
  std::optional<runtime_test::ScopedBuild> build_;
  std::u16string StoredProjectName() const {
    return ReadRegistryText(HKEY_LOCAL_MACHINE, kPanelProjectKey, kPanelProjectNameValue, u"<none>");
  }
};

std::string BuildName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Panel" : "Desktop"; }

TEST_P(PanelFrameTest, PanicStartsOnTheBuildsOwnErrorPage) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame(/*panic=*/true);
  EXPECT_EQ(U8(frame->GetStartPage()), Panel() ? "res://kestro.exe/#23/#1" : "res://Atrivo.exe/#23/#1");
  // Either address shows the built-in page: the view is sent to a blank
  // page that the error page is written into.
  ASSERT_NE(Browser(), nullptr);
  ASSERT_FALSE(Browser()->navigations.empty());
  EXPECT_EQ(U8(Browser()->navigations.back()), "about:blank");
}

TEST_P(PanelFrameTest, OnlyThePanelKeepsTheProjectNameForTheDevice) {
  WriteProject("<ProjectName>Lobby Panel</ProjectName>");
  ComPtr<CMainFrame> frame = StartFrame();
  EXPECT_EQ(U8(StoredProjectName()), Panel() ? "Lobby Panel" : "<none>");
}

TEST_P(PanelFrameTest, AMissingProjectKeepsTheDefaultName) {
  // No project files: the project is not found, and its name is the
  // default one in both cases.
  ComPtr<CMainFrame> frame = StartFrame();
  EXPECT_EQ(U8(StoredProjectName()), Panel() ? "Default Project Name" : "<none>");
}

TEST_P(PanelFrameTest, OnlyTheDesktopReReadsItsSettingsRecord) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  // A value no stored option gives: the desktop's options step reads the
  // record again, the panel's leaves it as it is.
  settings_.GridSpacing = -7;
  frame->ApplyOptions(false);
  if (Panel()) {
    EXPECT_EQ(settings_.GridSpacing, -7);
  } else {
    EXPECT_NE(settings_.GridSpacing, -7);
  }
}

TEST_P(PanelFrameTest, OnlyWmUserActivityIsHandledOnThePanel) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  platform::LRESULT result = -1;
  EXPECT_TRUE(frame->ProcessWindowMessage(WM_UserActivity, 0, 0, result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(frame->ProcessWindowMessage(Lumivane_Mouse_Moved, 0, 0, result), !Panel());
}

TEST_P(PanelFrameTest, ThePanelHasTheRuntimeLayoutWithItsOwnKeys) {
  WriteProject();
  ComPtr<CMainFrame> frame = MakeFrame();
  frame->SetEditorLayout(true);
  ASSERT_TRUE(frame->Create());
  ASSERT_NE(frame->Layout(), nullptr);
  EXPECT_EQ(frame->Layout()->IsEditorLayout(), !Panel());
  // The panel's table keeps F6 from the page and lets Delete through; both
  // tables have the file keys of the File menu.
  const platform::ui::AcceleratorTable& keys = frame->Layout()->Accelerators();
  struct Key {
    int key;
    platform::ui::Modifiers modifiers;
    WORD panel;
    WORD desktop;
  };
  const platform::ui::Modifiers none;
  platform::ui::Modifiers shift;
  shift.shift = true;
  platform::ui::Modifiers control;
  control.control = true;
  for (const Key& k :
       {Key{platform::ui::VK_F1 + 5, none, 57680, 0}, Key{platform::ui::VK_F1 + 5, shift, 57681, 0},
        Key{'N', control, ID_FILE_NEW, ID_FILE_NEW}, Key{'O', control, ID_FILE_OPEN, ID_FILE_OPEN},
        Key{'S', control, ID_FILE_SAVE, ID_FILE_SAVE}, Key{platform::ui::VK_INSERT, shift, ID_EDIT_PASTE, 0},
        Key{platform::ui::VK_DELETE, shift, ID_EDIT_CUT, 0},
        Key{platform::ui::VK_DELETE, none, 0, ID_EDIT_DELETE},
        Key{'C', control, ID_EDIT_COPY, ID_EDIT_COPY}}) {
    EXPECT_EQ(keys.Find(k.key, k.modifiers), Panel() ? k.panel : k.desktop) << "key " << k.key;
  }
}

TEST_P(PanelFrameTest, ClosingThePanelStoresNoPosition) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  frame->Show();
  ASSERT_TRUE(platform::ui::PostMessage(frame->hwnd(), platform::WM_CLOSE, 0, 0));
  EXPECT_EQ(platform::ui::MessageLoop::Current()->Run(), 1);
  EXPECT_FALSE(frame->IsWindow());
  const DWORD missing = 0xDEADBEEF;
  const DWORD stored = ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", missing);
  if (Panel()) {
    EXPECT_EQ(stored, missing);
  } else {
    EXPECT_NE(stored, missing);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PanelFrameTest, ::testing::Bool(), BuildName);

// ---- The serial log port ----

class LogPortFrameTest : public PanelFrameTest {
 protected:
  void SetUp() override {
    PanelFrameTest::SetUp();
    ASSERT_TRUE(far_.ok());
    // Log port 6 is the pseudo-terminal.
    SetDword(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"LogPort", 6);
    SetText(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices", u"COM6",
            platform::FromUtf8(far_.path()));
  }
  test_support::PtyFarEnd far_;
};

TEST_P(LogPortFrameTest, TextLinesGoToThePanelsLogPortAcrossRestarts) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  if (!Panel()) {
    // The desktop has no log port.
    EXPECT_FALSE(frame->AppLog().LogPort().IsOpen());
    frame->Log(std::u16string(u"desktop line"));
    EXPECT_TRUE(far_.Quiet());
    return;
  }
  ASSERT_TRUE(frame->AppLog().LogPort().IsOpen()) << frame->AppLog().LogPort().LastOpenError();
  // Lines of the start-up came after the port's own CR LF.
  EXPECT_EQ(TextOf(far_.Read(2)), "\r\n");
  far_.ReadAvailable();
  // Each line's low bytes, then CR LF; the other targets still get it.
  frame->Log(std::u16string(u"caf\u00e9 \u20ac"));
  EXPECT_EQ(TextOf(far_.Read(8)), "caf\xe9 \xac\r\n");
  EXPECT_TRUE(HasTextLine("caf\xe9 \xac"));

  // A restart closes the port with the console and opens it again: what
  // follows starts with the port's own CR LF.
  ASSERT_TRUE(far_.Quiet());
  ASSERT_EQ(frame->RestartProject(), S_OK);
  ASSERT_TRUE(frame->AppLog().LogPort().IsOpen());
  EXPECT_EQ(TextOf(far_.Read(2)), "\r\n");
  far_.ReadAvailable();
  frame->Log(std::u16string(u"after restart"));
  EXPECT_EQ(TextOf(far_.Read(15)), "after restart\r\n");

  // The clean-up closes it: no line gets there any more.
  frame->Cleanup();
  EXPECT_FALSE(frame->AppLog().LogPort().IsOpen());
  far_.ReadAvailable();
  frame->Log(std::u16string(u"after clean-up"));
  EXPECT_TRUE(far_.Quiet());
}

TEST_P(LogPortFrameTest, PanicModeOpensNoLogPort) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame(/*panic=*/true);
  EXPECT_FALSE(frame->AppLog().LogPort().IsOpen());
  frame->Log(std::u16string(u"panic line"));
  EXPECT_TRUE(far_.Quiet());
  EXPECT_TRUE(HasTextLine("panic line"));
}

TEST_P(LogPortFrameTest, AMissingDeviceLeavesThePortClosedAndTheLogWorking) {
  SetText(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices", u"COM6",
          platform::FromUtf8(root_ + "/no-such-log-tty"));
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  EXPECT_FALSE(frame->AppLog().LogPort().IsOpen());
  if (Panel()) {
    EXPECT_NE(frame->AppLog().LogPort().LastOpenError().find("no-such-log-tty"), std::string::npos);
  }
  frame->Log(std::u16string(u"still logged"));
  EXPECT_TRUE(HasTextLine("still logged"));
}

INSTANTIATE_TEST_SUITE_P(Builds, LogPortFrameTest, ::testing::Bool(), BuildName);

// ---- The device's own bodies ----

// The device bodies the panel program gives its frame, with a version
// folder, a bootloader and a display of the test's choosing.
class FakePanelDevice : public IPanelDevice {
 public:
  bool Calibrate(long, std::u16string*) override { return true; }
  std::u16string VersionFolder() override { return versionFolder; }
  std::u16string BootloaderVersion() override { return u"1.2.0.3"; }
  std::optional<bool> DhcpOn() override { return std::nullopt; }
  HRESULT SetDhcp(long, std::u16string*) override { return S_OK; }
  std::optional<std::u16string> GetNetworkSetting(NetworkSetting) override { return std::nullopt; }
  HRESULT SetNetworkSetting(NetworkSetting, const std::u16string&, std::u16string*) override { return S_OK; }
  std::optional<std::u16string> GetNameServer(NameServer) override { return std::nullopt; }
  HRESULT SetNameServer(NameServer, const std::u16string&, std::u16string*) override { return S_OK; }
  bool CommitNetworkSettings(std::u16string*) override { return true; }
  bool SetLocalTime(const PanelTime&, std::u16string*) override { return true; }
  void AdjustDisplaySize(LONG* width, LONG* height) override {
    if (displayWidth) *width = *displayWidth;
    if (displayHeight) *height = *displayHeight;
  }

  std::u16string versionFolder;
  std::optional<LONG> displayWidth;
  std::optional<LONG> displayHeight;
};

class PanelDeviceFrameTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    device_ = std::make_shared<FakePanelDevice>();
    panelDevice_ = device_;
  }
  void TearDown() override {
    FrameTest::TearDown();
    build_.reset();
  }
  std::shared_ptr<FakePanelDevice> device_;
  std::optional<runtime_test::ScopedBuild> build_{std::in_place, BuildKind::kPanel};
};

TEST_F(PanelDeviceFrameTest, TheVersionObjectIsTheDevicesOwnWithThisProgramsVersions) {
  WriteProject();
  // The device's stored object, not the project's.
  WriteFile("RazurOduziVersion.xml",
            "<root_object Type=\"Object\"><RazurOduziVersion>project</RazurOduziVersion></root_object>");
  WriteFile("device/RazurOduziVersion.xml",
            "<root_object Type=\"Object\"><RazurOduziVersion>4.1</RazurOduziVersion>"
            "<BootloaderVersion>old</BootloaderVersion></root_object>");
  device_->versionFolder = projectFolder_ + u"\\device";
  ComPtr<CMainFrame> frame = StartFrame();
  ASSERT_TRUE(frame->GetGlobal());
  ComPtr<IDispatch> version;
  ASSERT_EQ(frame->get_Version(version.AddressOf()), S_OK);
  ASSERT_TRUE(version);
  auto member = [&](const char16_t* name) {
    std::u16string text;
    GetStringPropertyByName(version.Get(), name, &text);
    return U8(text);
  };
  EXPECT_EQ(member(u"RazurOduziVersion"), "4.1");
  EXPECT_EQ(member(u"BootloaderVersion"), "1.2.0.3");
  EXPECT_EQ(member(u"AppVersion"), " 2.6 Build 96");
}

TEST_F(PanelDeviceFrameTest, TheDisplaySizeIsTheDevicesWhereItGivesOne) {
  WriteProject();
  settings_.SetFullScreen(true);
  int screenWidth = 0;
  int screenHeight = 0;
  ASSERT_TRUE(platform::ui::PrimaryScreenSize(&screenWidth, &screenHeight));
  device_->displayWidth = screenWidth / 2;
  ComPtr<CMainFrame> frame = StartFrame();
  int width = 0;
  int height = 0;
  settings_.GetPanelSize(&width, &height);
  EXPECT_EQ(width, screenWidth / 2);
  EXPECT_EQ(height, screenHeight) << "the screen's own where the device gives none";
}

// ---- The port's setting ----

class LogPortSettingTest : public startup_test::TempFolderTest {};

TEST_F(LogPortSettingTest, ThePortNumberIsOneToNineAndFourByDefault) {
  // Missing: 4, and the key is made.
  EXPECT_EQ(CLogPort::ReadPortNumber(), 4u);
  platform::RegKey key;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppSettingsKey, 0, KEY_READ, key.Out()), ERROR_SUCCESS);
  struct Case {
    DWORD stored;
    DWORD expected;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{7, 7}, Case{9, 9}, Case{10, 9}, Case{0xFFFFFFFFu, 9}}) {
    SetDword(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"LogPort", c.stored);
    EXPECT_EQ(CLogPort::ReadPortNumber(), c.expected) << "stored " << c.stored;
  }
  // Not a number: the default.
  SetText(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"LogPort", u"7");
  EXPECT_EQ(CLogPort::ReadPortNumber(), 4u);
}

TEST_F(LogPortSettingTest, AnOpenPortKeepsOtherProgramsOutAndClosingLetsThemIn) {
  test_support::PtyFarEnd far;
  ASSERT_TRUE(far.ok());
  CLogPort first;
  ASSERT_TRUE(first.OpenDevice(far.path())) << first.LastOpenError();
  CLogPort second;
  EXPECT_FALSE(second.OpenDevice(far.path()));
  EXPECT_NE(second.LastOpenError().find("in use"), std::string::npos) << second.LastOpenError();
  first.Close();
  EXPECT_TRUE(second.OpenDevice(far.path())) << second.LastOpenError();
}

}  // namespace
}  // namespace frame_test
