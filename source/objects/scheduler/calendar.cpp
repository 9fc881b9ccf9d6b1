/*
 * Leap-year test and the day-of-year sum over the month tables.
 */
#include "objects/scheduler/calendar.h"

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DayOfYear(int month, int day, bool leap) {
  const MonthInfo* months = leap ? kLeapYearMonths : kCommonYearMonths;
  int n = day;
  // March 1 of a common year gives 31 + 28 + 1 = 60.
  for (int i = 0; i < month - 1 && i < 12; ++i) n += months[i].days;
  return n;
}
