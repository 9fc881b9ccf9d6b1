/*
 * Formats printf-style UTF-16 text. FormatWV walks the format, copies plain characters and parses
 * each specification into a Spec, then takes its argument from a private copy of the va_list.
 * Integers are widened to 64 bits by their size. Integers and floating values are printed by the C
 * library through a narrow format rebuilt from the Spec, while the thread uses the C locale.
 * Characters and text are cut and padded here. A specification with an unknown conversion, or one
 * cut off by the end of the format, is copied as written.
 */
#include "platform/base/format.h"

#include <locale.h>

#include <clocale>
#include <cstdint>
#include <cstdio>

#include "platform/base/strings.h"

namespace platform {
namespace {

// Numbers are formatted in the C locale, switched for this thread only
// around each call (a GUI toolkit may have set the user's locale).
class CNumericLocale {
 public:
  // uselocale changes only the calling thread and returns its previous locale, which the
  // destructor restores, so other threads keep theirs.
  CNumericLocale() : previous_(uselocale(Locale())) {}
  ~CNumericLocale() { uselocale(previous_); }

 private:
  static locale_t Locale() {
    // Created once and never freed; a function-local static is initialised once even when threads
    // race.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
  }
  locale_t previous_;
};

struct Spec {
  std::string flags;  // subset of "-+ 0#"
  int width = -1;
  int precision = -1;
  int size = 0;  // -2 hh, -1 h, 0 plain, 1 l, 2 ll
  char conversion = 0;
};

void AppendPadded(std::u16string* out, std::u16string_view text, const Spec& spec) {
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  // Width 5 with "ab" gives 3 spaces, before the text or after it with '-'. The 0 flag is not
  // applied here.
  size_t pad = width > text.size() ? width - text.size() : 0;
  bool left = spec.flags.find('-') != std::string::npos;
  if (!left) out->append(pad, u' ');
  out->append(text);
  if (left) out->append(pad, u' ');
}

template <typename T>
void AppendNumber(std::u16string* out, const Spec& spec, const char* length, T value) {
  // Example: flags "-", width 8, precision 3, length "ll" and 'x' give "%-8.3llx".
  std::string format = "%" + spec.flags;
  if (spec.width >= 0) format += std::to_string(spec.width);
  if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
  format += length;
  format += spec.conversion;
  CNumericLocale locale;
  // The first call, with a null buffer, only measures. n <= 0 means the output is empty or
  // encoding failed, and nothing is appended.
  int n = std::snprintf(nullptr, 0, format.c_str(), value);
  if (n <= 0) return;
  // One byte more for the terminator snprintf writes, then trimmed back to n.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), value);
  text.resize(static_cast<size_t>(n));
  // The C-locale number text is ASCII, so each byte widens to one char16_t.
  out->append(text.begin(), text.end());
}

void AppendSigned(std::u16string* out, const Spec& spec, va_list* args) {
  long long v;
  switch (spec.size) {
    // Size 1 (l) falls to the default and, like plain, reads 32 bits.
    case 2:
      v = va_arg(*args, long long);
      break;
    case -1:
      // %hd of 70000 keeps the low 16 bits as a short: 4464.
      v = static_cast<short>(va_arg(*args, int));
      break;
    case -2:
      v = static_cast<signed char>(va_arg(*args, int));
      break;
    default:
      v = static_cast<std::int32_t>(va_arg(*args, int));
      break;
  }
  Spec s = spec;
  // %i becomes %d in the rebuilt format; the flags, width and precision pass through.
  s.conversion = 'd';
  AppendNumber(out, s, "ll", v);
}

void AppendUnsigned(std::u16string* out, const Spec& spec, va_list* args) {
  unsigned long long v;
  switch (spec.size) {
    case 2:
      v = va_arg(*args, unsigned long long);
      break;
    case -1:
      // These casts zero-extend: %hhu of 300 prints 44.
      v = static_cast<unsigned short>(va_arg(*args, unsigned));
      break;
    case -2:
      v = static_cast<unsigned char>(va_arg(*args, unsigned));
      break;
    default:
      v = static_cast<std::uint32_t>(va_arg(*args, unsigned));
      break;
  }
  AppendNumber(out, spec, "ll", v);
}

void AppendText(std::u16string* out, const Spec& spec, std::u16string_view text) {
  // Precision counts char16_t units: "%.3s" of "abcdef" gives "abc".
  if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
    text = text.substr(0, spec.precision);
  AppendPadded(out, text, spec);
}

}  // namespace

std::u16string FormatWV(const char16_t* format, va_list args) {
  std::u16string out;
  if (!format) return out;
  va_list ap;
  // A copy is walked so the caller's va_list is not consumed.
  va_copy(ap, args);
  const char16_t* p = format;
  while (*p) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    // start marks the '%' so that an unknown or unfinished specification can be copied back as
    // written.
    const char16_t* start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Spec spec;
    // Flags.
    for (; *p == u'-' || *p == u'+' || *p == u' ' || *p == u'0' || *p == u'#'; ++p) {
      // A repeated flag is kept once.
      if (spec.flags.find(static_cast<char>(*p)) == std::string::npos)
        spec.flags.push_back(static_cast<char>(*p));
    }
    // Width: a negative * width means left-justified.
    if (*p == u'*') {
      int w = va_arg(ap, int);
      if (w < 0) {
        if (spec.flags.find('-') == std::string::npos) spec.flags.push_back('-');
        // INT32_MIN has no positive counterpart, so it becomes INT32_MAX.
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      spec.width = w;
      ++p;
    } else {
      // The width starts at -1 (none) and the first digit sets it: "12" gives 0*10+1, then 1*10+2
      // = 12.
      for (; *p >= u'0' && *p <= u'9'; ++p) spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (*p - u'0');
    }
    // Precision: a negative * precision counts as none.
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        int prec = va_arg(ap, int);
        spec.precision = prec < 0 ? -1 : prec;
        ++p;
      } else {
        // A '.' without digits means precision 0, as in "%.f".
        spec.precision = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p) spec.precision = spec.precision * 10 + (*p - u'0');
      }
    }
    // Size.
    if (*p == u'h') {
      spec.size = -1;
      if (*++p == u'h') {
        spec.size = -2;
        ++p;
      }
    } else if (*p == u'l') {
      spec.size = 1;
      if (*++p == u'l') {
        spec.size = 2;
        ++p;
      }
    }
    // Conversion.
    char16_t c = *p;
    if (!c) {
      // For example "%-5" at the end of the format is appended as "%-5", and the loop stops.
      out.append(start, p);  // an unfinished specification is kept as text
      break;
    }
    ++p;
    spec.conversion = static_cast<char>(c);
    switch (c) {
      case u'd':
      case u'i':
        AppendSigned(&out, spec, &ap);
        break;
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        AppendUnsigned(&out, spec, &ap);
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
        // float arguments arrive promoted to double.
        AppendNumber(&out, spec, "", va_arg(ap, double));
        break;
      case u'c': {
        // %hc and %hhc read one byte; otherwise the int is cut to one UTF-16 unit.
        char16_t ch = spec.size < 0 ? static_cast<char16_t>(static_cast<unsigned char>(va_arg(ap, int)))
                                    : static_cast<char16_t>(va_arg(ap, int));
        AppendPadded(&out, std::u16string_view(&ch, 1), spec);
        break;
      }
      case u's':
      case u'S': {
        // %S is narrow unless written %lS; %s is wide unless written %hs or %hhs.
        bool narrow = (c == u'S' && spec.size != 1) || (c == u's' && spec.size < 0);
        if (narrow) {
          const char* text = va_arg(ap, const char*);
          AppendText(&out, spec, text ? FromUtf8(text) : u"(null)");
        } else {
          const char16_t* text = va_arg(ap, const char16_t*);
          AppendText(&out, spec, text ? std::u16string_view(text) : u"(null)");
        }
        break;
      }
      default:
        // Everything up to and including this character is copied, so "%5q" stays "%5q" and no
        // argument is consumed.
        out.append(start, p);  // not a conversion: shown as written
        break;
    }
  }
  va_end(ap);
  return out;
}

std::u16string FormatW(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  // FormatWV walks its own copy, so args is ended here, once.
  std::u16string out = FormatWV(format, args);
  va_end(args);
  return out;
}

}  // namespace platform
