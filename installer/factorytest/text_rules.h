// The text rules the factory utility compares by: names are matched without
// regard to ASCII case (and ordered by their upper-cased form), messages,
// templates and received lines in a normalised form without white space.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace fabrio {

// ASCII letters a-z upper-cased; every other character as it is.
char16_t AsciiUpper(char16_t c);
std::u16string AsciiUpper(std::u16string_view text);
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b);

// Orders names by their upper-cased form, ordinally.
struct AsciiNoCaseLess {
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// Space, line feed, carriage return and tab.
bool IsBlank(char16_t c);
// The text without blanks at either end.
std::u16string TrimBlanks(std::u16string_view text);

// The text cut into pieces at blanks, each piece upper-cased (ASCII), the
// pieces joined with nothing between them.
std::u16string NormaliseText(std::u16string_view text);

// Parameter names ("@addr") to the values a received line carries.
using ReceivedParameters = std::map<std::u16string, std::u16string, AsciiNoCaseLess>;

// Takes the values of '@name=value' pairs out of the text and collects them;
// answers the normalised rest, in which each '@name=' stays without its
// value: 'IP @addr=10.1.2.3 ok' gives {'@addr': '10.1.2.3'} and 'IP@ADDR=OK'.
std::u16string SplitParameters(std::u16string_view text, ReceivedParameters* parameters);

// One character per byte and back (the low 8 bits of each character).
std::u16string BytesToText(std::string_view bytes);
std::string TextToBytes(std::u16string_view text);

// The C library's readings of a number at the start of a text: leading
// blanks, an optional sign, digits up to the first other character; 0 when
// there are none. The integer reading saturates at the 32-bit range.
long ReadLong(std::u16string_view text);
double ReadDouble(std::u16string_view text);

}  // namespace fabrio
