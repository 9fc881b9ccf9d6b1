// The object XML format's shared rules: type names, value texts in both
// directions, index names and file names.
#include "common/object_xml_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "object_xml_test_util.h"
#include "platform/com/variant_convert.h"

namespace objxml_test {
namespace {

// Each type name is checked twice, once as UTF-16 and once as the UTF-8 a parser hands over, and
// both overloads must agree; letter case does not matter, and a name that is not recognised,
// including the empty name, classifies as a string.
TEST(ObjectXmlFormat, TypeNames) {
  struct Row {
    const char16_t* type;
    ObjectXmlKind kind;
    bool containerWithClasses;
    bool containerWithout;
  } rows[] = {
      {u"Integer", ObjectXmlKind::kInteger, false, false},
      {u"integer", ObjectXmlKind::kInteger, false, false},
      {u"UINTEGER", ObjectXmlKind::kUInteger, false, false},
      {u"Float", ObjectXmlKind::kFloat, false, false},
      {u"number", ObjectXmlKind::kFloat, false, false},
      {u"BOOL", ObjectXmlKind::kBool, false, false},
      {u"Object", ObjectXmlKind::kObject, true, true},
      {u"array", ObjectXmlKind::kArray, true, true},
      {u"lumivane.schedule", ObjectXmlKind::kClass, true, false},
      {u"string", ObjectXmlKind::kString, false, false},
      {u"", ObjectXmlKind::kString, false, false},
      {u"Date", ObjectXmlKind::kString, false, false},  // a name of no meaning
      {u"Objects", ObjectXmlKind::kString, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.type));
    EXPECT_EQ(ClassifyObjectXmlType(r.type), r.kind);
    // Called without a second argument, the check must match the containerWithClasses column, so
    // class names count as containers unless kNotContainers is passed.
    EXPECT_EQ(IsObjectXmlContainerType(r.type), r.containerWithClasses);
    EXPECT_EQ(IsObjectXmlContainerType(r.type, ObjectXmlClassTypes::kNotContainers), r.containerWithout);
    // The same name in UTF-8, as the reader has it from the parser.
    const std::string utf8 = U8(r.type);
    EXPECT_EQ(ClassifyObjectXmlType(std::string_view(utf8)), r.kind);
    EXPECT_EQ(IsObjectXmlContainerType(std::string_view(utf8)), r.containerWithClasses);
    EXPECT_EQ(IsObjectXmlContainerType(std::string_view(utf8), ObjectXmlClassTypes::kNotContainers),
              r.containerWithout);
  }
}

// A text that its type cannot hold still returns S_OK, but the VARIANT holds the text unchanged as
// VT_BSTR. Float texts come back as VT_DECIMAL when a decimal holds them, and as VT_R8 otherwise,
// for example 1E+300, 5E-324 and Infinity.
TEST(ObjectXmlFormat, ValueFromText) {
  struct Row {
    const char16_t* text;
    const char16_t* type;
    VARTYPE vt;
    double number;  // for numbers and booleans (true: -1)
  } rows[] = {
      {u"50", u"Integer", VT_I4, 50},
      {u"-2147483648", u"Integer", VT_I4, -2147483648.0},
      {u"2147483648", u"Integer", VT_BSTR, 0},
      {u"12abc", u"Integer", VT_BSTR, 0},
      {u"4294967295", u"UInteger", VT_UI4, 4294967295.0},
      {u"-1", u"UInteger", VT_BSTR, 0},
      {u"2.5", u"Float", VT_DECIMAL, 2.5},
      {u"2,5", u"Float", VT_DECIMAL, 2.5},  // a decimal comma written elsewhere
      {u"-0,125", u"Number", VT_DECIMAL, -0.125},
      {u"1,5,0", u"Float", VT_BSTR, 0},
      {u"1,234.5", u"Float", VT_BSTR, 0},
      {u"2,5", u"Integer", VT_BSTR, 0},  // only Float texts take the comma
      {u"1E+300", u"Float", VT_R8, 1e300},
      {u"5E-324", u"Float", VT_R8, 5e-324},
      {u"0.1", u"Float", VT_DECIMAL, 0.1},
      {u"Infinity", u"Float", VT_R8, std::numeric_limits<double>::infinity()},
      {u"True", u"Bool", VT_BOOL, -1},
      {u"false", u"bool", VT_BOOL, 0},
      {u"7", u"Bool", VT_BOOL, -1},
      {u"yes", u"Bool", VT_BSTR, 0},
      {u"50", u"", VT_BSTR, 0},
      {u"50", u"Object", VT_BSTR, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.text) + " as " + U8(r.type));
    ComVariant v;
    ASSERT_EQ(ObjectXmlValueFromText(r.text, r.type, &v), S_OK);
    EXPECT_EQ(v.vt, r.vt);
    // A rejected text must come back exactly as it was given.
    if (v.vt == VT_BSTR) {
      EXPECT_EQ(std::u16string(v.bstrVal), r.text);  // unchanged
    } else {
      // Other kinds are compared through a conversion to double, so a VT_BOOL true reads as -1 and
      // a DECIMAL 2.5 reads as 2.5.
      ComVariant d;
      ASSERT_EQ(VariantChangeType(&d, &v, 0, VT_R8), S_OK);
      EXPECT_EQ(d.dblVal, r.number);
    }
  }
  // NaN is checked on its own because it never compares equal to itself, so the table's EXPECT_EQ
  // could not match it.
  ComVariant nan;
  ASSERT_EQ(ObjectXmlValueFromText(u"NaN", u"Float", &nan), S_OK);
  EXPECT_TRUE(nan.vt == VT_R8 && std::isnan(nan.dblVal));
}

// What the writer writes reads back as the same number, whatever the
// process locale says about decimal separators.
TEST(ObjectXmlFormat, NumbersReadBackAsThemselvesInAnyLocale) {
  // The locale name is copied because a later setlocale call may overwrite the string the first
  // call returned.
  const char* saved = std::setlocale(LC_ALL, nullptr);
  const std::string restore = saved ? saved : "C";
  // If neither comma locale is installed, the loop still runs in the current locale, and the test
  // is marked skipped afterwards.
  const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  // The values include the smallest subnormal, the largest finite double and zero, so the
  // shortest-text writer is tested at its extremes.
  const double values[] = {0.1, 2.5, -1.0 / 3, 1e21, 123456789.125, 1e-7, 5e-324, 1.7976931348623157e308, 0};
  for (double value : values) {
    ComVariant v(value);
    std::u16string type, text;
    ObjectXmlTextOfValue(v, &type, &text);
    SCOPED_TRACE(U8(text));
    EXPECT_EQ(type, u"Float");
    // The writer never emits a comma, whatever the locale says the decimal separator is.
    EXPECT_EQ(text.find(u','), std::u16string::npos);
    ComVariant back, number;
    ASSERT_EQ(ObjectXmlValueFromText(text, type, &back), S_OK);
    ASSERT_EQ(VariantChangeType(&number, &back, 0, VT_R8), S_OK);
    EXPECT_EQ(number.dblVal, value);
  }
  // The locale is restored before GTEST_SKIP, which returns at once, so later tests never see the
  // comma locale.
  std::setlocale(LC_ALL, restore.c_str());
  if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma installed; checked in the C locale only";
}

// The reader's short road for numbers gives what the general conversion
// gives, as script takes it, for every text it takes, and leaves the rest
// to the general conversion.
TEST(ObjectXmlFormat, NumbersReadWithoutTheGeneralConversionAgreeWithIt) {
  // The general conversion must give a number, not a string, for every text the short road takes;
  // its result is then compared as a double.
  auto general = [](std::u16string_view text, const char16_t* type) {
    ComVariant value, number;
    EXPECT_EQ(ObjectXmlValueFromText(text, type, &value), S_OK);
    EXPECT_NE(value.vt, VT_BSTR) << U8(text);
    EXPECT_EQ(VariantChangeType(&number, &value, 0, VT_R8), S_OK);
    return number.dblVal;
  };
  struct Row {
    const char16_t* text;
    ObjectXmlKind kind;
    bool taken;  // by the short road
  } rows[] = {
      {u"0", ObjectXmlKind::kInteger, true},
      {u"-2147483648", ObjectXmlKind::kInteger, true},
      {u"2147483648", ObjectXmlKind::kInteger, false},  // no 32-bit integer
      {u"4294967295", ObjectXmlKind::kUInteger, true},
      {u"-1", ObjectXmlKind::kUInteger, false},
      {u"007", ObjectXmlKind::kInteger, false},
      {u"0.1", ObjectXmlKind::kFloat, true},
      {u"-2.5E-07", ObjectXmlKind::kFloat, true},
      {u"1E+20", ObjectXmlKind::kFloat, true},
      {u"0.0045000000000000005", ObjectXmlKind::kFloat, false},  // 17 digits
      {u"123456789012345", ObjectXmlKind::kFloat, true},
      {u"1234567890123456", ObjectXmlKind::kFloat, false},
      {u"1E+300", ObjectXmlKind::kFloat, false},
      {u"0", ObjectXmlKind::kFloat, false},  // zero keeps its sign the general way
      {u"-0", ObjectXmlKind::kFloat, false},
      {u".5", ObjectXmlKind::kFloat, false},
      {u"5.", ObjectXmlKind::kFloat, false},
      {u"2,5", ObjectXmlKind::kFloat, false},
      {u" 2.5", ObjectXmlKind::kFloat, false},
      {u"1e5", ObjectXmlKind::kFloat, false},
      {u"Infinity", ObjectXmlKind::kFloat, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.text));
    double fast = 0;
    // The return value says whether the short road took the text, and each row states the expected
    // answer.
    ASSERT_EQ(ObjectXmlNumberFromText(r.text, r.kind, &fast), r.taken);
    const char16_t* type = r.kind == ObjectXmlKind::kInteger    ? u"Integer"
                           : r.kind == ObjectXmlKind::kUInteger ? u"UInteger"
                                                                : u"Float";
    // Texts the short road refuses are not compared; the general conversion alone handles them.
    if (r.taken) {
      EXPECT_EQ(fast, general(r.text, type));
    }
  }
  // And the texts the writer gives the doubles of a wide spread.
  uint64_t bits = 0x3FB999999999999AULL;  // 0.1
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    // This is a 64-bit linear congruential step; unsigned overflow wraps modulo 2^64, so the
    // sequence is the same on every run.
    bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
    double value;
    // The top 52 bits of the state become the mantissa, and the biased exponent runs from 0x3C0 to
    // 0x43F with the sign bit clear. For example, i = 0 gives a value in [2^-63, 2^-62) and i =
    // 127 gives one in [2^64, 2^65).
    const uint64_t pattern = (bits >> 12) | (static_cast<uint64_t>(0x3C0 + (i % 0x80)) << 52);
    std::memcpy(&value, &pattern, sizeof value);
    // The raw value, the value rounded to six decimals and the value rounded to two decimals and
    // negated give long, short and negative texts, so both the taken and the refused paths are
    // exercised.
    for (double candidate : {value, std::round(value * 1e6) / 1e6, -std::round(value * 100) / 100}) {
      const std::u16string text = platform::DoubleToText(candidate);
      double fast = 0;
      // A taken text must equal both the general conversion and the original double, so the
      // writer's text round-trips through the short road.
      if (!ObjectXmlNumberFromText(text, ObjectXmlKind::kFloat, &fast)) continue;
      ++taken;
      ASSERT_EQ(fast, general(text, u"Float")) << U8(text);
      ASSERT_EQ(fast, candidate) << U8(text);
    }
  }
  // At least 10000 of the 60000 texts must be taken, so the agreement check cannot pass with
  // nothing to check.
  EXPECT_GT(taken, 10000);
}

TEST(ObjectXmlFormat, TextOfValue) {
  DECIMAL d{};
  d.scale = 2;
  d.Lo64 = 1234;  // 12.34
  ComVariant decimal;
  platform::SetVariantDecimal(&decimal, d);
  ComVariant i1, ui2, r4, i8, date, empty, null, error;
  i1.vt = VT_I1;
  i1.cVal = -5;
  ui2.vt = VT_UI2;
  ui2.uiVal = 65535;
  r4.vt = VT_R4;
  // The float 0.1f must be written as "0.1", from its own shortest form, not as the longer text of
  // its widened double.
  r4.fltVal = 0.1f;
  i8.vt = VT_I8;
  i8.llVal = 1LL << 40;
  date.vt = VT_DATE;
  date.date = 36925.5;  // 2001-02-03 12:00
  null.vt = VT_NULL;
  error.vt = VT_ERROR;
  error.scode = E_FAIL;
  struct Row {
    const char* what;
    const VARIANT* value;
    const char16_t* type;
    const char16_t* text;
  } rows[] = {
      {"I1", &i1, u"Integer", u"-5"},
      {"UI2", &ui2, u"UInteger", u"65535"},
      {"R4", &r4, u"Float", u"0.1"},
      {"DECIMAL", &decimal, u"Float", u"12.34"},
      {"I8", &i8, u"", u"1099511627776"},  // 64-bit integers are text
      {"DATE", &date, u"", u"2001-02-03 12:00:00"},
      {"EMPTY", &empty, u"", u""},
      {"NULL", &null, u"", u""},
      {"ERROR", &error, u"", u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::u16string type, text;
    // Kinds with no type name, such as 64-bit integers and dates, give an empty type and a text.
    // Empty, null and error values give an empty type and an empty text.
    ObjectXmlTextOfValue(*r.value, &type, &text);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(text, r.text);
  }
}

// An index name is the canonical decimal of a 32-bit signed integer: no leading zero, no "-0", no
// plus sign, no spaces, and within -2147483648 to 2147483647.
TEST(ObjectXmlFormat, IndexNames) {
  for (const char16_t* yes : {u"0", u"7", u"-1", u"12", u"2147483647", u"-2147483648"}) {
    EXPECT_TRUE(IsObjectXmlIndexName(yes)) << U8(yes);
  }
  for (const char16_t* no : {u"", u"07", u"-0", u"+7", u" 7", u"7 ", u"1.0", u"2147483648", u"-2147483649",
                             u"-", u"x1", u"99999999999"}) {
    EXPECT_FALSE(IsObjectXmlIndexName(no)) << U8(no);
  }
  // The writer's items also take the larger indices of script arrays.
  for (const char16_t* yes : {u"0", u"-1", u"2147483648", u"4294967294"}) {
    EXPECT_TRUE(IsObjectXmlItemName(yes)) << U8(yes);
  }
  for (const char16_t* no : {u"4294967295", u"04294967294", u"-2147483649", u"99999999999", u"1e3", u""}) {
    EXPECT_FALSE(IsObjectXmlItemName(no)) << U8(no);
  }
}

TEST(ObjectXmlFormat, FilePaths) {
  // ".xml" is appended unless the name already ends in lowercase ".xml", so "Config.XML" gets a
  // second extension. The folder is always joined with a backslash, even "/p".
  EXPECT_EQ(ObjectXmlFilePath(u"C:\\Proj", u"Config"), u"C:\\Proj\\Config.xml");
  EXPECT_EQ(ObjectXmlFilePath(u"C:\\Proj", u"Config.xml"), u"C:\\Proj\\Config.xml");
  EXPECT_EQ(ObjectXmlFilePath(u"C:\\Proj", u"Config.XML"), u"C:\\Proj\\Config.XML.xml");
  EXPECT_EQ(ObjectXmlFilePath(u"/p", u"ml"), u"/p\\ml.xml");
}

}  // namespace
}  // namespace objxml_test
