// Calendar arithmetic shared by the sun times and the time zones: leap
// years, the day of the year, and the month tables (days and names of the
// months of a common and of a leap year).
//
// Threads: no shared state.
#pragma once

#include "platform/com/com.h"

struct MonthInfo {
  LONG days;
  const char16_t* name;
};
inline constexpr MonthInfo kCommonYearMonths[12] = {
    {31, u"January"},   {28, u"February"}, {31, u"March"},    {30, u"April"},
    {31, u"May"},       {30, u"June"},     {31, u"July"},     {31, u"August"},
    {30, u"September"}, {31, u"October"},  {30, u"November"}, {31, u"December"},
};
inline constexpr MonthInfo kLeapYearMonths[12] = {
    {31, u"January"},   {29, u"February"}, {31, u"March"},    {30, u"April"},
    {31, u"May"},       {30, u"June"},     {31, u"July"},     {31, u"August"},
    {30, u"September"}, {31, u"October"},  {30, u"November"}, {31, u"December"},
};

bool IsLeapYear(int year);
// The day of the year (1..366) of a day of month `month` (1..12): the days
// of the months before it summed from the month table.
int DayOfYear(int month, int day, bool leap);
