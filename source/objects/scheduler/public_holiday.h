// Public holidays: the dates on which schedules with the "PH" weekday flag
// run (objects/scheduler/schedule.h). Each holiday is a PublicHoliday script object
// ("Lumivane.PublicHoliday") in the scheduler's PublicHolidays collection:
// one date of one year, or (year 0 or less) a date that recurs every year.
//
//   ComPtr<IPublicHoliday> christmas;  // new ActiveXObject("Lumivane.PublicHoliday")
//   christmas->put_Year(0); christmas->put_Month(12); christmas->put_Day(25);
//   holidays->Add(ComVariant(christmas.Get()));
//   ...
//   if (IsPublicHolidayIn(*holidays, day)) ...   // the scheduler's walk
//
// Values are not checked: a holiday dated month 13 or day 0 is kept and
// simply never matches, as does a new holiday that was never given a date.
//
// Threads: free-threaded. Script sets the fields on its thread while the
// schedule thread reads them for a plan; the record guards them with its
// own lock.
#pragma once

#include <mutex>

#include "common/dispatch_ex_impl.h"
#include "common/refcounted.h"
#include "common/xml_write_helper.h"
#include "objects/base/collections.h"
#include "objects/base/module_lock.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_PUBLICHOLIDAY_NAME = 451;
constexpr DISPID DISPID_PUBLICHOLIDAY_YEAR = 452;
constexpr DISPID DISPID_PUBLICHOLIDAY_MONTH = 453;
constexpr DISPID DISPID_PUBLICHOLIDAY_DAY = 454;

struct IPublicHoliday : IDispatchEx {
  // A copy; null when the name is null.
  STDMETHOD(put_Name)(BSTR name) = 0;
  STDMETHOD(get_Name)(BSTR* name) = 0;
  // 0 or less: every year.
  STDMETHOD(put_Year)(LONG year) = 0;
  STDMETHOD(get_Year)(LONG* year) = 0;
  STDMETHOD(put_Month)(LONG month) = 0;  // 1..12
  STDMETHOD(get_Month)(LONG* month) = 0;
  STDMETHOD(put_Day)(LONG day) = 0;  // day of month
  STDMETHOD(get_Day)(LONG* day) = 0;

  static platform::DispTable<IPublicHoliday> DispatchMembers() {
    static const platform::DispMember<IPublicHoliday> kMembers[] = {
        platform::DispProp(u"Name", DISPID_PUBLICHOLIDAY_NAME, &IPublicHoliday::get_Name,
                           &IPublicHoliday::put_Name),
        platform::DispProp(u"Year", DISPID_PUBLICHOLIDAY_YEAR, &IPublicHoliday::get_Year,
                           &IPublicHoliday::put_Year),
        platform::DispProp(u"Month", DISPID_PUBLICHOLIDAY_MONTH, &IPublicHoliday::get_Month,
                           &IPublicHoliday::put_Month),
        platform::DispProp(u"Day", DISPID_PUBLICHOLIDAY_DAY, &IPublicHoliday::get_Day,
                           &IPublicHoliday::put_Day),
    };
    return kMembers;
  }
};
LV_INTERFACE_ID(IPublicHoliday, 0x73D48243, 0x1049, 0x4A9A, 0x90, 0x8E, 0x60, 0xA5, 0xB2, 0x0C, 0xE7, 0x8B);

class PHBase;

// How the scheduler reaches a holiday's record from a collection element.
struct _IInternalPublicHoliday : IUnknown {
  // The record, without a reference of its own (it lives as long as the
  // object that answered).
  STDMETHOD_(PHBase*, GetRecord)() = 0;
};
LV_INTERFACE_ID(_IInternalPublicHoliday, 0x626D7D35, 0x9255, 0x41ED, 0xAA, 0x06, 0x6B, 0x89, 0x58, 0x51, 0x22,
                0xA5);

// The holiday's date and name. Inside a PublicHoliday object its count is
// the object's own, so a ref<PHBase> keeps the script object alive.
class PHBase : public virtual RefCounted {
 public:
  static constexpr const char16_t* kDefaultName = u"Uninitialised Public Holiday";

  PHBase();

  ComBSTR Name() const;
  // Throws std::bad_alloc when the copy cannot be made.
  void SetName(BSTR name);
  LONG Year() const;
  LONG Month() const;
  LONG Day() const;
  void SetYear(LONG year);
  void SetMonth(LONG month);
  void SetDay(LONG day);

  // True when the date (a date value; its time of day is ignored) falls on
  // this holiday. An invalid date value matches nothing.
  bool Matches(DATE date) const;

 private:
  mutable std::mutex lock_;  // guards the fields below
  ComBSTR name_;
  LONG year_ = -1;
  LONG month_ = -1;
  LONG day_ = -1;
};

// Coclass PublicHoliday. Script may add members of its own; the object XML
// writer saves it as "lumivane.publicholiday" with Name, Year, Month, Day
// and then those members.
class CPublicHoliday final
    : public platform::AgileComObject<IDispatchExImpl<IPublicHoliday>, _IInternalPublicHoliday,
                                      IRazurOduziSerialisable, IDeclaredPropertiesImpl<IPublicHoliday>> {
 public:
  static constexpr const char16_t* kTypeName = u"lumivane.publicholiday";

  CPublicHoliday();

  // ---- IPublicHoliday ----
  STDMETHODIMP put_Name(BSTR name) override;
  STDMETHODIMP get_Name(BSTR* name) override;
  STDMETHODIMP put_Year(LONG year) override;
  STDMETHODIMP get_Year(LONG* year) override;
  STDMETHODIMP put_Month(LONG month) override;
  STDMETHODIMP get_Month(LONG* month) override;
  STDMETHODIMP put_Day(LONG day) override;
  STDMETHODIMP get_Day(LONG* day) override;

  // ---- _IInternalPublicHoliday ----
  STDMETHODIMP_(PHBase*) GetRecord() override { return &record_; }

  // ---- IRazurOduziSerialisable ----
  STDMETHODIMP GetTypeName(BSTR* typeName) override;
  STDMETHODIMP GetExpando(VARIANT_BOOL* expando) override;
  STDMETHODIMP PutExpando(VARIANT_BOOL expando) override;
  STDMETHODIMP GetMemberNames(SAFEARRAY** names) override;

 private:
  ~CPublicHoliday() override = default;

  // The embedded record, counted as the object.
  class Record final : public PHBase {
   public:
    explicit Record(CPublicHoliday* owner) : owner_(owner) {}
    LONG AddRef() override { return static_cast<LONG>(owner_->AddRef()); }
    LONG Release() override { return static_cast<LONG>(owner_->Release()); }

   private:
    CPublicHoliday* const owner_;  // the object this record is part of
  };

  Record record_{this};
  CModuleObjectLock moduleLock_;
};

// The holiday record of a collection element's object (a placeholder
// already resolved, as CObjectCollection::Resolve gives it); empty when the
// object is not a holiday.
ref<PHBase> PublicHolidayRecordOf(IUnknown* object);

// The scheduler's question: whether any holiday of the collection matches
// the date. Elements that are not holidays are skipped; the walk works on a
// snapshot, so script may change the collection meanwhile.
bool IsPublicHolidayIn(const CObjectCollection& holidays, DATE date);

// Makes PublicHoliday creatable ("Lumivane.PublicHoliday"; objects/base/class_registration.h).
HRESULT RegisterPublicHolidayClass();
