/*
 * Tests CPublicHoliday both as a script object and as the PHBase record that dates are matched
 * against. MakeHoliday sets the year, month and day through the interface, PublicHolidayRecordOf
 * turns the object into a record, and Matches is checked on a table of dates with times of day.
 * Other tests cover default values, name lookup in any case, the saved type name and member lists,
 * lookup over a collection with IsPublicHolidayIn, the record keeping its object alive, and
 * creation through the module after registration.
 */
#include "objects/scheduler/public_holiday.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/dispatch_helpers.h"
#include "objects/base/collections.h"
#include "objects/global/module.h"
#include "objects/objects_test_support.h"
#include "objects/scheduler/time_zone.h"

namespace {

using objects_test::DateOf;

// Builds a holiday through its own put methods and leaves the name at its default.
ComPtr<IPublicHoliday> MakeHoliday(LONG year, LONG month, LONG day) {
  ComPtr<IPublicHoliday> holiday(platform::MakeComObject<CPublicHoliday>().Get());
  holiday->put_Year(year);
  holiday->put_Month(month);
  holiday->put_Day(day);
  return holiday;
}

struct HolidayMatchCase {
  const char* what;
  LONG year, month, day;  // the holiday
  int y, m, d;            // the date asked
  double fraction;        // its time of day
  bool matches;
};

class HolidayMatches : public ::testing::TestWithParam<HolidayMatchCase> {};

TEST_P(HolidayMatches, AgainstDate) {
  const HolidayMatchCase& c = GetParam();
  ComPtr<IPublicHoliday> holiday = MakeHoliday(c.year, c.month, c.day);
  ref<PHBase> record = PublicHolidayRecordOf(holiday.Get());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Matches(DateOf(c.y, c.m, c.d, c.fraction)), c.matches) << c.what;
}

// A year of 0, or a negative year, makes the holiday recur every year, while a positive year
// matches only that year. -1 in all three fields matches nothing. Month 13 is stored but no date
// has it. At 0.99999 on 24 December it is still the 24th, and 29 February never moves to 1 March.
INSTANTIATE_TEST_SUITE_P(
    Dates, HolidayMatches,
    ::testing::Values(HolidayMatchCase{"recurring, this year", 0, 12, 25, 2026, 12, 25, 0, true},
                      HolidayMatchCase{"recurring, a later year", 0, 12, 25, 2031, 12, 25, 0.5, true},
                      HolidayMatchCase{"recurring, negative year too", -3, 12, 25, 2031, 12, 25, 0, true},
                      HolidayMatchCase{"recurring, the day before", 0, 12, 25, 2026, 12, 24, 0, false},
                      HolidayMatchCase{"late evening stays on its day", 0, 12, 25, 2026, 12, 24, 0.99999,
                                       false},
                      HolidayMatchCase{"single date", 2009, 1, 26, 2009, 1, 26, 0, true},
                      HolidayMatchCase{"single date, another year", 2009, 1, 26, 2010, 1, 26, 0, false},
                      HolidayMatchCase{"29 February in a leap year", 0, 2, 29, 2028, 2, 29, 0, true},
                      HolidayMatchCase{"29 February rolls nowhere", 0, 2, 29, 2027, 3, 1, 0, false},
                      HolidayMatchCase{"never dated", -1, -1, -1, 2026, 1, 1, 0, false},
                      HolidayMatchCase{"month 13 is kept, never matches", 0, 13, 1, 2027, 1, 1, 0, false}));

// A date value of 1e9 days and NaN both give no match rather than an error.
TEST(PublicHoliday, InvalidDateValueMatchesNothing) {
  ComPtr<IPublicHoliday> holiday = MakeHoliday(0, 12, 30);
  ref<PHBase> record = PublicHolidayRecordOf(holiday.Get());
  EXPECT_FALSE(record->Matches(1e9));
  EXPECT_FALSE(record->Matches(std::numeric_limits<double>::quiet_NaN()));
}

TEST(PublicHoliday, ScriptPropertiesAndDefaults) {
  ComPtr<IPublicHoliday> holiday(platform::MakeComObject<CPublicHoliday>().Get());
  ComPtr<IDispatch> dispatch = ComPtr<IDispatch>::QueryFrom(holiday.Get());
  ComVariant value;
  // A new holiday's name is a fixed default text, and Year, Month and Day all start at -1.
  ASSERT_TRUE(GetPropertyByName(dispatch.Get(), u"name", &value));  // any case
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"Uninitialised Public Holiday");
  for (const char16_t* member : {u"Year", u"Month", u"Day"}) {
    value.Clear();
    ASSERT_TRUE(GetPropertyByName(dispatch.Get(), member, &value));
    EXPECT_EQ(value.lVal, -1);
  }

  // A put through IDispatch lands in the same value that get_Month reads.
  ASSERT_TRUE(PutPropertyByName(dispatch.Get(), u"Month", ComVariant(LONG{11})));
  LONG month = 0;
  holiday->get_Month(&month);
  EXPECT_EQ(month, 11);

  // A null name stays null.
  EXPECT_EQ(holiday->put_Name(nullptr), S_OK);
  // Starts out non-null so the test can see get_Name write null back.
  BSTR name = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(holiday->get_Name(&name), S_OK);
  EXPECT_EQ(name, nullptr);

  // Null out pointers give E_POINTER for numbers and names alike.
  EXPECT_EQ(holiday->get_Year(nullptr), E_POINTER);
  EXPECT_EQ(holiday->get_Name(nullptr), E_POINTER);
}

TEST(PublicHoliday, SavedAsItsClassWithDeclaredThenOwnMembers) {
  ComPtr<CPublicHoliday> holiday = platform::MakeComObject<CPublicHoliday>();
  ComBSTR type;
  // The type name is the same one the shared holiday XML gives its items.
  ASSERT_EQ(holiday->GetTypeName(&type), S_OK);
  EXPECT_EQ(std::u16string(type.Get()), u"lumivane.publicholiday");

  // Copies each BSTR of a one-dimensional SAFEARRAY into a string, frees each element copy and
  // then the array, so the array passed in must not be used afterwards.
  auto names = [](SAFEARRAY* array) {
    std::vector<std::u16string> out;
    LONG upper = -1;
    SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      BSTR item = nullptr;
      SafeArrayGetElement(array, &i, &item);
      out.emplace_back(item ? item : u"");
      SysFreeString(item);
    }
    SafeArrayDestroy(array);
    return out;
  };
  SAFEARRAY* declared = nullptr;
  ASSERT_EQ(holiday->GetDeclaredProperties(&declared), S_OK);
  // The declared properties come back in this fixed order.
  EXPECT_EQ(names(declared), (std::vector<std::u16string>{u"Name", u"Year", u"Month", u"Day"}));

  // Region is added through the object's identity; only Region is listed among the own members,
  // while the declared ones are not.
  ComPtr<IDispatch> dispatch = ComPtr<IDispatch>::QueryFrom(holiday->Identity());
  ASSERT_TRUE(PutPropertyByName(dispatch.Get(), u"Region", ComVariant(u"North")));
  SAFEARRAY* own = nullptr;
  ASSERT_EQ(holiday->GetMemberNames(&own), S_OK);
  EXPECT_EQ(names(own), (std::vector<std::u16string>{u"Region"}));
}

// A date is a holiday when any item in the collection matches it; after Clear, nothing matches.
TEST(PublicHoliday, CollectionWalkSeesAddsAndRemoves) {
  using Holidays = STLObjectCollection<IPublicHoliday>;
  ComPtr<Holidays> holidays = platform::MakeComObject<Holidays>();
  const DATE christmas = DateOf(2026, 12, 25);
  EXPECT_FALSE(IsPublicHolidayIn(*holidays, christmas));

  ComPtr<IPublicHoliday> recurring = MakeHoliday(0, 12, 25);
  ComPtr<IPublicHoliday> duplicate = MakeHoliday(2026, 12, 25);
  ComPtr<IPublicHoliday> other = MakeHoliday(2026, 1, 26);
  ASSERT_EQ(holidays->Add(ComVariant(ComPtr<IDispatch>::QueryFrom(other.Get()).Get())), S_OK);
  EXPECT_FALSE(IsPublicHolidayIn(*holidays, christmas));
  ASSERT_EQ(holidays->Add(ComVariant(ComPtr<IDispatch>::QueryFrom(recurring.Get()).Get())), S_OK);
  ASSERT_EQ(holidays->Add(ComVariant(ComPtr<IDispatch>::QueryFrom(duplicate.Get()).Get())), S_OK);
  // The recurring and the single-date Christmas both match; holding both is harmless.
  EXPECT_TRUE(IsPublicHolidayIn(*holidays, christmas));
  EXPECT_TRUE(IsPublicHolidayIn(*holidays, DateOf(2026, 1, 26)));

  holidays->Clear();
  EXPECT_FALSE(IsPublicHolidayIn(*holidays, christmas));
  holidays->Close();
}

// Null and an object that is not a holiday both give an empty record.
TEST(PublicHoliday, RecordOfOtherObjectsIsEmpty) {
  EXPECT_FALSE(PublicHolidayRecordOf(nullptr));
  using Holidays = STLObjectCollection<IPublicHoliday>;
  ComPtr<Holidays> notAHoliday = platform::MakeComObject<Holidays>();
  EXPECT_FALSE(PublicHolidayRecordOf(static_cast<IGenericCollection*>(notAHoliday.Get())));
  notAHoliday->Close();
}

// The ComPtr goes out of scope inside the block, so the reads after it rely on the record holding
// the object.
TEST(PublicHoliday, RecordKeepsTheScriptObjectAlive) {
  ref<PHBase> record;
  {
    ComPtr<IPublicHoliday> holiday = MakeHoliday(0, 5, 1);
    record = PublicHolidayRecordOf(holiday.Get());
  }
  // The object lives on through the record (AddressSanitizer checks it).
  EXPECT_EQ(record->Month(), 5);
  // The recurring 1 May holiday matches in 2030 as well.
  EXPECT_TRUE(record->Matches(DateOf(2030, 5, 1)));
}

TEST(PublicHoliday, CreatableOnceRegistered) {
  // Registration gives the module a creator for kPublicHoliday, called here with no outer object.
  ASSERT_EQ(RegisterPublicHolidayClass(), S_OK);
  LibraryClassCreator create = CMyComModule::Instance().Creator(LibraryClass::kPublicHoliday);
  ASSERT_NE(create, nullptr);
  ComPtr<IPublicHoliday> holiday;
  ASSERT_EQ(create(nullptr, uuidof<IPublicHoliday>(), reinterpret_cast<void**>(holiday.AddressOf())), S_OK);
  LONG day = 0;
  holiday->get_Day(&day);
  // A holiday created this way starts with Day at -1, like one made directly.
  EXPECT_EQ(day, -1);
}

}  // namespace
