/*
 * Reads property descriptions from elements of a description document and moves their values
 * between a cached parameter and a target. Load resets every field, reads the common attributes,
 * builds the parameter from the paramtype keyword, and then lets the subclass read its own
 * attributes through LoadOwn. GetValue takes the parameter's cached value first, then the
 * subclass's ReadValue, then the default. Apply writes what StoredValue gives back to the target:
 * an element attribute or inline style, a style-sheet rule, a registry value under the current
 * user, a script object property, or a compound value held by the host. MakeDescriptionForElement
 * picks the subclass by element name, and two keyword tables turn attribute text into kinds.
 */
#include "properties/property_description.h"

#include <cstring>
#include <optional>

#include "common/dispatch_helpers.h"
#include "common/dom_helpers.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "properties/attribute_names.h"
#include "properties/property_host.h"

namespace {

// A length in pixels as a style writes it: a number, "px" or nothing after
// it ("12px", "0", "-3.5px").
bool IsPixelLength(std::u16string_view text) {
  // Leading blanks and one sign are skipped, then at least one digit or dot must follow, so "auto"
  // and a bare "px" fail.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
  const size_t digits = i;
  while (i < text.size() && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'.')) ++i;
  if (i == digits) return false;
  std::u16string_view rest = text.substr(i);
  while (!rest.empty() && (rest.back() == u' ' || rest.back() == u'\t')) rest.remove_suffix(1);
  // Only trailing blanks are trimmed and the unit compares without case: "12PX " passes, while "12
  // px" fails because the blank before the unit stays in rest.
  return rest.empty() || platform::EqualsNoCase(rest, u"px");
}

// The helper's result is not looked at, so callers of this wrapper cannot tell a missing attribute
// from an empty one.
std::u16string DescriptionAttribute(IXMLDOMNode* node, std::u16string_view name) {
  std::u16string text;
  GetXmlAttributeString(node, name, &text);
  return text;
}

// A VARIANT as text; false for null, empty, objects and what does not
// convert.
bool VariantAsText(const VARIANT& value, std::u16string* text, USHORT flags = 0) {
  // Objects are refused before any conversion, so a script property holding a function (an event
  // handler) never turns into text.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY || value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
    return false;
  }
  ComVariant converted;
  // flags goes straight to VariantChangeType; DispPropertyDescription passes VARIANT_ALPHABOOL so
  // Booleans come out as "True" and "False".
  if (FAILED(VariantChangeType(&converted, &value, flags, VT_BSTR))) return false;
  *text = converted.bstrVal ? std::u16string(converted.bstrVal, SysStringLen(converted.bstrVal)) : u"";
  return true;
}

// The root under HKEY_CURRENT_USER for RegPropertyDescription; the trailing backslash lets the
// subkey be appended directly.
constexpr char16_t kSettingsKey[] = u"Software\\Lumivane\\RazurOduzi\\";

}  // namespace

// ---- PropertyDescription ----

void PropertyDescription::Load(IXMLDOMNode* node, const PropertyEnvironment& environment) {
  // 1. Forget the old parameter, every field back to its default.
  param_.reset();
  id_ = 0;
  name_.clear();
  description_.clear();
  defaultValue_.clear();
  paramKind_ = ParamKind::kNone;
  kind_ = PropertyKind::kString;
  readOnly_ = modified_ = false;
  // These three start true, as their member initialisers do, so an element that omits them
  // recreates, escapes and may stay blank.
  recreate_ = escape_ = leaveBlank_ = true;

  // 2. The common attributes. A Boolean that does not convert, and an
  // attribute spelt with other capitals, leave the default.
  id_ = GetAttributeId(DescriptionAttribute(node, u"id"));
  name_ = DescriptionAttribute(node, u"name");
  description_ = DescriptionAttribute(node, u"description");
  defaultValue_ = DescriptionAttribute(node, u"defaultvalue");
  // Because these reads keep the value set in step 1 when nothing converts, the reset must come
  // first or a reload would keep the previous element's flags.
  GetXmlAttributeBool(node, u"readonly", &readOnly_);
  GetXmlAttributeBool(node, u"recreate", &recreate_);
  GetXmlAttributeBool(node, u"escape", &escape_);
  GetXmlAttributeBool(node, u"leaveblank", &leaveBlank_);
  std::u16string paramType;
  // A missing paramtype gives a value parameter, and so does an unknown keyword through
  // ParamKindFromKeyword; only an explicit "none" gives kNone.
  paramKind_ = GetXmlAttributeString(node, u"paramtype", &paramType) ? ParamKindFromKeyword(paramType)
                                                                     : ParamKind::kValue;
  std::u16string propertyType;
  // Without propertytype the kind stays kString; an unrecognised keyword gives kUnknown.
  if (GetXmlAttributeString(node, u"propertytype", &propertyType))
    kind_ = PropertyKindFromKeyword(propertyType);

  // 3. The parameter reads its own child element.
  param_ = MakePropertyParam(paramKind_);
  // param_ may stay null, in which case SetValue fails and GetValue goes straight to the target.
  if (param_) param_->Load(node, environment);

  // 4. The target's own attributes.
  LoadOwn(node);
}

// The base has no target, so a plain "property" row always shows its cached value or its default.
bool PropertyDescription::ReadValue(ValueForm, std::u16string*) { return false; }

// hasValue always comes back true: when neither the cache nor the target gives a value, the
// default still counts as one.
void PropertyDescription::GetValue(std::u16string* value, ValueForm form, bool* hasValue) {
  std::u16string result = defaultValue_;
  bool has = false;
  if (param_) {
    std::u16string cached;
    bool cachedHas = false;
    param_->GetValue(&cached, form, &cachedHas);
    if (cachedHas) {
      result = cached;
      has = true;
    }
  }
  if (!has) {
    std::u16string read;
    if (ReadValue(form, &read)) {
      result = read;
    } else {
      // SetValue is virtual, so caching the default here also marks the row modified, and for a
      // MultiPropertyAttributeDescription it sends the default to the host.
      result = defaultValue_;
      if (!leaveBlank_) SetValue(defaultValue_);
    }
    has = true;
  }
  if (value) *value = result;
  if (hasValue) *hasValue = has;
}

// modified_ is set before the parameter is asked, so it stays set even when the parameter refuses
// the text.
bool PropertyDescription::SetValue(const std::u16string& text) {
  if (!param_) return false;
  modified_ = true;
  return param_->SetValue(text);
}

// The copy is always a plain PropertyDescription: element, rule, registry path, object and host
// are not copied, so the copy's ReadValue and Apply are the base ones.
std::unique_ptr<PropertyDescription> PropertyDescription::Clone() const {
  auto copy = std::make_unique<PropertyDescription>();
  copy->id_ = id_;
  copy->name_ = name_;
  copy->description_ = description_;
  copy->defaultValue_ = defaultValue_;
  copy->paramKind_ = paramKind_;
  copy->param_ = param_ ? param_->Clone() : nullptr;
  copy->kind_ = kind_;
  copy->modified_ = modified_;
  copy->recreate_ = recreate_;
  copy->readOnly_ = readOnly_;
  copy->escape_ = escape_;
  copy->leaveBlank_ = leaveBlank_;
  return copy;
}

void PropertyDescription::Refresh() {
  // Only the cache flag is cleared; the next GetValue reads the target again.
  if (param_) param_->SetHasValue(false);
}

void PropertyDescription::RefreshFromTarget() {
  if (!param_) return;
  // Clearing the flag first makes GetValue skip the stale cache and read the target, and the
  // result is then cached as the parameter's value.
  param_->SetHasValue(false);
  std::u16string value;
  GetValue(&value, ValueForm::kStored, nullptr);
  param_->SetValue(value);
}

std::u16string PropertyDescription::StoredValue() {
  std::u16string value;
  GetValue(&value, ValueForm::kStored, nullptr);
  return value;
}

// ---- StyleAttributeDescription ----

void StyleAttributeDescription::LoadOwn(IXMLDOMNode* node) {
  attributeName_ = DescriptionAttribute(node, u"attname");
  styleName_ = DescriptionAttribute(node, u"stylename");
  // The read name defaults to the write name; stylenameread replaces it for currentStyle lookups
  // only, while Apply keeps writing styleName_.
  styleReadName_ = styleName_;
  GetXmlAttributeString(node, u"stylenameread", &styleReadName_);
}

void StyleAttributeDescription::SetElement(IHTMLElement* element) {
  element_ = element;
  if (param()) {
    // The value is emptied as well as unflagged, so nothing from the previous element shows before
    // the next read.
    param()->SetValue(u"");
    param()->SetHasValue(false);
  }
}

bool StyleAttributeDescription::ReadAttribute(std::u16string* value) {
  // Without an element the default stands in, and an empty default counts as no value.
  if (!element_) {
    *value = defaultValue();
    return !value->empty();
  }
  const ComBSTR name(attributeName_);
  // The element's script property of that name first (an object, such as
  // an event handler function, is no text).
  ComVariant property;
  // Each source must give non-empty text to win; an empty value or an object falls through to the
  // next source.
  if (GetPropertyByName(element_, name, &property) && VariantAsText(property, value) && !value->empty()) {
    return true;
  }
  // Then the attribute node, then getAttribute.
  ComPtr<IHTMLDOMNode> node;
  if (SUCCEEDED(element_.As(&node))) {
    ComPtr<IDispatch> attributes;
    ComPtr<IHTMLAttributeCollection2> collection;
    ComPtr<IHTMLDOMAttribute> attribute;
    if (SUCCEEDED(node->get_attributes(attributes.AddressOf())) && attributes &&
        SUCCEEDED(attributes.As(&collection)) &&
        SUCCEEDED(collection->getNamedItem(name, attribute.AddressOf())) && attribute) {
      ComVariant nodeValue;
      if (SUCCEEDED(attribute->get_nodeValue(&nodeValue)) && VariantAsText(nodeValue, value) &&
          !value->empty()) {
        return true;
      }
    }
  }
  ComVariant attributeValue;
  if (SUCCEEDED(element_->getAttribute(name, 0, &attributeValue)) && VariantAsText(attributeValue, value) &&
      !value->empty()) {
    return true;
  }
  return false;
}

bool StyleAttributeDescription::ReadValue(ValueForm, std::u16string* value) {
  // 1. The inner text.
  if (kind() == PropertyKind::kInnerText) {
    if (!element_) return false;
    ComBSTR text;
    // A null BSTR counts as failure, so an element with no inner text makes GetValue use the
    // default.
    if (FAILED(element_->get_innerText(&text)) || !text.Get()) return false;
    *value = text.Str();
    return true;
  }
  // 2. The element's own attribute overrides the theme.
  if (!attributeName_.empty() && ReadAttribute(value)) return true;
  // 3. Otherwise the style the element's classes and inline style give it.
  if (styleName_.empty()) return false;
  if (!element_) {
    *value = defaultValue();
    return !value->empty();
  }
  ComPtr<IHTMLElement2> element2;
  ComPtr<IHTMLCurrentStyle> current;
  // Any failure to reach the computed style reports no value, and GetValue then falls back to the
  // default.
  if (FAILED(element_.As(&element2)) || FAILED(element2->get_currentStyle(current.AddressOf())) || !current) {
    return false;
  }
  ComVariant computed;
  // styleReadName_ is used here rather than styleName_, so a description can read one computed
  // name and write another.
  if (FAILED(current->getAttribute(ComBSTR(styleReadName_), 0, &computed))) return false;
  // The result is kept rather than returned early, because a style that does not convert is still
  // offered to the used-value source below.
  const bool read = VariantAsText(computed, value);
  // 4. A length the style leaves to the layout ("auto", "medium", "1.5em")
  // is shown as the element has it, in pixels.
  if (kind() == PropertyKind::kPixels && usedValue_ && !IsPixelLength(read ? *value : std::u16string())) {
    if (std::optional<std::u16string> used = usedValue_(element_.Get(), styleName_)) {
      *value = *used;
      return true;
    }
  }
  // Unlike the attribute path, this returns true even when the default is empty, so reaching the
  // current style always counts as a read.
  if (!read) *value = defaultValue();
  return true;
}

bool StyleAttributeDescription::Apply() {
  // The handler writes the class words itself.
  if (IsClassAttributeId(id())) return true;
  if (!element_) return false;
  // StoredValue goes through GetValue, so with nothing cached Apply writes back what the element
  // already reads.
  const std::u16string value = StoredValue();
  if (!attributeName_.empty()) {
    const ComBSTR name(attributeName_);
    if (value.empty()) {
      // An empty value is no value: the element's own attribute goes, and
      // its theme (or its default) gives the value again. An empty
      // attribute would beat the theme: a gang's buttonclass="" shows its
      // buttons without their class.
      VARIANT_BOOL removed = VARIANT_FALSE;
      return SUCCEEDED(element_->removeAttribute(name, 0, &removed));
    }
    // When setAttribute fails, a script property of that name is tried by DISPID, and after that
    // the inline style if a style name exists.
    if (SUCCEEDED(element_->setAttribute(name, ComVariant(value), 0))) return true;
    DISPID dispId;
    if (HasMember(element_, name, &dispId) && PutVariantProperty(element_, dispId, ComVariant(value)))
      return true;
  }
  if (styleName_.empty()) return false;
  ComPtr<IHTMLStyle> style;
  if (FAILED(element_->get_style(style.AddressOf())) || !style) return false;
  // The result of setAttribute is not looked at: reaching the inline style counts as success.
  style->setAttribute(ComBSTR(styleName_), ComVariant(value), 1);
  return true;
}

// ---- CSSPropertyDescription ----

void CSSPropertyDescription::LoadOwn(IXMLDOMNode* node) { cssName_ = DescriptionAttribute(node, u"attr"); }

void CSSPropertyDescription::SetRule(IHTMLStyleSheetRule* rule) {
  rule_ = rule;
  // Only the cache flag is cleared; unlike SetElement, the cached text is kept until the next
  // read.
  if (param()) param()->SetHasValue(false);
}

bool CSSPropertyDescription::ReadValue(ValueForm, std::u16string* value) {
  if (!rule_ || cssName_.empty()) return false;
  ComPtr<IHTMLRuleStyle> style;
  if (FAILED(rule_->get_style(style.AddressOf())) || !style) return false;
  ComVariant result;
  if (FAILED(style->getAttribute(ComBSTR(cssName_), 0, &result))) return false;
  // Empty text is no value, so a rule property that is not set makes GetValue use the default.
  return VariantAsText(result, value) && !value->empty();
}

bool CSSPropertyDescription::Apply() {
  if (IsClassAttributeId(id())) return true;
  if (cssName_.empty() || !rule_) return false;
  ComPtr<IHTMLRuleStyle> style;
  if (FAILED(rule_->get_style(style.AddressOf())) || !style) return false;
  return SUCCEEDED(style->setAttribute(ComBSTR(cssName_), ComVariant(StoredValue()), 1));
}

// ---- RegPropertyDescription ----

void RegPropertyDescription::LoadOwn(IXMLDOMNode* node) {
  subKey_ = DescriptionAttribute(node, u"regkey");
  valueName_ = DescriptionAttribute(node, u"regname");
}

bool RegPropertyDescription::ReadValue(ValueForm, std::u16string* value) {
  const std::u16string path = kSettingsKey + subKey_;
  platform::RegKey key;
  // RegCreateKeyEx creates the subkey when it is missing, so a read also makes the key exist.
  if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_READ | KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // A buffer of 1024 characters: a longer value reads as absent.
  char16_t buffer[1024] = {};
  DWORD type = 0;
  // The size is in bytes (2048); on return it holds the number of bytes written.
  DWORD size = sizeof buffer;
  if (RegQueryValueEx(key.Get(), valueName_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                      &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type == REG_SZ) {
    // Example: "abc" stored with its terminator gives size 8 and length 4, and the trailing null
    // brings that down to 3.
    size_t length = size / sizeof(char16_t);
    while (length > 0 && buffer[length - 1] == 0) --length;  // with or without its terminator
    *value = std::u16string(buffer, length);
    return true;
  }
  // Any other type, such as REG_EXPAND_SZ or binary data, reads as absent.
  if (type != REG_DWORD) return false;
  const std::optional<DWORD> number = platform::ReadRegistryDword(key.Get(), valueName_.c_str());
  if (!number) return false;
  *value = platform::FromUtf8(std::to_string(static_cast<int32_t>(*number)));
  return true;
}

bool RegPropertyDescription::Apply() {
  // Written as text whatever the kind, with its terminator as every other
  // string value of the settings.
  const std::u16string path = kSettingsKey + subKey_;
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                     nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::u16string value = StoredValue();
  // The size counts the terminator, so a 3-character value writes 8 bytes; Apply reports success
  // once the key is open.
  RegSetValueEx(key.Get(), valueName_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  return true;
}

// ---- DispPropertyDescription ----

void DispPropertyDescription::LoadOwn(IXMLDOMNode* node) {
  propertyName_ = DescriptionAttribute(node, u"propname");
}

bool DispPropertyDescription::ReadValue(ValueForm, std::u16string* value) {
  if (!object_) return false;
  ComVariant result;
  if (!GetPropertyByName(object_, ComBSTR(propertyName_), &result)) return false;
  // VARIANT_ALPHABOOL makes a Boolean read as "True" or "False", the texts that OnKey's toggle
  // writes.
  return VariantAsText(result, value, VARIANT_ALPHABOOL);
}

bool DispPropertyDescription::Apply() {
  if (!object_) return false;
  ComVariant value(StoredValue());
  // The text becomes the kind's type when it converts; text that does not convert is sent as a
  // string.
  if (kind() == PropertyKind::kBool) {
    ComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &value, VARIANT_ALPHABOOL, VT_BOOL))) value = converted;
  } else if (kind() == PropertyKind::kNumber) {
    ComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_I4))) value = converted;
  }
  return PutPropertyByName(object_, ComBSTR(propertyName_), value);
}

// ---- MultiPropertyAttributeDescription ----

void MultiPropertyAttributeDescription::LoadOwn(IXMLDOMNode* node) {
  hostName_ = DescriptionAttribute(node, u"host");
  partName_ = DescriptionAttribute(node, u"propname");
}

bool MultiPropertyAttributeDescription::ReadValue(ValueForm, std::u16string* value) {
  *value = defaultValue();
  if (!host_ || hostName_.empty() || partName_.empty()) return true;
  MultiPropExchange buffer;
  buffer.SetName(hostName_);
  buffer.SetPart(partName_);
  // Only kMultiPropAnswered counts; any other answer leaves the default.
  if (host_->GetMultiPropValue(&buffer) == kMultiPropAnswered) *value = buffer.Value();
  return true;
}

bool MultiPropertyAttributeDescription::SendToHost() {
  if (!host_ || hostName_.empty() || partName_.empty()) return false;
  MultiPropExchange buffer;
  buffer.SetName(hostName_);
  buffer.SetPart(partName_);
  buffer.SetValue(StoredValue());
  // True only when the host answers kMultiPropStored.
  return host_->SetMultiPropValue(&buffer) == kMultiPropStored;
}

bool MultiPropertyAttributeDescription::SetValue(const std::u16string& text) {
  if (!param()) return false;
  SetModified(true);
  const bool stored = param()->SetValue(text);
  // Each stored edit goes to the host at once, not only on Apply; class rows are left to the
  // handler, as Apply leaves them. The base SetValue is not called, so the modified mark is
  // repeated here.
  if (stored && !IsClassAttributeId(id())) SendToHost();
  return stored;
}

bool MultiPropertyAttributeDescription::Apply() {
  if (IsClassAttributeId(id())) return true;
  return SendToHost();
}

std::unique_ptr<PropertyDescription> MakeDescriptionForElement(std::u16string_view elementName) {
  // Names compare without case; anything else gives null, which AddCategoryNode skips.
  if (platform::EqualsNoCase(elementName, u"property")) return std::make_unique<PropertyDescription>();
  if (platform::EqualsNoCase(elementName, u"attributeproperty"))
    return std::make_unique<StyleAttributeDescription>();
  if (platform::EqualsNoCase(elementName, u"cssproperty")) return std::make_unique<CSSPropertyDescription>();
  if (platform::EqualsNoCase(elementName, u"regproperty")) return std::make_unique<RegPropertyDescription>();
  if (platform::EqualsNoCase(elementName, u"dispproperty"))
    return std::make_unique<DispPropertyDescription>();
  if (platform::EqualsNoCase(elementName, u"multiproperty")) {
    return std::make_unique<MultiPropertyAttributeDescription>();
  }
  return nullptr;
}

PropertyKind PropertyKindFromKeyword(std::u16string_view keyword) {
  static const struct {
    const char16_t* word;
    PropertyKind kind;
  } kKinds[] = {
      {u"bool", PropertyKind::kBool},
      {u"string", PropertyKind::kString},
      {u"number", PropertyKind::kNumber},
      {u"file", PropertyKind::kFile},
      {u"dir", PropertyKind::kDir},
      {u"class", PropertyKind::kClass},
      {u"elementtype", PropertyKind::kElementType},
      {u"category", PropertyKind::kCategory},
      {u"URL", PropertyKind::kUrl},
      {u"option", PropertyKind::kOption},
      {u"innerText", PropertyKind::kInnerText},
      {u"pixels", PropertyKind::kPixels},
      {u"colour", PropertyKind::kColour},
      {u"color", PropertyKind::kColour},
  };
  for (const auto& entry : kKinds) {
    // A linear scan without case, so "URL" and "url" match alike, and both spellings of colour
    // give kColour; unknown words give kUnknown.
    if (platform::EqualsNoCase(keyword, entry.word)) return entry.kind;
  }
  return PropertyKind::kUnknown;
}

ParamKind ParamKindFromKeyword(std::u16string_view keyword) {
  static const struct {
    const char16_t* word;
    ParamKind kind;
  } kKinds[] = {
      {u"none", ParamKind::kNone},           {u"value", ParamKind::kValue}, {u"option", ParamKind::kOption},
      {u"class", ParamKind::kClass},         {u"file", ParamKind::kFile},   {u"spin", ParamKind::kSpin},
      {u"multiprop", ParamKind::kMultiProp},
  };
  for (const auto& entry : kKinds) {
    if (platform::EqualsNoCase(keyword, entry.word)) return entry.kind;
  }
  // Unknown words give kValue, not an unknown kind, so every row still gets a parameter.
  return ParamKind::kValue;
}
