/*
 * Parameter objects for property descriptions. The base class keeps the value as text plus a
 * has-value flag. Each subclass's Load reads its own child element of the description node, Clone
 * copies the object, and Equals compares only against the same class. SpinTypeParam normalises
 * numbers into its range, and OptionTypeParam maps between option names and values. MultiPropParam
 * splits a compound value into arguments with a regular expression and rebuilds it through a
 * format. It must be given a pattern through Configure before SetValue can parse anything.
 * MakePropertyParam creates the object for a ParamKind.
 */
#include "properties/property_param.h"

#include <boost/regex.hpp>
#include <climits>

#include "common/dom_helpers.h"
#include "platform/base/strings.h"
#include "properties/regex_text.h"

// The form is ignored here, and either out pointer may be null.
void PropertyParam::GetValue(std::u16string* value, ValueForm, bool* hasValue) const {
  if (value) *value = value_;
  if (hasValue) *hasValue = hasValue_;
}

// The base accepts any text unchanged and always reports success.
bool PropertyParam::SetValue(const std::u16string& text) {
  value_ = text;
  hasValue_ = true;
  return true;
}

namespace {

// The first child element of that exact name, or null.
ComPtr<IXMLDOMNode> FirstChildNamed(IXMLDOMNode* node, const char16_t* name) {
  ComPtr<IXMLDOMNode> child;
  if (!node) return child;
  ComBSTR path(name);
  // A failed query leaves the result null, so callers only test the pointer.
  if (FAILED(node->selectSingleNode(path, child.AddressOf()))) child = nullptr;
  return child;
}

std::u16string AttributeText(IXMLDOMNode* node, std::u16string_view name) {
  std::u16string text;
  GetXmlAttributeString(node, name, &text);
  return text;
}

template <typename T>
const T* SameClass(const PropertyParam& other) {
  // Null unless `other` is a T or derives from one, which gives each Equals its class check.
  return dynamic_cast<const T*>(&other);
}

// A decimal integer as the C library reads one: leading blanks, a sign, the
// leading digits; 0 without digits. Saturates instead of overflowing.
long long ReadDecimalNumber(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long number = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Digits stop counting once the number reaches LLONG_MAX / 20, so number * 10 + 9 cannot
    // overflow and the negation below cannot either; for example " -42x" gives -42.
    if (number < LLONG_MAX / 20) number = number * 10 + (text[i] - u'0');
  }
  return negative ? -number : number;
}

// Whether the decimal number that starts the text (after blanks and a
// sign) is followed by "px", letter case ignored, and blanks alone.
bool HasPixelUnit(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  // At least one digit is required, so "px" alone and "-px" are false; "20px " is true, while "20
  // px" and "20pxx" are false.
  const size_t digits = i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  if (i == digits || i + 2 > text.size() || !platform::EqualsNoCase(text.substr(i, 2), u"px")) return false;
  for (i += 2; i < text.size(); ++i) {
    if (text[i] != u' ' && (text[i] < u'\t' || text[i] > u'\r')) return false;
  }
  return true;
}

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // -1 marks a non-hex character, which ends the hex loop in SpinTypeParam::SetValue.
  return -1;
}

}  // namespace

// ---- ValueTypeParam ----

std::unique_ptr<PropertyParam> ValueTypeParam::Clone() const {
  return std::make_unique<ValueTypeParam>(*this);
}

bool ValueTypeParam::Equals(const PropertyParam& other) const {
  const auto* same = SameClass<ValueTypeParam>(other);
  // Only the text value is compared, not the range.
  return same && same->value_ == value_;
}

void ValueTypeParam::Load(IXMLDOMNode* node, const PropertyEnvironment&) {
  GetXmlAttributeBool(node, u"multiline", &multiline);
}

// ---- SpinTypeParam ----

std::unique_ptr<PropertyParam> SpinTypeParam::Clone() const { return std::make_unique<SpinTypeParam>(*this); }

bool SpinTypeParam::Equals(const PropertyParam& other) const {
  const auto* same = SameClass<SpinTypeParam>(other);
  return same && same->value_ == value_;
}

bool SpinTypeParam::SetValue(const std::u16string& text) {
  // The flag is set even for unreadable text, which is stored as the clamped 0.
  hasValue_ = true;
  // "0x" alone is too short to count as hex, so it reads as decimal 0.
  const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
  long long number = 0;
  if (hex) {
    for (size_t i = 2; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
      // The LLONG_MAX / 32 bound keeps number * 16 + 15 from overflowing.
      if (number < LLONG_MAX / 32) number = number * 16 + HexDigitValue(text[i]);
    }
  } else {
    number = ReadDecimalNumber(text);
  }
  // The minimum is applied first, so with minimum 10 and maximum 5, an input of 7 becomes 10 and
  // then 5.
  if (number < minimum) number = minimum;
  if (number > maximum) number = maximum;
  // A decimal number of pixels keeps its unit: the stored form of a pixel
  // property is "20px", and the number alone would be no length.
  const bool pixels = !hex && HasPixelUnit(text);
  if (hex) {
    static const char16_t kDigits[] = u"0123456789abcdef";
    std::u16string digits;
    // The magnitude is taken in unsigned arithmetic so that negating the most negative value
    // cannot overflow; a negative value here can only come from a negative minimum.
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number) : number;
    // The do-while writes "0" for zero; for example "0XFF" with maximum 1000 becomes 255, stored
    // as "0xff".
    do {
      digits.insert(digits.begin(), kDigits[magnitude % 16]);
      magnitude /= 16;
    } while (magnitude);
    value_ = (number < 0 ? u"-0x" : u"0x") + digits;
  } else {
    // For example " 300px" is stored as "300px", and "12abc" as "12".
    value_ = platform::FromUtf8(std::to_string(number)) + (pixels ? u"px" : u"");
  }
  return true;
}

void SpinTypeParam::Load(IXMLDOMNode* node, const PropertyEnvironment&) {
  ComPtr<IXMLDOMNode> spin = FirstChildNamed(node, u"spin");
  // Without a spin element the current range is kept; loading a range does not re-clamp value_,
  // which the next SetValue does.
  if (!spin) return;
  // Each attribute read starts from the class default text.
  std::u16string text = u"0";
  GetXmlAttributeString(spin, u"min", &text);
  minimum = static_cast<int>(ReadDecimalNumber(text));
  text = u"1000";
  GetXmlAttributeString(spin, u"max", &text);
  maximum = static_cast<int>(ReadDecimalNumber(text));
}

// ---- OptionTypeParam ----

std::unique_ptr<PropertyParam> OptionTypeParam::Clone() const {
  return std::make_unique<OptionTypeParam>(*this);
}

bool OptionTypeParam::Equals(const PropertyParam& other) const {
  const auto* same = SameClass<OptionTypeParam>(other);
  return same && same->names == names && same->values == values;
}

// For example, with useValue on, name "Red" and value "#f00", the stored form is "#f00" and the
// display form is "Red"; with useValue off, the display text is returned in both forms.
void OptionTypeParam::GetValue(std::u16string* value, ValueForm form, bool* hasValue) const {
  if (hasValue) *hasValue = hasValue_;
  if (!value) return;
  if (!hasValue_) {
    value->clear();
  } else if (!useValue || form == ValueForm::kDisplay) {
    *value = display;
  } else {
    *value = value_;
  }
}

bool OptionTypeParam::SetValue(const std::u16string& text) {
  // When only valid options are allowed, the flag is cleared first, so refused text leaves the
  // parameter without a value while value_ and display keep their old text.
  if (onlyValidOptions) hasValue_ = false;
  auto matches = [this](const std::u16string& a, const std::u16string& b) {
    return matchCase ? a == b : platform::EqualsNoCase(a, b);
  };
  // Indices pair names with values, and Load always pushes them together. The first matching index
  // wins, and at each index the name is tried before the value.
  for (size_t i = 0; i < names.size(); ++i) {
    if (useValue && matches(text, names[i])) {
      value_ = values[i];
      // A name match keeps the text as typed for display, so without matchCase the user's letter
      // case is shown.
      display = text;
      hasValue_ = true;
      return true;
    }
    if (matches(text, values[i])) {
      // A value match shows that option's name.
      display = names[i];
      value_ = values[i];
      hasValue_ = true;
      return true;
    }
  }
  if (onlyValidOptions) return false;
  // Free text, allowed only when onlyValidOptions is off, becomes both the value and the display.
  value_ = text;
  display = text;
  hasValue_ = true;
  return true;
}

void OptionTypeParam::Load(IXMLDOMNode* node, const PropertyEnvironment& environment) {
  ComPtr<IXMLDOMNode> options = FirstChildNamed(node, u"options");
  if (!options) return;
  // The flags are reset to their defaults before each read, so a reload does not inherit the
  // previous settings.
  matchCase = true;
  useValue = false;
  onlyValidOptions = true;
  GetXmlAttributeBool(options, u"matchcase", &matchCase);
  GetXmlAttributeBool(options, u"usevalue", &useValue);
  GetXmlAttributeBool(options, u"onlyvalidoptions", &onlyValidOptions);
  const std::u16string optionList = AttributeText(options, u"optionlist");

  // The lists are rebuilt on each load; an option without "val" uses its name as its value.
  names.clear();
  values.clear();
  ComPtr<IXMLDOMNodeList> children;
  ComBSTR optionPath(u"option");
  if (SUCCEEDED(options->selectNodes(optionPath, children.AddressOf())) && children) {
    LONG count = 0;
    children->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> option;
      // Items the list cannot return are skipped.
      if (children->get_item(i, option.AddressOf()) != S_OK) continue;
      std::u16string name = AttributeText(option, u"name");
      std::u16string value = name;
      GetXmlAttributeString(option, u"val", &value);
      names.push_back(std::move(name));
      values.push_back(std::move(value));
    }
  }

  // "tasks" offers the project's tasks, stored by their index; "schedules"
  // and "pages" keep the list as written.
  if (platform::EqualsNoCase(optionList, u"tasks") && environment.taskNames) {
    std::vector<std::u16string> tasks;
    if (environment.taskNames(&tasks)) {
      names = tasks;
      values.clear();
      for (size_t i = 0; i < tasks.size(); ++i) values.push_back(platform::FromUtf8(std::to_string(i)));
    }
  }
}

// ---- ClassTypeParam ----

std::unique_ptr<PropertyParam> ClassTypeParam::Clone() const {
  return std::make_unique<ClassTypeParam>(*this);
}

bool ClassTypeParam::Equals(const PropertyParam& other) const {
  const auto* same = SameClass<ClassTypeParam>(other);
  // Unlike Option, the value is compared along with type and controlType.
  return same && same->value_ == value_ && same->type == type && same->controlType == controlType;
}

void ClassTypeParam::Load(IXMLDOMNode* node, const PropertyEnvironment&) {
  ComPtr<IXMLDOMNode> classType = FirstChildNamed(node, u"classtype");
  if (!classType) return;
  type = AttributeText(classType, u"type");
  controlType = AttributeText(classType, u"controltype");
}

// Letter case is ignored, so "DropDown" counts.
bool ClassTypeParam::IsDropDown() const { return platform::EqualsNoCase(controlType, u"dropdown"); }

// ---- FileTypeParam ----

std::unique_ptr<PropertyParam> FileTypeParam::Clone() const { return std::make_unique<FileTypeParam>(*this); }

bool FileTypeParam::Equals(const PropertyParam& other) const {
  const auto* same = SameClass<FileTypeParam>(other);
  // The relative mode is not compared.
  return same && same->value_ == value_ && same->filter == filter;
}

void FileTypeParam::Load(IXMLDOMNode* node, const PropertyEnvironment&) {
  // The mode is reset before the lookup, so without a filetype element it is kNone while the
  // filter keeps its old text; an unknown mode word also gives kNone.
  relative = RelativeMode::kNone;
  ComPtr<IXMLDOMNode> fileType = FirstChildNamed(node, u"filetype");
  if (!fileType) return;
  filter = AttributeText(fileType, u"filter");
  const std::u16string mode = AttributeText(fileType, u"relative");
  if (platform::EqualsNoCase(mode, u"page")) {
    relative = RelativeMode::kPage;
  } else if (platform::EqualsNoCase(mode, u"project")) {
    relative = RelativeMode::kProject;
  }
}

// ---- MultiPropParam ----

std::unique_ptr<PropertyParam> MultiPropParam::Clone() const {
  auto copy = std::make_unique<MultiPropParam>();
  // Pattern and format are joined with "|" so ParseExpression can split them again. The copied
  // value is then parsed to refill the arguments. hasValue_ is copied last because Configure and
  // ParseValue do not set it.
  copy->Configure(pattern_ + u"|" + format_, paramNameText_, name_);
  copy->value_ = value_;
  copy->ParseValue();
  copy->hasValue_ = hasValue_;
  return copy;
}

bool MultiPropParam::Equals(const PropertyParam& other) const {
  const auto* same = SameClass<MultiPropParam>(other);
  // Letter case is ignored, so "Run(A)" equals "run(a)".
  return same && platform::EqualsNoCase(same->value_, value_);
}

bool MultiPropParam::SetValue(const std::u16string& text) {
  value_ = text;
  hasValue_ = true;
  // Arguments are refreshed from the new text, but only if it matches the pattern.
  ParseValue();
  return true;
}

void MultiPropParam::Load(IXMLDOMNode* node, const PropertyEnvironment&) {
  ComPtr<IXMLDOMNode> multiprops = FirstChildNamed(node, u"multiprops");
  // Without a multiprops element, the pattern, format and names stay as they were.
  if (!multiprops) return;
  Configure(AttributeText(multiprops, u"expr"), AttributeText(multiprops, u"paramnames"),
            AttributeText(multiprops, u"name"));
}

void MultiPropParam::Configure(const std::u16string& expression, const std::u16string& paramNames,
                               const std::u16string& name) {
  // The pattern and the parameter names must be in place before ParseValue reads the current value
  // into arguments.
  ParseExpression(expression);
  paramNameText_ = paramNames;
  name_ = name;
  SplitParamNames();
  ParseValue();
}

void MultiPropParam::ParseExpression(const std::u16string& expression) {
  // The first group is greedy, so the split is at the last "|" that leaves
  // a format: the pattern may hold alternatives of its own.
  static const boost::wregex kSplit(L"(.+)\\|(.+)");
  const std::wstring text = ToRegexText(expression);
  boost::wsmatch match;
  // For example "(\d+),(\d+)|move($1,$2)" gives pattern "(\d+),(\d+)" and format "move($1,$2)",
  // and "a|b|c" gives pattern "a|b" and format "c". Without a match, the old pattern and format
  // stay.
  if (boost::regex_match(text, match, kSplit)) {
    pattern_ = FromRegexText(match[1].str());
    format_ = FromRegexText(match[2].str());
  }
}

void MultiPropParam::SplitParamNames() {
  static const boost::wregex kWord(L"(\\w+)");
  paramNames_.clear();
  const std::wstring text = ToRegexText(paramNameText_);
  // Any non-word characters separate names, so "x, y" gives {"x", "y"}.
  for (boost::wsregex_iterator it(text.begin(), text.end(), kWord), end; it != end; ++it) {
    paramNames_.push_back(FromRegexText((*it)[1].str()));
  }
}

void MultiPropParam::ParseValue() {
  // The pattern is compiled on each call, and the whole value must match; a value that does not
  // match leaves the arguments unchanged.
  if (pattern_.empty()) return;
  try {
    const boost::wregex pattern(ToRegexText(pattern_));
    const std::wstring text = ToRegexText(value_);
    boost::wsmatch match;
    if (!boost::regex_match(text, match, pattern)) return;
    const size_t groups = match.size() - 1;
    // The list grows but never shrinks, so entries beyond the groups survive. A group that did not
    // take part gives "".
    if (arguments_.size() < groups + 1) arguments_.resize(groups + 1);
    for (size_t k = 1; k <= groups; ++k) {
      arguments_[k - 1] = match[k].matched ? FromRegexText(match[k].str()) : std::u16string();
    }
  } catch (const std::exception&) {
    // A pattern that does not compile (or a match too complex to finish)
    // leaves the arguments as they were.
  }
}

std::u16string MultiPropParam::GetPart(const std::u16string& name) const {
  for (size_t i = 0; i < paramNames_.size(); ++i) {
    // Parameter names and arguments pair by index; with names {x, y} and arguments {"3", "4"}, "y"
    // gives "4".
    if (paramNames_[i] == name) return i < arguments_.size() ? arguments_[i] : std::u16string();
  }
  return {};
}

void MultiPropParam::SetPart(const std::u16string& name, const std::u16string& text) {
  for (size_t i = 0; i < paramNames_.size(); ++i) {
    if (paramNames_[i] != name) continue;
    if (arguments_.size() <= i) arguments_.resize(i + 1);
    arguments_[i] = text;
  }
  // The value is rebuilt even when no name matched.
  RebuildValue();
}

void MultiPropParam::RebuildValue() {
  hasValue_ = true;
  // Each argument followed by "|||" (a blank for a missing one), matched by
  // one group per argument and replaced by the format.
  const size_t n = paramNames_.size();
  std::wstring subject, pattern;
  for (size_t i = 0; i < n; ++i) {
    // For example, arguments {"3", ""} with format "move($1,$2)" give the subject "3||| |||" and,
    // through the two-group pattern, "move(3, )".
    subject += i < arguments_.size() && !arguments_[i].empty() ? ToRegexText(arguments_[i]) : L" ";
    subject += L"|||";
    pattern += L"([^\\|]*)\\|\\|\\|";
  }
  try {
    const boost::wregex expression(pattern);
    value_ = FromRegexText(boost::regex_replace(subject, expression, ToRegexText(format_)));
  } catch (const std::exception&) {
  }
}

std::unique_ptr<PropertyParam> MakePropertyParam(ParamKind kind) {
  switch (kind) {
    case ParamKind::kNone:
      // kNone creates no parameter; the final return is reached only for a value outside the
      // enumerators.
      return nullptr;
    case ParamKind::kValue:
      return std::make_unique<ValueTypeParam>();
    case ParamKind::kOption:
      return std::make_unique<OptionTypeParam>();
    case ParamKind::kClass:
      return std::make_unique<ClassTypeParam>();
    case ParamKind::kFile:
      return std::make_unique<FileTypeParam>();
    case ParamKind::kSpin:
      return std::make_unique<SpinTypeParam>();
    case ParamKind::kMultiProp:
      return std::make_unique<MultiPropParam>();
  }
  return nullptr;
}
