#include "common/object_xml_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "common/string_case.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/com/ptr.h"
#include "platform/com/variant_convert.h"

using platform::EqualsNoCase;

namespace {

// Whether the type name is `lower` (a type name in ASCII lower case) without
// regard to case, as EqualsNoCase compares: ASCII letters are folded here,
// every other character by the platform's case mapping.
// (Also for type names in UTF-8 of ASCII characters alone.)
template <typename Char>
bool IsTypeNamed(std::basic_string_view<Char> typeName, std::u16string_view lower) {
  if (typeName.size() != lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    const char16_t c = static_cast<char16_t>(typeName[i]);
    if (c == lower[i] || (c >= u'A' && c <= u'Z' && c + 32 == lower[i])) continue;
    if (c < 0x80 || platform::ToLowerChar(c) != lower[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

template <typename Char>
ObjectXmlKind Classify(std::basic_string_view<Char> typeName) {
  // By length and first letter first: every type name is read or written
  // once per member. A first letter past ASCII may still fold to one of
  // ours ("\u212Aind" is no type, but such letters exist), so such names are
  // tried against every type name of their length.
  if (typeName.size() >= 4 && typeName.size() <= 8) {
    char16_t first = static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(typeName[0]));
    if (first >= u'A' && first <= u'Z') first = static_cast<char16_t>(first + 32);
    const bool any = first >= 0x80;
    switch (typeName.size()) {
      case 4:
        if ((any || first == u'b') && IsTypeNamed(typeName, u"bool")) return ObjectXmlKind::kBool;
        break;
      case 5:
        if ((any || first == u'f') && IsTypeNamed(typeName, u"float")) return ObjectXmlKind::kFloat;
        if ((any || first == u'a') && IsTypeNamed(typeName, u"array")) return ObjectXmlKind::kArray;
        break;
      case 6:
        if ((any || first == u's') && IsTypeNamed(typeName, u"string")) return ObjectXmlKind::kString;
        if ((any || first == u'o') && IsTypeNamed(typeName, u"object")) return ObjectXmlKind::kObject;
        if ((any || first == u'n') && IsTypeNamed(typeName, u"number")) return ObjectXmlKind::kFloat;
        break;
      case 7:
        if ((any || first == u'i') && IsTypeNamed(typeName, u"integer")) return ObjectXmlKind::kInteger;
        break;
      case 8:
        if ((any || first == u'u') && IsTypeNamed(typeName, u"uinteger")) return ObjectXmlKind::kUInteger;
        break;
    }
  }
  if (typeName.find(static_cast<Char>('.')) != std::basic_string_view<Char>::npos)
    return ObjectXmlKind::kClass;
  return ObjectXmlKind::kString;
}

}  // namespace

ObjectXmlKind ClassifyObjectXmlType(std::u16string_view typeName) {
  // The spellings the writer and the reader use, at once.
  auto is = [&](const char16_t* name, size_t length) {
    return std::memcmp(typeName.data(), name, length * sizeof(char16_t)) == 0;
  };
  switch (typeName.size()) {
    case 4:
      if (is(u"Bool", 4)) return ObjectXmlKind::kBool;
      break;
    case 5:
      if (is(u"Float", 5)) return ObjectXmlKind::kFloat;
      if (is(u"Array", 5)) return ObjectXmlKind::kArray;
      break;
    case 6:
      if (is(u"string", 6)) return ObjectXmlKind::kString;
      if (is(u"Object", 6)) return ObjectXmlKind::kObject;
      break;
    case 7:
      if (is(u"Integer", 7)) return ObjectXmlKind::kInteger;
      break;
    case 8:
      if (is(u"UInteger", 8)) return ObjectXmlKind::kUInteger;
      break;
    default:
      break;
  }
  return Classify(typeName);
}

ObjectXmlKind ClassifyObjectXmlType(std::string_view typeName) {
  // The spellings the writer and the reader use, at once.
  auto is = [&](const char(&name)[sizeof "UInteger"], size_t length) {
    return std::memcmp(typeName.data(), name, length) == 0;
  };
  switch (typeName.size()) {
    case 4:
      if (is("Bool\0\0\0\0", 4)) return ObjectXmlKind::kBool;
      break;
    case 5:
      if (is("Float\0\0\0", 5)) return ObjectXmlKind::kFloat;
      if (is("Array\0\0\0", 5)) return ObjectXmlKind::kArray;
      break;
    case 6:
      if (is("string\0\0", 6)) return ObjectXmlKind::kString;
      if (is("Object\0\0", 6)) return ObjectXmlKind::kObject;
      break;
    case 7:
      if (is("Integer\0", 7)) return ObjectXmlKind::kInteger;
      break;
    case 8:
      if (is("UInteger", 8)) return ObjectXmlKind::kUInteger;
      break;
    default:
      break;
  }
  for (char c : typeName) {
    // Past ASCII the name's characters are compared as UTF-16.
    if (static_cast<unsigned char>(c) >= 0x80)
      return Classify(std::u16string_view(platform::FromUtf8(typeName)));
  }
  return Classify(typeName);
}

namespace {

bool IsContainerKind(ObjectXmlKind kind, ObjectXmlClassTypes classes) {
  switch (kind) {
    case ObjectXmlKind::kObject:
    case ObjectXmlKind::kArray:
      return true;
    case ObjectXmlKind::kClass:
      return classes == ObjectXmlClassTypes::kContainers;
    default:
      return false;
  }
}

}  // namespace

bool IsObjectXmlContainerType(std::u16string_view typeName, ObjectXmlClassTypes classes) {
  return IsContainerKind(ClassifyObjectXmlType(typeName), classes);
}

bool IsObjectXmlContainerType(std::string_view typeName, ObjectXmlClassTypes classes) {
  return IsContainerKind(ClassifyObjectXmlType(typeName), classes);
}

namespace {

bool ConvertText(std::u16string_view text, VARTYPE vt, VARIANT* out) {
  ComVariant source(text);
  if (!source.bstrVal) throw std::bad_alloc();
  ComVariant converted;
  if (FAILED(VariantChangeTypeEx(&converted, &source, LOCALE_USER_DEFAULT, 0, vt))) return false;
  converted.Detach(out);
  return true;
}

// A "Float" value. Files written on machines whose decimal separator is the
// comma hold "2,5": one comma and no point is read as the point. The writer
// gives doubles their shortest text, which a decimal cannot always hold
// (1E+300, 5E-324 and the like): those are read as doubles, so every number
// written reads back as itself.
bool FloatFromText(std::u16string_view text, VARIANT* out) {
  std::u16string number(text);
  if (number.find(u'.') == std::u16string::npos) {
    size_t comma = number.find(u',');
    if (comma != std::u16string::npos && number.find(u',', comma + 1) == std::u16string::npos)
      number[comma] = u'.';
  }
  std::u16string_view trimmed = number;
  while (!trimmed.empty() && (trimmed.front() == u' ' || trimmed.front() == u'\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == u' ' || trimmed.back() == u'\t')) trimmed.remove_suffix(1);
  // The texts the writer gives the numbers that have no digits.
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char16_t* text;
    double value;
  } kSpecial[] = {
      {u"NaN", std::numeric_limits<double>::quiet_NaN()}, {u"Infinity", kInf}, {u"-Infinity", -kInf}};
  for (const auto& special : kSpecial) {
    if (trimmed == special.text) {
      out->vt = VT_R8;
      out->dblVal = special.value;
      return true;
    }
  }

  ComVariant asDecimal, asDouble;
  const bool decimalOk = ConvertText(number, VT_DECIMAL, &asDecimal);
  const bool doubleOk = ConvertText(number, VT_R8, &asDouble);
  if (decimalOk && doubleOk) {
    ComVariant back;
    if (SUCCEEDED(VariantChangeType(&back, &asDecimal, 0, VT_R8)) && back.dblVal != asDouble.dblVal) {
      return SUCCEEDED(asDouble.Detach(out));  // the decimal lost digits
    }
  }
  if (decimalOk) return SUCCEEDED(asDecimal.Detach(out));
  if (doubleOk) return SUCCEEDED(asDouble.Detach(out));
  return false;
}

// The texts the writer gives integers ("0", "42", "-7": no sign but a
// leading minus, no leading zeros, no space), read without the general
// conversion, which reads them as the same numbers. False for any other
// text.
template <typename Char>
bool CanonicalInteger(std::basic_string_view<Char> text, long long* value) {
  const bool negative = !text.empty() && text[0] == u'-';
  std::basic_string_view<Char> digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 10 || (digits[0] == u'0' && (digits.size() > 1 || negative)))
    return false;
  long long number = 0;
  for (Char c : digits) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + (c - u'0');
  }
  *value = negative ? -number : number;
  return true;
}

bool IntegerFromText(std::u16string_view text, VARTYPE vt, VARIANT* out) {
  long long number = 0;
  if (CanonicalInteger(text, &number)) {
    if (vt == VT_I4 && number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(number);
      return true;
    }
    if (vt == VT_UI4 && number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) {
      out->vt = VT_UI4;
      out->ulVal = static_cast<ULONG>(number);
      return true;
    }
  }
  return ConvertText(text, vt, out);
}

bool BoolFromText(std::u16string_view text, VARIANT* out) {
  // The writer's two texts; the conversion takes any case, numbers and more.
  if (text == u"True" || text == u"False") {
    out->vt = VT_BOOL;
    out->boolVal = text == u"True" ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
  }
  return ConvertText(text, VT_BOOL, out);
}

}  // namespace

namespace {

// A decimal number as the writer writes it, -?(0|[1-9][0-9]*)(.[0-9]+)?
// (E[+-][0-9]{1,3})?: its sign, the count of its significant digits (from
// the first that is not zero), the first 15 of them as a number, and the
// power of ten that number is to be multiplied by when there are no more.
struct WriterDecimal {
  bool negative = false;
  uint64_t digits = 0;
  int significant = 0;
  int scale = 0;
};

template <typename Char>
bool ScanWriterDecimal(std::basic_string_view<Char> text, WriterDecimal* out) {
  auto digit = [&](size_t at) { return at < text.size() && text[at] >= u'0' && text[at] <= u'9'; };
  WriterDecimal d;
  size_t i = 0;
  d.negative = i < text.size() && text[i] == u'-';
  if (d.negative) ++i;
  if (!digit(i) || (text[i] == u'0' && digit(i + 1))) return false;
  auto take = [&](bool afterPoint) {
    for (; digit(i); ++i) {
      if (afterPoint) --d.scale;
      if (d.significant == 0 && text[i] == u'0') continue;  // a leading zero
      if (++d.significant <= 15) d.digits = d.digits * 10 + static_cast<uint64_t>(text[i] - u'0');
    }
  };
  take(false);
  if (i < text.size() && text[i] == u'.') {
    ++i;
    if (!digit(i)) return false;
    take(true);
  }
  if (i < text.size()) {
    if (text[i] != u'E' || i + 1 >= text.size() || (text[i + 1] != u'+' && text[i + 1] != u'-')) return false;
    const bool minus = text[i + 1] == u'-';
    i += 2;
    if (!digit(i) || text.size() - i > 3) return false;
    int exponent = 0;
    for (; digit(i); ++i) exponent = exponent * 10 + (text[i] - u'0');
    if (i != text.size()) return false;
    d.scale += minus ? -exponent : exponent;
  }
  *out = d;
  return true;
}

// Such a number of at most 15 significant digits whose power of ten is 22
// at most either way: both the digits and the power are exact doubles, so
// one multiplication or division gives the nearest double, which is what
// any correct conversion of the text gives.
template <typename Char>
bool ExactDecimal(std::basic_string_view<Char> text, double* value) {
  WriterDecimal d;
  // Zero (of either sign) is left to the general conversion.
  if (!ScanWriterDecimal(text, &d) || d.significant > 15 || d.digits == 0 || d.scale > 22 || d.scale < -22)
    return false;
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double number = static_cast<double>(d.digits);
  number = d.scale >= 0 ? number * kPowers[d.scale] : number / kPowers[-d.scale];
  *value = d.negative ? -number : number;
  return true;
}

template <typename Char>
bool NumberFromText(std::basic_string_view<Char> text, ObjectXmlKind kind, double* value) {
  long long integer = 0;
  switch (kind) {
    case ObjectXmlKind::kInteger:
      if (!CanonicalInteger(text, &integer) || integer < std::numeric_limits<std::int32_t>::min() ||
          integer > std::numeric_limits<std::int32_t>::max())
        return false;
      *value = static_cast<double>(integer);
      return true;
    case ObjectXmlKind::kUInteger:
      if (!CanonicalInteger(text, &integer) || integer < 0 ||
          integer > std::numeric_limits<std::uint32_t>::max())
        return false;
      *value = static_cast<double>(integer);
      return true;
    case ObjectXmlKind::kFloat:
      return ExactDecimal(text, value);
    default:
      return false;
  }
}

// The writer's longer "Float" texts and its zeros, as the general
// conversion reads them (see ObjectXmlLongFloatFromText).
template <typename Char>
bool LongDecimal(std::basic_string_view<Char> text, double* value) {
  WriterDecimal d;
  char narrow[32];
  if (text.size() > sizeof narrow || !ScanWriterDecimal(text, &d)) return false;
  if (d.significant == 0) {
    *value = 0;
    return true;
  }
  // Far from both ends of the range of doubles, and no more digits than
  // the shortest text of a double has.
  if (d.significant > 17 || d.scale + d.significant > 290 || d.scale + d.significant < -290) return false;
  // The form is ASCII throughout.
  for (size_t k = 0; k < text.size(); ++k) narrow[k] = static_cast<char>(text[k]);
  double number = 0;
  const std::from_chars_result read = std::from_chars(narrow, narrow + text.size(), number);
  if (read.ec != std::errc() || read.ptr != narrow + text.size()) return false;
  *value = number;
  return true;
}

}  // namespace

bool ObjectXmlLongFloatFromText(std::u16string_view text, double* value) { return LongDecimal(text, value); }

bool ObjectXmlLongFloatFromText(std::string_view text, double* value) { return LongDecimal(text, value); }

bool ObjectXmlNumberFromText(std::u16string_view text, ObjectXmlKind kind, double* value) {
  return NumberFromText(text, kind, value);
}

bool ObjectXmlNumberFromText(std::string_view text, ObjectXmlKind kind, double* value) {
  return NumberFromText(text, kind, value);
}

HRESULT ObjectXmlValueFromText(std::u16string_view text, std::u16string_view typeName, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return platform::CallGuarded(
      [&] {
        bool converted = false;
        switch (ClassifyObjectXmlType(typeName)) {
          case ObjectXmlKind::kInteger:
            converted = IntegerFromText(text, VT_I4, out);
            break;
          case ObjectXmlKind::kUInteger:
            converted = IntegerFromText(text, VT_UI4, out);
            break;
          case ObjectXmlKind::kFloat:
            converted = FloatFromText(text, out);
            break;
          case ObjectXmlKind::kBool:
            converted = BoolFromText(text, out);
            break;
          default:
            break;
        }
        if (converted) return S_OK;
        // Text that does not convert keeps its value as a string.
        out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
      },
      [&](HRESULT) { VariantClear(out); });
}

void ObjectXmlTextOfValue(const VARIANT& input, std::u16string* typeName, std::u16string* text) {
  typeName->clear();
  text->clear();
  // Strings and 32-bit integers, the most common values, without a copy.
  switch (input.vt) {
    case VT_BSTR:
      if (input.bstrVal) text->assign(input.bstrVal, SysStringLen(input.bstrVal));
      return;
    case VT_I4:
    case VT_INT: {
      *typeName = kObjectXmlInteger;
      char digits[16];
      const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(input.lVal));
      text->assign(digits, digits + length);
      return;
    }
    default:
      break;
  }
  ComVariant value;
  if (FAILED(VariantCopyInd(&value, &input))) return;
  switch (value.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
      *typeName = kObjectXmlInteger;
      break;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
      *typeName = kObjectXmlUInteger;
      break;
    case VT_R8:
      // Always the point and the shortest text that reads back the same.
      *typeName = kObjectXmlFloat;
      *text = platform::DoubleToText(value.dblVal);
      return;
    case VT_R4:
    case VT_DECIMAL:
      *typeName = kObjectXmlFloat;
      break;
    case VT_BOOL:
      *typeName = kObjectXmlBool;
      *text = value.boolVal != VARIANT_FALSE ? u"True" : u"False";
      return;
    default:
      break;
  }
  ComVariant converted;
  if (SUCCEEDED(VariantChangeTypeEx(&converted, &value, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR))) {
    if (converted.bstrVal) text->assign(converted.bstrVal, SysStringLen(converted.bstrVal));
  } else {
    typeName->clear();  // no text form: an empty string
  }
}

bool IsObjectXmlIndexName(std::u16string_view name) {
  if (name.empty() || name.size() > 11) return false;
  size_t i = 0;
  const bool negative = name[0] == u'-';
  if (negative) ++i;
  if (i == name.size()) return false;
  if (name[i] == u'0' && (negative || name.size() > 1)) return false;  // "07", "-0", "-07"
  long long value = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return false;
    value = value * 10 + (name[i] - u'0');
  }
  if (negative) value = -value;
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

bool IsObjectXmlItemName(std::u16string_view name) {
  if (IsObjectXmlIndexName(name)) return true;
  if (name.empty() || name.size() > 10 || name[0] == u'0') return false;
  unsigned long long value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  return value < 4294967295ull;
}

std::u16string ObjectXmlFilePath(std::u16string_view folder, std::u16string_view baseName) {
  std::u16string path(folder);
  path += u'\\';
  path += baseName;
  constexpr std::u16string_view kExtension = u".xml";
  if (baseName.size() < kExtension.size() ||
      baseName.substr(baseName.size() - kExtension.size()) != kExtension) {
    path += kExtension;
  }
  return path;
}

namespace {

struct AllowList {
  std::mutex mutex;
  std::set<std::u16string, CaseInsensitiveLess> progIds{u"Lumivane.Schedule", u"Lumivane.PublicHoliday"};
};

AllowList& Allowed() {
  static AllowList list;
  return list;
}

}  // namespace

void AllowObjectXmlClass(std::u16string_view progId) {
  if (progId.empty()) return;
  AllowList& list = Allowed();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.progIds.emplace(progId);
}

bool IsObjectXmlClassAllowed(std::u16string_view progId) {
  if (progId.empty()) return false;
  AllowList& list = Allowed();
  std::lock_guard<std::mutex> lock(list.mutex);
  return list.progIds.find(progId) != list.progIds.end();
}
