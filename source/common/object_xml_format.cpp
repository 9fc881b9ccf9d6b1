#include "common/object_xml_format.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "common/string_case.h"
#include "platform/base/strings.h"
#include "platform/com/ptr.h"
#include "platform/com/variant_convert.h"

using platform::EqualsNoCase;

ObjectXmlKind ClassifyObjectXmlType(std::u16string_view typeName) {
  if (EqualsNoCase(typeName, kObjectXmlInteger)) return ObjectXmlKind::kInteger;
  if (EqualsNoCase(typeName, kObjectXmlUInteger)) return ObjectXmlKind::kUInteger;
  if (EqualsNoCase(typeName, kObjectXmlFloat) || EqualsNoCase(typeName, kObjectXmlNumber)) {
    return ObjectXmlKind::kFloat;
  }
  if (EqualsNoCase(typeName, kObjectXmlBool)) return ObjectXmlKind::kBool;
  if (EqualsNoCase(typeName, kObjectXmlObject)) return ObjectXmlKind::kObject;
  if (EqualsNoCase(typeName, kObjectXmlArray)) return ObjectXmlKind::kArray;
  if (typeName.find(u'.') != std::u16string_view::npos) return ObjectXmlKind::kClass;
  return ObjectXmlKind::kString;
}

bool IsObjectXmlContainerType(std::u16string_view typeName, ObjectXmlClassTypes classes) {
  switch (ClassifyObjectXmlType(typeName)) {
    case ObjectXmlKind::kObject:
    case ObjectXmlKind::kArray:
      return true;
    case ObjectXmlKind::kClass:
      return classes == ObjectXmlClassTypes::kContainers;
    default:
      return false;
  }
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
    if (comma != std::u16string::npos && number.find(u',', comma + 1) == std::u16string::npos) number[comma] = u'.';
  }
  std::u16string_view trimmed = number;
  while (!trimmed.empty() && (trimmed.front() == u' ' || trimmed.front() == u'\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == u' ' || trimmed.back() == u'\t')) trimmed.remove_suffix(1);
  // The texts the writer gives the numbers that have no digits.
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char16_t* text;
    double value;
  } kSpecial[] = {{u"NaN", std::numeric_limits<double>::quiet_NaN()}, {u"Infinity", kInf}, {u"-Infinity", -kInf}};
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

}  // namespace

HRESULT ObjectXmlValueFromText(std::u16string_view text, std::u16string_view typeName, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  try {
    bool converted = false;
    switch (ClassifyObjectXmlType(typeName)) {
      case ObjectXmlKind::kInteger: converted = ConvertText(text, VT_I4, out); break;
      case ObjectXmlKind::kUInteger: converted = ConvertText(text, VT_UI4, out); break;
      case ObjectXmlKind::kFloat: converted = FloatFromText(text, out); break;
      case ObjectXmlKind::kBool: converted = ConvertText(text, VT_BOOL, out); break;
      default: break;
    }
    if (converted) return S_OK;
    // Text that does not convert keeps its value as a string.
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
  } catch (const std::bad_alloc&) {
    VariantClear(out);
    return E_OUTOFMEMORY;
  }
}

void ObjectXmlTextOfValue(const VARIANT& input, std::u16string* typeName, std::u16string* text) {
  typeName->clear();
  text->clear();
  ComVariant value;
  if (FAILED(VariantCopyInd(&value, &input))) return;
  switch (value.vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_INT:
      *typeName = kObjectXmlInteger;
      break;
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
      *typeName = kObjectXmlUInteger;
      break;
    case VT_R8:
      // Always the point and the shortest text that reads back the same.
      *typeName = kObjectXmlFloat;
      *text = platform::DoubleToText(value.dblVal);
      return;
    case VT_R4: case VT_DECIMAL:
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
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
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
  if (baseName.size() < kExtension.size() || baseName.substr(baseName.size() - kExtension.size()) != kExtension) {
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
