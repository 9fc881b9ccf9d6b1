// Calendar arithmetic: leap years, the day of the year and the month tables.
#include "objects/scheduler/calendar.h"

#include <gtest/gtest.h>

#include <iterator>
#include <numeric>
#include <string>

namespace {

TEST(CalendarTest, DayOfYearAndLeapYears) {
  EXPECT_TRUE(IsLeapYear(2008));
  EXPECT_TRUE(IsLeapYear(2000));
  // 1900 divides by 100 but not by 400, so it is a common year; 2000 divides by 400, so it is a
  // leap year.
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2009));
  EXPECT_EQ(DayOfYear(1, 1, false), 1);
  // 31 + 28 + 21 = 80; in a leap year 1 March is 31 + 29 + 1 = 61.
  EXPECT_EQ(DayOfYear(3, 21, false), 80);
  EXPECT_EQ(DayOfYear(3, 1, true), 61);
  EXPECT_EQ(DayOfYear(12, 31, true), 366);
}

TEST(CalendarTest, MonthTablesOfBothYears) {
  // Sums the days field over all twelve entries of a month table.
  auto days = [](const MonthInfo(&months)[12]) {
    return std::accumulate(std::begin(months), std::end(months), 0,
                           [](int sum, const MonthInfo& m) { return sum + m.days; });
  };
  EXPECT_EQ(days(kCommonYearMonths), 365);
  EXPECT_EQ(days(kLeapYearMonths), 366);
  EXPECT_EQ(kCommonYearMonths[1].days, 28);
  EXPECT_EQ(kLeapYearMonths[1].days, 29);
  EXPECT_EQ(std::u16string(kCommonYearMonths[0].name), u"January");
  EXPECT_EQ(std::u16string(kLeapYearMonths[11].name), u"December");
}

}  // namespace
