// The scheduler: the script object Global hands out as its "Scheduler".
// It owns the Schedules and PublicHolidays collections, plans every schedule
// added to Schedules on Global's schedule thread (objects/timers/schedule_thread.h)
// and takes it off again when it is removed, answers the locale's place and
// sun times, and loads and saves the project's schedule and holiday files
// (objects/scheduler/schedule_files.h).
//
//   scheduler->SetGlobal(global);           // Global's construction
//   scheduler->LoadFiles(folder, script);   // Global's SetApplication
//   ...                                      // script: Scheduler.Schedules.Add(s); Scheduler.Save()
//   scheduler->Stop();                      // Global's teardown, first
//   scheduler->SetGlobal(nullptr);
//   scheduler->Close();                     // after the schedule thread has been joined
//
// Without a Global nothing is saved, the locale is empty (place 0/0, bias 0)
// and schedules plan against the system's clock.
//
// Threads: free-threaded. Script calls come from the script's thread, the
// schedule services from the schedule thread, FindSchedules from the port's
// dispatch thread. The Global link is guarded by a lock that is held while a
// schedule is planned and queued, so teardown waits for plans in flight.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/dispatch_ex_impl.h"
#include "objects/base/collections.h"
#include "objects/base/data_context.h"
#include "objects/scheduler/locale.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/scheduler/schedule.h"
#include "objects/scheduler/wall_clock_watch.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_SCHEDULER_SCHEDULES = 501;
constexpr DISPID DISPID_SCHEDULER_PUBLICHOLIDAYS = 503;
constexpr DISPID DISPID_SCHEDULER_LOCALE = 504;
constexpr DISPID DISPID_SCHEDULER_LAT = 505;
constexpr DISPID DISPID_SCHEDULER_LONG = 506;
constexpr DISPID DISPID_SCHEDULER_CITY = 507;
constexpr DISPID DISPID_SCHEDULER_TIMEZONE = 508;
constexpr DISPID DISPID_SCHEDULER_SAVE = 509;
constexpr DISPID DISPID_SCHEDULER_COUNTRY = 510;
constexpr DISPID DISPID_SCHEDULER_SUNRISESUNSETTIMES = 511;
constexpr DISPID DISPID_SCHEDULER_SUNRISETIME = 512;
constexpr DISPID DISPID_SCHEDULER_SUNSETTIME = 513;

struct IScheduler : IDispatchEx {
  // The collections (IGenericCollection objects).
  STDMETHOD(get_Schedules)(IDispatch** schedules) = 0;
  STDMETHOD(get_PublicHolidays)(IDispatch** holidays) = 0;
  STDMETHOD(get_Locale)(BSTR* name) = 0;
  // Loads the locale file of the project and plans every schedule again.
  STDMETHOD(put_Locale)(BSTR name) = 0;
  STDMETHOD(get_Lat)(float* latitude) = 0;
  STDMETHOD(get_Long)(float* longitude) = 0;
  STDMETHOD(get_City)(BSTR* city) = 0;
  STDMETHOD(get_Timezone)(BSTR* zone) = 0;
  // Writes Schedules.xml and PublicHolidays.xml, then plans every schedule
  // again. A failed write is logged and returned.
  STDMETHOD(Save)() = 0;
  STDMETHOD(get_Country)(BSTR* country) = 0;
  // The script Dates `sunrise` and `sunset` take the times of `day`'s sun.
  STDMETHOD(SunriseSunsetTimes)(IDispatch* day, IDispatch* sunrise, IDispatch* sunset) = 0;
  // `day` with its time of day set to its sunrise (sunset).
  STDMETHOD(SunriseTime)(IDispatch* day, IDispatch** result) = 0;
  STDMETHOD(SunsetTime)(IDispatch* day, IDispatch** result) = 0;

  static platform::DispTable<IScheduler> DispatchMembers() {
    using platform::DispMethod;
    using platform::DispProp;
    static const platform::DispMember<IScheduler> kMembers[] = {
        DispProp(u"Schedules", DISPID_SCHEDULER_SCHEDULES, &IScheduler::get_Schedules),
        DispProp(u"PublicHolidays", DISPID_SCHEDULER_PUBLICHOLIDAYS, &IScheduler::get_PublicHolidays),
        DispProp(u"Locale", DISPID_SCHEDULER_LOCALE, &IScheduler::get_Locale, &IScheduler::put_Locale),
        DispProp(u"Lat", DISPID_SCHEDULER_LAT, &IScheduler::get_Lat),
        DispProp(u"Long", DISPID_SCHEDULER_LONG, &IScheduler::get_Long),
        DispProp(u"City", DISPID_SCHEDULER_CITY, &IScheduler::get_City),
        DispProp(u"Timezone", DISPID_SCHEDULER_TIMEZONE, &IScheduler::get_Timezone),
        DispMethod(u"Save", DISPID_SCHEDULER_SAVE, &IScheduler::Save),
        DispProp(u"Country", DISPID_SCHEDULER_COUNTRY, &IScheduler::get_Country),
        DispMethod(u"SunriseSunsetTimes", DISPID_SCHEDULER_SUNRISESUNSETTIMES,
                   &IScheduler::SunriseSunsetTimes),
        DispMethod(u"SunriseTime", DISPID_SCHEDULER_SUNRISETIME, &IScheduler::SunriseTime),
        DispMethod(u"SunsetTime", DISPID_SCHEDULER_SUNSETTIME, &IScheduler::SunsetTime),
    };
    return kMembers;
  }
};
LV_INTERFACE_ID(IScheduler, 0x4C1F8E52, 0x7A3B, 0x4D96, 0x8E, 0x0B, 0x2D, 0x61, 0xC4, 0x93, 0x57, 0xA8);

// The part of the Global that its scheduler calls; the Global implements it
// and hands itself to its scheduler (CScheduler::SetGlobal).
class ISchedulerOwner {
 public:
  // The locale the schedules plan with; any thread.
  virtual const CLocale& Locale() const = 0;
  // Loads the locale file `name` of the project (CLocale::Set); the caller
  // plans the schedules again.
  virtual HRESULT LoadLocale(const std::u16string& name) = 0;
  // The project folder that the schedule and holiday files are saved in;
  // empty without a project.
  virtual std::u16string ProjectFolder() const = 0;
  // The schedule thread that plans and fires the schedules' timers.
  virtual ITimerScheduler* TimerScheduler() = 0;

 protected:
  ~ISchedulerOwner() = default;
};

// The device build's own step after the scheduler has read a locale: the
// panel build that keeps the system's time zone applies the locale's zone
// (its Windows name) to the system. Process-wide; none by default (the
// desktop leaves the system's zone alone). Called on the thread that sets
// the locale: the script's, and the application's when the Global reads
// the project's locale at start (LoadFiles).
using LocaleZoneHook = void (*)(const std::u16string& timeZoneName);
void SetLocaleZoneHook(LocaleZoneHook hook);

class CScheduler final : public platform::AgileComObject<IDispatchExImpl<IScheduler>, IReadOnlyTest>,
                         public IScheduleServices {
 public:
  CScheduler();

  // ---- Global's side ----
  // The Global this scheduler belongs to (null: it is going). Waits for
  // plans in flight.
  void SetGlobal(ISchedulerOwner* global);
  // Called once the Global has read the project's locale. Takes that locale
  // (and, in the device build that keeps the system's time zone, applies
  // its zone, as setting Locale does), empties both collections (taking the
  // schedules off the schedule thread), then reads the project's holiday
  // and schedule files into them; each schedule read is planned and queued.
  // `script` builds the files' script values (may be null).
  void LoadFiles(const std::u16string& folder, IDispatch* script);
  // Takes every schedule off the schedule thread and empties both
  // collections.
  void ClearAll();
  // Takes every schedule off the schedule thread for good (teardown, first):
  // the clock is no longer watched.
  void Stop();
  // The end: both collections closed (later additions are refused).
  void Close();

  // ---- The library's side ----
  // Plans the schedule and queues its timer / takes its timer off.
  void Schedule(const ref<ScheduleBase>& schedule);
  void Unschedule(const ref<ScheduleBase>& schedule);
  void ReplanAll();
  // The system's clock was set: logged, and every schedule planned again.
  // The watch's thread.
  void OnWallClockSet();
  // Takes every schedule off the schedule thread.
  void UnscheduleAll();
  // The schedules whose event number is `eventNumber`, in collection order.
  std::vector<ref<ScheduleBase>> FindSchedules(LONG eventNumber) const;
  // Minutes to add to local time to get universal time on the date.
  LONG BiasAt(DATE date) const;
  // The wall clock the schedules plan with (null: the system's). Set before
  // any schedule is planned.
  void SetWallClockForTesting(std::function<std::time_t()> clock) { wallClock_ = std::move(clock); }
  // While the scheduler has its Global, a setting of the system's clock by
  // anyone plans every schedule again at once (they wait on the tick, which
  // a setting of the clock does not move). A test steps its own wall clock
  // and tells it through this watch.
  WallClockWatch& ClockWatchForTesting() { return clockWatch_; }

  // ---- IScheduleServices ----
  std::time_t Now() override;
  bool IsPublicHoliday(DATE day) override;
  HRESULT SunTime(SunEvent event, std::time_t day, std::time_t* result) override;

  // ---- IScheduler ----
  STDMETHODIMP get_Schedules(IDispatch** schedules) override;
  STDMETHODIMP get_PublicHolidays(IDispatch** holidays) override;
  STDMETHODIMP get_Locale(BSTR* name) override;
  STDMETHODIMP put_Locale(BSTR name) override;
  STDMETHODIMP get_Lat(float* latitude) override;
  STDMETHODIMP get_Long(float* longitude) override;
  STDMETHODIMP get_City(BSTR* city) override;
  STDMETHODIMP get_Timezone(BSTR* zone) override;
  STDMETHODIMP Save() override;
  STDMETHODIMP get_Country(BSTR* country) override;
  STDMETHODIMP SunriseSunsetTimes(IDispatch* day, IDispatch* sunrise, IDispatch* sunset) override;
  STDMETHODIMP SunriseTime(IDispatch* day, IDispatch** result) override;
  STDMETHODIMP SunsetTime(IDispatch* day, IDispatch** result) override;

  // ---- IReadOnlyTest ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

 private:
  ~CScheduler() override;

  // Plans schedules added to the collection, takes removed ones off.
  class SchedNotifier final : public CollectionNotifier {
   public:
    explicit SchedNotifier(CScheduler* owner) : owner_(owner) {}
    void OnAdd(const CComGITPtr2<IUnknown>& element) override;
    void OnRemove(const CComGITPtr2<IUnknown>& element) override;

   private:
    CScheduler* const owner_;  // the owner removes this notifier before it goes
  };

  using Schedules = STLObjectCollection<ISchedule>;
  using Holidays = STLObjectCollection<IPublicHoliday>;

  std::vector<ref<ScheduleBase>> AllSchedules() const;
  HRESULT StringOut(std::u16string LocaleSettings::*field, BSTR* out) const;
  LocaleSettings Settings() const;
  // Takes the Global's locale as it is now (under globalLock_).
  void RefreshLocaleLocked();
  // Hands the locale's zone to the device build's hook, when one is set.
  void ApplyLocaleZone();

  const ComPtr<Schedules> schedules_;
  const ComPtr<Holidays> holidays_;
  // Shared while a schedule is planned and queued or Global is used;
  // exclusive to change the link.
  mutable std::shared_mutex globalLock_;
  ISchedulerOwner* global_ = nullptr;  // guarded by globalLock_; not counted
  std::function<std::time_t()> wallClock_;
  // Runs from SetGlobal with a Global to Stop.
  WallClockWatch clockWatch_;
  // A copy of the Global's locale, so that plans (which run inside
  // Schedule, under globalLock_) read it without the Global.
  mutable std::mutex localeLock_;
  LocaleSettings locale_;  // guarded by localeLock_
};
