// Property descriptions: one row of a property list each. A description
// knows its caption, help text, default, kind and flags (read from one
// element of a description document), owns the parameter that caches the
// edited value, and reads and writes the value at its target: nothing, a
// page element's attribute or inline style, a style-sheet rule, a registry
// value, a property of a script object, or one argument of a compound value
// of the same handler.
//
// Threads: the UI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "platform/xml/dom.h"
#include "properties/property_param.h"
#include "properties/property_types.h"

class IPropertyHost;

class PropertyDescription {
 public:
  PropertyDescription() = default;
  virtual ~PropertyDescription() = default;
  PropertyDescription(const PropertyDescription&) = delete;
  PropertyDescription& operator=(const PropertyDescription&) = delete;

  // The current value at the target; false when the target has none.
  virtual bool ReadValue(ValueForm form, std::u16string* value);
  // Reads the description element: every field starts again from its
  // default, then the common attributes, the parameter, and the subclass's
  // own attributes.
  void Load(IXMLDOMNode* node, const PropertyEnvironment& environment);
  virtual bool IsReadOnly() const { return kind_ == PropertyKind::kCategory || readOnly_; }
  // The cached value, else what the target holds, else the default (which
  // a description that may not stay blank then caches).
  virtual void GetValue(std::u16string* value, ValueForm form, bool* hasValue);
  // Stores an edited value into the parameter; marks the description
  // modified. False without a parameter or when the parameter refuses it.
  virtual bool SetValue(const std::u16string& text);
  // Writes the current value to the target.
  virtual bool Apply() { return true; }
  // A plain description with the common fields and a copy of the parameter.
  std::unique_ptr<PropertyDescription> Clone() const;
  // Drops the cached value and caches the target's current value again.
  virtual void Refresh();

  int id() const { return id_; }
  const std::u16string& name() const { return name_; }
  const std::u16string& description() const { return description_; }
  const std::u16string& defaultValue() const { return defaultValue_; }
  PropertyKind kind() const { return kind_; }
  ParamKind paramKind() const { return paramKind_; }
  PropertyParam* param() const { return param_.get(); }
  bool modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  bool recreate() const { return recreate_; }
  void SetRecreate(bool recreate) { recreate_ = recreate; }
  bool escape() const { return escape_; }
  bool leaveBlank() const { return leaveBlank_; }

 protected:
  virtual void LoadOwn(IXMLDOMNode* node) {}
  // The value in the stored form, as Apply writes it.
  std::u16string StoredValue();
  // Refresh of the subclasses: caches the target's value in the parameter.
  void RefreshFromTarget();

 private:
  int id_ = 0;
  std::u16string name_, description_, defaultValue_;
  ParamKind paramKind_ = ParamKind::kNone;
  std::unique_ptr<PropertyParam> param_;
  PropertyKind kind_ = PropertyKind::kString;
  bool modified_ = false;
  bool recreate_ = true;
  bool readOnly_ = false;
  bool escape_ = true;
  bool leaveBlank_ = true;
};

// An attribute or inline style of a page element ("attributeproperty").
class StyleAttributeDescription : public PropertyDescription {
 public:
  bool ReadValue(ValueForm form, std::u16string* value) override;
  bool Apply() override;
  void Refresh() override { RefreshFromTarget(); }
  // Attaches the element; the cached value is dropped.
  void SetElement(IHTMLElement* element);
  // Where a pixel property whose style gives no pixels finds the value the
  // element's box has (PropertyEnvironment::usedValue); none keeps the
  // style's text.
  void SetUsedValues(
      std::function<std::optional<std::u16string>(IHTMLElement*, std::u16string_view)> source) {
    usedValue_ = std::move(source);
  }
  IHTMLElement* element() const { return element_.Get(); }
  const std::u16string& attributeName() const { return attributeName_; }
  const std::u16string& styleName() const { return styleName_; }

 protected:
  void LoadOwn(IXMLDOMNode* node) override;

 private:
  bool ReadAttribute(std::u16string* value);
  std::u16string attributeName_, styleName_, styleReadName_;
  ComPtr<IHTMLElement> element_;
  std::function<std::optional<std::u16string>(IHTMLElement*, std::u16string_view)> usedValue_;
};

// A property of one style-sheet rule ("cssproperty").
class CSSPropertyDescription : public PropertyDescription {
 public:
  bool ReadValue(ValueForm form, std::u16string* value) override;
  bool Apply() override;
  void Refresh() override { RefreshFromTarget(); }
  void SetRule(IHTMLStyleSheetRule* rule);
  IHTMLStyleSheetRule* rule() const { return rule_.Get(); }

 protected:
  void LoadOwn(IXMLDOMNode* node) override;

 private:
  std::u16string cssName_;
  ComPtr<IHTMLStyleSheetRule> rule_;
};

// A value under HKEY_CURRENT_USER "Software\Lumivane\RazurOduzi\" + subkey
// ("regproperty").
class RegPropertyDescription : public PropertyDescription {
 public:
  bool ReadValue(ValueForm form, std::u16string* value) override;
  bool Apply() override;
  void Refresh() override { RefreshFromTarget(); }
  const std::u16string& subKey() const { return subKey_; }
  const std::u16string& valueName() const { return valueName_; }

 protected:
  void LoadOwn(IXMLDOMNode* node) override;

 private:
  std::u16string subKey_, valueName_;
};

// A property of a script object, such as the project configuration
// ("dispproperty").
class DispPropertyDescription : public PropertyDescription {
 public:
  bool ReadValue(ValueForm form, std::u16string* value) override;
  bool Apply() override;
  void Refresh() override { RefreshFromTarget(); }
  void SetObject(IDispatch* object) { object_ = object; }

 protected:
  void LoadOwn(IXMLDOMNode* node) override;

 private:
  std::u16string propertyName_;
  ComPtr<IDispatch> object_;
};

// One argument of a compound property of the same handler, reached through
// the property host ("multiproperty").
class MultiPropertyAttributeDescription : public PropertyDescription {
 public:
  bool ReadValue(ValueForm form, std::u16string* value) override;
  bool SetValue(const std::u16string& text) override;
  bool Apply() override;
  void Refresh() override { RefreshFromTarget(); }
  // Not owned: the host outlives the handler that holds this description.
  void SetHost(IPropertyHost* host) { host_ = host; }
  const std::u16string& hostName() const { return hostName_; }
  const std::u16string& partName() const { return partName_; }

 protected:
  void LoadOwn(IXMLDOMNode* node) override;

 private:
  bool SendToHost();
  std::u16string hostName_, partName_;
  IPropertyHost* host_ = nullptr;
};

// A new, empty description for a description element name ("property",
// "attributeproperty", ... compared without regard to case); null for any
// other name.
std::unique_ptr<PropertyDescription> MakeDescriptionForElement(std::u16string_view elementName);
