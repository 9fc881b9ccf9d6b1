/*
 * Finds a theme command's table row and assembles the theme editor's starting state.
 * PrepareThemeEdit resolves the project's theme file and looks through the document's sheets for
 * the file holding the chosen class. It takes the class's declarations from that file when it can
 * be read and searched, else from the page's rule. It then picks the class name and target sheet
 * by create or modify mode, and SheetFileOfRule and NormalSheetPath turn a sheet's href into a
 * path.
 */
#include "editor/theme_command.h"

#include <vector>

#include "editor/css_rule_handler.h"
#include "editor/element_insert.h"
#include "editor/page_file.h"
#include "editor/theme_sheet.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"

namespace {

// Each kind has a Create row and a Modify row sharing template, description and kind, differing in
// command id and the create flag.
const ThemeCommand kThemeCommands[] = {
    {32810, 101, 32801, u"button", true, u""},       {32831, 102, 32802, u"slider", true, u""},
    {32811, 104, 32825, u"slidergang", true, u""},   {32812, 106, 32828, u"text", true, u""},
    {32813, 107, 32827, u"body", true, u"mystyle"},  {32833, 105, 32826, u"presetgang", true, u""},
    {32822, 101, 32801, u"button", false, u""},      {32830, 102, 32802, u"slider", false, u""},
    {32821, 104, 32825, u"slidergang", false, u""},  {32823, 106, 32828, u"text", false, u""},
    {32824, 107, 32827, u"body", false, u"mystyle"}, {32832, 105, 32826, u"presetgang", false, u""},
};

// "A" becomes ".A", ".A" stays as it is, and an empty name becomes ".".
std::u16string WithDot(std::u16string_view name) {
  std::u16string out(name);
  if (out.empty() || out.front() != u'.') out.insert(0, u".");
  return out;
}

// "/a/b/../c/./d" as "/a/c/d".
std::string NormalSheetPath(const std::string& path) {
  // Trace: "/a/b/../c/./d" splits into "", a, b, .., c, ., d; ".." pops b, and empty and "." parts
  // are dropped. A ".." with nothing to pop is ignored, and the result always starts with "/", so
  // "a/b" also gives "/a/b".
  std::vector<std::string> parts;
  size_t start = 0;
  // "<=" lets the part after the last slash be read; slash then equals the size and start moves
  // past the end.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The file of the page's sheet that holds the rule of `selector`: its href
// as a path (relative ones against the page's folder); empty when the rule
// is in a <style> block or nowhere.
std::string SheetFileOfRule(IHTMLDocument2* document, std::u16string_view selector,
                            const std::string& pageFolder) {
  ComPtr<IHTMLStyleSheetsCollection> sheets;
  if (!document || FAILED(document->get_styleSheets(sheets.AddressOf())) || !sheets) return {};
  LONG count = 0;
  sheets->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComVariant index(i), item;
    if (FAILED(sheets->item(&index, &item)) || item.vt != VT_DISPATCH || !item.pdispVal) continue;
    ComPtr<IHTMLStyleSheet> sheet = ComPtr<IHTMLStyleSheet>::QueryFrom(item.pdispVal);
    ComPtr<IHTMLStyleSheetRulesCollection> rules;
    if (!sheet || FAILED(sheet->get_rules(rules.AddressOf())) || !rules) continue;
    LONG ruleCount = 0;
    rules->get_length(&ruleCount);
    for (LONG j = 0; j < ruleCount; ++j) {
      ComPtr<IHTMLStyleSheetRule> rule;
      ComBSTR text;
      if (FAILED(rules->item(j, rule.AddressOf())) || !rule || FAILED(rule->get_selectorText(&text)) || !text)
        continue;
      // Compared without letter case; the first match in collection order decides, even when its
      // sheet has no href.
      if (!platform::EqualsNoCase(std::u16string_view(text, SysStringLen(text)), selector)) continue;
      ComBSTR href;
      sheet->get_href(&href);
      const std::u16string address = href ? std::u16string(href, SysStringLen(href)) : std::u16string();
      if (address.empty()) return {};
      std::string path;
      // An address UrlToPath cannot convert is taken as relative and joined to the page folder.
      if (!UrlToPath(address, &path))
        path = platform::ToLinuxPath(platform::FromUtf8(pageFolder) + u"/" + address);
      return NormalSheetPath(path);
    }
  }
  return {};
}

}  // namespace

bool ThemeCommandOf(int command, ThemeCommand* row) {
  // Linear search; row must be non-null and is written only on a match.
  for (const ThemeCommand& entry : kThemeCommands) {
    if (entry.command == command) {
      *row = entry;
      return true;
    }
  }
  return false;
}

ThemeEditorSetup PrepareThemeEdit(const ThemeCommand& command, std::u16string_view chosen,
                                  std::u16string_view typed, IHTMLDocument2* document,
                                  const ThemeFolders& folders) {
  ThemeEditorSetup setup;
  setup.sampleHtml = ElementTemplate(command.templateId);
  setup.descriptionId = command.descriptionId;
  setup.bodyClass = command.bodyClass;
  setup.pageFolder = folders.pageFolder;
  const std::string themeFile =
      platform::ResolvePath(ThemeFilePath(folders.projectFolder, folders.themeFile));

  const std::u16string chosenClass = chosen.empty() ? std::u16string() : WithDot(chosen);
  std::string chosenSheet =
      chosenClass.empty() ? std::string() : SheetFileOfRule(document, chosenClass, folders.pageFolder);
  // The starting declarations: the chosen class as its sheet file writes it,
  // else as the page's style sheets give it.
  if (!chosenClass.empty()) {
    std::string bytes;
    std::u16string fromFile;
    SheetEncoding encoding;
    // The negation means the read succeeded. A missing sheet file, a failed read or a rule not
    // found in the decoded text all fall back to the page's rule.
    if (!chosenSheet.empty() && !platform::ReadWholeFile(chosenSheet, &bytes) &&
        FindThemeRule(DecodeSheet(bytes, &encoding), chosenClass, &fromFile)) {
      setup.cssText = fromFile;
    } else {
      setup.cssText = RuleCssText(FindStyleRule(document, chosenClass, false).Get());
    }
  }
  if (command.create) {
    // A copy of a default theme must not become the kind's default too:
    // every element inserted afterwards would wear it.
    setup.cssText = WithoutDefaultMarkers(setup.cssText);
    setup.className = WithDot(typed);
    setup.styleSheetPath = themeFile;
  } else {
    setup.className = chosenClass;
    // In modify mode an empty chosen class leaves the class name empty and targets the theme file.
    setup.styleSheetPath = chosenSheet.empty() ? themeFile : chosenSheet;
  }
  return setup;
}
