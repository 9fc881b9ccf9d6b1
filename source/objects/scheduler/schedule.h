// Schedules: on which days and at what time of day the panel raises a
// numbered event. A Schedule script object ("Lumivane.Schedule") chooses
// days by three masks (day of month, month, weekday) plus a public-holiday
// flag, and a time as an offset in hours and minutes from midnight, sunrise
// or sunset. In the scheduler's Schedules collection each enabled schedule
// is planned on a timer of its own (objects/timers/timers.h); when it comes due the
// schedule thread raises "ScheduledEvent" on the current Global with the
// schedule object as the event's parameter object.
//
//   ref<ScheduleBase> record = ScheduleRecordOf(element);  // from a collection element
//   record->Plan();                       // arms its timer (period = ms to the run)
//   timerScheduler.AddTimer(record->Timer());
//
// Masks read and write as text: "all", "weekdays", "weekends", "wd", "we",
// day names (three letters or more), "PH", month names, day numbers 1..31,
// separated by blanks or commas.
//
// Times are the local calendar's: a schedule for 08:30 runs at 08:30:01 of
// the local day (one second after the minute, as it always has), also on the
// days the clocks change.
//
// What a plan needs of the scheduler (the time now, whether a day is a
// public holiday, the sun times of the locale) it finds on the current
// Global through IGlobalScheduleLink. Without it the system's local time is
// used, no day is a holiday, the sun rises at 06:00 and sets at 18:00.
//
// Threads: free-threaded. Script sets properties on its thread while the
// schedule thread plans and fires; the record's fields are guarded by its
// lock, which is never held while anything outside the record is called.
#pragma once

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "common/dispatch_ex_impl.h"
#include "common/refcounted.h"
#include "common/xml_write_helper.h"
#include "objects/base/module_lock.h"
#include "objects/events/global_link.h"
#include "objects/scheduler/sun_times.h"
#include "objects/timers/timers.h"
#include "platform/com/object.h"

// ---- What the scheduler gives schedules ----

class IScheduleServices {
 public:
  // The current time (the local calendar applies to it).
  virtual std::time_t Now() = 0;
  // Whether the local date of `day` (a date value) is a public holiday.
  virtual bool IsPublicHoliday(DATE day) = 0;
  // The time of the sun event on the local date of `day`, at the locale's
  // place and with its bias of that date (SunCalculator::SunriseLocal).
  // E_FAIL when the sun does not rise or set that day.
  virtual HRESULT SunTime(SunEvent event, std::time_t day, std::time_t* result) = 0;

 protected:
  ~IScheduleServices() = default;
};

// The Global class implements it beside IGlobalLink; schedules find it by
// dynamic_cast on a GlobalHold, as timers find IGlobalSchedulerLink.
class IGlobalScheduleLink {
 public:
  // Null when the Global has no scheduler.
  virtual IScheduleServices* ScheduleServices() = 0;

 protected:
  ~IGlobalScheduleLink() = default;
};

// For the length of `global`'s hold; null without one.
IScheduleServices* ScheduleServicesOfGlobal(const GlobalHold& global);

// ---- Masks ----

enum class ScheduleMask { kDayOfMonth, kMonth, kWeekday };

inline constexpr ULONG kWeekdayPublicHoliday = 0x80;

// Text to mask: tokens match names without regard to case in their first
// n characters (three for day and month names); a group name ("all",
// "weekdays", …) replaces what came before and ends the text; unknown
// tokens are ignored. Null or empty gives 0.
ULONG ParseScheduleMask(ScheduleMask mask, std::u16string_view text);
// Mask to text: the group whose value it is exactly, else the names of its
// set bits joined by blanks; 0 gives "".
std::u16string FormatScheduleMask(ScheduleMask mask, ULONG value);

// ---- The record ----

class ScheduleBase : public TimeoutHandler {
 public:
  enum class RelativeTo : LONG { kMidnight = 0, kSunrise = 1, kSunset = 2 };

  // Disabled, empty masks, event number -1, 0:00 after midnight, with a new
  // timer whose handler is this record.
  ScheduleBase();
  ~ScheduleBase() override;

  ref<TimerBase> Timer() const { return timer_; }

  // ---- Fields (any thread) ----
  bool Enabled() const;
  void SetEnable(bool enable);
  ComBSTR Name() const;  // null when null; throws std::bad_alloc
  void SetName(BSTR name);
  LONG EventNumber() const;
  void SetEventNumber(LONG number);
  ULONG Mask(ScheduleMask mask) const;
  // Kept in the mask's width (8 bits weekday, 16 month, 32 day of month).
  void SetMask(ScheduleMask mask, ULONG value);
  RelativeTo Relative() const;
  void SetRelative(RelativeTo relative);
  LONG Hours() const;
  void SetHours(LONG hours);
  LONG Minutes() const;
  void SetMinutes(LONG minutes);
  // Set by the last plan when neither today nor tomorrow qualified: the
  // timer then only wakes the schedule to plan again.
  bool NotInTwoDays() const;

  // ---- Planning ----

  // Whether the local date of `day` is chosen by the masks (or, with "PH",
  // is a public holiday in the chosen months and days).
  bool MatchesDate(std::time_t day) const;
  // The run on the local date of `day`: that date at 00:00:01 plus the
  // offset from midnight, sunrise or sunset. E_FAIL when the sun event does
  // not happen that day.
  HRESULT RunTimeOn(std::time_t day, std::time_t* run) const;
  // Arms the timer (periodic, period = ms until the next run, enabled) for
  // the first of today and tomorrow whose run is at least 2 s away, or to
  // wake two days on without running. A disabled schedule, or one with an
  // empty mask, disables itself and its timer (false). Logs the outcome
  // through the current Global. Does not hand the timer to the schedule
  // thread: the caller queues it, or the firing re-arms it.
  bool Plan();

  // Raises the event now.
  void Trigger() { Fire(); }
  // Schedule thread: the timer came due.
  void OnTimeout(ref<TimerBase> timer) override;

  // The owner is going: nothing is raised any more, plans stop and the
  // timer is stopped and lets go of this record.
  void Detach();

 protected:
  // Raises the event; the base does nothing.
  virtual void Fire() {}
  bool Detached() const;

 private:
  struct Snapshot;
  Snapshot Take() const;
  bool MatchesDate(const Snapshot& s, std::time_t day, IScheduleServices* services) const;
  HRESULT RunTimeOn(const Snapshot& s, std::time_t day, IScheduleServices* services, std::time_t* run) const;
  void DisableAll();

  const ref<TimerBase> timer_;
  mutable std::mutex lock_;  // guards the fields below
  bool enabled_ = false;
  ComBSTR name_;  // the empty string until set
  LONG eventNumber_ = -1;
  ULONG dayMask_ = 0;
  ULONG monthMask_ = 0;
  ULONG weekdayMask_ = 0;
  bool notInTwoDays_ = false;
  RelativeTo relative_ = RelativeTo::kMidnight;
  LONG hours_ = 0;
  LONG minutes_ = 0;
  bool detached_ = false;
};

constexpr DISPID DISPID_SCHEDULE_NAME = 400;
constexpr DISPID DISPID_SCHEDULE_EVENTNUMBER = 401;
constexpr DISPID DISPID_SCHEDULE_DAYOFMONTH = 402;
constexpr DISPID DISPID_SCHEDULE_MONTHOFYEAR = 403;
constexpr DISPID DISPID_SCHEDULE_DAYOFWEEK = 404;
constexpr DISPID DISPID_SCHEDULE_RELATIVETO = 405;
constexpr DISPID DISPID_SCHEDULE_HOURS = 406;
constexpr DISPID DISPID_SCHEDULE_MINUTES = 407;
constexpr DISPID DISPID_SCHEDULE_ENABLE = 408;
constexpr DISPID DISPID_SCHEDULE_TRIGGER = 409;

struct ISchedule : IDispatchEx {
  STDMETHOD(get_Name)(BSTR* name) = 0;
  STDMETHOD(put_Name)(BSTR name) = 0;
  STDMETHOD(get_EventNumber)(LONG* number) = 0;
  STDMETHOD(put_EventNumber)(LONG number) = 0;
  STDMETHOD(put_DayOfMonth)(BSTR mask) = 0;
  STDMETHOD(get_DayOfMonth)(BSTR* mask) = 0;
  STDMETHOD(put_MonthOfYear)(BSTR mask) = 0;
  STDMETHOD(get_MonthOfYear)(BSTR* mask) = 0;
  STDMETHOD(put_DayOfWeek)(BSTR mask) = 0;
  STDMETHOD(get_DayOfWeek)(BSTR* mask) = 0;
  // "sunrise"/"sr", "sunset"/"ss" in any case; anything else is midnight.
  STDMETHOD(put_RelativeTo)(BSTR relative) = 0;
  STDMETHOD(get_RelativeTo)(BSTR* relative) = 0;
  STDMETHOD(put_Hours)(LONG hours) = 0;
  STDMETHOD(get_Hours)(LONG* hours) = 0;
  STDMETHOD(put_Minutes)(LONG minutes) = 0;
  STDMETHOD(get_Minutes)(LONG* minutes) = 0;
  // Enabled only by VARIANT_TRUE; any other value disables.
  STDMETHOD(put_Enable)(VARIANT_BOOL enable) = 0;
  STDMETHOD(get_Enable)(VARIANT_BOOL* enable) = 0;
  // Raises "ScheduledEvent" now, enabled or not.
  STDMETHOD(Trigger)() = 0;

  static platform::DispTable<ISchedule> DispatchMembers() {
    static const platform::DispMember<ISchedule> kMembers[] = {
        platform::DispProp(u"Name", DISPID_SCHEDULE_NAME, &ISchedule::get_Name, &ISchedule::put_Name),
        platform::DispProp(u"EventNumber", DISPID_SCHEDULE_EVENTNUMBER, &ISchedule::get_EventNumber,
                           &ISchedule::put_EventNumber),
        platform::DispProp(u"DayOfMonth", DISPID_SCHEDULE_DAYOFMONTH, &ISchedule::get_DayOfMonth,
                           &ISchedule::put_DayOfMonth),
        platform::DispProp(u"MonthOfYear", DISPID_SCHEDULE_MONTHOFYEAR, &ISchedule::get_MonthOfYear,
                           &ISchedule::put_MonthOfYear),
        platform::DispProp(u"DayOfWeek", DISPID_SCHEDULE_DAYOFWEEK, &ISchedule::get_DayOfWeek,
                           &ISchedule::put_DayOfWeek),
        platform::DispProp(u"RelativeTo", DISPID_SCHEDULE_RELATIVETO, &ISchedule::get_RelativeTo,
                           &ISchedule::put_RelativeTo),
        platform::DispProp(u"Hours", DISPID_SCHEDULE_HOURS, &ISchedule::get_Hours, &ISchedule::put_Hours),
        platform::DispProp(u"Minutes", DISPID_SCHEDULE_MINUTES, &ISchedule::get_Minutes,
                           &ISchedule::put_Minutes),
        platform::DispProp(u"Enable", DISPID_SCHEDULE_ENABLE, &ISchedule::get_Enable, &ISchedule::put_Enable),
        platform::DispMethod(u"Trigger", DISPID_SCHEDULE_TRIGGER, &ISchedule::Trigger),
    };
    return kMembers;
  }
};
LV_INTERFACE_ID(ISchedule, 0x6A6CC006, 0x873E, 0x4E51, 0xAA, 0x97, 0x77, 0x35, 0xBB, 0x4B, 0xBF, 0x87);

// How the scheduler reaches a schedule's record from a collection element.
struct _IInternalSchedule : IUnknown {
  // The record, without a reference of its own.
  STDMETHOD_(ScheduleBase*, GetRecord)() = 0;
};
LV_INTERFACE_ID(_IInternalSchedule, 0x9BA408D2, 0x683E, 0x4D31, 0x83, 0x4C, 0x62, 0x60, 0x40, 0xAC, 0xF4,
                0x0E);

// The record behind a Schedule object: it raises the event with that object.
class COMSchedule final : public ScheduleBase {
 public:
  COMSchedule();

  // ---- The link to the script object, which does not count ----
  // The object's Release takes this lock when its count reaches 0 and
  // clears the link under it, so a firing either holds a counted reference
  // to a live object or finds no object.
  std::mutex& ObjectLinkLock() const { return objectLock_; }
  // Under ObjectLinkLock().
  void SetScheduleObjectLocked(ISchedule* object) { object_ = object; }

 protected:
  // Raises "ScheduledEvent" with the object, holding a reference to it for
  // the call; nothing once the object has gone.
  void Fire() override;

 private:
  mutable std::mutex objectLock_;
  ISchedule* object_ = nullptr;  // guarded by objectLock_; not counted
};

// Coclass Schedule. Script may add members of its own; the object XML
// writer saves it as "lumivane.schedule" with its properties and then
// those members.
class CSchedule final
    : public platform::AgileComObject<IDispatchExImpl<ISchedule>, _IInternalSchedule, IRazurOduziSerialisable,
                                      IDeclaredPropertiesImpl<ISchedule>> {
 public:
  static constexpr const char16_t* kTypeName = u"lumivane.schedule";

  CSchedule();

  // Counted here rather than by the base: the count reaches 0 under the
  // record's link lock (see COMSchedule::ObjectLinkLock).
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ---- ISchedule ----
  STDMETHODIMP get_Name(BSTR* name) override;
  STDMETHODIMP put_Name(BSTR name) override;
  STDMETHODIMP get_EventNumber(LONG* number) override;
  STDMETHODIMP put_EventNumber(LONG number) override;
  STDMETHODIMP put_DayOfMonth(BSTR mask) override;
  STDMETHODIMP get_DayOfMonth(BSTR* mask) override;
  STDMETHODIMP put_MonthOfYear(BSTR mask) override;
  STDMETHODIMP get_MonthOfYear(BSTR* mask) override;
  STDMETHODIMP put_DayOfWeek(BSTR mask) override;
  STDMETHODIMP get_DayOfWeek(BSTR* mask) override;
  STDMETHODIMP put_RelativeTo(BSTR relative) override;
  STDMETHODIMP get_RelativeTo(BSTR* relative) override;
  STDMETHODIMP put_Hours(LONG hours) override;
  STDMETHODIMP get_Hours(LONG* hours) override;
  STDMETHODIMP put_Minutes(LONG minutes) override;
  STDMETHODIMP get_Minutes(LONG* minutes) override;
  STDMETHODIMP put_Enable(VARIANT_BOOL enable) override;
  STDMETHODIMP get_Enable(VARIANT_BOOL* enable) override;
  STDMETHODIMP Trigger() override;

  // ---- _IInternalSchedule ----
  STDMETHODIMP_(ScheduleBase*) GetRecord() override { return record_.Get(); }

  // ---- IRazurOduziSerialisable ----
  STDMETHODIMP GetTypeName(BSTR* typeName) override;
  STDMETHODIMP GetExpando(VARIANT_BOOL* expando) override;
  STDMETHODIMP PutExpando(VARIANT_BOOL expando) override;
  STDMETHODIMP GetMemberNames(SAFEARRAY** names) override;

 private:
  ~CSchedule() override;
  HRESULT PutMask(ScheduleMask mask, BSTR text);
  HRESULT GetMask(ScheduleMask mask, BSTR* text);

  std::atomic<ULONG> count_{1};  // the creator's reference, as the base's
  const ref<COMSchedule> record_;
  CModuleObjectLock moduleLock_;
};

// The schedule record of a collection element's object (a placeholder
// already resolved, as CObjectCollection::Resolve gives it); empty when the
// object is not a schedule.
ref<ScheduleBase> ScheduleRecordOf(IUnknown* object);

// Makes Schedule creatable ("Lumivane.Schedule"; objects/base/class_registration.h).
HRESULT RegisterScheduleClass();
