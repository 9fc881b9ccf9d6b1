/*
 * Turns schedule mask text into bit masks and back, and holds each schedule's settings in a
 * ScheduleBase record guarded by one mutex. Script writes properties through the CSchedule object,
 * which forwards each one to its COMSchedule record. Plan takes a snapshot of those settings. It
 * looks for today's or tomorrow's run time, from midnight or from the sun times the services give,
 * and arms the record's timer. OnTimeout triggers the schedule when the wake was a real run, then
 * plans again. COMSchedule raises ScheduledEvent with its linked script object, and CSchedule
 * unlinks itself on its last release and detaches the record when destroyed.
 */
#include "objects/scheduler/schedule.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "objects/base/class_registration.h"
#include "objects/base/git_ref.h"
#include "objects/scheduler/time_zone.h"
#include "platform/base/strings.h"

// ---- Services ----

IScheduleServices* ScheduleServicesOfGlobal(const GlobalHold& global) {
  // Null when there is no global or it offers no IGlobalScheduleLink; callers then plan without
  // services, using the system clock, fixed sun times and no holidays.
  if (!global) return nullptr;
  auto* link = dynamic_cast<IGlobalScheduleLink*>(global.Get());
  return link ? link->ScheduleServices() : nullptr;
}

// ---- Masks ----

namespace {

// A name a mask text may use: `value` holds its bits, and a group stands for a whole set that
// formatting compares against the entire mask.
struct MaskName {
  std::u16string name;
  ULONG value;
  size_t length;  // characters compared; the end of a string is one of them
  bool group;
};

std::vector<MaskName> MakeWeekdayNames() {
  // Groups come first, so parsing tries them before single days and formatting returns a group
  // before appending any name; 0x3E is bits 1 to 5 (Monday to Friday) and 0x41 bits 0 and 6
  // (Sunday and Saturday) of the list below.
  std::vector<MaskName> names = {
      {u"all", 0xFF, 3, true}, {u"weekdays", 0x3E, 5, true}, {u"weekends", 0x41, 5, true},
      {u"wd", 0x3E, 2, true},  {u"we", 0x41, 5, true},
  };
  static const char16_t* const kDays[7] = {u"sunday",   u"monday", u"tuesday", u"wednesday",
                                           u"thursday", u"friday", u"saturday"};
  // Day i gets bit 1 << i, the same bit MatchesDate builds from tm_wday, so Sunday is 0x01 and
  // Saturday 0x40.
  for (int i = 0; i < 7; ++i) names.push_back({kDays[i], 1u << i, 3, false});
  names.push_back({u"PH", kWeekdayPublicHoliday, 3, false});
  return names;
}

std::vector<MaskName> MakeMonthNames() {
  std::vector<MaskName> names = {{u"all", 0xFFF, 3, true}};
  static const char16_t* const kMonths[12] = {u"january",   u"february", u"march",    u"april",
                                              u"may",       u"june",     u"july",     u"august",
                                              u"september", u"october",  u"november", u"december"};
  // January is bit 0 because tm_mon counts months from 0, as MatchesDate uses it.
  for (int i = 0; i < 12; ++i) names.push_back({kMonths[i], 1u << i, 3, false});
  return names;
}

std::vector<MaskName> MakeDayNames() {
  std::vector<MaskName> names = {{u"all", 0x7FFFFFFF, 3, true}};
  for (int d = 1; d <= 31; ++d)
    names.push_back({platform::FromUtf8(std::to_string(d)), 1u << (d - 1), 2, false});
  return names;
}

// Any mask other than weekday or month falls through to the day-of-month list.
const std::vector<MaskName>& NamesOf(ScheduleMask mask) {
  static const std::vector<MaskName> weekday = MakeWeekdayNames();
  static const std::vector<MaskName> month = MakeMonthNames();
  static const std::vector<MaskName> day = MakeDayNames();
  switch (mask) {
    case ScheduleMask::kWeekday:
      return weekday;
    case ScheduleMask::kMonth:
      return month;
    case ScheduleMask::kDayOfMonth:
      break;
  }
  return day;
}

// Weekday and month values are trimmed to their width; day-of-month values are kept whole.
ULONG WidthOf(ScheduleMask mask, ULONG value) {
  switch (mask) {
    case ScheduleMask::kWeekday:
      return value & 0xFF;
    case ScheduleMask::kMonth:
      return value & 0xFFFF;
    case ScheduleMask::kDayOfMonth:
      break;
  }
  return value;
}

// Agreement in the first `length` characters, a string's end matching only
// another end.
bool TokenMatches(std::u16string_view token, const MaskName& name) {
  // For example "tue" against "tuesday" (length 3) matches on three equal letters, while "tu"
  // fails at i = 2 because only the token has ended.
  for (size_t i = 0; i < name.length; ++i) {
    const bool tokenEnd = i >= token.size();
    const bool nameEnd = i >= name.name.size();
    if (tokenEnd || nameEnd) return tokenEnd && nameEnd;
    if (platform::ToLowerChar(token[i]) != platform::ToLowerChar(name.name[i])) return false;
  }
  return true;
}

bool IsMaskSeparator(char16_t c) { return c == u' ' || c == u',' || c == u'\t'; }

}  // namespace

ULONG ParseScheduleMask(ScheduleMask mask, std::u16string_view text) {
  const std::vector<MaskName>& names = NamesOf(mask);
  ULONG result = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsMaskSeparator(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !IsMaskSeparator(text[end])) ++end;
    // An empty token is only possible when trailing separators used up the rest of the text.
    if (end == i) break;
    const std::u16string_view token = text.substr(i, end - i);
    i = end;
    auto found =
        std::find_if(names.begin(), names.end(), [&](const MaskName& n) { return TokenMatches(token, n); });
    // Unknown words are skipped, so "monday, funday" gives Monday alone.
    if (found == names.end()) continue;
    // A group word settles the whole mask and ends the parse: "monday weekends" gives 0x41, and
    // "monday" is dropped.
    if (found->group) return WidthOf(mask, found->value);
    result |= found->value;
  }
  return WidthOf(mask, result);
}

std::u16string FormatScheduleMask(ScheduleMask mask, ULONG value) {
  std::u16string text;
  for (const MaskName& name : NamesOf(mask)) {
    if (name.group) {
      // Groups must equal the whole value, so a month mask of 0xFFF formats as "all" while 0x003
      // formats as "january february"; a value of 0 gives an empty string.
      if (value == name.value) return name.name;
      continue;
    }
    if ((value & name.value) != name.value) continue;
    if (!text.empty()) text += u' ';
    text += name.name;
  }
  return text;
}

// ---- Calendar helpers ----

namespace {

// Fails (false) where the C library cannot represent the time.
bool LocalCalendar(std::time_t time, std::tm* out) { return localtime_r(&time, out) != nullptr; }

// The local calendar time, normalised, daylight saving decided by the
// library.
bool MakeLocal(std::tm calendar, std::time_t* out) {
  // With tm_isdst at -1 mktime picks daylight saving itself; it also normalises out-of-range
  // fields such as tm_mday 32 or tm_min 72.
  calendar.tm_isdst = -1;
  const std::time_t made = std::mktime(&calendar);
  if (made == static_cast<std::time_t>(-1)) return false;
  *out = made;
  return true;
}

bool DateValueOf(const std::tm& calendar, DATE* date) {
  SYSTEMTIME time{};
  // Only the date is carried and the time of day stays 0, giving the whole-day value that
  // PHBase::Matches compares.
  time.wYear = static_cast<WORD>(calendar.tm_year + 1900);
  time.wMonth = static_cast<WORD>(calendar.tm_mon + 1);
  time.wDay = static_cast<WORD>(calendar.tm_mday);
  return SystemTimeToVariantTime(time, date);
}

// A day's runs are measured from one second past its midnight.
constexpr int kRunSecond = 1;

// Waits are ticks of the schedule thread, which orders dues by signed 32-bit
// difference: a plan never waits longer than this.
constexpr long long kLongestWaitSeconds = 24LL * 86400;
// Long log lines are cut to this many characters (terminator excluded).
constexpr size_t kLogLineLimit = 255;

// Only the name is shortened; prefix and suffix are kept whole. For example, "Schedule " (9) plus
// the 34-character "will not run" suffix leaves 212 characters for the name, and if the fixed
// parts alone exceed the limit the name is dropped.
std::u16string LogLine(std::u16string_view prefix, std::u16string_view name, std::u16string_view suffix) {
  std::u16string_view shown = name;
  const size_t fixed = prefix.size() + suffix.size();
  if (fixed + shown.size() > kLogLineLimit)
    shown = shown.substr(0, kLogLineLimit > fixed ? kLogLineLimit - fixed : 0);
  std::u16string line(prefix);
  line += shown;
  line += suffix;
  return line;
}

}  // namespace

// ---- ScheduleBase ----

struct ScheduleBase::Snapshot {
  bool enabled;
  std::u16string name;
  ULONG dayMask;
  ULONG monthMask;
  ULONG weekdayMask;
  RelativeTo relative;
  LONG hours;
  LONG minutes;
};

// The timer holds a counted reference to this record as its handler until Detach clears it; a
// failed allocation of the empty name throws.
ScheduleBase::ScheduleBase() : timer_(new TimerBase()), name_(u"") {
  if (!name_.Get()) throw std::bad_alloc();
  timer_->SetHandler(ref<TimeoutHandler>(this));
}

ScheduleBase::~ScheduleBase() = default;

bool ScheduleBase::Enabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}
void ScheduleBase::SetEnable(bool enable) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_ = enable;
}
ComBSTR ScheduleBase::Name() const {
  std::lock_guard<std::mutex> guard(lock_);
  ComBSTR copy(name_);
  if (name_.Get() && !copy.Get()) throw std::bad_alloc();
  return copy;
}
void ScheduleBase::SetName(BSTR name) {
  ComBSTR copy;
  if (name) {
    copy = ComBSTR(std::u16string_view(name, SysStringLen(name)));
    if (!copy.Get()) throw std::bad_alloc();
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::swap(name_, copy);
}
LONG ScheduleBase::EventNumber() const {
  std::lock_guard<std::mutex> guard(lock_);
  return eventNumber_;
}
void ScheduleBase::SetEventNumber(LONG number) {
  std::lock_guard<std::mutex> guard(lock_);
  eventNumber_ = number;
}
ULONG ScheduleBase::Mask(ScheduleMask mask) const {
  std::lock_guard<std::mutex> guard(lock_);
  switch (mask) {
    case ScheduleMask::kWeekday:
      return weekdayMask_;
    case ScheduleMask::kMonth:
      return monthMask_;
    case ScheduleMask::kDayOfMonth:
      break;
  }
  return dayMask_;
}
void ScheduleBase::SetMask(ScheduleMask mask, ULONG value) {
  value = WidthOf(mask, value);
  std::lock_guard<std::mutex> guard(lock_);
  switch (mask) {
    case ScheduleMask::kWeekday:
      weekdayMask_ = value;
      return;
    case ScheduleMask::kMonth:
      monthMask_ = value;
      return;
    case ScheduleMask::kDayOfMonth:
      dayMask_ = value;
      return;
  }
}
ScheduleBase::RelativeTo ScheduleBase::Relative() const {
  std::lock_guard<std::mutex> guard(lock_);
  return relative_;
}
void ScheduleBase::SetRelative(RelativeTo relative) {
  std::lock_guard<std::mutex> guard(lock_);
  relative_ = relative;
}
LONG ScheduleBase::Hours() const {
  std::lock_guard<std::mutex> guard(lock_);
  return hours_;
}
void ScheduleBase::SetHours(LONG hours) {
  std::lock_guard<std::mutex> guard(lock_);
  hours_ = hours;
}
LONG ScheduleBase::Minutes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return minutes_;
}
void ScheduleBase::SetMinutes(LONG minutes) {
  std::lock_guard<std::mutex> guard(lock_);
  minutes_ = minutes;
}
bool ScheduleBase::NotInTwoDays() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notInTwoDays_;
}
bool ScheduleBase::Detached() const {
  std::lock_guard<std::mutex> guard(lock_);
  return detached_;
}

ScheduleBase::Snapshot ScheduleBase::Take() const {
  std::lock_guard<std::mutex> guard(lock_);
  // All fields are copied under one lock, so a plan never mixes values from before and after a
  // script change; the name is copied with its length, so embedded nulls survive.
  Snapshot s{enabled_,     std::u16string(name_.Get() ? name_.Get() : u"", name_.Length()),
             dayMask_,     monthMask_,
             weekdayMask_, relative_,
             hours_,       minutes_};
  return s;
}

bool ScheduleBase::MatchesDate(std::time_t day) const {
  GlobalHold global;
  return MatchesDate(Take(), day, ScheduleServicesOfGlobal(global));
}

HRESULT ScheduleBase::RunTimeOn(std::time_t day, std::time_t* run) const {
  if (!run) return E_POINTER;
  GlobalHold global;
  return RunTimeOn(Take(), day, ScheduleServicesOfGlobal(global), run);
}

bool ScheduleBase::MatchesDate(const Snapshot& s, std::time_t day, IScheduleServices* services) const {
  std::tm calendar{};
  if (!LocalCalendar(day, &calendar)) return false;
  // For example, Wednesday 25 December gives dayBit 1 << 24, monthBit 1 << 11 and weekdayBit 1 <<
  // 3.
  const ULONG dayBit = 1u << (calendar.tm_mday - 1);
  const ULONG monthBit = 1u << calendar.tm_mon;
  const ULONG weekdayBit = 1u << calendar.tm_wday;
  if ((s.weekdayMask & weekdayBit) && (s.dayMask & dayBit) && (s.monthMask & monthBit)) return true;
  if (!(s.weekdayMask & kWeekdayPublicHoliday)) return false;
  // A holiday adds its day in the chosen months and days whatever its
  // weekday; it never takes away a day the masks choose.
  if (!(s.dayMask & dayBit) || !(s.monthMask & monthBit) || !services) return false;
  DATE date = 0;
  // The holiday path needs services; without them a day chosen only by PH never matches.
  return DateValueOf(calendar, &date) && services->IsPublicHoliday(date);
}

HRESULT ScheduleBase::RunTimeOn(const Snapshot& s, std::time_t day, IScheduleServices* services,
                                std::time_t* run) const {
  std::tm calendar{};
  if (!LocalCalendar(day, &calendar)) return E_FAIL;
  int hour = 0, minute = 0, second = 0;
  // Midnight leaves hour, minute and second at 0, so only the offsets and kRunSecond set the run.
  if (s.relative == RelativeTo::kSunrise || s.relative == RelativeTo::kSunset) {
    const SunEvent event = s.relative == RelativeTo::kSunrise ? SunEvent::kSunrise : SunEvent::kSunset;
    if (services) {
      std::time_t sun = 0;
      std::tm sunCalendar{};
      if (FAILED(services->SunTime(event, day, &sun)) || !LocalCalendar(sun, &sunCalendar)) return E_FAIL;
      hour = sunCalendar.tm_hour;
      minute = sunCalendar.tm_min;
      second = sunCalendar.tm_sec;
    } else {
      // Without services, sunrise counts from 06:00 and sunset from 18:00.
      hour = event == SunEvent::kSunrise ? 6 : 18;
    }
  }
  // Offsets past the day's edges are kept: the calendar normalises them.
  const long long hours = static_cast<long long>(hour) + s.hours;
  const long long minutes = static_cast<long long>(minute) + s.minutes;
  // These bounds keep both sums inside int before the casts below; a larger offset fails, and Plan
  // then disables the schedule.
  if (hours > 1000000 || hours < -1000000 || minutes > 60000000 || minutes < -60000000) return E_FAIL;
  calendar.tm_hour = static_cast<int>(hours);
  calendar.tm_min = static_cast<int>(minutes);
  // For example, a sunset at 18:42:10 with Hours -1 and Minutes 30 gives 17:72:11, which mktime
  // turns into 18:12:11.
  calendar.tm_sec = second + kRunSecond;
  return MakeLocal(calendar, run) ? S_OK : E_FAIL;
}

void ScheduleBase::DisableAll() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = false;
  }
  // The timer call is made after the record's lock is released.
  timer_->SetEnabled(0);
}

bool ScheduleBase::Plan() {
  GlobalHold global;
  IScheduleServices* services = ScheduleServicesOfGlobal(global);
  const Snapshot s = Take();
  // A detached record only stops its timer; its enabled flag is left as it was.
  if (Detached()) {
    timer_->SetEnabled(0);
    return false;
  }
  // A zero mask can match no day, so the schedule is switched off instead of waking for nothing;
  // null mask text from script stores 0.
  if (!s.enabled || s.dayMask == 0 || s.monthMask == 0 || s.weekdayMask == 0) {
    DisableAll();
    return false;
  }

  // Every failure below disables the schedule, including its Enable flag, logs the name, and
  // leaves Plan returning false.
  auto fail = [&]() {
    DisableAll();
    if (global)
      global->Log(LogLine(u"Error occurred while trying to schedule ", s.name, u".  Disabling Schedule\r\n"));
    return false;
  };

  try {
    // The services' clock is preferred when present, so plans follow the same time source as the
    // sun and holiday lookups.
    const std::time_t now = services ? services->Now() : std::time(nullptr);
    std::tm today{};
    if (!LocalCalendar(now, &today)) return fail();
    today.tm_hour = 0;
    today.tm_min = 0;
    today.tm_sec = kRunSecond;

    // Today, then tomorrow: the first whose run is at least 2 s away (so a
    // schedule that has just fired is not planned for the same run).
    long long wait = 0;
    bool taken = false;
    std::tm day = today;
    // Stepping tm_mday past the month end relies on mktime: 31 January plus one becomes 1
    // February; after two misses `day` is two days ahead, the third day used below.
    for (int i = 0; i < 2 && !taken; ++i, ++day.tm_mday) {
      std::time_t dayTime = 0;
      if (!MakeLocal(day, &dayTime)) return fail();
      if (!MatchesDate(s, dayTime, services)) continue;
      std::time_t run = 0;
      if (FAILED(RunTimeOn(s, dayTime, services, &run))) return fail();
      wait = static_cast<long long>(run) - now;
      // A run 0 or 1 s away is passed over; a schedule that fired at 07:00:01 and plans again
      // within that second moves on to tomorrow.
      taken = wait >= 2;
    }
    // Neither: wake on the third day (not tested against the masks) only to
    // plan again.
    bool notInTwoDays = !taken;
    if (!taken) {
      std::time_t dayTime = 0;
      std::time_t run = 0;
      if (!MakeLocal(day, &dayTime) || FAILED(RunTimeOn(s, dayTime, services, &run))) return fail();
      wait = static_cast<long long>(run) - now;
      // An offset far before midnight can put that wake-up in the past,
      // which would re-plan on every pass: look again in a day.
      if (wait < 2) wait = 86400;
    }
    // Offsets of weeks: wake within the thread's reach and plan again.
    if (wait > kLongestWaitSeconds) {
      // 24 days is 2,073,600,000 ms, below 2,147,483,647, so the product below fits a signed
      // 32-bit LONG.
      wait = kLongestWaitSeconds;
      notInTwoDays = true;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // OnTimeout reads this flag to tell a wake that only plans again from a real run.
      notInTwoDays_ = notInTwoDays;
    }
    // Here the wait is at least 2 s, being taken, replaced by 86400 or capped, so ms lies between
    // 2000 and 2,073,600,000.
    const LONG ms = static_cast<LONG>(wait * 1000);

    if (global) {
      if (notInTwoDays) {
        global->Log(LogLine(u"Schedule ", s.name, u" will not run in the next 2 days\r\n"));
      } else {
        global->Log(
            LogLine(u"Schedule ", s.name,
                    u" must wait " + platform::FromUtf8(std::to_string(ms / 1000)) + u" seconds to run\r\n"));
      }
    }
    // Period and mode are set before the timer is enabled, so it starts with the new wait.
    timer_->SetPeriod(ms);
    timer_->SetOneShot(0);
    timer_->SetEnabled(1);
    return true;
  } catch (const std::exception&) {
    // Exceptions from string building or logging end as an ordinary failure, so a schedule is
    // never left half planned.
    return fail();
  }
}

void ScheduleBase::OnTimeout(ref<TimerBase> /*timer*/) {
  bool run;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The three flags are read together; a wake planned as "not in two days" only plans again.
    run = enabled_ && !notInTwoDays_ && !detached_;
  }
  if (run) Trigger();
  // Planning follows every wake, whether or not it ran, so each firing arms the next.
  Plan();
}

void ScheduleBase::Detach() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    detached_ = true;
  }
  // Stopping first prevents new firings before the handler link is dropped.
  timer_->Stop();
  // Ends the timer's reference to this record; a firing under way keeps its
  // own until it returns.
  timer_->SetHandler(nullptr);
}

// ---- COMSchedule ----

COMSchedule::COMSchedule() = default;

void COMSchedule::Fire() {
  ComPtr<ISchedule> object;
  {
    std::lock_guard<std::mutex> guard(objectLock_);
    // The object is copied under the lock, so an unlink in CSchedule::Release cannot happen
    // between the check and taking the reference; the event is raised outside the lock.
    object = ComPtr<ISchedule>(object_);
  }
  if (!object) return;
  // The reference keeps the object alive for handlers even when script
  // lets go of it meanwhile; the last release may then happen here.
  RaiseGlobalEvent(u"ScheduledEvent", object.Get());
}

// ---- CSchedule ----

CSchedule::CSchedule() : record_(new COMSchedule()) {
  // The link is set under the same record lock that Release uses to clear it.
  std::lock_guard<std::mutex> guard(record_->ObjectLinkLock());
  record_->SetScheduleObjectLocked(this);
}

// The record may live on after this object; Detach stops its timer so no event is raised for a
// destroyed schedule.
CSchedule::~CSchedule() { record_->Detach(); }

ULONG CSchedule::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CSchedule::Release() {
  ULONG left;
  {
    std::lock_guard<std::mutex> guard(record_->ObjectLinkLock());
    // Decrement and unlink are one locked step, so once the count reaches zero the record no
    // longer holds this object for Fire.
    left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) record_->SetScheduleObjectLocked(nullptr);
  }
  // Deletion happens after the guard is gone, because the lock belongs to the record that the
  // destructor detaches.
  if (left == 0) delete this;
  return left;
}

namespace {

HRESULT CopyOut(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDMETHODIMP CSchedule::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return ComGuard([&] {
    *name = record_->Name().Detach();
    return S_OK;
  });
}
STDMETHODIMP CSchedule::put_Name(BSTR name) {
  return ComGuard([&] {
    record_->SetName(name);
    return S_OK;
  });
}
STDMETHODIMP CSchedule::get_EventNumber(LONG* number) {
  if (!number) return E_POINTER;
  *number = record_->EventNumber();
  return S_OK;
}
STDMETHODIMP CSchedule::put_EventNumber(LONG number) {
  record_->SetEventNumber(number);
  return S_OK;
}

HRESULT CSchedule::PutMask(ScheduleMask mask, BSTR text) {
  return ComGuard([&] {
    // Null text stores 0, and a zero mask makes the next plan disable the schedule.
    record_->SetMask(mask, text ? ParseScheduleMask(mask, std::u16string_view(text, SysStringLen(text))) : 0);
    return S_OK;
  });
}
HRESULT CSchedule::GetMask(ScheduleMask mask, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return ComGuard([&] { return CopyOut(FormatScheduleMask(mask, record_->Mask(mask)), text); });
}

STDMETHODIMP CSchedule::put_DayOfMonth(BSTR mask) { return PutMask(ScheduleMask::kDayOfMonth, mask); }
STDMETHODIMP CSchedule::get_DayOfMonth(BSTR* mask) { return GetMask(ScheduleMask::kDayOfMonth, mask); }
STDMETHODIMP CSchedule::put_MonthOfYear(BSTR mask) { return PutMask(ScheduleMask::kMonth, mask); }
STDMETHODIMP CSchedule::get_MonthOfYear(BSTR* mask) { return GetMask(ScheduleMask::kMonth, mask); }
STDMETHODIMP CSchedule::put_DayOfWeek(BSTR mask) { return PutMask(ScheduleMask::kWeekday, mask); }
STDMETHODIMP CSchedule::get_DayOfWeek(BSTR* mask) { return GetMask(ScheduleMask::kWeekday, mask); }

STDMETHODIMP CSchedule::put_RelativeTo(BSTR relative) {
  const std::u16string_view text = relative ? std::u16string_view(relative, SysStringLen(relative)) : u"";
  // Any other text, null included, gives midnight.
  ScheduleBase::RelativeTo value = ScheduleBase::RelativeTo::kMidnight;
  if (platform::EqualsNoCase(text, u"sunrise") || platform::EqualsNoCase(text, u"sr")) {
    value = ScheduleBase::RelativeTo::kSunrise;
  } else if (platform::EqualsNoCase(text, u"sunset") || platform::EqualsNoCase(text, u"ss")) {
    value = ScheduleBase::RelativeTo::kSunset;
  }
  record_->SetRelative(value);
  return S_OK;
}
STDMETHODIMP CSchedule::get_RelativeTo(BSTR* relative) {
  if (!relative) return E_POINTER;
  *relative = nullptr;
  const ScheduleBase::RelativeTo value = record_->Relative();
  const char16_t* text = value == ScheduleBase::RelativeTo::kSunrise  ? u"sunrise"
                         : value == ScheduleBase::RelativeTo::kSunset ? u"sunset"
                                                                      : u"midnight";
  *relative = SysAllocString(text);
  return *relative ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSchedule::put_Hours(LONG hours) {
  record_->SetHours(hours);
  return S_OK;
}
STDMETHODIMP CSchedule::get_Hours(LONG* hours) {
  if (!hours) return E_POINTER;
  *hours = record_->Hours();
  return S_OK;
}
STDMETHODIMP CSchedule::put_Minutes(LONG minutes) {
  record_->SetMinutes(minutes);
  return S_OK;
}
STDMETHODIMP CSchedule::get_Minutes(LONG* minutes) {
  if (!minutes) return E_POINTER;
  *minutes = record_->Minutes();
  return S_OK;
}
STDMETHODIMP CSchedule::put_Enable(VARIANT_BOOL enable) {
  // Only VARIANT_TRUE enables; any other nonzero value disables.
  record_->SetEnable(enable == VARIANT_TRUE);
  return S_OK;
}
STDMETHODIMP CSchedule::get_Enable(VARIANT_BOOL* enable) {
  if (!enable) return E_POINTER;
  *enable = record_->Enabled() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
STDMETHODIMP CSchedule::Trigger() {
  // Runs the record's Trigger at once; the masks, timer and plan are not consulted.
  record_->Trigger();
  return S_OK;
}

STDMETHODIMP CSchedule::GetTypeName(BSTR* typeName) { return CopyTypeName(kTypeName, typeName); }
STDMETHODIMP CSchedule::GetExpando(VARIANT_BOOL* expando) {
  if (!expando) return E_POINTER;
  *expando = Expando() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
STDMETHODIMP CSchedule::PutExpando(VARIANT_BOOL expando) {
  SetExpando(expando == VARIANT_TRUE);
  return S_OK;
}
STDMETHODIMP CSchedule::GetMemberNames(SAFEARRAY** names) { return LiveMemberNames(MemberTable(), names); }

// ---- The scheduler's side ----

ref<ScheduleBase> ScheduleRecordOf(IUnknown* object) {
  ComPtr<_IInternalSchedule> schedule = ComPtr<_IInternalSchedule>::QueryFrom(object);
  if (!schedule) return nullptr;
  // Empty when the object does not answer _IInternalSchedule, such as an element that is not a
  // schedule.
  return ref<ScheduleBase>(schedule->GetRecord());
}

HRESULT RegisterScheduleClass() {
  return AddLibraryClass(LibraryClass::kSchedule, &platform::CreateInstanceOf<CSchedule>);
}
