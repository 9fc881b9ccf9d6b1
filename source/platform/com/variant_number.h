// Numbers on their way between VARIANT types: exact decimals, rounding,
// text in the C locale's form, dates. Used by variant_convert.cpp only.
#pragma once

#include <string>
#include <string_view>

namespace platform::number {

using u128 = unsigned __int128;
using i128 = __int128;

// An exact decimal: (neg ? -1 : 1) * (mag + a little when sticky) / 10^scale,
// scale 0..38. sticky records non-zero digits that were dropped beyond mag's
// precision; it only decides rounding ties.
struct Exact {
  bool neg = false;
  u128 mag = 0;
  int scale = 0;
  bool sticky = false;
};

// A value during a conversion: binary floating point (real) or exact.
struct Num {
  bool real = false;
  double d = 0;
  Exact x;
  bool hex = false;  // written in "&H" form: fills the target's bits as they are
  // Read from decimal text: d holds the nearest double of that text even
  // when x is exact, because x cannot hold the tiniest values.
  bool textDouble = false;
};

enum class ParseStatus { kOk, kNotNumber, kOverflow };

// Decimal text with sign, fraction and exponent, or "&H" hex, with blanks
// around it.
ParseStatus ParseNumber(std::u16string_view text, Num* out);

Exact FromInteger(i128 value);
double ExactToDouble(const Exact& x);
// The shortest decimal that reads back as value; false when not finite.
bool DoubleToExact(double value, Exact* out);
double RoundHalfEven(double value);
// Rounds half to even; false when the result does not fit in 127 bits.
bool RoundToInteger(const Num& n, i128* out);
// Rounds (half to even) or extends x to the given scale; false on overflow.
bool RoundToScale(const Exact& x, int scale, Exact* out);
bool IsZero(const Exact& x);
int CompareExact(const Exact& a, const Exact& b);  // -1, 0, 1

std::u16string IntegerToText(i128 value);
std::u16string ExactToText(const Exact& x);  // trailing fraction zeros dropped
std::u16string DoubleText(double value);
std::u16string FloatText(float value);

// Dates as days since 1899-12-30 (fraction: time of day, counted forward from
// midnight even for days before that date).
bool DateToText(double date, std::u16string* out);
bool TextToDate(std::u16string_view text, double* out);
bool IsValidDate(double date);

}  // namespace platform::number
