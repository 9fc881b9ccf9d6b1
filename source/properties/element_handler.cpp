/*
 * Property handlers for elements edited on an HTML page. Each handler loads property descriptions
 * and a class-to-category map from XML, and converts values between stored and displayed form. It
 * writes edits back by rebuilding the element. A subclass's SetValueById calls the base setter,
 * and when that reports kValueRecreate, or for certain ids, it calls RewriteElement.
 * RewriteElement gathers attributes in CollectAttributes, builds the markup and swaps it in with
 * ReplaceElement, then announces the new selection. MakeElementHandler chooses the subclass from
 * the tag name and, for divs, the class text.
 */
#include "properties/element_handler.h"

#include "common/dispatch_helpers.h"
#include "common/dom_helpers.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/dom/dom.h"
#include "properties/attribute_names.h"
#include "runtime/html_text.h"
#include "runtime/page_text.h"

namespace {

// ToStored builds a SwapPage click script from this prefix, and ToDisplay looks for the same
// prefix to read the page back. Both have to use the same text.
constexpr char16_t kGoToPagePrefix[] = u"RazurOduzi.GoToPage( '";

std::u16string ElementId(IHTMLElement* element) {
  ComBSTR id;
  // Gives empty text when there is no element.
  if (element) element->get_id(&id);
  return id.Str();
}

std::u16string TrimScriptBlanks(const std::u16string& text) {
  const char16_t* blanks = u" \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // Text made only of blanks gives empty text, and "  x \n" gives "x".
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A page path inside a single-quoted script string: backslashes and quotes
// escaped, so a page named with "'" still gives a valid call.
std::u16string ScriptStringText(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    // For example, a'b becomes a\'b, which ToDisplay turns back into a'b.
    if (c == u'\\' || c == u'\'') out += u'\\';
    out += c;
  }
  return out;
}

// The text of an element's nodes: its own value when it is text, otherwise
// each child's text followed by a blank.
std::u16string NodeText(IHTMLDOMNode* node) {
  if (!node) return {};
  LONG type = 0;
  node->get_nodeType(&type);
  // Node type 3 is a DOM text node.
  if (type == 3) {
    ComVariant value;
    node->get_nodeValue(&value);
    return value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                                : u"";
  }
  std::u16string text;
  ComPtr<IHTMLDOMNode> child;
  node->get_firstChild(child.AddressOf());
  while (child) {
    // Recurses into each child and adds one blank after each, so two text children "A" and "B"
    // give "A B ".
    text += NodeText(child) + u" ";
    ComPtr<IHTMLDOMNode> next;
    child->get_nextSibling(next.AddressOf());
    child = next;
  }
  return text;
}

bool IsClickBehaviour(const std::u16string& behaviour) {
  // These are the behaviours whose click script ClearClickScriptOnBehaviourChange clears when the
  // behaviour changes to something else. Case is ignored.
  for (const char16_t* name : {u"swap_page", u"sendorbel", u"orbelpacket", u"programpreset"}) {
    if (platform::EqualsNoCase(behaviour, name)) return true;
  }
  return false;
}

}  // namespace

// ---- CPropertyHandler ----

CPropertyHandler::CPropertyHandler(const PropertyEnvironment& environment, int resourceId,
                                   IHTMLElement* element, std::u16string kindName)
    : CPropertyHandlerBase(environment, resourceId), element_(element), kindName_(std::move(kindName)) {
  // The target text is the element's id when the handler is built.
  targetText_ = ElementId(element);
}

CPropertyHandler::~CPropertyHandler() = default;

void CPropertyHandler::LoadFromText(const std::u16string& text) {
  // If the text does not parse, nothing is loaded and the category map is left as it was.
  ComPtr<IXMLDOMDocument2> document = LoadXmlDocumentFromText(text);
  if (!document) return;
  AddCategoryNode(document, u"//propcategory[@name = 'default']", true);
  LoadCategoryMap(document, u"//categorymap");
}

void CPropertyHandler::LoadCategoryMap(IXMLDOMNode* document, const std::u16string& xpath) {
  // The map is cleared first, so a document without a categorymap leaves it empty.
  categoryMap_.clear();
  ComPtr<IXMLDOMNode> map;
  if (!document || FAILED(document->selectSingleNode(ComBSTR(xpath), map.AddressOf())) || !map) return;
  ComPtr<IXMLDOMNodeList> entries;
  if (FAILED(map->selectNodes(ComBSTR(u"mapclass"), entries.AddressOf())) || !entries) return;
  LONG count = 0;
  entries->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> entry;
    // Also skips items that return S_FALSE.
    if (entries->get_item(i, entry.AddressOf()) != S_OK) continue;
    std::u16string className, category;
    GetXmlAttributeString(entry, u"classname", &className);
    GetXmlAttributeString(entry, u"category", &category);
    // An entry with no category maps the class to itself. Entries with no classname are dropped,
    // and a repeated classname keeps the last category.
    if (category.empty()) category = className;
    if (!className.empty()) categoryMap_[className] = category;
  }
}

std::u16string CPropertyHandler::CategoryOfClass(const std::u16string& className) const {
  // Matches exactly. LoadClassCategories lowercases its words before the lookup, so from there
  // only entries whose classname is lowercase can match.
  auto found = categoryMap_.find(className);
  return found == categoryMap_.end() ? std::u16string() : found->second;
}

void CPropertyHandler::LoadClassCategories(const std::u16string& classes) {
  size_t start = 0;
  while (start < classes.size()) {
    // Splits on blanks and tabs. Runs of them give empty words, which are skipped.
    size_t end = classes.find_first_of(u" \t", start);
    if (end == std::u16string::npos) end = classes.size();
    std::u16string word = classes.substr(start, end - start);
    for (char16_t& c : word) c = platform::ToLowerChar(c);
    const std::u16string category = word.empty() ? std::u16string() : CategoryOfClass(word);
    if (!category.empty()) {
      // For example, "Swap_Page x" looks up "swap_page" and then "x". Each word with a mapped
      // category loads that category and then calls OnCategoryLoaded.
      LoadCategory(category);
      OnCategoryLoaded(category);
    }
    // When the last word ends the text, end equals the size, so start goes past it and the loop
    // stops.
    start = end + 1;
  }
}

void CPropertyHandler::Rebuild() {
  CPropertyHandlerBase::Rebuild();
  bool found = false;
  // Categories come from the behaviour only when the handler has a Behaviour attribute at all.
  const std::u16string behaviour = StoredValueOf(kAttrBehaviour, &found);
  if (found) LoadClassCategories(behaviour);
}

void CPropertyHandler::Prepare(PropertyDescription* description) {
  if (auto* attribute = dynamic_cast<StyleAttributeDescription*>(description)) {
    // Style attributes need the element and the used-value source before the base class prepares
    // them.
    attribute->SetElement(element_);
    attribute->SetUsedValues(Environment().usedValue);
  }
  CPropertyHandlerBase::Prepare(description);
}

std::u16string CPropertyHandler::StoredValueOf(int attributeId, bool* found) {
  const int index = IndexOfAttribute(attributeId);
  // found reports whether the attribute exists. The returned text is empty when there is no
  // description.
  if (found) *found = index >= 0;
  PropertyDescription* description = Description(index);
  if (!description) return {};
  std::u16string value;
  description->GetValue(&value, ValueForm::kStored, nullptr);
  return value;
}

bool CPropertyHandler::IsPageLink(int index) const {
  PropertyDescription* description = Description(index);
  // Only SwapPage counts, and only for these three kind names, compared with exact case.
  return description && description->id() == kAttrSwapPage &&
         (kindName_ == u"Button" || kindName_ == u"DIV" || kindName_ == u"Img");
}

std::u16string CPropertyHandler::ToStored(int index, const std::u16string& text) {
  PropertyDescription* description = Description(index);
  if (!description) return text;
  if (IsPageLink(index)) {
    // The page goes into a script string: it is escaped for the script, not
    // as HTML text (an entity would reach the script as it is).
    const std::u16string page = CPropertyHandlerBase::ToStored(index, text);
    // For example, the page Main is stored as the prefix followed by Main').
    return kGoToPagePrefix + ScriptStringText(page) + u"')";
  }
  // The HTML escaping comes before the base conversion, and only for descriptions marked to
  // escape.
  const std::u16string escaped = description->escape() ? HtmlEscape(text) : text;
  return CPropertyHandlerBase::ToStored(index, escaped);
}

std::u16string CPropertyHandler::ToDisplay(int index, const std::u16string& value) {
  PropertyDescription* description = Description(index);
  if (!description) return value;
  if (IsPageLink(index)) {
    const std::u16string trimmed = TrimScriptBlanks(value);
    // The prefix may appear anywhere in the trimmed value. Without it, or without a closing quote,
    // the value goes through the normal path below.
    const size_t at = trimmed.find(kGoToPagePrefix);
    if (at != std::u16string::npos) {
      std::u16string page;
      for (size_t i = at + std::char_traits<char16_t>::length(kGoToPagePrefix); i < trimmed.size(); ++i) {
        // A backslash keeps the next character as it is. The first quote that is not escaped ends
        // the page name.
        if (trimmed[i] == u'\\' && i + 1 < trimmed.size()) {
          page += trimmed[++i];
        } else if (trimmed[i] == u'\'') {
          return page;
        } else {
          page += trimmed[i];
        }
      }
    }
  }
  std::u16string shown = description->escape() ? HtmlUnescape(value) : value;
  if (description->kind() == PropertyKind::kBool) {
    // Brings the stored spellings of a boolean into one form: "0" or "false" becomes False, and
    // "-1" or "true" becomes True. Other text is left unchanged.
    if (shown == u"false" || shown == u"0") shown = u"False";
    if (shown == u"true" || shown == u"-1") shown = u"True";
  }
  return CPropertyHandlerBase::ToDisplay(index, shown);
}

bool CPropertyHandler::IdTakenByAnother(const std::u16string& id) const {
  ComPtr<IDispatch> documentDispatch;
  ComPtr<IHTMLDocument3> document;
  // An empty id, a missing element or a missing document counts as not taken.
  if (id.empty() || !element_ || FAILED(element_->get_document(documentDispatch.AddressOf())) ||
      !documentDispatch || FAILED(documentDispatch.As(&document))) {
    return false;
  }
  ComPtr<IHTMLElement> holder;
  document->getElementById(ComBSTR(id), holder.AddressOf());
  // Compares the IUnknown pointers because that is the only reliable way to tell whether two COM
  // interface pointers belong to the same object. Without this, the element's own id would count
  // as taken.
  return holder &&
         ComPtr<IUnknown>::QueryFrom(holder.Get()).Get() != ComPtr<IUnknown>::QueryFrom(element_.Get()).Get();
}

int CPropertyHandler::SetValue(int index, const std::u16string& text) {
  PropertyDescription* description = Description(index);
  if (description && description->id() == kAttrId) {
    // The element ends up with the id as typed when it is rebuilt from its
    // markup, and with the stored form when the id is written straight in.
    if (IdTakenByAnother(text) || IdTakenByAnother(ToStored(index, text))) {
      if (environment_.tellUser) {
        environment_.tellUser(u"The id \"" + text +
                                  u"\" is already used by another element of this page.\r\n" +
                                  u"The element keeps its id \"" + ElementId(element_) + u"\".",
                              u"Duplicate ID");
      }
      // A refused id returns 0 and leaves the value as it was.
      return 0;
    }
  }
  return CPropertyHandlerBase::SetValue(index, text);
}

bool CPropertyHandler::SetAndApplyById(int row, const std::u16string& text) {
  SetValueById(row, text);
  ApplyById(row);
  // Returns true whatever the set and the apply did.
  return true;
}

void CPropertyHandler::ClearClickScriptOnBehaviourChange(int index, const std::u16string& text) {
  PropertyDescription* description = Description(index);
  if (!description || description->id() != kAttrBehaviour) return;
  std::u16string current;
  // Reads the value that is stored now. Callers must call this before they store the new
  // behaviour.
  description->GetValue(&current, ValueForm::kStored, nullptr);
  // For example, going from "swap_page" to "none" clears the script, but going from "swap_page" to
  // "SWAP_PAGE" keeps it.
  if (!IsClickBehaviour(current) || platform::EqualsNoCase(current, text)) return;
  for (int i = 0; i < GetCount(); ++i) {
    auto* attribute = dynamic_cast<StyleAttributeDescription*>(Description(i));
    // Calls the base SetValue directly, so the override's id check in SetValue is skipped.
    if (attribute && attribute->attributeName() == u"onclick") CPropertyHandlerBase::SetValue(i, u"");
  }
}

void CPropertyHandler::StripStyle(std::u16string* style) {
  // Removes the style entries that behaviours write. CButtonPropertyHandler adds more of them.
  for (const char16_t* name : {u"dont_layout", u"textid", u"minpos", u"maxpos", u"class"}) {
    RemoveStyleEntry(*style, name);
  }
}

void CPropertyHandler::CollectAttributes(AttributeMap* attributes) {
  // 1. The editor's selection lets go of the element.
  if (environment_.clearSelection) environment_.clearSelection();
  if (!element_) return;

  // 2. The element's own attributes.
  ComPtr<IHTMLDOMNode> node;
  ComPtr<IDispatch> collection;
  // The attribute collection is read through IDispatch, using its "length" and indexed items.
  if (SUCCEEDED(element_.As(&node)) && SUCCEEDED(node->get_attributes(collection.AddressOf())) &&
      collection) {
    LONG count = 0;
    GetIntPropertyByName(collection, u"length", &count);
    for (LONG i = 0; i < count; ++i) {
      ComVariant item;
      ComPtr<IHTMLDOMAttribute> attribute;
      if (!GetPropertyByIndexName(collection, i, &item) || item.vt != VT_DISPATCH || !item.pdispVal ||
          FAILED(ComPtr<IDispatch>(item.pdispVal).As(&attribute))) {
        continue;
      }
      ComBSTR name;
      ComVariant value;
      if (FAILED(attribute->get_nodeName(&name)) || name.IsEmpty()) continue;
      // Only attributes with a string value are taken over.
      if (FAILED(attribute->get_nodeValue(&value)) || value.vt != VT_BSTR) continue;
      (*attributes)[name.Str()] =
          value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"";
    }
  }

  // 3. The inline style without what the behaviours put there.
  std::u16string style;
  ComPtr<IHTMLStyle> inlineStyle;
  if (SUCCEEDED(element_->get_style(inlineStyle.AddressOf())) && inlineStyle) {
    ComBSTR text;
    inlineStyle->get_cssText(&text);
    style = text.Str();
  }
  // Calls the virtual StripStyle, so each subclass removes its own entries.
  StripStyle(&style);

  // 4. The edited values.
  std::u16string classText;
  bool classChanged = false;
  for (int i = 0; i < GetCount(); ++i) {
    auto* attribute = dynamic_cast<StyleAttributeDescription*>(Description(i));
    if (!attribute) continue;
    // A value counts as changed when it was edited, or when its parameter has no value and it may
    // not be left blank.
    const bool changed = attribute->modified() ||
                         (attribute->param() && !attribute->param()->HasValue() && !attribute->leaveBlank());
    // Class values are always joined into classText, whether or not they changed. The join is
    // written when it is non-empty or any class value changed, so clearing the last class writes
    // an empty class.
    if (attribute->attributeName() == u"class") {
      if (changed) classChanged = true;
      std::u16string value;
      attribute->GetValue(&value, ValueForm::kStored, nullptr);
      if (!value.empty()) {
        if (!classText.empty()) classText += u' ';
        classText += value;
      }
      continue;
    }
    if (!changed) continue;
    std::u16string value;
    attribute->GetValue(&value, ValueForm::kStored, nullptr);
    if (!attribute->attributeName().empty()) {
      if (value.empty()) {
        // An empty value removes the attribute. Either way, a style entry with the same style name
        // is removed, so the attribute is the only source of that value.
        attributes->erase(attribute->attributeName());
      } else {
        (*attributes)[attribute->attributeName()] = value;
      }
      if (!attribute->styleName().empty()) RemoveStyleEntry(style, attribute->styleName());
    } else if (!attribute->styleName().empty()) {
      RemoveStyleEntry(style, attribute->styleName());
      // For example, the style "color:red" with width set to 10px becomes "color:red; width:10px".
      if (!value.empty()) style += (style.empty() ? u"" : u"; ") + attribute->styleName() + u":" + value;
    }
  }

  // 5, 6. Class and style go to the attribute writer as they are: it
  // quotes every value itself.
  if (!classText.empty() || classChanged) (*attributes)[u"class"] = classText;
  (*attributes)[u"style"] = style;
}

void CPropertyHandler::RewriteElement() {
  AttributeMap attributes;
  CollectAttributes(&attributes);
  // The id is taken from the collected attributes. If they have none, the old element's id is used
  // for the new selection.
  const std::u16string markup = BuildElementHtml(TagName(), attributes);
  auto id = attributes.find(u"id");
  const std::u16string idText = id == attributes.end() ? std::u16string() : id->second;
  // The new element is announced only after the replacement succeeds.
  if (ReplaceElement(markup, idText)) PostSelected(idText.empty() ? ElementId(element_) : idText);
}

bool CPropertyHandler::ReplaceElement(const std::u16string& markup, const std::u16string& id) {
  if (!element_) return false;
  ComPtr<IDispatch> documentDispatch;
  ComPtr<IHTMLDocument3> document;
  if (FAILED(element_->get_document(documentDispatch.AddressOf())) || !documentDispatch ||
      FAILED(documentDispatch.As(&document))) {
    return false;
  }
  const std::u16string oldId = ElementId(element_);
  // The removal and the new element are one undo step.
  ComPtr<IMarkupServices> markupServices = ComPtr<IMarkupServices>::QueryFrom(documentDispatch.Get());
  // The destructor closes the undo unit on every return after it opens. Without it, an early
  // failure would leave the unit open.
  struct UndoUnit {
    IMarkupServices* services;
    explicit UndoUnit(IMarkupServices* s) : services(s) {
      if (services) services->BeginUndoUnit(ComBSTR(u"Replacing Element"));
    }
    ~UndoUnit() {
      if (services) services->EndUndoUnit();
    }
  } unit(markupServices.Get());
  ComPtr<IHTMLElement> parent;
  ComPtr<IHTMLDOMNode> parentNode, node;
  if (FAILED(element_->get_parentElement(parent.AddressOf())) || !parent || FAILED(parent.As(&parentNode)) ||
      FAILED(element_.As(&node))) {
    return false;
  }
  // Where the old element stands: the new one takes its place among its
  // siblings, so that the file's order, the stacking and the Tab order
  // stay as they were.
  platform::html::Element* old = platform::html::ElementFrom(element_.Get());
  // The parent and the next sibling are recorded before the removal, because once the element is
  // removed it no longer has siblings.
  ComPtr<platform::html::Node> parentOfOld(old ? old->parent() : nullptr);
  ComPtr<platform::html::Node> next(old ? old->nextSibling() : nullptr);
  // The editor's edit behaviour lets go of the old element.
  if (environment_.forgetElement) environment_.forgetElement(element_);
  // Out with the old element; the new one is made at the parent's end,
  // then put back where the old one was.
  ComPtr<IHTMLDOMNode> removed;
  if (FAILED(parentNode->removeChild(node, removed.AddressOf()))) return false;
  // The result of insertAdjacentHTML is not checked.
  parent->insertAdjacentHTML(ComBSTR(u"beforeEnd"), ComBSTR(markup));
  // The new element is the handler's from now on.
  element_ = nullptr;
  document->getElementById(ComBSTR(id.empty() ? oldId : id), element_.AddressOf());
  platform::html::Element* made = element_ ? platform::html::ElementFrom(element_.Get()) : nullptr;
  // Moves the new element back only when both it and the recorded next sibling are still children
  // of the old parent. If the old element was the last child, next is null and the new one stays
  // at the end, where it belongs.
  if (made && parentOfOld && next && made->parent() == parentOfOld.Get() &&
      next->parent() == parentOfOld.Get() && made->nextSibling() != next.Get())
    parentOfOld->InsertBefore(made, next.Get());
  return true;
}

std::u16string CPropertyHandler::TagName() {
  ComBSTR tag;
  if (element_) element_->get_tagName(&tag);
  // Falls back to "div" when there is no element or no tag.
  return tag.IsEmpty() ? std::u16string(u"div") : tag.Str();
}

void CPropertyHandler::PostSelected(const std::u16string& id) {
  // Does nothing when the id is empty or there is no callback.
  if (!id.empty() && environment_.postSelected) environment_.postSelected(id);
}

void CPropertyHandler::RetargetFrom(CPropertyHandlerBase* other) {
  auto* source = dynamic_cast<CPropertyHandler*>(other);
  // Only another CPropertyHandler can be a source. Each style attribute is pointed at its element.
  if (!source) return;
  element_ = source->element();
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* attribute = dynamic_cast<StyleAttributeDescription*>(Description(i)))
      attribute->SetElement(element_);
  }
}

// ---- CButtonPropertyHandler ----

int CButtonPropertyHandler::SetValueById(int row, const std::u16string& text) {
  const int index = IndexOfId(row);
  PropertyDescription* description = Description(index);
  if (!description) return 0;
  const int kind = description->id();
  // The whole value is kept: a long click script is not cut.
  std::u16string value = text;
  if (text.empty()) {
    if (kind == kAttrId) return 0;  // an element id cannot be cleared
    if (kind == kAttrText || kind == kAttrOnText || kind == kAttrOffText) value = u" ";
  }
  // Runs before the base setter, while the old behaviour is still stored.
  ClearClickScriptOnBehaviourChange(index, value);
  const int result = CPropertyHandlerBase::SetValueById(row, value);
  if (result == 0) return 0;
  static const int kRebuilding[] = {kAttrId,     kAttrText,          kAttrAlpha, kAttrToggle,
                                    kAttrOnText, kAttrOffText,       kAttrTheme, kAttrBehaviour,
                                    kAttrStyle,  kAttrRequestOnLoad, kAttrState, kAttrRequest};
  bool rebuild = (result & kValueRecreate) != 0;
  // The element is rebuilt when the base reports kValueRecreate or the id is in this list. For
  // example, an Alpha change always rewrites the element and returns with kValueRecreate set.
  for (int id : kRebuilding) rebuild = rebuild || kind == id;
  if (!rebuild) return result;
  RewriteElement();
  return result | kValueRecreate;
}

std::u16string CButtonPropertyHandler::GetDisplayValue(int index, ValueForm form) {
  std::u16string value = CPropertyHandler::GetDisplayValue(index, form);
  PropertyDescription* description = Description(index);
  // Only an empty Text value is looked up from the page. All other values are returned as they
  // are.
  if (!description || description->id() != kAttrText || !value.empty() || !element()) return value;
  // The text the button shows: its "_txt" element, else its own nodes.
  ComPtr<IDispatch> documentDispatch;
  ComPtr<IHTMLDocument3> document;
  if (SUCCEEDED(element()->get_document(documentDispatch.AddressOf())) && documentDispatch &&
      SUCCEEDED(documentDispatch.As(&document))) {
    ComPtr<IHTMLElement> textElement;
    // For example, button b1 reads the innerHTML of the element b1_txt.
    document->getElementById(ComBSTR(ElementId(element()) + u"_txt"), textElement.AddressOf());
    if (textElement) {
      ComBSTR html;
      textElement->get_innerHTML(&html);
      return html.Str();
    }
  }
  ComPtr<IHTMLDOMNode> node;
  if (SUCCEEDED(
          element()->QueryInterface(uuidof<IHTMLDOMNode>(), reinterpret_cast<void**>(node.AddressOf())))) {
    // Without a _txt element, the text of the button's own nodes is used, with a blank after each
    // child.
    return NodeText(node);
  }
  return value;
}

void CButtonPropertyHandler::Rebuild() {
  CPropertyHandler::Rebuild();
  const int toggle = IndexOfAttribute(kAttrToggle);
  // Bool values are shown as True or False, and the match ignores case.
  if (toggle >= 0 && platform::EqualsNoCase(GetDisplayValue(toggle, ValueForm::kDisplay), u"true")) {
    LoadCategory(u"toggleprops");
  }
}

void CButtonPropertyHandler::CollectAttributes(AttributeMap* attributes) {
  CPropertyHandler::CollectAttributes(attributes);
  // Text the element already had as an attribute is kept. Otherwise the stored Text value is added
  // when it is not empty.
  if (attributes->count(u"text")) return;
  const int index = IndexOfAttribute(kAttrText);
  if (index < 0) return;
  const std::u16string text = GetDisplayValue(index, ValueForm::kStored);
  if (!text.empty()) (*attributes)[u"text"] = text;
}

void CButtonPropertyHandler::StripStyle(std::u16string* style) {
  CPropertyHandler::StripStyle(style);
  for (const char16_t* name :
       {u"downImage", u"upImage", u"text-offsetx", u"text-offsety", u"BACKGROUND-IMAGE", u"OVERFLOW"}) {
    RemoveStyleEntry(*style, name);
  }
}

// ---- CBodyPropertyHandler ----

void CBodyPropertyHandler::ApplyClassName() {
  if (!element()) return;
  std::u16string classes;
  // Joins the stored Theme, Behaviour and Style values, in description order, with single blanks
  // between them.
  for (int i = 0; i < GetCount(); ++i) {
    PropertyDescription* description = Description(i);
    if (!description || !IsClassAttributeId(description->id())) continue;
    std::u16string value;
    description->GetValue(&value, ValueForm::kStored, nullptr);
    if (value.empty()) continue;
    if (!classes.empty()) classes += u' ';
    classes += value;
  }
  element()->setAttribute(ComBSTR(u"className"), ComVariant(classes), 1);
  // Matches any class text that contains "security" as a substring. A missing or empty
  // securitylevel is then set to 1, and an existing value is kept.
  if (classes.find(u"security") == std::u16string::npos) return;
  ComVariant level;
  element()->getAttribute(ComBSTR(u"securitylevel"), 0, &level);
  const bool missing = level.vt == VT_NULL || level.vt == VT_EMPTY ||
                       (level.vt == VT_BSTR && SysStringLen(level.bstrVal) == 0);
  if (missing) element()->setAttribute(ComBSTR(u"securitylevel"), ComVariant(static_cast<LONG>(1)), 1);
}

bool CBodyPropertyHandler::ApplyById(int row) {
  PropertyDescription* description = Description(IndexOfId(row));
  if (!description) return false;
  if (description->id() == kAttrTheme) {
    // A theme brings its own background: the page's picture goes.
    if (PropertyDescription* background = Description(IndexOfAttribute(kAttrBackgroundImage))) {
      background->SetValue(u"");
      background->Apply();
    }
    ApplyClassName();
    // Class words are applied together through className, not by each description.
    return true;
  }
  if (description->id() == kAttrBehaviour || description->id() == kAttrStyle) {
    ApplyClassName();
    return true;
  }
  return description->Apply();
}

void CBodyPropertyHandler::ApplyAll() {
  for (int i = 0; i < GetCount(); ++i) {
    PropertyDescription* description = Description(i);
    // Class words are skipped here and applied once by ApplyClassName at the end.
    if (description && !IsClassAttributeId(description->id())) description->Apply();
  }
  // Whenever the handler has a Theme attribute, the background image is cleared before the class
  // is applied.
  if (IndexOfAttribute(kAttrTheme) >= 0) {
    if (PropertyDescription* background = Description(IndexOfAttribute(kAttrBackgroundImage))) {
      background->SetValue(u"");
      background->Apply();
    }
  }
  ApplyClassName();
}

// ---- CDivPropertyHandler, CImgPropertyHandler ----

int CDivPropertyHandler::SetValueById(int row, const std::u16string& text) {
  // Runs before the base setter, while the old behaviour is still stored.
  ClearClickScriptOnBehaviourChange(IndexOfId(row), text);
  const int result = CPropertyHandlerBase::SetValueById(row, text);
  // A div is rewritten only when the base setter reports kValueRecreate.
  if (result & kValueRecreate) RewriteElement();
  return result;
}

void CDivPropertyHandler::CollectAttributes(AttributeMap* attributes) {
  CPropertyHandler::CollectAttributes(attributes);
  // Works like the button's: the stored Text value is added only when the element had no text
  // attribute.
  if (attributes->count(u"text")) return;
  const int index = IndexOfAttribute(kAttrText);
  if (index < 0) return;
  const std::u16string text = GetDisplayValue(index, ValueForm::kStored);
  if (!text.empty()) (*attributes)[u"text"] = text;
}

int CImgPropertyHandler::SetValueById(int row, const std::u16string& text) {
  // Runs before the base setter, while the old behaviour is still stored.
  ClearClickScriptOnBehaviourChange(IndexOfId(row), text);
  const int result = CPropertyHandlerBase::SetValueById(row, text);
  if (result & kValueRecreate) RewriteElement();
  return result;
}

// ---- CSliderGangPropertyHandler ----

int CSliderGangPropertyHandler::SetValueById(int row, const std::u16string& text) {
  const int result = CPropertyHandlerBase::SetValueById(row, text);
  if (result & kValueRecreate) RewriteElement();
  return result;
}

void CSliderGangPropertyHandler::Prepare(PropertyDescription* description) {
  if (!description || description->id() != kAttrAddressing) {
    CPropertyHandler::Prepare(description);
    return;
  }
  // The mode follows the element: a positive area is logical addressing.
  bool logical = false;
  if (element()) {
    ComVariant area;
    element()->getAttribute(ComBSTR(u"area"), 0, &area);
    if (area.vt == VT_BSTR && area.bstrVal) {
      const std::string digits =
          platform::ToUtf8(std::u16string_view(area.bstrVal, SysStringLen(area.bstrVal)));
      // A leading positive number means logical mode. For example, "3" gives logical, while "0",
      // text that is not a number or a missing area gives physical.
      logical = std::atol(digits.c_str()) > 0;
    }
  }
  if (auto* attribute = dynamic_cast<StyleAttributeDescription*>(description))
    attribute->SetElement(element());
  // This description skips the base Prepare. Its value is derived from the element, and it is
  // marked unmodified so that deriving it does not count as an edit.
  if (description->param()) description->param()->SetValue(logical ? u"logical" : u"physical");
  description->SetModified(false);
}

void CSliderGangPropertyHandler::Rebuild() {
  CPropertyHandler::Rebuild();
  const std::u16string mode = StoredValueOf(kAttrAddressing);
  ComPtr<IXMLDOMDocument2> document = ParseResource(kResourceSliderGang);
  if (!document) return;
  AddCategoryNode(document,
                  platform::EqualsNoCase(mode, u"physical") ? u"doc/propcategory[@name=\"physical\"]"
                                                            : u"doc/propcategory[@name=\"logical\"]",
                  false);
}

void CSliderGangPropertyHandler::CollectAttributes(AttributeMap* attributes) {
  CPropertyHandler::CollectAttributes(attributes);
  const bool areaShown = IndexOfAttribute(kAttrArea) >= 0;
  const std::u16string mode = StoredValueOf(kAttrAddressing);
  // Handles the case where the rows on show do not match the mode yet, just after the mode
  // changed. Going to logical sets area 1 and join 255 and drops the physical address. Going to
  // physical does the reverse.
  if (!areaShown && platform::EqualsNoCase(mode, u"logical")) {
    (*attributes)[u"area"] = u"1";
    (*attributes)[u"join"] = u"255";
    attributes->erase(u"devicecode");
    attributes->erase(u"boxnumber");
  } else if (areaShown && platform::EqualsNoCase(mode, u"physical")) {
    attributes->erase(u"area");
    attributes->erase(u"join");
    (*attributes)[u"devicecode"] = u"1";
    (*attributes)[u"boxnumber"] = u"1";
  }
  const int orientation = IndexOfAttribute(kAttrOrientation);
  (*attributes)[u"Orientation"] = orientation >= 0 ? GetDisplayValue(orientation, ValueForm::kDisplay) : u"";
}

// ---- CPresetGangPropertyHandler ----

int CPresetGangPropertyHandler::SetValueById(int row, const std::u16string& text) {
  const int result = CPropertyHandlerBase::SetValueById(row, text);
  if (result & kValueRecreate) RewriteElement();
  return result;
}

void CPresetGangPropertyHandler::CollectAttributes(AttributeMap* attributes) {
  CPropertyHandler::CollectAttributes(attributes);
  // A gang's address the element does not hold is written into it, unless
  // its theme gives one: written, it would hide the theme's for good.
  auto themeGives = [&](const char16_t* styleName) {
    ComPtr<IHTMLElement2> element2;
    ComPtr<IHTMLCurrentStyle> current;
    ComVariant value;
    return element() && SUCCEEDED(ComPtr<IHTMLElement>(element()).As(&element2)) &&
           SUCCEEDED(element2->get_currentStyle(current.AddressOf())) && current &&
           SUCCEEDED(current->getAttribute(ComBSTR(styleName), 0, &value)) && value.vt == VT_BSTR &&
           value.bstrVal && SysStringLen(value.bstrVal) > 0;
  };
  bool found = false;
  // A missing area gets the stored Area value, or 1 when there is no Area row. Nothing is added
  // when the theme's current style gives pr-area. Join is handled the same way, with 255 as its
  // default.
  if (!attributes->count(u"area") && !themeGives(u"pr-area")) {
    std::u16string area = StoredValueOf(kAttrArea, &found);
    (*attributes)[u"area"] = found ? area : u"1";
  }
  if (!attributes->count(u"join") && !themeGives(u"pr-join")) {
    std::u16string join = StoredValueOf(kAttrJoin, &found);
    (*attributes)[u"join"] = found ? join : u"255";
  }
  // operator[] creates the style entry if it is missing. The base collector always writes one.
  std::u16string& style = (*attributes)[u"style"];
  RemoveStyleEntry(style, u"upImage");
  RemoveStyleEntry(style, u"downImage");
}

// ---- CSliderPropertyHandler ----

int CSliderPropertyHandler::SetValueById(int row, const std::u16string& text) {
  const int result = CPropertyHandlerBase::SetValueById(row, text);
  // A slider is rewritten only when the base setter reports kValueRecreate.
  if (result & kValueRecreate) RewriteElement();
  return result;
}

// ---- CDispatchPropertyHandler ----

CDispatchPropertyHandler::CDispatchPropertyHandler(const PropertyEnvironment& environment, IDispatch* object,
                                                   int resourceId)
    : CPropertyHandlerBase(environment, resourceId), object_(object) {
  // For example, resource 12 gives the target text "12".
  targetText_ = platform::FromUtf8(std::to_string(resourceId));
}

bool CDispatchPropertyHandler::SetAndApplyById(int row, const std::u16string& text) {
  SetValueById(row, text);
  ApplyById(row);
  return true;
}

void CDispatchPropertyHandler::Prepare(PropertyDescription* description) {
  if (!description) return;
  description->SetModified(false);
  description->SetRecreate(false);
  // Clears the modified and recreate flags, then points each dispatch description at the object
  // before the base class prepares it.
  if (auto* dispatch = dynamic_cast<DispPropertyDescription*>(description)) dispatch->SetObject(object_);
  CPropertyHandlerBase::Prepare(description);
}

// ---- choosing the handler ----

std::unique_ptr<CPropertyHandler> MakeElementHandler(const PropertyEnvironment& environment,
                                                     IHTMLElement* element, bool editedAsGroup) {
  if (!element) return nullptr;
  ComBSTR tagText;
  element->get_tagName(&tagText);
  const std::u16string tag = tagText.Str();
  using platform::EqualsNoCase;
  // Tags are compared ignoring case, in this order. Any tag that is not listed and is not a div
  // gives null.
  if (EqualsNoCase(tag, u"button")) return MakePropertyHandler<CButtonPropertyHandler>(environment, element);
  if (EqualsNoCase(tag, u"body")) return MakePropertyHandler<CBodyPropertyHandler>(environment, element);
  if (EqualsNoCase(tag, u"presetgang"))
    return MakePropertyHandler<CPresetGangPropertyHandler>(environment, element);
  if (EqualsNoCase(tag, u"slidergang"))
    return MakePropertyHandler<CSliderGangPropertyHandler>(environment, element);
  if (EqualsNoCase(tag, u"img")) return MakePropertyHandler<CImgPropertyHandler>(environment, element);
  if (!EqualsNoCase(tag, u"div")) return nullptr;
  ComBSTR classText;
  element->get_className(&classText);
  const std::u16string classes = classText.Str();
  const size_t slider = classes.find(u"slider");
  // Only the first "slider" and the first "sliderleveltext" are compared. For example, "slider"
  // alone gives a slider handler, while "sliderleveltext" gives none, because both are found at 0.
  if (slider != std::u16string::npos && slider != classes.find(u"sliderleveltext")) {
    return MakePropertyHandler<CSliderPropertyHandler>(environment, element);
  }
  // A div that is not a slider gets a container handler when it is edited as a group, and a div
  // handler otherwise.
  if (editedAsGroup) return MakePropertyHandler<CContainerPropertyHandler>(environment, element);
  return MakePropertyHandler<CDivPropertyHandler>(environment, element);
}
