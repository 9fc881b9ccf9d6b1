/*
 * Turns numbers and dates to and from text without any locale, and rounds and compares the exact
 * decimals that the VARIANT conversions use. An Exact holds a sign, a 128-bit magnitude and a
 * decimal scale. Digits that no longer fit only set its sticky flag, which later breaks rounding
 * and comparison ties. ParseNumber yields a Num that keeps both the exact value and the double
 * that from_chars read, marking as real any value too large for an Exact and marking hex input as
 * hex. Dates are doubles counting days from 1899-12-30, with the fraction as the time of day,
 * converted through civil-calendar day numbers.
 */
#include "platform/com/variant_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::number {
namespace {

constexpr int kMaxDigits = 38;  // 10^38 < 2^128

// The result is exact for n up to 38, since 10^38 fits in 128 bits.
u128 Pow10(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Any character at or above 0x80 becomes '?'. ParseNumber narrows only text it has already checked
// character by character.
std::string Narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Each byte becomes one UTF-16 unit, which suits the ASCII text built in this file.
std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The digits come out least significant first and are then reversed, so 120 gives "021" and then
// "120".
std::string MagnitudeDigits(u128 mag) {
  if (mag == 0) return "0";
  std::string digits;
  while (mag) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  }
  return std::string(digits.rbegin(), digits.rend());
}

// At most 16 hex digits fit the 64-bit accumulator: 17 or more report overflow, and none reports
// not-a-number. The result is exact at scale 0 with hex set, so FromNum may read it as
// two's-complement bits.
ParseStatus ParseHex(std::u16string_view s, Num* out) {
  if (s.empty() || s.size() > 16) return s.empty() ? ParseStatus::kNotNumber : ParseStatus::kOverflow;
  std::uint64_t v = 0;
  for (char16_t c : s) {
    int d;
    if (c >= u'0' && c <= u'9') {
      d = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      d = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      d = c - u'A' + 10;
    } else {
      return ParseStatus::kNotNumber;
    }
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = Num{};
  out->x.mag = v;
  out->hex = true;
  return ParseStatus::kOk;
}

// Formats the digits and decimal exponent of a shortest representation
// (value = d.ddd x 10^exp): plain notation for exponents -5..14, else
// "d.dddE+XX".
std::u16string FormatShortest(bool neg, const std::string& digits, int exp) {
  std::string out = neg ? "-" : "";
  // Examples: digits "25" with exp -7 and neg give "-2.5E-07", digits "15" with exp 2 give "150",
  // and digits "5" with exp -2 give "0.05".
  if (exp < -5 || exp >= 15) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  } else if (exp >= 0) {
    std::string whole = digits.substr(0, std::min<size_t>(digits.size(), exp + 1));
    // Pads the whole part with zeros when the exponent runs past the last digit.
    whole.append(exp + 1 - whole.size(), '0');
    out += whole;
    if (digits.size() > static_cast<size_t>(exp + 1)) out += "." + digits.substr(exp + 1);
  } else {
    out += "0." + std::string(-exp - 1, '0') + digits;
  }
  return Widen(out);
}

template <typename F>
std::u16string ShortestText(F value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value < 0 ? u"-Infinity" : u"Infinity";
  if (value == 0) return u"0";
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back to the same
  // value. For example 0.1 is "1e-01", which splits into digits "1" and exponent -1 and is written
  // "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = text[0] == '-';
  if (neg) text.remove_prefix(1);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  return FormatShortest(neg, digits, exp);
}

// Civil date <-> day number (days since 1970-01-01), proleptic Gregorian.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: a day number of 0 gives 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The day number of VT_DATE's day 0. Adding a date's whole days to it gives a civil day number.
const std::int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

// Reads at most maxDigits digits and needs at least minDigits. On failure s is left unchanged.
bool ReadInt(std::u16string_view* s, size_t minDigits, size_t maxDigits, int* out) {
  size_t n = 0;
  int v = 0;
  while (n < s->size() && n < maxDigits && (*s)[n] >= u'0' && (*s)[n] <= u'9') {
    v = v * 10 + ((*s)[n] - u'0');
    ++n;
  }
  if (n < minDigits) return false;
  s->remove_prefix(n);
  *out = v;
  return true;
}

bool Expect(std::u16string_view* s, char16_t c) {
  if (s->empty() || s->front() != c) return false;
  s->remove_prefix(1);
  return true;
}

// Accepts H:MM or HH:MM with an optional :SS, so "7:05" gives 25500 seconds.
bool ReadTime(std::u16string_view* s, int* seconds) {
  int h = 0, mi = 0, sec = 0;
  if (!ReadInt(s, 1, 2, &h) || !Expect(s, u':') || !ReadInt(s, 2, 2, &mi)) return false;
  // The comma expression consumes the ':' and then requires exactly two digits of seconds.
  if (!s->empty() && s->front() == u':' && !(s->remove_prefix(1), ReadInt(s, 2, 2, &sec))) return false;
  if (h > 23 || mi > 59 || sec > 59) return false;
  *seconds = h * 3600 + mi * 60 + sec;
  return true;
}

}  // namespace

// Accepts surrounding blanks, an optional sign, digits with at most one '.', and an optional
// exponent, while "&H" switches to hex. For example "0.0012" skips its leading zeros, keeps mag 12
// with exp10 -4, and ends at scale 4.
ParseStatus ParseNumber(std::u16string_view text, Num* out) {
  std::u16string_view s = Trim(text);
  if (s.size() >= 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h')) return ParseHex(s.substr(2), out);

  Exact x;
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) x.neg = s[i++] == u'-';
  int kept = 0;    // significant digits held in mag
  long exp10 = 0;  // value = mag * 10^exp10
  bool anyDigit = false;
  bool fraction = false;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'.' && !fraction) {
      fraction = true;
      continue;
    }
    if (c < u'0' || c > u'9') break;
    anyDigit = true;
    int d = c - u'0';
    // Leading zeros hold no significant digit, so they don't count against the 38 digits kept.
    if (kept == 0 && d == 0) {
      if (fraction) --exp10;  // leading zeros of a fraction only move the point
      continue;
    }
    if (kept < kMaxDigits) {
      x.mag = x.mag * 10 + static_cast<unsigned>(d);
      ++kept;
      if (fraction) --exp10;
    } else {
      if (d != 0) x.sticky = true;
      if (!fraction) ++exp10;
    }
  }
  if (!anyDigit) return ParseStatus::kNotNumber;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negExp = s[i++] == u'-';
    long e = 0;
    bool expDigit = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      expDigit = true;
      // Exponent digits past 100000 are still consumed but no longer grow e, so e cannot overflow.
      if (e < 100000) e = e * 10 + (s[i] - u'0');
    }
    if (!expDigit) return ParseStatus::kNotNumber;
    exp10 += negExp ? -e : e;
  }
  if (i != s.size()) return ParseStatus::kNotNumber;

  *out = Num{};
  std::string narrow = Narrow(s);
  double d = 0;
  // The trimmed text is also read as a double. from_chars rejects a leading '+', so it is skipped.
  auto r = std::from_chars(narrow.data() + (narrow[0] == '+'), narrow.data() + narrow.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range either way: too large, or too small to be anything but 0.
    if (x.mag != 0 && exp10 + kept > 0) return ParseStatus::kOverflow;
    d = x.neg ? -0.0 : 0.0;
  }
  out->d = d;
  out->textDouble = true;
  if (x.mag == 0) {
    out->x = Exact{};
    return ParseStatus::kOk;
  }
  // Whole numbers are multiplied out while they fit.
  while (exp10 > 0 && x.mag <= (~u128(0)) / 10) {
    x.mag *= 10;
    --exp10;
  }
  if (exp10 > 0) {
    // Too large for an exact decimal: only a double can hold it.
    out->real = true;
    return ParseStatus::kOk;
  }
  // Digits far below the point only matter as a tie-breaker.
  while (-exp10 > kMaxDigits) {
    if (x.mag % 10 != 0) x.sticky = true;
    x.mag /= 10;
    ++exp10;
  }
  x.scale = static_cast<int>(-exp10);
  out->x = x;
  return ParseStatus::kOk;
}

Exact FromInteger(i128 value) {
  Exact x;
  x.neg = value < 0;
  x.mag = x.neg ? u128(0) - static_cast<u128>(value) : static_cast<u128>(value);
  return x;
}

// For example 2.5 with sticky set is read as "251e-2".
double ExactToDouble(const Exact& x) {
  // A sticky remainder becomes one more digit, so that from_chars rounds a
  // value just above a tie the right way.
  std::string text = MagnitudeDigits(x.mag);
  int scale = x.scale;
  if (x.sticky) {
    text += '1';
    ++scale;
  }
  text += "e-" + std::to_string(scale);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return x.neg ? -d : d;
}

// The shortest text of the double is parsed back, so 0.1 becomes exactly 1 at scale 1. It fails
// for non-finite values and for values that ParseNumber marks real, such as 1e300.
bool DoubleToExact(double value, Exact* out) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  Num n;
  if (ParseNumber(Widen(std::string_view(buf, static_cast<size_t>(r.ptr - buf))), &n) != ParseStatus::kOk ||
      n.real) {
    return false;
  }
  *out = n.x;
  return true;
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
double RoundHalfEven(double value) {
  double fl = std::floor(value);
  double diff = value - fl;
  if (diff > 0.5) return fl + 1;
  if (diff < 0.5) return fl;
  return std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
}

bool RoundToScale(const Exact& x, int scale, Exact* out) {
  Exact y = x;
  if (scale >= x.scale) {
    u128 p = Pow10(scale - x.scale);
    if (scale > kMaxDigits || (x.mag != 0 && x.mag > (~u128(0)) / p)) return false;
    y.mag = x.mag * p;
    y.scale = scale;
    // Digits dropped below the old precision are still below the new one.
    *out = y;
    return true;
  }
  u128 p = Pow10(x.scale - scale);
  u128 q = x.mag / p;
  u128 r = x.mag % p;
  u128 half = p / 2;
  if (r > half || (r == half && (x.sticky || (q & 1)))) ++q;
  y.mag = q;
  y.scale = scale;
  // The dropped digits were used in the rounding, so nothing below the new scale is carried on.
  y.sticky = false;
  *out = y;
  return true;
}

bool RoundToInteger(const Num& n, i128* out) {
  if (n.real) {
    if (!std::isfinite(n.d)) return false;
    double r = RoundHalfEven(n.d);
    // Values of 1e38 and above are refused, so the cast to i128 stays in range.
    if (std::fabs(r) >= 1e38) return false;
    *out = static_cast<i128>(r);
    return true;
  }
  Exact y;
  if (!RoundToScale(n.x, 0, &y)) return false;
  // Keeps the magnitude small enough to cast to i128 and negate.
  if (y.mag > (u128(1) << 126)) return false;
  i128 v = static_cast<i128>(y.mag);
  *out = y.neg ? -v : v;
  return true;
}

// A sticky value with a zero magnitude is a tiny nonzero, not zero.
bool IsZero(const Exact& x) { return x.mag == 0 && !x.sticky; }

// Example: 1.5 (15 at scale 1) against 1.25 (125 at scale 2) has whole parts of 1 on both sides.
// The fractions are 50 and 25 at scale 2, so 1.5 is the greater.
int CompareExact(const Exact& a, const Exact& b) {
  bool az = IsZero(a), bz = IsZero(b);
  int signA = az ? 0 : (a.neg ? -1 : 1);
  int signB = bz ? 0 : (b.neg ? -1 : 1);
  if (signA != signB) return signA < signB ? -1 : 1;
  if (signA == 0) return 0;
  // Same sign: compare magnitudes, whole parts first, then the fractions at
  // a common scale (a fraction times its missing powers stays below 10^38).
  int mag;
  u128 pa = Pow10(a.scale), pb = Pow10(b.scale);
  u128 qa = a.mag / pa, qb = b.mag / pb;
  if (qa != qb) {
    mag = qa < qb ? -1 : 1;
  } else {
    int common = a.scale > b.scale ? a.scale : b.scale;
    u128 ra = (a.mag % pa) * Pow10(common - a.scale);
    u128 rb = (b.mag % pb) * Pow10(common - b.scale);
    if (ra != rb) {
      mag = ra < rb ? -1 : 1;
    } else if (a.sticky != b.sticky) {
      mag = a.sticky ? 1 : -1;
    } else {
      mag = 0;
    }
  }
  // Among negatives the larger magnitude is the smaller value.
  return signA < 0 ? -mag : mag;
}

std::u16string IntegerToText(i128 value) {
  bool neg = value < 0;
  // Negating in u128 keeps the most negative value representable.
  u128 mag = neg ? u128(0) - static_cast<u128>(value) : static_cast<u128>(value);
  return Widen((neg ? "-" : "") + MagnitudeDigits(mag));
}

// Example: mag 1500 at scale 4 is padded to "01500", gets its point as "0.1500", and is trimmed to
// "0.15".
std::u16string ExactToText(const Exact& x) {
  std::string digits = MagnitudeDigits(x.mag);
  if (x.scale > 0) {
    if (digits.size() <= static_cast<size_t>(x.scale)) digits.insert(0, x.scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - x.scale, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  // A value that prints as "0" gets no minus sign.
  bool neg = x.neg && digits != "0";
  return Widen((neg ? "-" : "") + digits);
}

std::u16string DoubleText(double value) { return ShortestText(value); }
// The float instantiation gives the shortest text of the float itself, not of the float widened to
// a double.
std::u16string FloatText(float value) { return ShortestText(value); }

// The range of dates the system accepts: years 100 to 9999.
bool IsValidDate(double date) { return std::isfinite(date) && date >= -657434.0 && date < 2958466.0; }

bool DateToText(double date, std::u16string* out) {
  if (!IsValidDate(date)) return false;
  double whole = std::trunc(date);
  // The fraction is rounded to whole seconds and taken as positive, so -1.25 is day -1 at 06:00.
  double seconds = std::round(std::fabs(date - whole) * 86400.0);
  std::int64_t day = static_cast<std::int64_t>(whole);
  if (seconds >= 86400) {
    // Time runs forward from midnight on both sides of day 0.
    seconds -= 86400;
    day += 1;
  }
  int s = static_cast<int>(seconds);
  char buf[64];
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(kDateEpoch + day, &y, &m, &d);
  // A time alone is written on day 0, and a date alone at midnight. So 0.5 gives "12:00:00", 0
  // gives "1899-12-30" and 1.0 gives "1899-12-31".
  if (day == 0 && s != 0) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  } else if (s == 0) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), m, d,
                  s / 3600, s / 60 % 60, s % 60);
  }
  *out = Widen(buf);
  return true;
}

bool TextToDate(std::u16string_view text, double* out) {
  std::u16string_view s = Trim(text);
  int seconds = 0;
  std::int64_t day = 0;
  // A date is present when the fifth character is '-', as in YYYY-MM-DD.
  bool hasDate = s.size() >= 5 && s[4] == u'-';
  if (hasDate) {
    int y = 0, m = 0, d = 0;
    if (!ReadInt(&s, 4, 4, &y) || !Expect(&s, u'-') || !ReadInt(&s, 1, 2, &m) || !Expect(&s, u'-') ||
        !ReadInt(&s, 1, 2, &d)) {
      return false;
    }
    // Only years from 100 onward are accepted.
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    std::int64_t cy;
    unsigned cm, cd;
    CivilFromDays(days, &cy, &cm, &cd);
    // An impossible day rolls over into the next month, so the month read back no longer matches.
    if (cm != static_cast<unsigned>(m)) return false;  // 31 April and the like
    day = days - kDateEpoch;
    if (!s.empty()) {
      // The date and the time are separated by a space or a 'T'.
      if (s.front() != u' ' && s.front() != u'T') return false;
      s = Trim(s.substr(1));
      if (!ReadTime(&s, &seconds)) return false;
    }
  } else if (!ReadTime(&s, &seconds)) {
    return false;
  }
  if (!s.empty()) return false;
  double frac = seconds / 86400.0;
  *out = day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
  return true;
}

}  // namespace platform::number
