// The scheduler inside a real Global with a project folder: the schedule and
// holiday files loaded into the collections (once, also when the
// application is set again), saved back, the locale's place, the decoders'
// look-up by event number, and a schedule from the file firing on the
// schedule thread with a manual tick clock and wall clock.
#include "objects/scheduler/scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/atrivo_test_double.h"
#include "objects/global/global.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "objects/project_test_support.h"
#include "objects/scheduler/schedule_files.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "support/dispatch_stub.h"
#include "support/wait_until.h"

namespace {

using common_test::AtrivoTestDouble;
using network_test::RegistryFolder;
using objects_test::kHolidaysXml;
using objects_test::kLocaleXml;
using objects_test::LocalTime;
using objects_test::ProjectFolder;
using test_support::WaitUntil;

constexpr char kConfigWithLocale[] = "<root_object Type=\"Object\"><locale>Hobart</locale></root_object>";

std::string ScheduleItem(int index, const std::string& name, int eventNumber, const std::string& enable) {
  return "<item Index=\"" + std::to_string(index) + "\" Type=\"lumivane.schedule\"><Name>" + name +
         "</Name><EventNumber Type=\"Integer\">" + std::to_string(eventNumber) +
         "</EventNumber><DayOfMonth>all</DayOfMonth><MonthOfYear>all</MonthOfYear><DayOfWeek>all</DayOfWeek>"
         "<RelativeTo>midnight</RelativeTo><Hours Type=\"Integer\">8</Hours><Minutes "
         "Type=\"Integer\">30</Minutes>"
         "<Enable Type=\"Bool\">" +
         enable + "</Enable></item>";
}

const std::string kTwoSchedulesXml = "<root_object Type=\"Array\"><length Type=\"Integer\">2</length>" +
                                     ScheduleItem(0, "Morning", 5, "true") +
                                     ScheduleItem(1, "Spare", 6, "false") + "</root_object>";

LONG CountOf(IDispatch* collection) {
  ComPtr<IGenericCollection> items = ComPtr<IGenericCollection>::QueryFrom(collection);
  LONG count = -1;
  if (items) items->get_Count(&count);
  return count;
}

// Counts its calls and keeps the event number of the schedule handed to it.
class RecordingScheduleHandler final
    : public test_support::DispatchStub<platform::AgileComObject<IDispatch>> {
 public:
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    LONG number = -1;
    for (UINT i = 0; params && i < params->cArgs; ++i) {
      if (params->rgvarg[i].vt != VT_DISPATCH) continue;
      if (ComPtr<ISchedule> schedule = ComPtr<ISchedule>::QueryFrom(params->rgvarg[i].pdispVal)) {
        schedule->get_EventNumber(&number);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.push_back(number);
    return S_OK;
  }
  std::vector<LONG> Numbers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LONG> numbers_;
};

class SchedulerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Handlers are registered from this thread: it joins the free-threaded
    // apartment.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegisterScheduleClass(), S_OK);
    ASSERT_EQ(RegisterPublicHolidayClass(), S_OK);
    app_ = platform::MakeComObject<AtrivoTestDouble>();
    app_->SetProjectPath(project_.Path());
    project_.Write("Config.xml", kConfigWithLocale);
    project_.Write("Hobart.xml", kLocaleXml);
    project_.Write("Schedules.xml", kTwoSchedulesXml);
    project_.Write("PublicHolidays.xml", kHolidaysXml);
    global_ = platform::MakeComObject<CGlobal>();
    global_->Scheduler()->SetWallClockForTesting([this] { return wallClock_.load(); });
  }
  void TearDown() override {
    if (global_) {
      EXPECT_EQ(global_->Destroy(), S_OK);
    }
    global_.Reset();
    CoUninitialize();
  }

  ComPtr<IDispatch> Schedules() {
    ComPtr<IDispatch> schedules;
    EXPECT_EQ(global_->Scheduler()->get_Schedules(&schedules), S_OK);
    return schedules;
  }
  ComPtr<IDispatch> Holidays() {
    ComPtr<IDispatch> holidays;
    EXPECT_EQ(global_->Scheduler()->get_PublicHolidays(&holidays), S_OK);
    return holidays;
  }
  bool Logged(const std::u16string& line) {
    for (const std::u16string& logged : app_->LogLines())
      if (logged == line) return true;
    return false;
  }

  RegistryFolder registry_;
  ProjectFolder project_;
  ComPtr<AtrivoTestDouble> app_;
  ComPtr<CGlobal> global_;
  std::atomic<std::time_t> wallClock_{LocalTime(2030, 1, 7, 8, 29, 0)};
};

TEST_F(SchedulerTest, LoadsTheFilesOnceAndTheLocalesPlace) {
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(CountOf(Schedules().Get()), 2);
  EXPECT_EQ(CountOf(Holidays().Get()), 1);
  // Each schedule read was planned at once: the enabled one from 08:29:00
  // to 08:30:01, the disabled one disabled itself.
  EXPECT_TRUE(Logged(u"Schedule Morning must wait 61 seconds to run\r\n"));
  EXPECT_FALSE(Logged(u"Schedule Spare must wait 61 seconds to run\r\n"));
  EXPECT_TRUE(global_->Scheduler()->IsPublicHoliday(LocalTime(2031, 12, 25, 0, 0, 0) / 86400.0 + 25569.0));

  ComBSTR city;
  float latitude = 0;
  EXPECT_EQ(global_->Scheduler()->get_City(&city), S_OK);
  EXPECT_EQ(std::u16string(city.Get(), SysStringLen(city.Get())), u"Hobart");
  EXPECT_EQ(global_->Scheduler()->get_Lat(&latitude), S_OK);
  EXPECT_FLOAT_EQ(latitude, -42.88f);

  // The application set again (a restart with the same Global): the lists
  // are the files', not twice the files'.
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(CountOf(Schedules().Get()), 2);
  EXPECT_EQ(CountOf(Holidays().Get()), 1);
}

// The schedules wait on the tick, which a setting of the system's clock
// does not move: when another program sets the clock (a deploy, a time
// service at boot), every schedule is planned again from the new time at
// once. The test steps its own wall clock, never the machine's, and tells
// it as the kernel would.
TEST_F(SchedulerTest, ASettingOfTheClockPlansEveryScheduleAgain) {
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  ASSERT_TRUE(Logged(u"Schedule Morning must wait 61 seconds to run\r\n"));
  wallClock_ = LocalTime(2030, 1, 7, 8, 29, 59);
  global_->Scheduler()->ClockWatchForTesting().SimulateSetForTesting();
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return Logged(u"Schedule Morning must wait 2 seconds to run\r\n"); }));
  EXPECT_TRUE(Logged(u"The clock was set: every schedule is planned again\r\n"));
}

// A device build that keeps the system's time zone hears each locale the
// scheduler reads, with its zone: the project's at start as well as the
// ones script sets; without a hook nothing is called.
std::vector<std::u16string> g_zonesHeard;
void HearZone(const std::u16string& zone) { g_zonesHeard.push_back(zone); }

TEST_F(SchedulerTest, TheLocaleHookHearsTheLocalesZone) {
  g_zonesHeard.clear();
  SetLocaleZoneHook(&HearZone);
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(g_zonesHeard, std::vector<std::u16string>{u"Tasmania Standard Time"});
  EXPECT_EQ(global_->Scheduler()->put_Locale(ComBSTR(u"Hobart")), S_OK);
  SetLocaleZoneHook(nullptr);
  EXPECT_EQ(global_->Scheduler()->put_Locale(ComBSTR(u"Hobart")), S_OK);
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(g_zonesHeard,
            (std::vector<std::u16string>{u"Tasmania Standard Time", u"Tasmania Standard Time"}));
}

// Without a locale nothing is planned against an unknown place.
TEST_F(SchedulerTest, WithoutALocaleNoFileIsRead) {
  project_.Write("Config.xml", "<root_object Type=\"Object\"></root_object>");
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(CountOf(Schedules().Get()), 0);
  EXPECT_EQ(CountOf(Holidays().Get()), 0);
  EXPECT_TRUE(Logged(u"Schedules not loaded. Missing or invalid locale file."));
}

TEST_F(SchedulerTest, SaveWritesBothFilesAndTheyLoadAgain) {
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  ComPtr<CSchedule> added = platform::MakeComObject<CSchedule>();
  added->put_Name(ComBSTR(u"Added"));
  ComPtr<IGenericCollection> schedules = ComPtr<IGenericCollection>::QueryFrom(Schedules().Get());
  ASSERT_EQ(schedules->Add(ComVariant(static_cast<IDispatch*>(static_cast<ISchedule*>(added.Get())))), S_OK);
  project_.Remove("PublicHolidays.xml");

  ASSERT_EQ(global_->Scheduler()->Save(), S_OK);
  EXPECT_EQ(ReadScheduleFile(project_.Path(), nullptr).size(), 3u);
  EXPECT_EQ(ReadPublicHolidayFile(project_.Path(), nullptr).size(), 1u);

  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(CountOf(Schedules().Get()), 3);
  EXPECT_EQ(CountOf(Holidays().Get()), 1);
}

TEST_F(SchedulerTest, DecodersFindSchedulesByEventNumber) {
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  EXPECT_EQ(global_->RunSchedulesByEvent(7), 0u);
  ASSERT_EQ(global_->Scheduler()->FindSchedules(6).size(), 1u);
  global_->EnableSchedulesByEvent(6, true);
  EXPECT_TRUE(global_->Scheduler()->FindSchedules(6)[0]->Enabled());
  global_->EnableSchedulesByEvent(5, false);
  EXPECT_FALSE(global_->Scheduler()->FindSchedules(5)[0]->Enabled());
}

// The schedule from the file is queued at SetApplication, fires on the
// schedule thread once its tick has passed, raises "ScheduledEvent" with
// itself, and plans the next day's run.
TEST_F(SchedulerTest, AScheduleFromTheFileFiresThroughGlobal) {
  platform::ManualClock ticks(1000);
  platform::ScopedClock useTicks(ticks);
  ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
  ASSERT_EQ(global_->Start(), S_OK);
  ComPtr<RecordingScheduleHandler> handler = platform::MakeComObject<RecordingScheduleHandler>();
  ULONG id = 0;
  ASSERT_EQ(global_->RegisterForEvent(ComBSTR(u"ScheduledEvent").Get(), ComVariant(), handler.Get(), &id),
            S_OK);
  // Applied by the event thread; the other handler is the backlight's.
  ASSERT_TRUE(WaitUntil([&] { return global_->Events().HandlerCount() == 2; }));
  auto* timers = dynamic_cast<CTimerScheduler*>(global_->TimerScheduler());
  ASSERT_NE(timers, nullptr);

  // Its due (61 s on) has not passed: nothing fires.
  ticks.Advance(61000);
  timers->Wake();
  ASSERT_TRUE(WaitUntil([&] { return timers->ThreadObject().PassCount() >= 2; }));
  EXPECT_TRUE(handler->Numbers().empty());

  wallClock_.store(LocalTime(2030, 1, 7, 8, 30, 1));
  ticks.Advance(1);
  timers->Wake();
  ASSERT_TRUE(WaitUntil([&] { return !handler->Numbers().empty(); }));
  EXPECT_EQ(handler->Numbers(), std::vector<LONG>{5});
  ASSERT_TRUE(WaitUntil([&] { return Logged(u"Schedule Morning must wait 86400 seconds to run\r\n"); }));
  // Every thread joined while the clock they read still exists.
  EXPECT_EQ(global_->Destroy(), S_OK);
}

}  // namespace
