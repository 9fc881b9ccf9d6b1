/*
 * Exercises the schedule object: how its weekday, month and day-of-month masks parse and read back
 * as text, how script-set properties are normalised, what it declares for saving, and how Plan
 * arms its periodic timer for the next run. ScheduleGlobal stands in for the Global and lets each
 * test pick the wall clock, public holidays and latitude that a schedule plans against. The thread
 * tests pair a manual tick clock with the real timer scheduler and move wall time and ticks
 * together so that a due timer fires. The last tests drop the schedule while it fires and change
 * its properties while it plans.
 */
#include "objects/scheduler/schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "objects/base/collections.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/objects_test_support.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/scheduler/sun_times.h"
#include "objects/timers/schedule_thread.h"
#include "platform/kernel/clock.h"

namespace {

using common_test::WaitUntil;
using objects_test::LocalTime;
using objects_test::Text;

// The Global as schedules see it: the stand-in's log and events, a
// scheduler for timers, and the schedule services with a wall clock of the
// test's choosing, a holiday collection and the sun at latitude and
// longitude 0 with bias 0.
class ScheduleGlobal : public objects_test::GlobalStandIn,
                       public IGlobalSchedulerLink,
                       public IGlobalScheduleLink,
                       public IScheduleServices {
 public:
  // Registers itself as the module's Global for its lifetime, so schedules made meanwhile plan
  // against it. The destructor unregisters it and closes the holiday collection. Tests that call
  // Plan directly pass no scheduler.
  explicit ScheduleGlobal(ITimerScheduler* scheduler = nullptr)
      : scheduler_(scheduler), holidays_(platform::MakeComObject<Holidays>()) {
    CMyComModule::Instance().SetGlobal(this);
  }
  ~ScheduleGlobal() {
    CMyComModule::Instance().ReleaseGlobal(this);
    holidays_->Close();
  }

  ITimerScheduler* TimerScheduler() override { return scheduler_; }
  IScheduleServices* ScheduleServices() override { return this; }

  std::time_t Now() override { return now_.load(); }
  bool IsPublicHoliday(DATE day) override { return IsPublicHolidayIn(*holidays_, day); }
  // Makes a fresh calculator on each call, with only the latitude taken from the test. Whatever
  // HRESULT the calculator returns reaches the schedule unchanged, and
  // NoSunriseDisablesWithAnErrorLine depends on that.
  HRESULT SunTime(SunEvent event, std::time_t day, std::time_t* result) override {
    SunCalculator sun;
    sun.latitude = latitude_.load();
    return event == SunEvent::kSunrise ? sun.SunriseLocal(day, 0, result) : sun.SunsetLocal(day, 0, result);
  }

  void SetNow(std::time_t now) { now_.store(now); }
  void SetLatitude(double latitude) { latitude_.store(latitude); }
  // An ASSERT inside a void helper leaves only the helper; the calling test goes on without the
  // holiday.
  void AddHoliday(LONG year, LONG month, LONG day) {
    ComPtr<CPublicHoliday> holiday = platform::MakeComObject<CPublicHoliday>();
    holiday->put_Year(year);
    holiday->put_Month(month);
    holiday->put_Day(day);
    ASSERT_EQ(
        holidays_->Add(ComVariant(static_cast<IDispatch*>(static_cast<IPublicHoliday*>(holiday.Get())))),
        S_OK);
  }

 private:
  using Holidays = STLObjectCollection<IPublicHoliday>;
  ITimerScheduler* const scheduler_;
  ComPtr<Holidays> holidays_;
  // Atomic because the schedule thread reads the wall time and latitude while the test thread sets
  // them.
  std::atomic<std::time_t> now_{0};
  std::atomic<double> latitude_{0};
};

// The defaults describe a weekday run at 08:30 after midnight, on every day of the month, with
// event number 7. With changes single fields.
struct ScheduleSpec {
  const char16_t* name = u"Morning";
  const char16_t* dayOfWeek = u"weekdays";
  const char16_t* relativeTo = u"midnight";
  LONG hours = 8;
  LONG minutes = 30;
  const char16_t* dayOfMonth = u"all";
  LONG eventNumber = 7;
};

// Sets every mask and offset from the spec, always sets MonthOfYear to all, and turns the schedule
// on, since new schedules start disabled.
ComPtr<CSchedule> MakeSchedule(const ScheduleSpec& spec) {
  ComPtr<CSchedule> schedule = platform::MakeComObject<CSchedule>();
  schedule->put_Name(ComBSTR(spec.name));
  schedule->put_EventNumber(spec.eventNumber);
  schedule->put_DayOfMonth(ComBSTR(spec.dayOfMonth));
  schedule->put_MonthOfYear(ComBSTR(u"all"));
  schedule->put_DayOfWeek(ComBSTR(spec.dayOfWeek));
  schedule->put_RelativeTo(ComBSTR(spec.relativeTo));
  schedule->put_Hours(spec.hours);
  schedule->put_Minutes(spec.minutes);
  schedule->put_Enable(VARIANT_TRUE);
  return schedule;
}

// ---- Masks ----

struct MaskCase {
  ScheduleMask mask;
  const char16_t* written;
  const char16_t* readBack;
};

class ScheduleMaskText : public ::testing::TestWithParam<MaskCase> {};

// Parses the written text into the given mask kind and formats it again. The comparison is on
// text, so canonical spelling and grouping are what is checked.
TEST_P(ScheduleMaskText, ParsesAndReadsBack) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(FormatScheduleMask(c.mask, ParseScheduleMask(c.mask, c.written)), c.readBack)
      << "\"" << platform::ToUtf8(c.written) << "\"";
}

// Each case is one text written into one mask kind, paired with the text that comes back. An empty
// read-back means nothing was taken from the text, as with "mo", "nonsense" and "32 0".
INSTANTIATE_TEST_SUITE_P(
    Masks, ScheduleMaskText,
    ::testing::Values(
        // A group replaces what came before and ends the text.
        MaskCase{ScheduleMask::kWeekday, u"monday, weekends", u"weekends"},
        MaskCase{ScheduleMask::kWeekday, u"weekends monday", u"weekends"},
        // Singles that make up a group read back as the group.
        MaskCase{ScheduleMask::kWeekday, u"sat, sun", u"weekends"},
        MaskCase{ScheduleMask::kWeekday, u"mon tue wed thu fri", u"weekdays"},
        MaskCase{ScheduleMask::kWeekday, u"SUN,,MON   tue", u"sunday monday tuesday"},
        // Three letters at least; "we" and "wd" only whole.
        MaskCase{ScheduleMask::kWeekday, u"mo", u""}, MaskCase{ScheduleMask::kWeekday, u"we", u"weekends"},
        MaskCase{ScheduleMask::kWeekday, u"wd", u"weekdays"},
        MaskCase{ScheduleMask::kWeekday, u"wednes", u"wednesday"},
        MaskCase{ScheduleMask::kWeekday, u"PH", u"PH"},
        MaskCase{ScheduleMask::kWeekday, u"weekdays ph", u"weekdays"},
        MaskCase{ScheduleMask::kWeekday, u"mon tue wed thu fri ph",
                 u"monday tuesday wednesday thursday friday PH"},
        MaskCase{ScheduleMask::kWeekday, u"sun mon tue wed thu fri sat",
                 u"sunday monday tuesday wednesday thursday friday saturday"},
        MaskCase{ScheduleMask::kWeekday, u"all", u"all"}, MaskCase{ScheduleMask::kWeekday, u"nonsense", u""},
        MaskCase{ScheduleMask::kMonth, u"jan,FEB", u"january february"},
        MaskCase{ScheduleMask::kMonth, u"All", u"all"},
        MaskCase{ScheduleMask::kDayOfMonth, u"1 15 31", u"1 15 31"},
        MaskCase{ScheduleMask::kDayOfMonth, u"123", u"12"},  // the first two characters name the day
        MaskCase{ScheduleMask::kDayOfMonth, u"32 0", u""},
        MaskCase{ScheduleMask::kDayOfMonth, u"all", u"all"}));

TEST(Schedule, PropertiesAsScriptSetsThem) {
  ComPtr<CSchedule> schedule = platform::MakeComObject<CSchedule>();
  BSTR text = nullptr;
  VARIANT_BOOL enabled = VARIANT_TRUE;
  schedule->get_Enable(&enabled);
  EXPECT_EQ(enabled, VARIANT_FALSE);  // new schedules are disabled
  LONG number = 0;
  schedule->get_EventNumber(&number);
  EXPECT_EQ(number, -1);

  // RelativeTo takes short forms in any case. It falls back to midnight for unknown text and for
  // null.
  struct {
    const char16_t* written;
    const char16_t* readBack;
  } const relatives[] = {{u"SR", u"sunrise"},
                         {u"Sunset", u"sunset"},
                         {u"ss", u"sunset"},
                         {u"noon", u"midnight"},
                         {nullptr, u"midnight"}};
  for (const auto& r : relatives) {
    schedule->put_RelativeTo(r.written ? ComBSTR(r.written).Get() : nullptr);
    ASSERT_EQ(schedule->get_RelativeTo(&text), S_OK);
    EXPECT_EQ(Text(text), r.readBack);
    SysFreeString(text);
  }

  // Enabled only by VARIANT_TRUE.
  schedule->put_Enable(1);
  schedule->get_Enable(&enabled);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  schedule->put_Enable(VARIANT_TRUE);
  schedule->get_Enable(&enabled);
  EXPECT_EQ(enabled, VARIANT_TRUE);

  // Through IDispatch, names in any case.
  ComPtr<IDispatch> dispatch = ComPtr<IDispatch>::QueryFrom(schedule->Identity());
  ASSERT_TRUE(PutPropertyByName(dispatch.Get(), u"dayofweek", ComVariant(u"sat sun")));
  ComVariant value;
  ASSERT_TRUE(GetPropertyByName(dispatch.Get(), u"DayOfWeek", &value));
  // "sat sun" set through IDispatch reads back as the group "weekends", the same as through the
  // interface.
  EXPECT_EQ(Text(value.bstrVal), u"weekends");
  // A null DayOfMonth reads back as empty text, the empty mask from which
  // EmptyMaskOrDisabledPlansNothingAndStaysOff plans nothing.
  schedule->put_DayOfMonth(nullptr);
  ASSERT_EQ(schedule->get_DayOfMonth(&text), S_OK);
  EXPECT_EQ(Text(text), u"");
  SysFreeString(text);

  // The getters refuse a null out pointer with E_POINTER instead of writing through it.
  EXPECT_EQ(schedule->get_Name(nullptr), E_POINTER);
  EXPECT_EQ(schedule->get_Hours(nullptr), E_POINTER);
}

TEST(Schedule, SavedAsItsClassWithDeclaredProperties) {
  ComPtr<CSchedule> schedule = platform::MakeComObject<CSchedule>();
  ComBSTR type;
  // The type name is the one the schedule file holds for each item. The declared names are then
  // checked in order, with Enable last.
  ASSERT_EQ(schedule->GetTypeName(&type), S_OK);
  EXPECT_EQ(Text(type), u"lumivane.schedule");
  SAFEARRAY* declared = nullptr;
  ASSERT_EQ(schedule->GetDeclaredProperties(&declared), S_OK);
  LONG upper = -1;
  // upper starts at -1, so a failed bound read leaves the loop empty and the comparison fails.
  SafeArrayGetUBound(declared, 1, &upper);
  std::vector<std::u16string> names;
  for (LONG i = 0; i <= upper; ++i) {
    BSTR item = nullptr;
    SafeArrayGetElement(declared, &i, &item);
    names.push_back(Text(item));
    SysFreeString(item);
  }
  SafeArrayDestroy(declared);
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"Name", u"EventNumber", u"DayOfMonth", u"MonthOfYear", u"DayOfWeek",
                                         u"RelativeTo", u"Hours", u"Minutes", u"Enable"}));
}

// ---- Planning ----

struct PlanCase {
  const char* what;
  std::time_t now;
  ScheduleSpec spec;
  std::vector<std::vector<LONG>> holidays;  // year, month, day
  std::time_t wake;                         // when the timer is to come due
  bool runs;                                // the wake-up raises the event
};

class SchedulePlan : public ::testing::TestWithParam<PlanCase> {};

// Starts from the default spec and applies one change, so each case states only where it differs.
ScheduleSpec With(std::function<void(ScheduleSpec&)> change) {
  ScheduleSpec spec;
  change(spec);
  return spec;
}

// Plan makes the record's timer periodic and enabled, with a Period in milliseconds from now to
// the wake time. The log gets exactly one line, giving either the wait or that no run falls in the
// next two days.
TEST_P(SchedulePlan, ArmsTheTimerForTheNextRun) {
  const PlanCase& c = GetParam();
  ScheduleGlobal global;
  global.SetNow(c.now);
  // Holidays go into the Global before the schedule plans. A year of 0 matches every year, as the
  // recurring case shows.
  for (const auto& h : c.holidays) global.AddHoliday(h[0], h[1], h[2]);
  ComPtr<CSchedule> schedule = MakeSchedule(c.spec);
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  ASSERT_TRUE(record);

  ASSERT_TRUE(record->Plan()) << c.what;
  ref<TimerBase> timer = record->Timer();
  EXPECT_EQ(timer->Enabled(), 1);
  EXPECT_EQ(timer->OneShot(), 0);
  // wake minus now, in seconds. For the 08:29:59 case that is 2 s, a Period of 2000 ms, because
  // the run itself falls one second past 08:30.
  const long long waitSeconds = static_cast<long long>(c.wake - c.now);
  // Sun times may differ by a second between platforms' trigonometry.
  const LONG slack = c.spec.relativeTo == std::u16string(u"midnight") ? 0 : 1000;
  EXPECT_NEAR(timer->Period(), waitSeconds * 1000, slack) << c.what;
  // NotInTwoDays marks a wake-up that only plans again. Such cases wake at the schedule's time two
  // days after today, as when Friday 11 wakes on Sunday 13.
  EXPECT_EQ(record->NotInTwoDays(), !c.runs) << c.what;

  const std::vector<std::u16string> lines = global.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::u16string name(c.spec.name);
  if (c.runs) {
    EXPECT_EQ(lines[0].rfind(u"Schedule " + name + u" must wait ", 0), 0u);
  } else {
    EXPECT_EQ(lines[0], u"Schedule " + name + u" will not run in the next 2 days\r\n");
  }
}

// Friday 11 December 2026; Monday 14, Tuesday 15, Wednesday 16.
INSTANTIATE_TEST_SUITE_P(
    Days, SchedulePlan,
    ::testing::Values(PlanCase{"Friday 09:00: today has passed, Saturday does not run: wake on Sunday",
                               LocalTime(2026, 12, 11, 9, 0, 0),
                               ScheduleSpec{},
                               {},
                               LocalTime(2026, 12, 13, 8, 30, 1),
                               false},
                      PlanCase{"one second before the run is less than two: tomorrow",
                               LocalTime(2026, 12, 14, 8, 30, 0),
                               ScheduleSpec{},
                               {},
                               LocalTime(2026, 12, 15, 8, 30, 1),
                               true},
                      PlanCase{"two seconds before the run: today",
                               LocalTime(2026, 12, 14, 8, 29, 59),
                               ScheduleSpec{},
                               {},
                               LocalTime(2026, 12, 14, 8, 30, 1),
                               true},
                      PlanCase{"public holidays only, one tomorrow",
                               LocalTime(2026, 12, 15, 12, 0, 0),
                               With([](ScheduleSpec& s) { s.dayOfWeek = u"PH"; }),
                               {{2026, 12, 16}},
                               LocalTime(2026, 12, 16, 8, 30, 1),
                               true},
                      PlanCase{"public holidays only, recurring, today",
                               LocalTime(2026, 12, 16, 6, 0, 0),
                               With([](ScheduleSpec& s) { s.dayOfWeek = u"PH"; }),
                               {{0, 12, 16}},
                               LocalTime(2026, 12, 16, 8, 30, 1),
                               true},
                      PlanCase{"public holidays only, none near",
                               LocalTime(2026, 12, 14, 12, 0, 0),
                               With([](ScheduleSpec& s) { s.dayOfWeek = u"PH"; }),
                               {{2026, 12, 17}},
                               LocalTime(2026, 12, 16, 8, 30, 1),
                               false},
                      PlanCase{"a holiday outside the chosen days of month does not run",
                               LocalTime(2026, 12, 15, 12, 0, 0),
                               With([](ScheduleSpec& s) {
                                 // Tuesday 15 with a holiday on the 16th, but the 16th is not
                                 // among days 1 to 3. Nothing runs, and the wake-up is on Thursday
                                 // 17, two days on.
                                 s.dayOfWeek = u"PH";
                                 s.dayOfMonth = u"1 2 3";
                               }),
                               {{2026, 12, 16}},
                               LocalTime(2026, 12, 17, 8, 30, 1),
                               false},
                      // 21 March 2026 is day 80: sunrise 06:04:04, sunset 18:10:35 at 0, 0.
                      PlanCase{"30 minutes after sunrise",
                               LocalTime(2026, 3, 21, 0, 0, 0),
                               With([](ScheduleSpec& s) {
                                 s.dayOfWeek = u"all";
                                 // Sunrise at 06:04:04 plus 30 minutes, plus the usual extra
                                 // second, gives the 06:34:05 wake.
                                 s.relativeTo = u"sunrise";
                                 s.hours = 0;
                               }),
                               {},
                               LocalTime(2026, 3, 21, 6, 34, 5),
                               true},
                      PlanCase{"one hour before sunset",
                               LocalTime(2026, 3, 21, 12, 0, 0),
                               With([](ScheduleSpec& s) {
                                 s.dayOfWeek = u"all";
                                 s.relativeTo = u"sunset";
                                 // Sunset at 18:10:35, less one hour, plus one second, gives
                                 // 17:10:36.
                                 s.hours = -1;
                                 s.minutes = 0;
                               }),
                               {},
                               LocalTime(2026, 3, 21, 17, 10, 36),
                               true}));

TEST(Schedule, EmptyMaskOrDisabledPlansNothingAndStaysOff) {
  ScheduleGlobal global;
  global.SetNow(LocalTime(2026, 12, 14, 6, 0, 0));
  // With an empty DayOfMonth, Plan fails and turns the schedule off even though MakeSchedule
  // enabled it. With "all" and Enable cleared, nothing is planned either. Neither case writes a
  // log line.
  for (const char16_t* dayOfMonth : {u"", u"all"}) {
    ComPtr<CSchedule> schedule = MakeSchedule(With([&](ScheduleSpec& s) { s.dayOfMonth = dayOfMonth; }));
    if (*dayOfMonth) schedule->put_Enable(VARIANT_FALSE);
    ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
    EXPECT_FALSE(record->Plan());
    EXPECT_EQ(record->Timer()->Enabled(), 0);
    VARIANT_BOOL enabled = VARIANT_TRUE;
    schedule->get_Enable(&enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
  }
  EXPECT_TRUE(global.Lines().empty());
}

TEST(Schedule, NoSunriseDisablesWithAnErrorLine) {
  ScheduleGlobal global;
  global.SetLatitude(80);  // midwinter in the far north
  global.SetNow(LocalTime(2026, 12, 21, 0, 0, 0));
  ComPtr<CSchedule> schedule = MakeSchedule(With([](ScheduleSpec& s) {
    s.dayOfWeek = u"all";
    s.relativeTo = u"sr";
  }));
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  EXPECT_FALSE(record->Plan());
  EXPECT_FALSE(record->Enabled());
  EXPECT_EQ(record->Timer()->Enabled(), 0);
  EXPECT_EQ(global.Lines(), std::vector<std::u16string>{
                                u"Error occurred while trying to schedule Morning.  Disabling Schedule\r\n"});
}

TEST(Schedule, LongNameIsCutToTheLogLine) {
  ScheduleGlobal global;
  global.SetNow(LocalTime(2026, 12, 14, 6, 0, 0));
  // 400 characters make a line far past the limit. It is cut to 255 characters and still ends in
  // CRLF.
  const std::u16string name(400, u'n');
  ComPtr<CSchedule> schedule = MakeSchedule(With([&](ScheduleSpec& s) { s.name = name.c_str(); }));
  ASSERT_TRUE(ScheduleRecordOf(schedule->Identity())->Plan());
  const std::vector<std::u16string> lines = global.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 255u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), u"\r\n");
}

TEST(Schedule, OffsetsBeyondTheThreadsReachOnlyReplan) {
  ScheduleGlobal global;
  global.SetNow(LocalTime(2026, 12, 14, 6, 0, 0));
  // Far before midnight: every run is in the past; far after: beyond 24 days.
  for (LONG hours : {-100, 2000}) {
    ComPtr<CSchedule> schedule = MakeSchedule(With([&](ScheduleSpec& s) {
      s.dayOfWeek = u"all";
      s.hours = hours;
    }));
    ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
    ASSERT_TRUE(record->Plan());
    EXPECT_TRUE(record->NotInTwoDays()) << hours;
    // Either way Plan gives a wake-up that only replans, between 2 seconds and 24 days. 24 * 86400
    // * 1000 is 2,073,600,000 ms, just within a signed 32-bit count.
    EXPECT_GE(record->Timer()->Period(), 2000) << hours;
    EXPECT_LE(record->Timer()->Period(), 24 * 86400 * 1000) << hours;
  }
}

// With no Global registered, the plan runs on system time, so only bounds can be checked: at least
// 2 s and at most a day plus 2 s.
TEST(Schedule, WithoutGlobalUsesSystemTimeAndNothingIsRaised) {
  ComPtr<CSchedule> schedule = MakeSchedule(With([](ScheduleSpec& s) { s.dayOfWeek = u"all"; }));
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  ASSERT_TRUE(record->Plan());
  EXPECT_GE(record->Timer()->Period(), 2000);
  EXPECT_LE(record->Timer()->Period(), 86400 * 1000 + 2000);
  EXPECT_EQ(schedule->Trigger(), S_OK);  // no Global: nowhere to raise
}

// A fresh schedule is disabled, yet Trigger still raises ScheduledEvent once. The parameter object
// is the schedule itself, compared by IUnknown identity.
TEST(Schedule, TriggerRaisesWithTheScheduleEvenWhenDisabled) {
  ScheduleGlobal global;
  ComPtr<CSchedule> schedule = platform::MakeComObject<CSchedule>();
  ASSERT_EQ(schedule->Trigger(), S_OK);
  const auto events = global.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, u"ScheduledEvent");
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(events[0].parameters.Get()).Get(), schedule->Identity());
}

// ---- On the schedule thread ----

class ScheduleOnThread : public ::testing::Test {
 protected:
  // Members are built in declaration order: the clock, then the scheduler, then the Global. So the
  // scheduler ticks on clock_ and the Global links to a live scheduler. The thread is stopped
  // before any member is destroyed.
  ScheduleOnThread() : scheduler_(&clock_), global_(&scheduler_) { scheduler_.Start(); }
  ~ScheduleOnThread() override { scheduler_.Stop(); }

  // Moves both clocks to `wall`, the tick past the timer's due, and lets the
  // thread look.
  void AdvanceTo(std::time_t wall, DWORD ms) {
    global_.SetNow(wall);
    clock_.Advance(ms);
    scheduler_.Wake();
  }

  platform::ManualClock clock_{1000};
  CTimerScheduler scheduler_;
  ScheduleGlobal global_;
};

TEST_F(ScheduleOnThread, FridayScheduleWakesOnSundayAndRunsOnMonday) {
  global_.SetNow(LocalTime(2026, 12, 11, 9, 0, 0));
  ComPtr<CSchedule> schedule = MakeSchedule(ScheduleSpec{});
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  ASSERT_TRUE(record->Plan());
  scheduler_.AddTimer(record->Timer());
  // Friday 09:00:00 to Sunday 08:30:01 is 171001 s, so the Period is 171,001,000 ms.
  const DWORD toSunday = static_cast<DWORD>(record->Timer()->Period());
  EXPECT_EQ(toSunday,
            static_cast<DWORD>(LocalTime(2026, 12, 13, 8, 30, 1) - LocalTime(2026, 12, 11, 9, 0, 0)) * 1000);

  // Sunday: the wake-up only plans again.
  AdvanceTo(LocalTime(2026, 12, 13, 8, 30, 1), toSunday + 1);
  ASSERT_TRUE(WaitUntil([&] { return global_.Lines().size() == 2; }));
  // From Sunday 08:30:01 the next weekday run is Monday 08:30:01, 86400 s away, and no event is
  // raised.
  EXPECT_EQ(global_.Lines()[1], u"Schedule Morning must wait 86400 seconds to run\r\n");
  EXPECT_TRUE(global_.Events().empty());

  // Monday 08:30:01: the event, with the schedule as its parameter object.
  AdvanceTo(LocalTime(2026, 12, 14, 8, 30, 1), 86400 * 1000);
  // Waits for both the event and the replan's third log line, since both come from the thread
  // after the wake.
  ASSERT_TRUE(WaitUntil([&] { return global_.Events().size() == 1 && global_.Lines().size() == 3; }));
  const auto events = global_.Events();
  EXPECT_EQ(events[0].name, u"ScheduledEvent");
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(events[0].parameters.Get()).Get(), schedule->Identity());
  ComVariant number;
  ASSERT_TRUE(GetPropertyByName(events[0].parameters.Get(), u"EventNumber", &number));
  EXPECT_EQ(number.lVal, 7);
  // Planned again for Tuesday.
  EXPECT_EQ(global_.Lines()[2], u"Schedule Morning must wait 86400 seconds to run\r\n");
}

// Planned at 08:29:59 for a 2000 ms wait. Clearing Enable before the tick passes must keep the
// firing from raising, and the timer ends up off.
TEST_F(ScheduleOnThread, DisabledAfterPlanningIsNotFired) {
  global_.SetNow(LocalTime(2026, 12, 14, 8, 29, 59));
  ComPtr<CSchedule> schedule = MakeSchedule(ScheduleSpec{});
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  ASSERT_TRUE(record->Plan());
  scheduler_.AddTimer(record->Timer());
  schedule->put_Enable(VARIANT_FALSE);
  AdvanceTo(LocalTime(2026, 12, 14, 8, 30, 1), 2001);
  ref<TimerBase> timer = record->Timer();
  ASSERT_TRUE(timer);
  ASSERT_TRUE(WaitUntil([&] { return timer->Enabled() == 0; }));
  EXPECT_TRUE(global_.Events().empty());
}

// Releases the test's last reference to the schedule from inside the raise,
// then reads the parameter object as a handler would.
class ReleasingGlobal final : public ScheduleGlobal {
 public:
  using ScheduleGlobal::ScheduleGlobal;
  std::function<void()> onRaise;
  std::atomic<LONG> seenNumber{0};

  // onRaise runs first, so when it drops the test's last reference, the parameter object is read
  // afterwards. The firing's own reference keeps the object alive for this read.
  HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) override {
    if (onRaise) onRaise();
    ComVariant number;
    if (GetPropertyByName(parameters, u"EventNumber", &number)) seenNumber.store(number.lVal);
    return S_OK;  // not kept: the firing's reference is the last one
  }
};

TEST(ScheduleRelease, ReleasedWhileItFires) {
  platform::ManualClock clock(5000);
  CTimerScheduler scheduler(&clock);
  ReleasingGlobal global(&scheduler);
  // Declared after the scheduler and the Global, so it is destroyed first. The thread therefore
  // stops before either of them goes away, including when an ASSERT returns early.
  struct StopOnExit {
    CTimerScheduler& scheduler;
    ~StopOnExit() { scheduler.Stop(); }
  } stop{scheduler};
  scheduler.Start();
  global.SetNow(LocalTime(2026, 12, 14, 8, 29, 59));

  ComPtr<CSchedule> schedule = MakeSchedule(ScheduleSpec{});
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  ASSERT_TRUE(record->Plan());
  const ref<TimerBase> timer = record->Timer();
  // Drops the test's record reference so that the timer holds the only one.
  record = nullptr;
  scheduler.AddTimer(timer);
  // Guards schedule, which is reset on the scheduler thread inside onRaise and read on the test
  // thread afterwards.
  std::mutex mutex;
  global.onRaise = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    schedule.Reset();
  };

  global.SetNow(LocalTime(2026, 12, 14, 8, 30, 1));
  clock.Advance(2001);
  scheduler.Wake();
  // The object went with the firing's reference: the timer lets go of its
  // record and is stopped.
  ASSERT_TRUE(WaitUntil([&] { return !timer->Handler() && timer->Enabled() == 0; }));
  // EventNumber 7 was still readable after the reset, from inside the raise.
  EXPECT_EQ(global.seenNumber.load(), 7);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(schedule);
  }
}

TEST(ScheduleRelease, PropertiesChangedWhilePlanning) {
  ScheduleGlobal global;
  global.SetNow(LocalTime(2026, 12, 14, 6, 0, 0));
  ComPtr<CSchedule> schedule = MakeSchedule(ScheduleSpec{});
  ref<ScheduleBase> record = ScheduleRecordOf(schedule->Identity());
  // Script-side writes race against 300 Plan calls. Every value set is plannable: hours 0 to 23,
  // with weekdays or weekends, at midnight or at sunset at latitude 0.
  std::thread script([&] {
    for (LONG i = 0; i < 300; ++i) {
      schedule->put_Hours(i % 24);
      schedule->put_Name(ComBSTR(i % 2 ? u"Odd" : u"Even"));
      schedule->put_DayOfWeek(ComBSTR(i % 3 ? u"weekdays" : u"sat sun"));
      schedule->put_RelativeTo(ComBSTR(i % 2 ? u"sunset" : u"midnight"));
    }
  });
  for (int i = 0; i < 300; ++i) record->Plan();
  script.join();
  // Every Plan, whatever mix of old and new values it saw, wrote exactly one log line.
  EXPECT_EQ(global.Lines().size(), 300u);
}

TEST(Schedule, CreatableOnceRegistered) {
  ASSERT_EQ(RegisterScheduleClass(), S_OK);
  // Registration makes a creator available under LibraryClass::kSchedule. Called with no outer
  // object, it returns an ISchedule that ScheduleRecordOf recognises.
  LibraryClassCreator create = CMyComModule::Instance().Creator(LibraryClass::kSchedule);
  ASSERT_NE(create, nullptr);
  ComPtr<ISchedule> schedule;
  ASSERT_EQ(create(nullptr, uuidof<ISchedule>(), reinterpret_cast<void**>(schedule.AddressOf())), S_OK);
  EXPECT_TRUE(ScheduleRecordOf(schedule.Get()));
}

}  // namespace
