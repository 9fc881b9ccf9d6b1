/*
 * Builds a map from kind word to the theme, behaviour, other and default classes declared in a
 * loaded HTML document's style sheets. LoadFromDocument walks every sheet and rule, keeps plain
 * class selectors and reads each rule's "lumivane-type" value. AddDeclaration splits that value
 * into tokens and routes each one to StyleKindEntry::Add. GetNames and GetDefault answer later
 * lookups from the map, while ParseStyleKey and SplitTokens are stateless helpers.
 */
#include "editor/text/style_registry.h"

#include "common/dispatch_helpers.h"
#include "editor/text/css_text.h"
#include "platform/base/strings.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "runtime/html_text.h"

namespace {

// Case-insensitive linear lookup; a word missing from the table gives kStyleKindUnknown.
int KindNumber(std::u16string_view word) {
  static const struct {
    const char16_t* word;
    int kind;
  } kKinds[] = {
      {u"button", kStyleKindButton},
      {u"slider", kStyleKindSlider},
      {u"presetgang", kStyleKindPresetGang},
      {u"slidergang", kStyleKindSliderGang},
      {u"text", kStyleKindText},
      {u"style", kStyleKindStyle},
      {u"body", kStyleKindBody},
  };
  for (const auto& k : kKinds) {
    if (platform::EqualsNoCase(word, k.word)) return k.kind;
  }
  return kStyleKindUnknown;
}

// "default" is not matched here, so ParseStyleKey reports it as the other bucket; Add tests for it
// before calling this.
int BucketNumber(std::u16string_view word) {
  if (platform::EqualsNoCase(word, u"theme")) return kStyleBucketTheme;
  if (platform::EqualsNoCase(word, u"behaviour")) return kStyleBucketBehaviour;
  return kStyleBucketOther;
}

std::u16string BstrString(BSTR text) {
  // A null BSTR counts as empty; the length comes from SysStringLen, so embedded nulls are kept.
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

}  // namespace

void StyleKindEntry::Add(std::u16string_view bucketWord, const std::u16string& selector) {
  if (platform::EqualsNoCase(bucketWord, u"default")) {
    defaultClass = selector;
    return;
  }
  switch (BucketNumber(bucketWord)) {
    case kStyleBucketTheme:
      themes.insert(selector);
      break;
    case kStyleBucketBehaviour:
      behaviours.insert(selector);
      break;
    default:
      others.insert(selector);
      break;
  }
}

// e.g. "button-theme slider-default" adds the selector to entries_["button"].themes and makes it
// entries_["slider"].defaultClass. A token without a hyphen is skipped, including the empty last
// token of a value ending in a blank.
void CStyleRegistry::AddDeclaration(const std::u16string& selector, std::u16string_view value) {
  std::vector<std::u16string> tokens;
  SplitTokens(value, u' ', &tokens);
  for (const std::u16string& token : tokens) {
    const size_t hyphen = token.find(u'-');
    if (hyphen == std::u16string::npos) continue;
    // The kind key keeps the token's letter case while the bucket word ignores it, so
    // "Button-theme" and "button-theme" fill different entries.
    entries_[token.substr(0, hyphen)].Add(std::u16string_view(token).substr(hyphen + 1), selector);
  }
}

void CStyleRegistry::LoadFromDocument(IUnknown* document) {
  // 1. Empty every entry.
  entries_.clear();
  // 2. The document, when it is one.
  ComPtr<IHTMLDocument2> doc = ComPtr<IHTMLDocument2>::QueryFrom(document);
  // A failed query still leaves the registry emptied, not holding the previous document's classes.
  if (!doc) return;
  ComPtr<IHTMLStyleSheetsCollection> sheets;
  if (FAILED(doc->get_styleSheets(sheets.AddressOf())) || !sheets) return;
  LONG sheetCount = 0;
  if (FAILED(sheets->get_length(&sheetCount))) return;
  // 3. Sheet by sheet in collection order, rule by rule in sheet order.
  for (LONG i = 0; i < sheetCount; ++i) {
    ComVariant index(i);
    ComVariant item;
    // A failed or non-dispatch item skips just that sheet, so the other sheets are still read.
    if (FAILED(sheets->item(&index, &item)) || item.vt != VT_DISPATCH || !item.pdispVal) continue;
    ComPtr<IHTMLStyleSheet> sheet = ComPtr<IHTMLStyleSheet>::QueryFrom(item.pdispVal);
    if (!sheet) continue;
    ComPtr<IHTMLStyleSheetRulesCollection> rules;
    if (FAILED(sheet->get_rules(rules.AddressOf())) || !rules) continue;
    LONG ruleCount = 0;
    if (FAILED(rules->get_length(&ruleCount))) continue;
    for (LONG j = 0; j < ruleCount; ++j) {
      ComPtr<IHTMLStyleSheetRule> rule;
      if (FAILED(rules->item(j, rule.AddressOf())) || !rule) continue;
      ComBSTR selectorText;
      if (FAILED(rule->get_selectorText(&selectorText))) continue;
      const std::u16string selector = BstrString(selectorText);
      // Only a class selector names a class that an element can wear: a
      // rule for ".A .B", "div.A" or "#A" offers none (a selector group
      // comes as one rule for each of its selectors).
      if (!IsClassSelector(selector)) continue;
      ComPtr<IHTMLRuleStyle> style;
      if (FAILED(rule->get_style(style.AddressOf())) || !style) continue;
      // 4. The custom property, read by name as script would.
      ComVariant value;
      // A failed read, a null value and an empty variant all mean the rule has no type property.
      if (!TryGetPropertyByName(style.Get(), u"lumivane-type", &value) || value.vt == VT_NULL ||
          value.vt == VT_EMPTY) {
        // 6. A plain style.
        entries_[u"style"].others.insert(selector);
        continue;
      }
      // 5. Its tokens.
      ComVariant text;
      // Coerces whatever type came back into text; a value that cannot convert drops the rule
      // instead of making it a plain style.
      if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) continue;
      AddDeclaration(selector, BstrString(text.bstrVal));
    }
  }
}

void CStyleRegistry::GetNames(std::u16string_view kindWord, int bucket,
                              std::vector<std::u16string>* names) const {
  if (!names) return;
  // Exact lookup: the kind word must match the token's letter case.
  auto it = entries_.find(std::u16string(kindWord));
  if (it == entries_.end()) return;
  const std::set<std::u16string>* set = nullptr;
  switch (bucket) {
    case kStyleBucketTheme:
      set = &it->second.themes;
      break;
    case kStyleBucketBehaviour:
      set = &it->second.behaviours;
      break;
    case kStyleBucketOther:
      set = &it->second.others;
      break;
    default:
      return;
  }
  names->insert(names->end(), set->begin(), set->end());
}

std::u16string CStyleRegistry::GetDefault(std::u16string_view kindWord) const {
  auto it = entries_.find(std::u16string(kindWord));
  return it == entries_.end() ? std::u16string() : it->second.defaultClass;
}

void CStyleRegistry::ParseStyleKey(std::u16string_view type, int* bucket, int* kind) {
  const size_t hyphen = type.find(u'-');
  // With no hyphen both outputs keep whatever the caller stored.
  if (hyphen == std::u16string_view::npos) return;
  if (kind) *kind = KindNumber(type.substr(0, hyphen));
  if (bucket) *bucket = BucketNumber(type.substr(hyphen + 1));
}

void CStyleRegistry::SplitTokens(std::u16string_view text, char16_t separator,
                                 std::vector<std::u16string>* parts) {
  if (!parts) return;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // Trace with ',': "a,,b," gives "a", drops the empty middle part, gives "b", then appends the
    // trailing ""; an empty text yields one empty string.
    const std::u16string part =
        TrimWhitespace(text.substr(start, at == std::u16string_view::npos ? text.npos : at - start));
    if (at == std::u16string_view::npos) {
      parts->push_back(part);  // the last part, even when empty
      return;
    }
    if (!part.empty()) parts->push_back(part);
    start = at + 1;
  }
}
