// The property handler of the theme editor's list: the properties of one
// style-sheet rule (the preview page's ".mystyle") instead of a page
// element. Every CSS description of the resource reads and writes the rule.
//
// Threads: the UI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "properties/property_handler.h"

class CCSSPropertyHandler : public CPropertyHandlerBase {
 public:
  // Loads the resource at once; the target text is the rule's selector.
  // `environment` outlives the handler.
  CCSSPropertyHandler(const PropertyEnvironment& environment, int resourceId, IHTMLStyleSheetRule* rule);

  bool SetAndApplyById(int row, const std::u16string& text) override;
  void Prepare(PropertyDescription* description) override;

  // A new reference to the rule; null when the handler has none.
  ComPtr<IHTMLStyleSheetRule> GetRule() const { return rule_; }

 private:
  ComPtr<IHTMLStyleSheetRule> rule_;
};

// The first rule whose selector is `selector` (letter case ignored) in the
// document's <style> blocks, then in all its sheets; null when none.
ComPtr<IHTMLStyleSheetRule> FindStyleRule(IHTMLDocument2* document, std::u16string_view selector,
                                          bool inlineSheetsOnly);

// The declarations of a rule as its style reports them ("color: blue; ..."),
// empty when it has none or they cannot be read.
std::u16string RuleCssText(IHTMLStyleSheetRule* rule);
