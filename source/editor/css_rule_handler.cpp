/*
 * Gives the theme editor's property list a handler that edits one style-sheet rule, plus helpers
 * that find a rule by selector in a document and read its declarations. The constructor takes the
 * rule's selector as the target text and loads at once; Prepare then hands the rule to each CSS
 * description before the base class prepares it. FindStyleRule walks the document's sheet
 * collection through its COM interfaces, and RuleCssText reads the rule style's cssText by name.
 */
#include "editor/css_rule_handler.h"

#include "common/dispatch_helpers.h"
#include "platform/base/strings.h"

namespace {

// A null BSTR gives an empty string; the length comes from SysStringLen, so text after an embedded
// zero is kept.
std::u16string RuleHandlerBstr(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

}  // namespace

CCSSPropertyHandler::CCSSPropertyHandler(const PropertyEnvironment& environment, int resourceId,
                                         IHTMLStyleSheetRule* rule)
    : CPropertyHandlerBase(environment, resourceId), rule_(rule) {
  // Without a rule, or with an empty selector, the target text is left as it was.
  if (rule_) {
    ComBSTR selector;
    if (SUCCEEDED(rule_->get_selectorText(&selector)) && selector && SysStringLen(selector) > 0)
      targetText_ = RuleHandlerBstr(selector);
  }
  // Reload comes last, once rule_ and the target text are in place.
  Reload();
}

// Always answers true, whatever setting or applying did.
bool CCSSPropertyHandler::SetAndApplyById(int row, const std::u16string& text) {
  SetValueById(row, text);
  ApplyById(row);
  return true;
}

void CCSSPropertyHandler::Prepare(PropertyDescription* description) {
  // Only CSS descriptions get the rule; every description is still passed to the base class.
  if (auto* css = dynamic_cast<CSSPropertyDescription*>(description)) css->SetRule(rule_.Get());
  CPropertyHandlerBase::Prepare(description);
}

ComPtr<IHTMLStyleSheetRule> FindStyleRule(IHTMLDocument2* document, std::u16string_view selector,
                                          bool inlineSheetsOnly) {
  if (!document) return nullptr;
  ComPtr<IHTMLStyleSheetsCollection> sheets;
  if (FAILED(document->get_styleSheets(sheets.AddressOf())) || !sheets) return nullptr;
  LONG count = 0;
  if (FAILED(sheets->get_length(&count))) return nullptr;
  // The <style> blocks first (their sheets have no href), then every sheet.
  for (int pass = 0; pass < (inlineSheetsOnly ? 1 : 2); ++pass) {
    for (LONG i = 0; i < count; ++i) {
      ComVariant index(i);
      ComVariant item;
      // An index that yields no dispatch object is skipped, not taken for the end.
      if (FAILED(sheets->item(&index, &item)) || item.vt != VT_DISPATCH || !item.pdispVal) continue;
      ComPtr<IHTMLStyleSheet> sheet = ComPtr<IHTMLStyleSheet>::QueryFrom(item.pdispVal);
      if (!sheet) continue;
      ComBSTR href;
      sheet->get_href(&href);
      const bool inlineSheet = !href || SysStringLen(href) == 0;
      if (pass == 0 && !inlineSheet) continue;
      ComPtr<IHTMLStyleSheetRulesCollection> rules;
      if (FAILED(sheet->get_rules(rules.AddressOf())) || !rules) continue;
      LONG ruleCount = 0;
      rules->get_length(&ruleCount);
      for (LONG j = 0; j < ruleCount; ++j) {
        ComPtr<IHTMLStyleSheetRule> rule;
        ComBSTR text;
        if (FAILED(rules->item(j, rule.AddressOf())) || !rule || FAILED(rule->get_selectorText(&text)))
          continue;
        // The first match ends the search.
        if (platform::EqualsNoCase(RuleHandlerBstr(text), selector)) return rule;
      }
    }
  }
  return nullptr;
}

std::u16string RuleCssText(IHTMLStyleSheetRule* rule) {
  if (!rule) return {};
  ComPtr<IHTMLRuleStyle> style;
  if (FAILED(rule->get_style(style.AddressOf())) || !style) return {};
  ComVariant value;
  // cssText is read by name through dispatch; a value that is not a string gives empty text.
  if (!TryGetPropertyByName(style.Get(), u"cssText", &value) || value.vt != VT_BSTR) return {};
  return RuleHandlerBstr(value.bstrVal);
}
