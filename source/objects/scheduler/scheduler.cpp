#include "objects/scheduler/scheduler.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "objects/events/global_link.h"
#include "objects/scheduler/schedule_files.h"
#include "objects/scheduler/sun_times.h"
#include "objects/scheduler/time_zone.h"
#include "platform/base/strings.h"

namespace {

constexpr DISPID kNotThroughViewsId = 4;

// Failed saves and loads go to the current Global's log.
class CurrentGlobalLog final : public CLogBase {
 public:
  void Log(const std::u16string& line) override { LogToGlobal(line); }
};

// The date value of the local calendar date and time of `time`.
bool DateOfTime(std::time_t time, DATE* date) {
  std::tm local{};
  if (!localtime_r(&time, &local)) return false;
  SYSTEMTIME parts{};
  parts.wYear = static_cast<WORD>(local.tm_year + 1900);
  parts.wMonth = static_cast<WORD>(local.tm_mon + 1);
  parts.wDay = static_cast<WORD>(local.tm_mday);
  parts.wHour = static_cast<WORD>(local.tm_hour);
  parts.wMinute = static_cast<WORD>(local.tm_min);
  parts.wSecond = static_cast<WORD>(local.tm_sec);
  return SystemTimeToVariantTime(parts, date);
}

}  // namespace

// ---- Notifications ----

void CScheduler::SchedNotifier::OnAdd(const CComGITPtr2<IUnknown>& element) {
  ComPtr<IUnknown> object = CObjectCollection::Resolve(element);
  if (ref<ScheduleBase> schedule = ScheduleRecordOf(object.Get())) owner_->Schedule(schedule);
}

void CScheduler::SchedNotifier::OnRemove(const CComGITPtr2<IUnknown>& element) {
  ComPtr<IUnknown> object = CObjectCollection::Resolve(element);
  if (ref<ScheduleBase> schedule = ScheduleRecordOf(object.Get())) owner_->Unschedule(schedule);
}

// ---- Life cycle ----

CScheduler::CScheduler()
    : schedules_(platform::MakeComObject<Schedules>()), holidays_(platform::MakeComObject<Holidays>()) {
  schedules_->SetNotifier(ref<CollectionNotifier>(new SchedNotifier(this)));
}

CScheduler::~CScheduler() {
  clockWatch_.Stop();  // joined before anything it reaches goes
  Close();
}

void CScheduler::SetGlobal(ISchedulerOwner* global) {
  // Without a Global nothing is planned: the clock is no longer watched.
  if (!global) clockWatch_.Stop();
  {
    std::unique_lock<std::shared_mutex> lock(globalLock_);
    global_ = global;
    if (global_) RefreshLocaleLocked();
  }
  if (global && !clockWatch_.IsRunning()) {
    std::string error;
    // The watch's thread reaches the schedules as every thread of the
    // library does, from the free-threaded apartment.
    const auto onSet = [this] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      OnWallClockSet();
      CoUninitialize();
    };
    if (!clockWatch_.Start(onSet, &error))
      LogToGlobal(u"Schedules are not planned again when the clock is set: " + platform::FromUtf8(error));
  }
}

void CScheduler::OnWallClockSet() {
  LogToGlobal(u"The clock was set: every schedule is planned again\r\n");
  ReplanAll();
}

void CScheduler::RefreshLocaleLocked() {
  LocaleSettings settings = global_->Locale().Get();
  std::lock_guard<std::mutex> lock(localeLock_);
  locale_ = std::move(settings);
}

void CScheduler::ClearAll() {
  // Clear tells the notifier nothing per element: take the timers off first,
  // or the schedules of the old lists would go on firing.
  UnscheduleAll();
  schedules_->Clear();
  holidays_->Clear();
}

void CScheduler::LoadFiles(const std::u16string& folder, IDispatch* script) {
  ClearAll();
  bool haveLocale = false;
  {
    std::shared_lock<std::shared_mutex> lock(globalLock_);
    if (global_) {
      RefreshLocaleLocked();
      haveLocale = true;
    }
  }
  // The project's locale was read at start: the device build's time zone
  // follows it as it follows a Locale set by script, so that the schedules
  // fire at the hour of the project's zone from the start.
  if (haveLocale) ApplyLocaleZone();
  CurrentGlobalLog log;
  for (const ComPtr<IDispatch>& holiday : ReadPublicHolidayFile(folder, script, &log)) {
    holidays_->Add(ComVariant(holiday.Get()));
  }
  // Each addition plans the schedule and queues its timer (SchedNotifier).
  for (const ComPtr<IDispatch>& schedule : ReadScheduleFile(folder, script, &log)) {
    schedules_->Add(ComVariant(schedule.Get()));
  }
}

void CScheduler::Stop() {
  // No plan on the clock's account from here on.
  clockWatch_.Stop();
  UnscheduleAll();
}

void CScheduler::UnscheduleAll() {
  for (const ref<ScheduleBase>& schedule : AllSchedules()) Unschedule(schedule);
}

void CScheduler::Close() {
  schedules_->Close();
  holidays_->Close();
}

// ---- The library's side ----

void CScheduler::Schedule(const ref<ScheduleBase>& schedule) {
  if (!schedule) return;
  std::shared_lock<std::shared_mutex> lock(globalLock_);
  schedule->Plan();
  // Queued whatever the plan answered: a disabled timer is dropped by the
  // thread at its due.
  if (global_) global_->TimerScheduler()->AddTimer(schedule->Timer());
}

void CScheduler::Unschedule(const ref<ScheduleBase>& schedule) {
  if (!schedule) return;
  std::shared_lock<std::shared_mutex> lock(globalLock_);
  if (global_) global_->TimerScheduler()->RemoveTimer(schedule->Timer());
}

void CScheduler::ReplanAll() {
  for (const ref<ScheduleBase>& schedule : AllSchedules()) {
    Unschedule(schedule);
    Schedule(schedule);
  }
}

std::vector<ref<ScheduleBase>> CScheduler::AllSchedules() const {
  std::vector<ref<ScheduleBase>> all;
  for (const CollectionElement& element : schedules_->Elements()) {
    ComPtr<IUnknown> object = CObjectCollection::Resolve(*element);
    if (ref<ScheduleBase> schedule = ScheduleRecordOf(object.Get())) all.push_back(std::move(schedule));
  }
  return all;
}

std::vector<ref<ScheduleBase>> CScheduler::FindSchedules(LONG eventNumber) const {
  std::vector<ref<ScheduleBase>> found;
  for (ref<ScheduleBase>& schedule : AllSchedules()) {
    if (schedule->EventNumber() == eventNumber) found.push_back(std::move(schedule));
  }
  return found;
}

LocaleSettings CScheduler::Settings() const {
  std::lock_guard<std::mutex> lock(localeLock_);
  return locale_;
}

LONG CScheduler::BiasAt(DATE date) const {
  std::lock_guard<std::mutex> lock(localeLock_);
  if (locale_.name.empty()) return 0;  // no locale: universal time
  return ::BiasAt(locale_.timeZone, locale_.useDaylightSaving, date);
}

// ---- IScheduleServices ----

std::time_t CScheduler::Now() { return wallClock_ ? wallClock_() : std::time(nullptr); }

bool CScheduler::IsPublicHoliday(DATE day) { return IsPublicHolidayIn(*holidays_, day); }

HRESULT CScheduler::SunTime(SunEvent event, std::time_t day, std::time_t* result) {
  if (!result) return E_POINTER;
  DATE date = 0;
  if (!DateOfTime(day, &date)) return E_INVALIDARG;
  const LocaleSettings settings = Settings();
  SunCalculator sun;
  sun.latitude = settings.latitude;
  sun.longitude = settings.longitude;
  const LONG bias = BiasAt(date);
  return event == SunEvent::kSunrise ? sun.SunriseLocal(day, bias, result)
                                     : sun.SunsetLocal(day, bias, result);
}

// ---- IScheduler ----

STDMETHODIMP CScheduler::get_Schedules(IDispatch** schedules) {
  RETURN_IF_FAILED(ClearOut(schedules));
  return schedules_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(schedules));
}

STDMETHODIMP CScheduler::get_PublicHolidays(IDispatch** holidays) {
  RETURN_IF_FAILED(ClearOut(holidays));
  return holidays_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(holidays));
}

HRESULT CScheduler::StringOut(std::u16string LocaleSettings::*field, BSTR* out) const {
  if (!out) return E_POINTER;
  SysFreeString(*out);
  *out = nullptr;
  const std::u16string text = Settings().*field;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CScheduler::get_Locale(BSTR* name) { return StringOut(&LocaleSettings::name, name); }
STDMETHODIMP CScheduler::get_City(BSTR* city) { return StringOut(&LocaleSettings::city, city); }
STDMETHODIMP CScheduler::get_Timezone(BSTR* zone) { return StringOut(&LocaleSettings::timeZoneName, zone); }
STDMETHODIMP CScheduler::get_Country(BSTR* country) { return StringOut(&LocaleSettings::country, country); }

STDMETHODIMP CScheduler::get_Lat(float* latitude) {
  if (!latitude) return E_POINTER;
  *latitude = Settings().latitude;
  return S_OK;
}

STDMETHODIMP CScheduler::get_Long(float* longitude) {
  if (!longitude) return E_POINTER;
  *longitude = Settings().longitude;
  return S_OK;
}

namespace {
std::atomic<LocaleZoneHook> g_localeZoneHook{nullptr};
}  // namespace

void SetLocaleZoneHook(LocaleZoneHook hook) { g_localeZoneHook.store(hook); }

void CScheduler::ApplyLocaleZone() {
  if (LocaleZoneHook hook = g_localeZoneHook.load()) hook(Settings().timeZoneName);
}

STDMETHODIMP CScheduler::put_Locale(BSTR name) {
  HRESULT hr = S_OK;
  {
    std::shared_lock<std::shared_mutex> lock(globalLock_);
    if (!global_) return S_FALSE;  // no project to read it from
    hr = global_->LoadLocale(platform::BstrString(name));
    RefreshLocaleLocked();
  }
  // The device build's time zone follows the locale.
  if (SUCCEEDED(hr)) ApplyLocaleZone();
  // Re-queued, not only re-planned: the thread's entry keeps the due it was
  // queued with, so a plan alone would not move the next run.
  if (SUCCEEDED(hr)) ReplanAll();
  return hr;
}

STDMETHODIMP CScheduler::Save() {
  std::u16string folder;
  {
    std::shared_lock<std::shared_mutex> lock(globalLock_);
    if (global_) folder = global_->ProjectFolder();
  }
  HRESULT hr = S_OK;
  if (!folder.empty()) {
    // Written without the link's lock: writing reads the collections,
    // whose additions take that lock to plan.
    CurrentGlobalLog log;
    const HRESULT holidays = WriteCollectionFile(folder, kPublicHolidaysFile,
                                                 static_cast<IGenericCollection*>(holidays_.Get()), &log);
    const HRESULT schedules =
        WriteCollectionFile(folder, kSchedulesFile, static_cast<IGenericCollection*>(schedules_.Get()), &log);
    hr = FAILED(holidays) ? holidays : schedules;
  }
  ReplanAll();
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CScheduler::SunriseSunsetTimes(IDispatch* day, IDispatch* sunrise, IDispatch* sunset) {
  const LocaleSettings settings = Settings();
  SunPlace place{settings.latitude, settings.longitude, [this](DATE date) { return BiasAt(date); }};
  return ScriptSunriseSunsetTimes(place, day, sunrise, sunset);
}

STDMETHODIMP CScheduler::SunriseTime(IDispatch* day, IDispatch** result) {
  const LocaleSettings settings = Settings();
  SunPlace place{settings.latitude, settings.longitude, [this](DATE date) { return BiasAt(date); }};
  return ScriptSunriseTime(place, day, result);
}

STDMETHODIMP CScheduler::SunsetTime(IDispatch* day, IDispatch** result) {
  const LocaleSettings settings = Settings();
  SunPlace place{settings.latitude, settings.longitude, [this](DATE date) { return BiasAt(date); }};
  return ScriptSunsetTime(place, day, result);
}

// ---- IReadOnlyTest ----

STDMETHODIMP CScheduler::TestInvoke(DISPID* id, DISPPARAMS*, WORD*) { return id ? S_OK : E_POINTER; }

STDMETHODIMP CScheduler::TestResult(DISPID id) { return id == kNotThroughViewsId ? E_FAIL : S_OK; }
