/*
 * Gives each public holiday a record (PHBase) that holds its name and date behind one mutex, so
 * script can set fields on its thread while the schedule thread reads them. CPublicHoliday is the
 * script object around an embedded Record, and its properties only forward to that record. The
 * scheduler never goes through the script interface. It resolves each collection element, asks for
 * _IInternalPublicHoliday to reach the record, and calls Matches. The holiday is true once any
 * record matches the date.
 */
#include "objects/scheduler/public_holiday.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "objects/base/class_registration.h"
#include "objects/scheduler/time_zone.h"

// ---- PHBase ----

PHBase::PHBase() : name_(kDefaultName) {
  // The default name is allocated in the member initialiser; a null result means that allocation
  // failed, so no holiday is ever built without a name.
  if (!name_.Get()) throw std::bad_alloc();
}

ComBSTR PHBase::Name() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The copy is made under the lock so a concurrent SetName cannot free the string mid-copy; a
  // null name gives a null copy, and only a failed copy of a real name throws.
  ComBSTR copy(name_);
  if (name_.Get() && !copy.Get()) throw std::bad_alloc();
  return copy;
}

void PHBase::SetName(BSTR name) {
  ComBSTR copy;
  if (name) {
    // SysStringLen gives the length, so embedded nulls are kept; the allocation happens before the
    // lock is taken.
    copy = ComBSTR(std::u16string_view(name, SysStringLen(name)));
    if (!copy.Get()) throw std::bad_alloc();
  }
  std::lock_guard<std::mutex> guard(lock_);
  // After the swap `copy` holds the old name; it is destroyed after the guard, so the old string
  // is freed outside the lock.
  std::swap(name_, copy);
}

LONG PHBase::Year() const {
  std::lock_guard<std::mutex> guard(lock_);
  return year_;
}
LONG PHBase::Month() const {
  std::lock_guard<std::mutex> guard(lock_);
  return month_;
}
LONG PHBase::Day() const {
  std::lock_guard<std::mutex> guard(lock_);
  return day_;
}
void PHBase::SetYear(LONG year) {
  std::lock_guard<std::mutex> guard(lock_);
  year_ = year;
}
void PHBase::SetMonth(LONG month) {
  std::lock_guard<std::mutex> guard(lock_);
  month_ = month;
}
void PHBase::SetDay(LONG day) {
  std::lock_guard<std::mutex> guard(lock_);
  day_ = day;
}

bool PHBase::Matches(DATE date) const {
  // The whole-day part names the day (for dates before 1900 too, whose time
  // of day counts away from zero), so a time of day never rounds into the
  // next one.
  SYSTEMTIME time{};
  // Truncation keeps the whole-day part, e.g. 2.75 becomes 2 and -1.25 becomes -1; NaN, infinities
  // and values the conversion refuses match nothing.
  if (!std::isfinite(date) || !VariantTimeToSystemTime(std::trunc(date), &time)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // Only a positive year narrows the match; month and day are always compared, so the -1 defaults
  // of a new holiday never match.
  if (year_ > 0 && time.wYear != year_) return false;
  return time.wMonth == month_ && time.wDay == day_;
}

// ---- CPublicHoliday ----

CPublicHoliday::CPublicHoliday() = default;

STDMETHODIMP CPublicHoliday::put_Name(BSTR name) {
  // SetName can throw std::bad_alloc, which is why it runs inside CallGuarded.
  return platform::CallGuarded([&] {
    record_.SetName(name);
    return S_OK;
  });
}

STDMETHODIMP CPublicHoliday::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;  // an out argument: whatever it held is not ours to free
  return platform::CallGuarded([&] {
    *name = record_.Name().Detach();
    return S_OK;
  });
}

STDMETHODIMP CPublicHoliday::put_Year(LONG year) {
  record_.SetYear(year);
  return S_OK;
}
STDMETHODIMP CPublicHoliday::get_Year(LONG* year) {
  if (!year) return E_POINTER;
  *year = record_.Year();
  return S_OK;
}
STDMETHODIMP CPublicHoliday::put_Month(LONG month) {
  record_.SetMonth(month);
  return S_OK;
}
STDMETHODIMP CPublicHoliday::get_Month(LONG* month) {
  if (!month) return E_POINTER;
  *month = record_.Month();
  return S_OK;
}
STDMETHODIMP CPublicHoliday::put_Day(LONG day) {
  record_.SetDay(day);
  return S_OK;
}
STDMETHODIMP CPublicHoliday::get_Day(LONG* day) {
  if (!day) return E_POINTER;
  *day = record_.Day();
  return S_OK;
}

STDMETHODIMP CPublicHoliday::GetTypeName(BSTR* typeName) { return CopyTypeName(kTypeName, typeName); }

STDMETHODIMP CPublicHoliday::GetExpando(VARIANT_BOOL* expando) {
  if (!expando) return E_POINTER;
  *expando = Expando() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CPublicHoliday::PutExpando(VARIANT_BOOL expando) {
  SetExpando(expando == VARIANT_TRUE);
  return S_OK;
}

STDMETHODIMP CPublicHoliday::GetMemberNames(SAFEARRAY** names) {
  return LiveMemberNames(MemberTable(), names);
}

// ---- The scheduler's side ----

ref<PHBase> PublicHolidayRecordOf(IUnknown* object) {
  ComPtr<_IInternalPublicHoliday> holiday = ComPtr<_IInternalPublicHoliday>::QueryFrom(object);
  if (!holiday) return nullptr;
  // The ref's reference goes through Record::AddRef to the owning script object, so the record
  // stays valid after `holiday` is released on return.
  return ref<PHBase>(holiday->GetRecord());
}

bool IsPublicHolidayIn(const CObjectCollection& holidays, DATE date) {
  for (const CollectionElement& element : holidays.Elements()) {
    ComPtr<IUnknown> object = CObjectCollection::Resolve(*element);
    if (ref<PHBase> record = PublicHolidayRecordOf(object.Get())) {
      // The first matching holiday ends the walk; an element that resolves to no holiday record is
      // passed over.
      if (record->Matches(date)) return true;
    }
  }
  return false;
}

HRESULT RegisterPublicHolidayClass() {
  return AddLibraryClass(LibraryClass::kPublicHoliday, &platform::CreateInstanceOf<CPublicHoliday>);
}
