/*
 * Escapes text for HTML bodies and attributes, finds a class rule in a document's style sheets and
 * reads a style attribute from it with a fallback, resolves a picture path against a style sheet's
 * address, and hands out element ids a document does not yet hold. GetClassStyleValue chains
 * FindClassRule and GetRuleStyleAttribute. MakeUniqueElementId keeps per-thread state between
 * calls: the last document and the number it gave there.
 */
#include "runtime/page_text.h"

#include <string>

#include "platform/base/format.h"
#include "platform/base/markup_escape.h"
#include "platform/base/strings.h"

namespace {

// Entities HtmlEscape copies through unchanged, so text that is already escaped is not escaped
// twice: "&lt;" stays "&lt;" rather than becoming "&amp;lt;".
constexpr std::u16string_view kKeptEntities[] = {u"&amp;", u"&quot;", u"&#39;", u"&lt;", u"&gt;"};

// substr clamps at the end of the text, so a shorter tail never matches; `at` must not exceed the
// size, which the callers' loop index ensures.
bool StartsWithAt(std::u16string_view text, size_t at, std::u16string_view what) {
  return text.substr(at, what.size()) == what;
}

}  // namespace

// A carriage return becomes "<br>" and a newline is dropped, so "a\r\nb" gives "a<br>b", and a
// lone "\n" joins its lines with nothing between them.
std::u16string HtmlEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'\r':
        out += u"<br>";
        break;
      case u'\n':
        break;
      case u'"':
        out += u"&quot;";
        break;
      case u'\'':
        out += u"&#39;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'&': {
        bool kept = false;
        for (std::u16string_view entity : kKeptEntities) {
          if (StartsWithAt(text, i, entity)) {
            out += entity;
            // Skips the rest of the entity; one less because the loop's ++i adds the last step.
            i += entity.size() - 1;
            kept = true;
            break;
          }
        }
        if (!kept) out += u"&amp;";
        break;
      }
      default:
        out += c;
    }
  }
  return out;
}

// Unlike HtmlEscape, every "&" is escaped, and only a CR LF pair turns into the escaped text
// "&lt;br&gt;": "a\r\nb" gives "a&lt;br&gt;b". A lone CR and a lone LF stay as they are.
std::u16string HtmlEscapeForAttribute(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"':
        out += u"&quot;";
        break;
      case u'\'':
        out += u"&#39;";
        break;
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'\r':
        if (i + 1 < text.size() && text[i + 1] == u'\n') {
          out += u"&lt;br&gt;";
          ++i;
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u16string QuotedAttributeValue(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size() + 2);
  out += u'"';
  platform::AppendHtmlEscaped(&out, value, platform::HtmlEscape::kAttribute);
  out += u'"';
  return out;
}

// Walks the sheets in order and each sheet's rules in order, skipping any that fail to load. It
// returns the first rule whose whole selector equals "." plus the class name, ignoring case: "Big"
// matches ".big" but not "div.big" or ".big span". That rule's sheet goes to `sheetOut`. Null when
// nothing matches.
ComPtr<IHTMLStyleSheetRule> FindClassRule(IHTMLDocument2* document, std::u16string_view className,
                                          ComPtr<IHTMLStyleSheet>* sheetOut) {
  if (sheetOut) *sheetOut = nullptr;
  if (!document) return nullptr;
  ComPtr<IHTMLStyleSheetsCollection> sheets;
  if (FAILED(document->get_styleSheets(&sheets)) || !sheets) return nullptr;
  LONG sheetCount = 0;
  if (FAILED(sheets->get_length(&sheetCount))) return nullptr;
  const std::u16string wanted = u"." + std::u16string(className);
  for (LONG i = 0; i < sheetCount; ++i) {
    ComVariant index;
    index.vt = VT_I4;
    index.lVal = i;
    ComVariant item;
    if (FAILED(sheets->item(&index, &item)) || item.vt != VT_DISPATCH || !item.pdispVal) continue;
    ComPtr<IHTMLStyleSheet> sheet = ComPtr<IHTMLStyleSheet>::QueryFrom(item.pdispVal);
    if (!sheet) continue;
    ComPtr<IHTMLStyleSheetRulesCollection> rules;
    if (FAILED(sheet->get_rules(&rules)) || !rules) continue;
    LONG ruleCount = 0;
    if (FAILED(rules->get_length(&ruleCount))) continue;
    for (LONG j = 0; j < ruleCount; ++j) {
      ComPtr<IHTMLStyleSheetRule> rule;
      if (FAILED(rules->item(j, &rule)) || !rule) continue;
      ComBSTR selector;
      if (FAILED(rule->get_selectorText(&selector)) || !selector) continue;
      if (platform::EqualsNoCase(std::u16string_view(selector, SysStringLen(selector)), wanted)) {
        if (sheetOut) *sheetOut = sheet;
        return rule;
      }
    }
  }
  return nullptr;
}

// Puts a relative picture beside its sheet: sheet "skins/a/main.css" with "knob.png" gives
// "skins/a/knob.png". The picture is returned unchanged when the sheet has no slash, or when the
// picture is empty, starts with "/", "\" or "#", or is absolute.
std::u16string PictureOfSheet(std::u16string_view sheetHref, std::u16string picture) {
  const size_t slash = sheetHref.find_last_of(u"/\\");
  if (slash == std::u16string_view::npos || picture.empty()) return picture;
  const char16_t first = picture.front();
  if (first == u'/' || first == u'\\' || first == u'#') return picture;
  // "file:", "http:", "C:": a scheme or a drive before any slash.
  const size_t colon = picture.find(u':');
  // With no slash, find_first_of gives npos, so any colon counts: "C:knob.png" is kept as it is.
  if (colon != std::u16string::npos && colon < picture.find_first_of(u"/\\")) return picture;
  return std::u16string(sheetHref.substr(0, slash + 1)) + picture;
}

// The rule's value when it is neither null nor empty; otherwise a BSTR variant of `fallback`,
// holding a null BSTR when `fallback` is null.
ComVariant GetRuleStyleAttribute(IHTMLStyleSheetRule* rule, std::u16string_view name,
                                 const char16_t* fallback) {
  if (rule) {
    ComPtr<IHTMLRuleStyle> style;
    if (SUCCEEDED(rule->get_style(&style)) && style) {
      ComBSTR bstrName(std::u16string(name).c_str());
      ComVariant value;
      if (SUCCEEDED(style->getAttribute(bstrName, 0, &value)) && value.vt != VT_NULL &&
          value.vt != VT_EMPTY) {
        return value;
      }
    }
  }
  ComVariant result;
  result.vt = VT_BSTR;
  result.bstrVal = fallback ? SysAllocString(fallback) : nullptr;
  return result;
}

ComVariant GetClassStyleValue(IHTMLDocument2* document, std::u16string_view className,
                              std::u16string_view name, const char16_t* fallback) {
  // An empty class name skips the search and yields the fallback.
  if (className.empty()) return GetRuleStyleAttribute(nullptr, name, fallback);
  ComPtr<IHTMLStyleSheetRule> rule = FindClassRule(document, className);
  return GetRuleStyleAttribute(rule.Get(), name, fallback);
}

std::u16string MakeUniqueElementId(IDispatch* document) {
  ComPtr<IHTMLDocument3> doc3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  // Empty when the document does not offer IHTMLDocument3.
  if (!doc3) return {};
  auto idOf = [](unsigned n) { return u"lv__" + platform::FromUtf8(std::to_string(n)); };
  auto holds = [&](unsigned n) {
    ComPtr<IHTMLElement> found;
    return SUCCEEDED(doc3->getElementById(ComBSTR(idOf(n)), found.AddressOf())) && found;
  };
  // The first number from 1 that the document does not hold, so that a
  // page gets the same ids whenever it is opened (and a page saved with them
  // keeps them). While the id given last is still in the same document, the
  // search goes on after it: many elements without ids cost a lookup each.
  thread_local const void* lastDocument = nullptr;
  thread_local unsigned lastNumber = 0;
  const void* identity = ComPtr<IUnknown>::QueryFrom(document).Get();
  // Example: lv__1 to lv__3 exist and the last id given was lv__3 in this document, so the search
  // starts at 4. If lv__3 has since gone, the search restarts at 1 and fills any gaps. The
  // document is compared by raw identity, which is not counted.
  unsigned n = identity == lastDocument && lastNumber > 0 && holds(lastNumber) ? lastNumber + 1 : 1;
  while (holds(n)) ++n;
  lastDocument = identity;
  lastNumber = n;
  return idOf(n);
}
