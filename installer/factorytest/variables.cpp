/*
 * Implements the script's variable types (integer, float, boolean, text, and the current date and
 * time), each able to give its value as text, as a ComVariant or as a fresh copy. Most types can
 * also take a new value from text. Also provides the lookup of a type by its name, creation of a
 * variable from a type code and text, and the stepping of stored serial and box numbers. The date
 * and time variables call their stored source_ on every read, and a clone keeps that same source.
 */
#include "factorytest/variables.h"

#include "factorytest/text_rules.h"
#include "platform/base/format.h"

namespace fabrio {

// ---- Integer, float, boolean, text ----

std::u16string CLongVariable::GetText() const { return platform::FormatW(u"%d", static_cast<int>(value_)); }
ComVariant CLongVariable::GetValue() const { return ComVariant(static_cast<LONG>(value_)); }
std::unique_ptr<CVariable> CLongVariable::Clone() const { return std::make_unique<CLongVariable>(value_); }
void CLongVariable::SetText(std::u16string_view text) { value_ = ReadLong(text); }

std::u16string CFloatVariable::GetText() const { return platform::FormatW(u"%f", value_); }
ComVariant CFloatVariable::GetValue() const { return ComVariant(value_); }
std::unique_ptr<CVariable> CFloatVariable::Clone() const { return std::make_unique<CFloatVariable>(value_); }
void CFloatVariable::SetText(std::u16string_view text) { value_ = ReadDouble(text); }

std::u16string CBooleanVariable::GetText() const { return value_ ? u"TRUE" : u"FALSE"; }
// The value goes out as VT_UI1 holding 1 or 0, not as VT_BOOL.
ComVariant CBooleanVariable::GetValue() const {
  ComVariant value;
  value.vt = VT_UI1;
  value.bVal = value_ ? 1 : 0;
  return value;
}
std::unique_ptr<CVariable> CBooleanVariable::Clone() const {
  return std::make_unique<CBooleanVariable>(value_);
}
void CBooleanVariable::SetText(std::u16string_view text) { value_ = ReadBoolean(text); }

ComVariant CStringVariable::GetValue() const { return ComVariant(std::u16string_view(value_)); }
std::unique_ptr<CVariable> CStringVariable::Clone() const {
  return std::make_unique<CStringVariable>(value_);
}

// ---- Date and time ----

std::tm SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Answers days since 1899-12-30, with the time of day as the fraction. For example, 1970-01-01 at
// 12:00 gives y=1969, era=4, yoe=369, doy=306 and doe=135080, so daysSince1970 is 0 and the result
// is 25569.5.
double LocalTimeToDate(const std::tm& time) {
  // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
  long long y = time.tm_year + 1900;
  const unsigned m = static_cast<unsigned>(time.tm_mon + 1);
  const unsigned d = static_cast<unsigned>(time.tm_mday);
  // The count runs from March, so January and February belong to the year before and a leap day
  // falls at the end of that year.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long daysSince1970 = era * 146097 + static_cast<long long>(doe) - 719468;
  // 1899-12-30 lies 25569 days before 1970-01-01.
  const double day = static_cast<double>(daysSince1970 + 25569);
  const double seconds = time.tm_hour * 3600.0 + time.tm_min * 60.0 + time.tm_sec;
  return day + seconds / 86400.0;
}

namespace {

ComVariant DateValue(const std::tm& time) {
  ComVariant value;
  value.vt = VT_DATE;
  value.date = LocalTimeToDate(time);
  return value;
}

}  // namespace

std::u16string CCurrentDateVariable::GetText() const {
  const std::tm now = source_();
  return platform::FormatW(u"%02d %02d %04d", now.tm_mday, now.tm_mon + 1, now.tm_year + 1900);
}
ComVariant CCurrentDateVariable::GetValue() const { return DateValue(source_()); }
std::unique_ptr<CVariable> CCurrentDateVariable::Clone() const {
  return std::make_unique<CCurrentDateVariable>(source_);
}

std::u16string CCurrentTimeVariable::GetText() const {
  const std::tm now = source_();
  return platform::FormatW(u"%02d %02d %02d", now.tm_hour, now.tm_min, now.tm_sec);
}
// Like the date variable, it gives the whole date and time as its value; only its text is limited
// to the clock time.
ComVariant CCurrentTimeVariable::GetValue() const { return DateValue(source_()); }
std::unique_ptr<CVariable> CCurrentTimeVariable::Clone() const {
  return std::make_unique<CCurrentTimeVariable>(source_);
}

// ---- Types ----

int VariableTypeFromName(std::u16string_view name) {
  static const struct {
    const char16_t* name;
    int code;
  } kVariableTypeTable[] = {
      {u"INTEGER", kIntegerType},
      {u"FLOAT", kFloatType},
      {u"BOOLEAN", kBooleanType},
      {u"STRING", kStringType},
  };
  // Names match regardless of ASCII case, so "integer" finds kIntegerType; any other name answers
  // kUnknownType.
  for (const auto& row : kVariableTypeTable) {
    if (EqualsAsciiNoCase(name, row.name)) return row.code;
  }
  return kUnknownType;
}

// Text other than TRUE or FALSE is read as an integer, so "2" is true and "0" or "abc" depends on
// ReadLong.
bool ReadBoolean(std::u16string_view text) {
  if (EqualsAsciiNoCase(text, u"TRUE")) return true;
  if (EqualsAsciiNoCase(text, u"FALSE")) return false;
  return ReadLong(text) != 0;
}

// An unknown type code answers nullptr, so callers must check the result before using it.
std::unique_ptr<CVariable> CreateVariable(int typeCode, std::u16string_view text) {
  switch (typeCode) {
    case kIntegerType:
      return std::make_unique<CLongVariable>(ReadLong(text));
    case kFloatType:
      return std::make_unique<CFloatVariable>(ReadDouble(text));
    case kBooleanType:
      return std::make_unique<CBooleanVariable>(ReadBoolean(text));
    case kStringType:
      return std::make_unique<CStringVariable>(std::u16string(text));
    default:
      return nullptr;
  }
}

// The sum is taken in long long so that a stored LONG_MAX cannot overflow. After 99999999 the
// count starts again at 1, never 0.
long NextSerialNumber(long stored) {
  const long long next = static_cast<long long>(stored) + 1;
  return next > 99999999 ? 1 : static_cast<long>(next);
}

// Only the low 8 bits are kept, so the result stays in 0 to 255, and 255 steps to 0.
long NextBoxNumber(long stored) {
  const long long next = static_cast<long long>(stored) + 1;
  return static_cast<long>(next & 0xFF);
}

}  // namespace fabrio
