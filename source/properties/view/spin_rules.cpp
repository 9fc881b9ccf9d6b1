#include "properties/view/spin_rules.h"

#include <algorithm>
#include <cstdint>

#include "platform/ui/input.h"

namespace properties::view {
namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The leading number of the text: hexadecimal after the prefix, else a
// decimal integer with an optional sign after leading blanks. Values are
// read into 64 bits and saturate, so a long run of digits cannot overflow.
long long ReadSpinValue(const std::u16string& text, bool* hexadecimal) {
  // At most 260 characters are read, as the field's buffer holds.
  const std::u16string s = text.substr(0, 260);
  constexpr long long kLimit = INT64_C(1) << 40;
  *hexadecimal = false;
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    *hexadecimal = true;
    long long value = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      const int digit = HexDigit(s[i]);
      if (digit < 0) break;
      value = std::min(value * 16 + digit, kLimit);
    }
    return value;
  }
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  long long value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
    value = std::min(value * 10 + (s[i] - u'0'), kLimit);
  return negative ? -value : value;
}

std::u16string WriteSpinValue(long long value, bool hexadecimal) {
  std::u16string out;
  if (hexadecimal) {
    // A hexadecimal value below the minimum's zero keeps its two's
    // complement form, as an unsigned 32-bit number.
    auto bits = static_cast<std::uint32_t>(value);
    static const char16_t kDigits[] = u"0123456789abcdef";
    do {
      out.insert(out.begin(), kDigits[bits & 0xF]);
      bits >>= 4;
    } while (bits);
    return u"0x" + out;
  }
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  return negative ? u"-" + out : out;
}

}  // namespace

std::u16string SpinStepText(const std::u16string& text, long long delta, int minimum, int maximum) {
  bool hexadecimal = false;
  long long value = ReadSpinValue(text, &hexadecimal) + delta;
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  return WriteSpinValue(value, hexadecimal);
}

SpinKeyAction SpinKey(int virtualKey) {
  using Kind = SpinKeyAction::Kind;
  switch (virtualKey) {
    case platform::ui::VK_TAB:
    case platform::ui::VK_RETURN:
      return {Kind::kCommit, 0};
    case platform::ui::VK_ESCAPE:
      return {Kind::kCancel, 0};
    case platform::ui::VK_PRIOR:
      return {Kind::kStep, 10};
    case platform::ui::VK_NEXT:
      return {Kind::kStep, -10};
    case platform::ui::VK_UP:
      return {Kind::kStep, 1};
    case platform::ui::VK_DOWN:
      return {Kind::kStep, -1};
    // Home and End set the ends of the range outright: adding the maximum
    // (as a step) misses it whenever the value is not 0 or the minimum is
    // negative.
    case platform::ui::VK_HOME:
      return {Kind::kSetMaximum, 0};
    case platform::ui::VK_END:
      return {Kind::kSetMinimum, 0};
    default:
      return {};
  }
}

std::u16string ApplySpinKey(const SpinKeyAction& action, const std::u16string& text, int minimum,
                            int maximum) {
  using Kind = SpinKeyAction::Kind;
  bool hexadecimal = false;
  switch (action.kind) {
    case Kind::kStep:
      return SpinStepText(text, action.delta, minimum, maximum);
    case Kind::kSetMaximum:
    case Kind::kSetMinimum:
      ReadSpinValue(text, &hexadecimal);
      return WriteSpinValue(action.kind == Kind::kSetMaximum ? maximum : minimum, hexadecimal);
    default:
      return text;
  }
}

bool IsSpinStepKey(int virtualKey) {
  switch (virtualKey) {
    case platform::ui::VK_PRIOR:
    case platform::ui::VK_NEXT:
    case platform::ui::VK_END:
    case platform::ui::VK_HOME:
    case platform::ui::VK_UP:
    case platform::ui::VK_DOWN:
      return true;
    default:
      return false;
  }
}

void SpinAutoRepeat::Press(bool upper) {
  pressed_ = true;
  upper_ = upper;
  step_ = 1;
  count_ = 0;
}

int SpinAutoRepeat::Tick() {
  if (!pressed_) return 0;
  const int delta = upper_ ? step_ : -step_;
  if (++count_ > 20) {
    step_ = std::min(step_ * 10, 100);
    count_ = 0;
  }
  return delta;
}

int SpinAutoRepeat::Release(bool inside) {
  if (!pressed_) return 0;
  pressed_ = false;
  step_ = 1;
  count_ = 0;
  return inside ? (upper_ ? 1 : -1) : 0;
}

}  // namespace properties::view
