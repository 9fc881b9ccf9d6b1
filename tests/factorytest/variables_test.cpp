// The typed variables: readings of texts, texts and values of each type,
// the built-in numbers' start values, the clock-driven date and time.
#include "factorytest/variables.h"

#include <gtest/gtest.h>

#include <climits>

#include "factorytest/test_text.h"
#include "platform/base/strings.h"

namespace fabrio {
namespace {

TEST(FactoryVariablesTest, CreateVariableReadsTheTextByType) {
  const struct {
    int type;
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {kIntegerType, u"abc", "0"},    // no digits
      {kIntegerType, u" 12x", "12"},  // leading blanks, stops at the first other character
      {kIntegerType, u"-7", "-7"},
      {kIntegerType, u"99999999999", "2147483647"},  // saturates at the 32-bit range
      {kBooleanType, u"True", "TRUE"},
      {kBooleanType, u"FALSE", "FALSE"},
      {kBooleanType, u"0", "FALSE"},
      {kBooleanType, u"7", "TRUE"},     // any number but 0
      {kBooleanType, u"yes", "FALSE"},  // not a number: its reading is 0
      {kFloatType, u"2.5", "2.500000"},
      {kFloatType, u" -0.125kg", "-0.125000"},
      {kStringType, u" as is ", " as is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    std::unique_ptr<CVariable> variable = CreateVariable(c.type, c.text);
    ASSERT_TRUE(variable);
    EXPECT_EQ(Utf8(variable->GetText()), c.expected);
    EXPECT_EQ(Utf8(variable->Clone()->GetText()), c.expected);
  }
  EXPECT_FALSE(CreateVariable(kUnknownType, u"1"));
  EXPECT_FALSE(CreateVariable(5, u"1"));
}

TEST(FactoryVariablesTest, TypeNamesIgnoreAsciiCase) {
  EXPECT_EQ(VariableTypeFromName(u"integer"), kIntegerType);
  EXPECT_EQ(VariableTypeFromName(u"Float"), kFloatType);
  EXPECT_EQ(VariableTypeFromName(u"BOOLEAN"), kBooleanType);
  EXPECT_EQ(VariableTypeFromName(u"string"), kStringType);
  EXPECT_EQ(VariableTypeFromName(u"DATE"), kUnknownType);
  EXPECT_EQ(VariableTypeFromName(u""), kUnknownType);
}

TEST(FactoryVariablesTest, ValuesCarryTheirTypes) {
  EXPECT_EQ(CLongVariable(-3).GetValue().vt, VT_I4);
  EXPECT_EQ(CLongVariable(-3).GetValue().lVal, -3);
  EXPECT_EQ(CFloatVariable(2.5).GetValue().vt, VT_R8);
  const ComVariant flag = CBooleanVariable(true).GetValue();
  EXPECT_EQ(flag.vt, VT_UI1);
  EXPECT_EQ(flag.bVal, 1);
  const ComVariant text = CStringVariable(u"abc").GetValue();
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(text.bstrVal), u"abc");
}

TEST(FactoryVariablesTest, BuiltInNumbersStartOneAfterTheStoredOnes) {
  const struct {
    long stored;
    long serial;
    long box;
  } cases[] = {
      {1, 2, 2},        {99999998, 99999999, 99999999 & 0xFF},
      {99999999, 1, 0},                 // past the last serial number: back to 1
      {254, 255, 255},  {255, 256, 0},  // the box number keeps 8 bits
      {INT_MAX, 1, 0},                  // one more than the largest number: no overflow
      {-1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(NextSerialNumber(c.stored), c.serial);
    EXPECT_EQ(NextBoxNumber(c.stored), c.box);
  }
}

TEST(FactoryVariablesTest, DateAndTimeReadTheClockAtEveryCall) {
  std::tm now{};
  now.tm_year = 2015 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 5;
  now.tm_hour = 14;
  now.tm_min = 7;
  now.tm_sec = 9;
  CCurrentDateVariable date([&] { return now; });
  CCurrentTimeVariable time([&] { return now; });
  EXPECT_EQ(Utf8(date.GetText()), "05 03 2015");
  EXPECT_EQ(Utf8(time.GetText()), "14 07 09");
  date.SetText(u"01 01 2000");
  time.SetText(u"00 00 00");
  EXPECT_EQ(Utf8(date.GetText()), "05 03 2015");
  EXPECT_EQ(Utf8(time.GetText()), "14 07 09");

  now.tm_mday = 6;
  now.tm_sec = 10;
  EXPECT_EQ(Utf8(date.GetText()), "06 03 2015");
  EXPECT_EQ(Utf8(time.Clone()->GetText()), "14 07 10");

  const ComVariant value = date.GetValue();
  ASSERT_EQ(value.vt, VT_DATE);
  // 6 March 2015 is day 42069 after 30 December 1899; 14:07:10 is its fraction.
  EXPECT_DOUBLE_EQ(value.date, 42069 + (14 * 3600 + 7 * 60 + 10) / 86400.0);
}

}  // namespace
}  // namespace fabrio
