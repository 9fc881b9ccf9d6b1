// The whole objects library as the application drives it: a project folder
// with its configuration, schedules, holidays and users; Global set up and
// started on a pty named as the network port; a page script registering
// through the read-only view; a received frame reaching the script's
// filtered handler on the page's thread; a schedule falling due on a manual
// clock whose handler sends a frame out on the line; the application's
// restart on the same Global; and every thread joined at teardown.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/atrivo_test_double.h"
#include "objects/global/global.h"
#include "objects/global/module.h"
#include "objects/link/serial_line.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "objects/project_test_support.h"
#include "objects/scheduler/public_holiday.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/clock.h"
#include "platform/script/script_test_util.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using common_test::AtrivoTestDouble;
using network_test::Bytes;
using network_test::Frame;
using network_test::RegistryFolder;
using objects_test::kAreaFiveLevel;
using objects_test::kAreaOneLevel;
using objects_test::kHolidaysXml;
using objects_test::kLocaleXml;
using objects_test::LocalTime;
using objects_test::ProjectFolder;
using test_support::WaitUntil;

constexpr char kConfigXml[] =
    "<root_object Type=\"Object\"><PacketDelay Type=\"Integer\">10</PacketDelay><locale>Hobart</locale>"
    "</root_object>";
constexpr char kMorningScheduleXml[] =
    "<root_object Type=\"Array\"><length Type=\"Integer\">1</length>"
    "<item Index=\"0\" Type=\"lumivane.schedule\"><Name>Morning</Name><EventNumber "
    "Type=\"Integer\">5</EventNumber>"
    "<DayOfMonth>all</DayOfMonth><MonthOfYear>all</MonthOfYear><DayOfWeek>all</DayOfWeek>"
    "<RelativeTo>midnight</RelativeTo><Hours Type=\"Integer\">8</Hours><Minutes Type=\"Integer\">30</Minutes>"
    "<Enable Type=\"Bool\">true</Enable></item></root_object>";
constexpr char kAdminOnlyUsersXml[] = "<root_object Type=\"Array\"><admin>1111</admin></root_object>";

// What the schedule's handler sends (area 2 channel 1 to 0x80).
const Bytes kScheduledSend = Frame({0x1C, 0x02, 0x00, 0x60, 0x80, 0x00, 0x01});

using FarEnd = network_test::DeviceFarEnd;

// A page: a script engine on its own apartment thread with the read-only
// view as its item, as the application gives one to each page.
class Page {
 public:
  explicit Page(CGlobal& global) {
    EXPECT_EQ(global.get_ReadOnly(&view_), S_OK);
    sta_.Run([&] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"RazurOduzi", view_.Get());
    });
  }
  // The pages go as the application leaves them: the view's dependants,
  // then the view, then the engine.
  ~Page() {
    if (ComPtr<IDataContext> context = ComPtr<IDataContext>::QueryFrom(view_.Get())) {
      EXPECT_EQ(context->DestroyDependantObjects(), S_OK);
    }
    if (ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(view_.Get())) {
      EXPECT_EQ(destroy->Destroy(), S_OK);
    }
    sta_.Run([&] { engine_.reset(); });
    view_.Reset();
  }
  HRESULT Run(const std::u16string& code) {
    return sta_.Run([&] { return engine_->Run(code); });
  }
  std::string Eval(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }

 private:
  ComPtr<IDispatch> view_;
  StaThread sta_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

class LibraryEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegisterScheduleClass(), S_OK);
    ASSERT_EQ(RegisterPublicHolidayClass(), S_OK);
    ASSERT_TRUE(far_.Register());
    project_.Write("Config.xml", kConfigXml);
    project_.Write("Hobart.xml", kLocaleXml);
    project_.Write("Schedules.xml", kMorningScheduleXml);
    project_.Write("PublicHolidays.xml", kHolidaysXml);
    project_.Write("Users.xml", kAdminOnlyUsersXml);
    app_ = platform::MakeComObject<AtrivoTestDouble>();
    app_->SetProjectPath(project_.Path());
  }
  void TearDown() override { CoUninitialize(); }

  RegistryFolder registry_;
  FarEnd far_;
  ProjectFolder project_;
  ComPtr<AtrivoTestDouble> app_;
};

TEST_F(LibraryEndToEndTest, FramesSchedulesAndRestartThroughOneGlobal) {
  platform::ManualClock ticks(1000);
  platform::ScopedClock useTicks(ticks);
  std::atomic<std::time_t> wallClock{LocalTime(2030, 1, 7, 8, 29, 0)};
  ComPtr<CGlobal> global = platform::MakeComObject<CGlobal>();
  global->Scheduler()->SetWallClockForTesting([&] { return wallClock.load(); });
  ASSERT_EQ(global->SetApplication(app_->Identity()), S_OK);
  ASSERT_EQ(global->Start(), S_OK);
  ASSERT_TRUE(global->NetworkHandler()->Port()->Line().IsOpen());
  LONG loggedIn = 0;
  ASSERT_EQ(global->Security()->Login(ComBSTR(u"1111"), &loggedIn), S_OK);
  EXPECT_EQ(loggedIn, 1);

  {
    Page page(*global);
    ASSERT_EQ(page.Run(u"var levels = [], fired = [];\n"
                       u"RazurOduzi.RegisterForEvent('LogicalLevel', {Area: 1},\n"
                       u"    function (p) { levels.push(p.Area + '/' + p.Channel); });\n"
                       u"RazurOduzi.RegisterForEvent('ScheduledEvent', {}, function (s) {\n"
                       u"  fired.push(s.EventNumber);\n"
                       u"  RazurOduzi.NetworkHandler.SendPacket([0x1c, 2, 0, 0x60, 0x80, 0, 1]);\n"
                       u"});\n"),
              S_OK);
    // Applied by the event thread; the third is the backlight's listener.
    ASSERT_TRUE(WaitUntil([&] { return global->Events().HandlerCount() == 3; }));

    // The area 5 frame comes first and is filtered out.
    ASSERT_TRUE(far_.Write(kAreaFiveLevel));
    ASSERT_TRUE(far_.Write(kAreaOneLevel));
    ASSERT_TRUE(WaitUntil([&] { return page.Eval(u"levels.length") != "0"; }));
    EXPECT_EQ(page.Eval(u"levels.join()"), "1/3");

    // The schedule falls due (08:30 on the wall clock, its tick due passed):
    // its handler's frame goes out on the line.
    auto* timers = dynamic_cast<CTimerScheduler*>(global->TimerScheduler());
    ASSERT_NE(timers, nullptr);
    wallClock.store(LocalTime(2030, 1, 7, 8, 30, 1));
    ticks.Advance(61001);
    timers->Wake();
    ASSERT_TRUE(far_.Sees(kScheduledSend, [&] {
      ticks.Advance(100);  // the packet delay runs on the same clock
      timers->Wake();
    }));
    EXPECT_EQ(page.Eval(u"fired.join()"), "5");
  }

  // The application's restart: the pages have gone; the application is set
  // again and Global started again on the same object.
  ASSERT_TRUE(WaitUntil([&] { return global->Events().HandlerCount() == 1; }));
  ASSERT_EQ(global->SetApplication(app_->Identity()), S_OK);
  ASSERT_EQ(global->Start(), S_OK);
  ASSERT_TRUE(global->NetworkHandler()->Port()->Line().IsOpen());
  {
    Page page(*global);
    ASSERT_EQ(page.Run(u"var levels = [];\n"
                       u"RazurOduzi.RegisterForEvent('LogicalLevel', {Area: 1},\n"
                       u"    function (p) { levels.push(p.Area + '/' + p.Channel); });\n"),
              S_OK);
    ASSERT_TRUE(WaitUntil([&] { return global->Events().HandlerCount() >= 2; }));
    ASSERT_TRUE(far_.Write(kAreaOneLevel));
    ASSERT_TRUE(WaitUntil([&] { return page.Eval(u"levels.length") != "0"; }));
    EXPECT_EQ(page.Eval(u"levels.join()"), "1/3");
  }

  // Every thread of Global joined while the clock they read still exists.
  EXPECT_EQ(global->Destroy(), S_OK);
  EXPECT_EQ(global->Events().HandlerCount(), 0u);
  EXPECT_FALSE(CMyComModule::Instance().ThreadPool());
}

}  // namespace
