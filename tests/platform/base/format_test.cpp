/*
 * Checks FormatW, a printf-style formatter over UTF-16 format strings, against a table of
 * conversions and against the process's numeric locale. Every case is formatted when the table is
 * built, and the loop then compares each result by name. The locale test formats under a
 * decimal-comma locale and puts the old locale back before checking.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <initializer_list>

namespace platform {
namespace {

TEST(FormatW, Conversions) {
  struct Case {
    const char* name;
    std::u16string got;
    std::u16string expected;
  };
  // These rows pin down some less common behaviour. %ld and %lu take 32-bit values. %hd truncates
  // to short, so 70000 - 65536 = 4464. A negative * width left-justifies. %S and %hs take narrow
  // UTF-8 text. A null text pointer prints (null). An unknown conversion, or a % at the end, is
  // copied as it is.
  const Case cases[] = {
      {"log line", FormatW(u"Schedule %s must wait %d seconds to run\r\n", u"Night", 42),
       u"Schedule Night must wait 42 seconds to run\r\n"},
      {"negative int", FormatW(u"%d|%i", -7, -8), u"-7|-8"},
      {"unsigned", FormatW(u"%u", 4000000000u), u"4000000000"},
      {"hex", FormatW(u"%x %X %#x %#X", 255u, 255u, 255u, 255u), u"ff FF 0xff 0XFF"},
      {"long is 32 bits", FormatW(u"%ld %lu", static_cast<std::int32_t>(-5), static_cast<std::uint32_t>(7)),
       u"-5 7"},
      {"long long", FormatW(u"%lld %llu", -9000000000LL, 18446744073709551615ULL),
       u"-9000000000 18446744073709551615"},
      {"short", FormatW(u"%hd", 70000), u"4464"},
      {"width and zero pad", FormatW(u"[%5d][%-5d][%05d]", 42, 42, 42), u"[   42][42   ][00042]"},
      {"plus and space", FormatW(u"[%+d][% d]", 3, 3), u"[+3][ 3]"},
      {"star width and precision", FormatW(u"[%*.*f]", 8, 2, 3.14159), u"[    3.14]"},
      {"negative star width left-justifies", FormatW(u"[%*d]", -4, 7), u"[7   ]"},
      {"fixed", FormatW(u"%f", 1.5), u"1.500000"},
      {"general", FormatW(u"%g %g", 0.0001, 1e20), u"0.0001 1e+20"},
      {"exponent", FormatW(u"%.2e %E", 12345.678, 1.0), u"1.23e+04 1.000000E+00"},
      {"wide char", FormatW(u"%c%c", u'A', u'\u20ac'), u"A\u20ac"},
      {"padded text", FormatW(u"[%6s][%-6s]", u"ab", u"cd"), u"[    ab][cd    ]"},
      {"text precision", FormatW(u"%.3s", u"abcdef"), u"abc"},
      {"narrow text", FormatW(u"%S and %hs", "caf\xC3\xA9", "x"), u"caf\u00e9 and x"},
      {"null text", FormatW(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {"percent", FormatW(u"100%%"), u"100%"},
      {"unknown conversion kept", FormatW(u"%y!"), u"%y!"},
      {"unfinished kept", FormatW(u"50%"), u"50%"},
  };
  // The name tags each failure, because the two strings alone would not say which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(FormatW, DecimalPointIgnoresProcessLocale) {
  // A locale with a decimal comma, when the system has one.
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied before switching, because the next setlocale call may overwrite the
  // returned text.
  std::string previous = saved ? saved : "C";
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
    // A name that is refused returns null and leaves the locale unchanged, so the loop simply
    // tries the next one.
    if ((switched = std::setlocale(LC_NUMERIC, name) != nullptr)) break;
  }
  std::u16string text = FormatW(u"%.1f", 2.5);
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(text, u"2.5");
  // The skip comes after the check, so the result must still be 2.5. The run counts as skipped
  // because, without a comma locale, it proves nothing.
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
}

}  // namespace
}  // namespace platform
