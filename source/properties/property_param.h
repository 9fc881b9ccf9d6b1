// The parameter objects of property descriptions: each caches the edited
// value as text with a has-value flag, checks or normalises what is stored
// into it, and carries what its editor needs (spin range, option list, file
// filter and path mode, class group, multi-line flag, compound expression).
//
// Threads: the UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/xml/dom.h"
#include "properties/property_types.h"

class PropertyParam {
 public:
  virtual ~PropertyParam() = default;
  virtual ParamKind Kind() const = 0;
  virtual std::unique_ptr<PropertyParam> Clone() const = 0;
  // False unless `other` is of the same class; then the class's comparison.
  virtual bool Equals(const PropertyParam& other) const = 0;
  virtual void GetValue(std::u16string* value, ValueForm form, bool* hasValue) const;
  // May refuse the text (false) or change it.
  virtual bool SetValue(const std::u16string& text);
  // Reads the class's child element of the description element.
  virtual void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) {}
  void SetHasValue(bool hasValue) { hasValue_ = hasValue; }
  bool HasValue() const { return hasValue_; }
  const std::u16string& RawValue() const { return value_; }

 protected:
  std::u16string value_;
  bool hasValue_ = false;
};

class ValueTypeParam : public PropertyParam {
 public:
  ParamKind Kind() const override { return ParamKind::kValue; }
  std::unique_ptr<PropertyParam> Clone() const override;
  bool Equals(const PropertyParam& other) const override;
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) override;
  bool multiline = false;
};

class SpinTypeParam : public PropertyParam {
 public:
  SpinTypeParam() { SpinTypeParam::SetValue(u"0"); }
  ParamKind Kind() const override { return ParamKind::kSpin; }
  std::unique_ptr<PropertyParam> Clone() const override;
  bool Equals(const PropertyParam& other) const override;
  // Decimal, or hexadecimal after "0x"/"0X" (written back in lower case);
  // clamped to the minimum, then the maximum; anything else reads as 0. A
  // decimal number followed by "px" keeps the unit ("300px"), as the
  // stored form of a pixel property has it; other trailing text is dropped.
  bool SetValue(const std::u16string& text) override;
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) override;
  int minimum = 0;
  int maximum = 1000;
};

class OptionTypeParam : public PropertyParam {
 public:
  ParamKind Kind() const override { return ParamKind::kOption; }
  std::unique_ptr<PropertyParam> Clone() const override;
  // The option names and values, not the current value.
  bool Equals(const PropertyParam& other) const override;
  // "" without a value; the option value in the stored form when use value
  // is on, otherwise the display text.
  void GetValue(std::u16string* value, ValueForm form, bool* hasValue) const override;
  bool SetValue(const std::u16string& text) override;
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) override;

  std::vector<std::u16string> names, values;
  bool matchCase = true;
  bool useValue = false;
  bool onlyValidOptions = true;
  std::u16string display;
};

class ClassTypeParam : public PropertyParam {
 public:
  ParamKind Kind() const override { return ParamKind::kClass; }
  std::unique_ptr<PropertyParam> Clone() const override;
  bool Equals(const PropertyParam& other) const override;
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) override;
  bool IsDropDown() const;
  std::u16string type, controlType;
};

class FileTypeParam : public PropertyParam {
 public:
  ParamKind Kind() const override { return ParamKind::kFile; }
  std::unique_ptr<PropertyParam> Clone() const override;
  bool Equals(const PropertyParam& other) const override;
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) override;
  std::u16string filter;
  RelativeMode relative = RelativeMode::kNone;
};

// A compound value (a click script) whose arguments are edited one by one:
// a regular expression splits the value into its capture groups, a format
// with $1 ... $n puts it together again.
class MultiPropParam : public PropertyParam {
 public:
  ParamKind Kind() const override { return ParamKind::kMultiProp; }
  std::unique_ptr<PropertyParam> Clone() const override;
  // Both are compound parameters and their values are equal without regard
  // to case.
  bool Equals(const PropertyParam& other) const override;
  bool SetValue(const std::u16string& text) override;
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment) override;

  // Sets up from an expression "pattern|format", the parameter-name text,
  // the name and a value (what Load reads, and what Clone copies).
  void Configure(const std::u16string& expression, const std::u16string& paramNames,
                 const std::u16string& name);

  const std::u16string& Name() const { return name_; }
  const std::u16string& Pattern() const { return pattern_; }
  const std::u16string& Format() const { return format_; }
  const std::vector<std::u16string>& ParamNames() const { return paramNames_; }
  const std::vector<std::u16string>& Arguments() const { return arguments_; }

  // The argument of the first parameter name equal to `name`; "" when there
  // is none.
  std::u16string GetPart(const std::u16string& name) const;
  // Every position whose parameter name is `name` takes the text (the
  // argument list grows with empty entries up to it); then RebuildValue.
  void SetPart(const std::u16string& name, const std::u16string& text);
  // The value again from the arguments through the format.
  void RebuildValue();

 private:
  void ParseExpression(const std::u16string& expression);
  void SplitParamNames();
  void ParseValue();

  std::u16string pattern_, format_, name_, paramNameText_;
  std::vector<std::u16string> paramNames_, arguments_;
};

// A new parameter of the kind (null for none).
std::unique_ptr<PropertyParam> MakePropertyParam(ParamKind kind);
