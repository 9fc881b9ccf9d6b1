// What the preset gang and the slider gang share: their hold on the
// element, reading their settings from the element's cascaded style and
// attributes, the few text conversions the settings use, and the ways to
// the page's document, window and window.external. The button behaviour
// reads and writes its page values through the same helpers.
//
// Settings come from custom style properties of the element's class (so
// that style sheets and themes can set them) and from attributes of the
// element, which override them; element_settings.h reads a table of them.
// Generated markup identifies itself by ids formed from the element's id
// and by inline style properties.
//
// Threads: the page's UI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "platform/html/style/inline_style.h"

namespace gang {

// ---- Text ----

// The decimal value at the start of `text`: leading blanks and a sign are
// allowed, reading stops at the first non-digit, no digits give 0. Values
// beyond 32 bits are held at the nearest end of the range.
LONG LeadingInteger(std::u16string_view text);
// "%d".
std::u16string Decimal(LONG value);
// "%dpx".
std::u16string Px(LONG value);
// The items of a list cut at every "|" and every ",".
std::vector<std::u16string_view> SplitList(std::u16string_view list);
// The automation conversion of `text` to a boolean ("true", "false" in any
// letter case, numbers). False when it does not convert (`*value` is then
// left alone).
bool TextToBool(std::u16string_view text, bool* value);
// The automation conversion of `text` to a 32-bit integer. False when it
// does not convert.
bool TextToLong(std::u16string_view text, LONG* value);
// `value` as text; false when it is empty, null or does not convert.
bool VariantText(const VARIANT& value, std::u16string* text);

// ---- The element's style and attributes ----

// The element's cascaded style (IHTMLCurrentStyle), asked for once for any
// number of reads: a behaviour reading a dozen settings makes one style
// object, not a dozen. The values are read when asked, so that they follow
// writes made between the reads.
class CurrentStyle {
 public:
  explicit CurrentStyle(IHTMLElement* element) : element_(element) {}
  // The value of `name`: VT_NULL when nothing defines it.
  ComVariant Value(std::u16string_view name) const;
  // The value as text; `fallback` when it is null. An empty value is empty
  // text.
  std::u16string Text(std::u16string_view name, std::u16string_view fallback) const;

 private:
  IHTMLElement* element_;
  mutable ComPtr<IHTMLCurrentStyle> style_;  // made at the first read
  mutable bool asked_ = false;
};

// The element's cascaded style value of `name` (IHTMLCurrentStyle): VT_NULL
// when nothing defines it.
ComVariant CurrentStyleValue(IHTMLElement* element, std::u16string_view name);
// The cascaded value as text; `fallback` when it is null. An empty value
// is empty text.
std::u16string ReadStyleText(IHTMLElement* element, std::u16string_view name, std::u16string_view fallback);
// As ReadStyleText, but an empty value also gives `fallback`.
std::u16string ReadStyleNonEmpty(IHTMLElement* element, std::u16string_view name,
                                 std::u16string_view fallback);
// `picture`, the text the element's cascaded style property `name` gave,
// as the page must name it: a picture that a linked style sheet names is
// named from the sheet's folder (PictureOfSheet), so that a page in a
// subfolder shows the sheet's pictures. A text that is not the property's
// cascaded value (it came from an attribute or a default) is kept.
std::u16string CascadedPicture(IHTMLElement* element, std::u16string_view name, std::u16string picture);
// Sets `name` on the element's inline style.
void SetInlineStyle(IHTMLElement* element, std::u16string_view name, std::u16string_view value);
// Sets each {name, value} on the element's inline style, in this order, as
// one change of its style attribute (one write, one record for the page
// editor's undo) where the element is the page engine's own.
void SetInlineStyles(IHTMLElement* element, const std::vector<platform::html::StyleSetting>& settings);
// The element's inline style value of `name` as text; false when it has none.
bool ReadInlineStyle(IHTMLElement* element, std::u16string_view name, std::u16string* value);
// The element's own attribute `name` (its attribute collection): true and
// the value as text when the attribute exists and its value is neither an
// empty nor a null VARIANT (empty text is a value).
bool ReadAttribute(IHTMLElement* element, std::u16string_view name, std::u16string* value);
// The element's id, "" when it has none.
std::u16string ElementId(IHTMLElement* element);

// ---- The page ----

ComPtr<IHTMLDocument2> DocumentOf(IHTMLElement* element);
// The document's designMode is "on" (letter case ignored).
bool IsDesignMode(IHTMLDocument2* document);
// The document's readyState is "complete" (letter case ignored).
bool IsComplete(IHTMLDocument2* document);
ComPtr<IHTMLWindow2> WindowOf(IHTMLDocument2* document);
// document.parentWindow.external; null when the host gives none.
ComPtr<IDispatch> ExternalOf(IHTMLDocument2* document);
// The object window.external stands for: the Global object behind a data
// context (its _Breakout), or window.external itself.
ComPtr<IDispatch> EventSourceOf(IDispatch* external);
// getElementById.
ComPtr<IHTMLElement> ElementById(IHTMLDocument2* document, std::u16string_view id);
// document.all.item(id, 0): the first element with the id.
ComPtr<IHTMLElement> FirstElementWithId(IHTMLDocument2* document, std::u16string_view id);
// Ends the editor's open undo unit (the document's markup services).
void EndUndoUnit(IHTMLDocument2* document);

// A BSTR copy for an [out] parameter; std::bad_alloc when it cannot be had.
BSTR AllocBstr(std::u16string_view text);

// ---- The gang's hold on its element ----

// The behaviour site a gang holds from Init to Detach, and the ways from it
// to the element and its page. Both gangs derive from it.
class ElementSite {
 public:
  // The page document (counted; E_FAIL and null when detached), for the
  // sinks.
  HRESULT GetDocument(IHTMLDocument2** document);

 protected:
  // Holds `site` and its object-model part (null when the site has none):
  // the answer of asking the site for that part.
  HRESULT HoldSite(IElementBehaviorSite* site);
  void ReleaseSite();
  bool Attached() const { return static_cast<bool>(site_); }

  // The element and its page document; false when detached or either is
  // missing.
  bool GetElementAndDocument(ComPtr<IHTMLElement>& element, ComPtr<IHTMLDocument2>& document);
  // As GetElementAndDocument, for a pointer event the gang handles; false
  // as well on an edited page, whose gangs take no presses (the event then
  // bubbles no further).
  bool GetPointerTarget(IHTMLEventObj* event, ComPtr<IHTMLElement>& element,
                        ComPtr<IHTMLDocument2>& document);

  ComPtr<IElementBehaviorSite> site_;
  ComPtr<IElementBehaviorSiteOM2> siteOM_;
};

}  // namespace gang
