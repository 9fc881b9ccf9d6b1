/*
 * Small helpers shared by page-side components: text-to-number parsing, list splitting and
 * variant-to-text conversion; reading and writing an element's current, cascaded and inline style
 * and its attributes; and finding the document, window, external object or event source that
 * belongs to an element. CurrentStyle fetches an element's current style once and reads any number
 * of properties from it. ElementSite holds a behaviour's site and works out the element and its
 * document afresh on each call. GetPointerTarget also declines, and stops bubbling, while the
 * document is in design mode.
 */
#include "runtime/gang_common.h"

#include <limits>
#include <new>
#include <optional>

#include "common/dispatch_helpers.h"
#include "objects/base/data_context.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_core.h"
#include "runtime/page_text.h"

namespace gang {

// Parses base-10 text the way strtol does: leading white space, one optional sign, then digits,
// stopping at the first other character. Text with no digits gives 0, and "  -42px" gives -42.
LONG LeadingInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n' ||
                             text[i] == u'\v' || text[i] == u'\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  long long value = 0;
  // One past LONG's maximum, so that negation can reach the minimum: "-2147483648" accumulates to
  // 2147483648 and ends as exactly LONG_MIN.
  constexpr long long kLimit = static_cast<long long>(std::numeric_limits<LONG>::max()) + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > kLimit) value = kLimit;  // held at the end of the range, as the C library does
  }
  if (negative) value = -value;
  // A value that overflows, such as "99999999999", is held at kLimit and ends as LONG's maximum;
  // its negative ends as LONG's minimum.
  if (value > std::numeric_limits<LONG>::max()) value = std::numeric_limits<LONG>::max();
  if (value < std::numeric_limits<LONG>::min()) value = std::numeric_limits<LONG>::min();
  return static_cast<LONG>(value);
}

std::u16string Decimal(LONG value) { return platform::FromUtf8(std::to_string(value)); }

std::u16string Px(LONG value) { return Decimal(value) + u"px"; }

// Splits on both '|' and ',' and keeps empty items: "a,,b|" gives "a", "", "b", "", and an empty
// list gives one empty item. The views point into list, so list must outlive the result.
std::vector<std::u16string_view> SplitList(std::u16string_view list) {
  std::vector<std::u16string_view> items;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == u'|' || list[i] == u',') {
      items.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}

// Follows VariantChangeType's conversion rules; value is written only on success.
bool TextToBool(std::u16string_view text, bool* value) {
  ComVariant in(text);
  ComVariant out;
  if (FAILED(VariantChangeType(&out, &in, 0, VT_BOOL))) return false;
  *value = out.boolVal == VARIANT_TRUE;
  return true;
}

bool TextToLong(std::u16string_view text, LONG* value) {
  ComVariant in(text);
  ComVariant out;
  if (FAILED(VariantChangeType(&out, &in, 0, VT_I4))) return false;
  *value = out.lVal;
  return true;
}

// Empty and null give false, so callers can tell an absent value from empty text; a null BSTR
// counts as empty text.
bool VariantText(const VARIANT& value, std::u16string* text) {
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return false;
  // Text is taken as it is; converting it would copy it twice more.
  if (value.vt == VT_BSTR) {
    text->assign(value.bstrVal ? std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))
                               : std::u16string_view());
    return true;
  }
  ComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR))) return false;
  text->assign(converted.bstrVal ? std::u16string_view(converted.bstrVal, SysStringLen(converted.bstrVal))
                                 : std::u16string_view());
  return true;
}

// Answers VT_NULL when the element has no current style or the property cannot be read.
ComVariant CurrentStyle::Value(std::u16string_view name) const {
  ComVariant value;
  value.vt = VT_NULL;
  // The style is fetched at most once per CurrentStyle, even when that fetch fails, so later names
  // do not retry it.
  if (!asked_) {
    asked_ = true;
    auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element_);
    if (!element2 || FAILED(element2->get_currentStyle(style_.AddressOf()))) style_ = nullptr;
  }
  if (!style_) return value;
  ComBSTR property(name);
  ComVariant read;
  if (FAILED(style_->getAttribute(property, 0, &read))) return value;
  return read;
}

// Falls back when the property is missing, null, or cannot be turned into text; a value that reads
// as empty text stays empty.
std::u16string CurrentStyle::Text(std::u16string_view name, std::u16string_view fallback) const {
  ComVariant value = Value(name);
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return std::u16string(fallback);
  std::u16string text;
  if (!VariantText(value, &text)) return std::u16string(fallback);
  return text;
}

ComVariant CurrentStyleValue(IHTMLElement* element, std::u16string_view name) {
  return CurrentStyle(element).Value(name);
}

std::u16string ReadStyleText(IHTMLElement* element, std::u16string_view name, std::u16string_view fallback) {
  return CurrentStyle(element).Text(name, fallback);
}

std::u16string ReadStyleNonEmpty(IHTMLElement* element, std::u16string_view name,
                                 std::u16string_view fallback) {
  // Unlike ReadStyleText, an empty read also gives fallback.
  std::u16string text = ReadStyleText(element, name, fallback);
  return text.empty() ? std::u16string(fallback) : text;
}

// Returns picture unchanged unless the element belongs to a page with sheets in other folders and
// the cascaded value of name equals picture exactly. In that case PictureOfSheet resolves it
// against the sheet that supplied that value.
std::u16string CascadedPicture(IHTMLElement* element, std::u16string_view name, std::u16string picture) {
  const platform::html::Element* own = platform::html::ElementFrom(element);
  platform::html::PageCore* page = own ? platform::html::PageOf(*own) : nullptr;
  if (!page || picture.empty()) return picture;
  // Only a sheet in another folder names its pictures otherwise than the
  // page does: a page beside its sheets (most pages) is not looked at again.
  if (!page->styles().SheetsInOtherFolders()) return picture;
  const std::optional<std::u16string> value = page->styles().CascadedValue(*own, name);
  // A cascaded value that differs means picture did not come from that sheet's declaration, so it
  // is kept as given.
  if (!value || *value != picture) return picture;
  return PictureOfSheet(page->styles().CascadedValueSheet(*own, name), std::move(picture));
}

void SetInlineStyle(IHTMLElement* element, std::u16string_view name, std::u16string_view value) {
  ComPtr<IHTMLStyle> style;
  if (!element || FAILED(element->get_style(style.AddressOf())) || !style) return;
  ComBSTR property(name);
  ComVariant text(value);
  style->setAttribute(property, text, 0);
}

// Elements of the page core take all settings in one call; any other element gets one setAttribute
// per setting, and each failure is ignored.
void SetInlineStyles(IHTMLElement* element, const std::vector<platform::html::StyleSetting>& settings) {
  if (platform::html::Element* own = platform::html::ElementFrom(element)) {
    platform::html::SetInlineStyleProperties(*own, settings);
    return;
  }
  for (const auto& [name, value] : settings) SetInlineStyle(element, name, value);
}

bool ReadInlineStyle(IHTMLElement* element, std::u16string_view name, std::u16string* value) {
  ComPtr<IHTMLStyle> style;
  if (!element || FAILED(element->get_style(style.AddressOf())) || !style) return false;
  ComBSTR property(name);
  ComVariant read;
  // Only a BSTR answer counts; any other type, including a missing property, reports false and
  // leaves value untouched.
  if (FAILED(style->getAttribute(property, 2, &read)) || read.vt != VT_BSTR) return false;
  value->assign(read.bstrVal ? std::u16string_view(read.bstrVal, SysStringLen(read.bstrVal))
                             : std::u16string_view());
  return true;
}

// Reads through the attributes collection and takes the node value as text; a missing attribute,
// or an empty or null value, gives false.
bool ReadAttribute(IHTMLElement* element, std::u16string_view name, std::u16string* value) {
  auto node = ComPtr<IHTMLDOMNode>::QueryFrom(element);
  ComPtr<IDispatch> attributes;
  if (!node || FAILED(node->get_attributes(attributes.AddressOf())) || !attributes) return false;
  auto collection = ComPtr<IHTMLAttributeCollection2>::QueryFrom(attributes.Get());
  ComPtr<IHTMLDOMAttribute> attribute;
  ComBSTR attributeName(name);
  if (!collection || FAILED(collection->getNamedItem(attributeName, attribute.AddressOf())) || !attribute)
    return false;
  ComVariant read;
  if (FAILED(attribute->get_nodeValue(&read))) return false;
  return VariantText(read, value);
}

std::u16string ElementId(IHTMLElement* element) {
  ComBSTR id;
  if (!element || FAILED(element->get_id(&id))) return {};
  return id.Str();
}

ComPtr<IHTMLDocument2> DocumentOf(IHTMLElement* element) {
  ComPtr<IDispatch> document;
  if (!element || FAILED(element->get_document(document.AddressOf()))) return nullptr;
  return ComPtr<IHTMLDocument2>::QueryFrom(document.Get());
}

bool IsDesignMode(IHTMLDocument2* document) {
  ComBSTR mode;
  return document && SUCCEEDED(document->get_designMode(&mode)) && platform::EqualsNoCase(mode.View(), u"on");
}

bool IsComplete(IHTMLDocument2* document) {
  ComBSTR state;
  return document && SUCCEEDED(document->get_readyState(&state)) &&
         platform::EqualsNoCase(state.View(), u"complete");
}

ComPtr<IHTMLWindow2> WindowOf(IHTMLDocument2* document) {
  ComPtr<IHTMLWindow2> window;
  if (!document || FAILED(document->get_parentWindow(window.AddressOf()))) return nullptr;
  return window;
}

ComPtr<IDispatch> ExternalOf(IHTMLDocument2* document) {
  ComPtr<IHTMLWindow2> window = WindowOf(document);
  ComPtr<IDispatch> external;
  if (!window || FAILED(window->get_external(external.AddressOf()))) return nullptr;
  return external;
}

// When external is a data context whose _Breakout gives an object, that object is the event
// source; otherwise external itself is.
ComPtr<IDispatch> EventSourceOf(IDispatch* external) {
  if (!external) return nullptr;
  if (auto context = ComPtr<IDataContext>::QueryFrom(external)) {
    ComPtr<IDispatch> global;
    if (SUCCEEDED(context->_Breakout(global.AddressOf())) && global) return global;
  }
  return ComPtr<IDispatch>(external);
}

ComPtr<IHTMLElement> ElementById(IHTMLDocument2* document, std::u16string_view id) {
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  ComPtr<IHTMLElement> element;
  ComBSTR text(id);
  if (!document3 || FAILED(document3->getElementById(text, element.AddressOf()))) return nullptr;
  return element;
}

// Unlike ElementById, asks document.all for the name or id with index 0, so the first of several
// matching elements is taken.
ComPtr<IHTMLElement> FirstElementWithId(IHTMLDocument2* document, std::u16string_view id) {
  ComPtr<IHTMLElementCollection> all;
  if (!document || FAILED(document->get_all(all.AddressOf())) || !all) return nullptr;
  ComVariant name(id);
  ComVariant index(static_cast<LONG>(0));
  ComPtr<IDispatch> found;
  if (FAILED(all->item(name, index, found.AddressOf())) || !found) return nullptr;
  return ComPtr<IHTMLElement>::QueryFrom(found.Get());
}

void EndUndoUnit(IHTMLDocument2* document) {
  if (auto markup = ComPtr<IMarkupServices>::QueryFrom(document)) markup->EndUndoUnit();
}

// The caller owns the returned BSTR; a failed allocation throws instead of returning null.
BSTR AllocBstr(std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) throw std::bad_alloc();
  return copy;
}

HRESULT ElementSite::GetDocument(IHTMLDocument2** document) {
  // The out parameter is cleared first, so on E_FAIL the caller holds null.
  if (!document) return E_POINTER;
  *document = nullptr;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> found;
  if (!GetElementAndDocument(element, found)) return E_FAIL;
  *document = found.Detach();
  return S_OK;
}

// site_ is kept even when the OM2 query fails; the returned HRESULT reports only that query.
HRESULT ElementSite::HoldSite(IElementBehaviorSite* site) {
  site_ = site;
  return site->QueryInterface(IID_IElementBehaviorSiteOM2, reinterpret_cast<void**>(siteOM_.AddressOf()));
}

void ElementSite::ReleaseSite() {
  site_ = nullptr;
  siteOM_ = nullptr;
}

// The outputs are written only when both the element and its document are found, so on false they
// keep their earlier values.
bool ElementSite::GetElementAndDocument(ComPtr<IHTMLElement>& element, ComPtr<IHTMLDocument2>& document) {
  if (!site_) return false;
  ComPtr<IHTMLElement> found;
  if (FAILED(site_->GetElement(found.AddressOf())) || !found) return false;
  ComPtr<IHTMLDocument2> page = DocumentOf(found.Get());
  if (!page) return false;
  element = std::move(found);
  document = std::move(page);
  return true;
}

// In design mode, element and document are already filled, but the event stops bubbling and the
// caller is told not to act.
bool ElementSite::GetPointerTarget(IHTMLEventObj* event, ComPtr<IHTMLElement>& element,
                                   ComPtr<IHTMLDocument2>& document) {
  if (!GetElementAndDocument(element, document)) return false;
  if (!IsDesignMode(document.Get())) return true;
  if (event) event->put_cancelBubble(VARIANT_TRUE);
  return false;
}

}  // namespace gang
