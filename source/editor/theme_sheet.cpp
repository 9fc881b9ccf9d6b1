#include "editor/theme_sheet.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/text/css_text.h"
#include "editor/text/style_registry.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/html/parser/page_text.h"
#include "runtime/html_text.h"

namespace {

bool IsSheetBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// A top-level rule of the sheet: its selector (start, text) and its block
// ("{" and "}").
struct SheetRule {
  size_t start = 0;
  size_t open = 0;
  size_t close = 0;
  std::u16string selector;
};

// The first top-level style rule (at-rules and their blocks are passed by)
// whose selector equals `selector`, letter case ignored.
bool FindTopLevelRule(std::u16string_view text, std::u16string_view selector, SheetRule* rule) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsSheetBlank(text[i])) {
      ++i;
      continue;
    }
    if (StartsCssComment(text, i)) {
      i = SkipCssComment(text, i);
      continue;
    }
    const size_t start = i;
    const size_t stop = FindCssStop(text, i, text[i] == u'@' ? u";{" : u"{");
    if (stop == std::u16string_view::npos) return false;
    if (text[stop] == u';') {  // @import ...;
      i = stop + 1;
      continue;
    }
    const size_t close = MatchingCssBrace(text, stop);
    if (close == std::u16string_view::npos) return false;
    if (text[start] != u'@') {
      const std::u16string written = TrimWhitespace(text.substr(start, stop - start));
      if (platform::EqualsNoCase(written, selector)) {
        *rule = SheetRule{start, stop, close, written};
        return true;
      }
    }
    i = close + 1;
  }
  return false;
}

// The selectors of a group (".A, .B"), split at the commas outside strings
// and brackets, trimmed.
std::vector<std::u16string> GroupSelectors(std::u16string_view group) {
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i <= group.size()) {
    size_t end = FindCssStop(group, i, u",");
    if (end == std::u16string_view::npos) end = group.size();
    parts.push_back(TrimWhitespace(group.substr(i, end - i)));
    i = end + 1;
  }
  return parts;
}

// "a: b; c: url(x;y)" as name and value pairs; parts without ":" are left out.
CssDeclarations SplitDeclarations(std::u16string_view cssText) {
  CssDeclarations declarations;
  size_t i = 0;
  while (i < cssText.size()) {
    size_t end = FindCssStop(cssText, i, u";");
    if (end == std::u16string_view::npos) end = cssText.size();
    const std::u16string_view part = cssText.substr(i, end - i);
    const size_t colon = part.find(u':');
    if (colon != std::u16string_view::npos) {
      std::u16string name = TrimWhitespace(part.substr(0, colon));
      std::u16string value = TrimWhitespace(part.substr(colon + 1));
      if (!name.empty()) declarations.emplace_back(std::move(name), std::move(value));
    }
    i = end + 1;
  }
  return declarations;
}

// Whether `declaration` ("name: value", comments allowed before the name)
// declares lumivane-type, letter case ignored; `valueStart` is where its
// value begins.
bool IsTypeDeclaration(std::u16string_view declaration, size_t* valueStart) {
  size_t name = 0;
  while (name < declaration.size()) {
    if (IsSheetBlank(declaration[name])) {
      ++name;
    } else if (StartsCssComment(declaration, name)) {
      name = SkipCssComment(declaration, name);
    } else {
      break;
    }
  }
  const size_t colon = FindCssStop(declaration, name, u":");
  if (colon == std::u16string_view::npos) return false;
  if (!platform::EqualsNoCase(TrimWhitespace(declaration.substr(name, colon - name)), u"lumivane-type"))
    return false;
  *valueStart = colon + 1;
  return true;
}

// 0x80-0x9F of windows-1252 (the five undefined bytes keep their value, as
// the page engine reads them).
const char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool ToWindows1252(std::u16string_view text, std::string* bytes) {
  bytes->clear();
  bytes->reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      bytes->push_back(static_cast<char>(c));
      continue;
    }
    int found = -1;
    for (int i = 0; i < 32; ++i) {
      if (kWindows1252High[i] == c) found = i;
    }
    if (found < 0) return false;
    bytes->push_back(static_cast<char>(0x80 + found));
  }
  return true;
}

bool FitsLatin1(std::u16string_view text) {
  for (char16_t c : text) {
    if (c > 0xFF) return false;
  }
  return true;
}

std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string FileUrl(const std::string& path) { return "file://" + path; }

}  // namespace

std::u16string ThemeRuleRefusal(std::u16string_view text, std::u16string_view selector) {
  std::u16string group;  // the first rule that names the class among others
  bool endsOpen = false;
  size_t i = 0;
  while (i < text.size()) {
    if (IsSheetBlank(text[i])) {
      ++i;
      continue;
    }
    if (StartsCssComment(text, i)) {
      const size_t end = SkipCssComment(text, i);
      if (end < i + 4 || text.substr(end - 2, 2) != u"*/") {
        endsOpen = true;
        break;
      }
      i = end;
      continue;
    }
    const size_t start = i;
    const size_t stop = FindCssStop(text, i, text[i] == u'@' ? u";{" : u"{");
    if (stop == std::u16string_view::npos) {
      endsOpen = true;  // text that is no complete rule
      break;
    }
    if (text[stop] == u';') {
      i = stop + 1;
      continue;
    }
    const size_t close = MatchingCssBrace(text, stop);
    if (close == std::u16string_view::npos) {
      endsOpen = true;
      break;
    }
    if (text[start] != u'@') {
      const std::u16string written = TrimWhitespace(text.substr(start, stop - start));
      // Its own rule: changed in place.
      if (platform::EqualsNoCase(written, selector)) return {};
      if (group.empty()) {
        for (const std::u16string& part : GroupSelectors(written)) {
          if (platform::EqualsNoCase(part, selector)) group = written;
        }
      }
    }
    i = close + 1;
  }
  if (!group.empty()) {
    return u"The class " + std::u16string(selector) +
           u" is defined together with other selectors in the rule \"" + group +
           u"\", which share its declarations: a change to the class would change them too. Change that rule "
           u"in "
           u"the style sheet itself, or give the class a rule of its own.";
  }
  if (endsOpen) {
    return u"The style sheet ends inside a comment, a rule or other text that is no complete rule: the "
           u"class " +
           std::u16string(selector) + u" would be lost in it. Complete the end of the style sheet first.";
  }
  return {};
}

std::u16string ThemeSheetRefusal(const std::string& sheetPath, std::u16string_view selector) {
  std::string bytes;
  if (sheetPath.empty() || !platform::FileExists(sheetPath) || platform::ReadWholeFile(sheetPath, &bytes))
    return {};
  SheetEncoding encoding = SheetEncoding::kWindows1252;
  return ThemeRuleRefusal(DecodeSheet(bytes, &encoding), selector);
}

bool FindThemeRule(std::u16string_view sheet, std::u16string_view selector, std::u16string* cssText) {
  SheetRule rule;
  if (!FindTopLevelRule(sheet, selector, &rule)) return false;
  *cssText = TrimWhitespace(sheet.substr(rule.open + 1, rule.close - rule.open - 1));
  return true;
}

std::u16string WithoutDefaultMarkers(std::u16string_view cssText) {
  std::u16string out;
  bool changed = false;
  size_t i = 0;
  while (i < cssText.size()) {
    size_t end = FindCssStop(cssText, i, u";");
    const bool last = end == std::u16string_view::npos;
    if (last) end = cssText.size();
    const size_t next = last ? end : end + 1;
    const std::u16string_view declaration = cssText.substr(i, end - i);
    size_t valueStart = 0;
    std::u16string kept;
    bool dropped = false;
    if (IsTypeDeclaration(declaration, &valueStart)) {
      // The tokens as the style registry reads them: split at blanks, the
      // bucket word after the first hyphen.
      std::vector<std::u16string> tokens;
      CStyleRegistry::SplitTokens(declaration.substr(valueStart), u' ', &tokens);
      for (const std::u16string& token : tokens) {
        const size_t hyphen = token.find(u'-');
        if (hyphen != std::u16string::npos &&
            platform::EqualsNoCase(std::u16string_view(token).substr(hyphen + 1), u"default")) {
          dropped = true;
          continue;
        }
        if (token.empty()) continue;
        if (!kept.empty()) kept += u' ';
        kept += token;
      }
    }
    if (!dropped) {
      out.append(cssText.substr(i, next - i));
    } else if (!kept.empty()) {
      out.append(declaration.substr(0, valueStart));
      out += u' ';
      out += kept;
      if (!last) out += u';';
    }  // else the declaration goes, with its ";"
    changed = changed || dropped;
    i = next;
  }
  return changed ? TrimWhitespace(out) : std::u16string(cssText);
}

std::u16string DecodeSheet(std::string_view bytes, SheetEncoding* encoding) {
  // As the page engine reads the sheet, so that the editor's text and the
  // running page's are the same.
  switch (platform::html::SheetCharsetOf(bytes)) {
    case platform::html::SheetCharset::kUtf16:
      *encoding = SheetEncoding::kUtf16;
      break;
    case platform::html::SheetCharset::kUtf8Marked:
      *encoding = SheetEncoding::kUtf8;
      break;
    case platform::html::SheetCharset::kUtf8:
      *encoding = SheetEncoding::kUtf8NoMark;
      break;
    case platform::html::SheetCharset::kWindows1252:
      *encoding = SheetEncoding::kWindows1252;
      break;
  }
  return platform::html::DecodeStyleSheetBytes(bytes);
}

bool EncodeSheetText(std::u16string_view text, SheetEncoding encoding, std::string* bytes) {
  switch (encoding) {
    case SheetEncoding::kUtf16:
      *bytes = Utf16Bytes(text).substr(2);
      return true;
    case SheetEncoding::kWindows1252:
      return ToWindows1252(text, bytes);
    case SheetEncoding::kUtf8:
    case SheetEncoding::kUtf8NoMark:
      break;
  }
  *bytes = platform::ToUtf8(text);
  return true;
}

namespace {

size_t SheetMarkSize(SheetEncoding encoding) {
  switch (encoding) {
    case SheetEncoding::kUtf16:
      return 2;
    case SheetEncoding::kUtf8:
      return 3;
    case SheetEncoding::kWindows1252:
    case SheetEncoding::kUtf8NoMark:
      break;
  }
  return 0;
}

// The sheet's bytes with the characters [start, end) of its text replaced
// by `replacement`: the bytes before and after them are the file's own.
// False, with why in *refusal, when the encoding cannot hold the
// replacement, or the text does not map back onto the bytes (it always
// does for what DecodeSheet reads; checked so that nothing else is ever
// rewritten).
bool SpliceSheetBytes(std::string_view bytes, SheetEncoding encoding, std::u16string_view text, size_t start,
                      size_t end, std::u16string_view replacement, std::string* out,
                      std::u16string* refusal) {
  std::string before, after, middle;
  if (!EncodeSheetText(replacement, encoding, &middle)) {
    *refusal =
        u"The style sheet is 8-bit text in the Western code page (windows-1252), which cannot hold every "
        u"character of the class: saving it would change the rest of the sheet. Save the style sheet as "
        u"UTF-8 in a text editor first, then edit the class again.";
    return false;
  }
  const size_t mark = SheetMarkSize(encoding);
  const std::string_view body = bytes.substr(std::min(mark, bytes.size()));
  if (!EncodeSheetText(text.substr(0, start), encoding, &before) ||
      !EncodeSheetText(text.substr(end), encoding, &after) || before.size() + after.size() > body.size() ||
      body.substr(0, before.size()) != before || body.substr(body.size() - after.size()) != after) {
    *refusal = u"The style sheet holds bytes that cannot be read back as they are; it is left unchanged.";
    return false;
  }
  *out = std::string(bytes.substr(0, mark + before.size()));
  *out += middle;
  *out += after;
  return true;
}

}  // namespace

std::error_code SaveThemeRule(const std::string& sheetPath, std::u16string_view selector,
                              std::u16string_view cssText, std::u16string* refusal) {
  if (sheetPath.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::string bytes;
  if (platform::FileExists(sheetPath)) {
    if (std::error_code error = platform::ReadWholeFile(sheetPath, &bytes)) return error;
  } else if (platform::FolderExists(sheetPath)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  SheetEncoding encoding = SheetEncoding::kWindows1252;
  const std::u16string sheet = DecodeSheet(bytes, &encoding);
  std::u16string why = ThemeRuleRefusal(sheet, selector);
  if (!why.empty()) {
    if (refusal) *refusal = why;
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  // Only the rule's own characters change: its old text, or nothing at the
  // end of the sheet for a new class.
  const CssDeclarations declarations = SplitDeclarations(cssText);
  SheetRule rule;
  size_t start = sheet.size();
  size_t end = sheet.size();
  std::u16string written;
  if (FindTopLevelRule(sheet, selector, &rule)) {
    // The rule as the program writes it, without its line end: what
    // followed the old "}" follows the new one.
    written = FormatRule(rule.selector, declarations);
    written.resize(written.size() - 2);
    start = rule.start;
    end = rule.close + 1;
  } else {
    written = u"\r\n" + FormatRule(selector, declarations);
  }
  std::string out;
  if (!SpliceSheetBytes(bytes, encoding, sheet, start, end, written, &out, &why)) {
    if (refusal) *refusal = why;
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  return platform::AtomicWriteFile(sheetPath, out);
}

std::u16string PreviewPageText(const ThemePreviewContent& content) {
  const bool latin1 = FitsLatin1(content.cssText) && FitsLatin1(content.sampleHtml) &&
                      FitsLatin1(content.bodyClass) && FitsLatin1(platform::FromUtf8(content.pageFolder)) &&
                      FitsLatin1(platform::FromUtf8(content.styleSheetPath));
  // The declarations are the sheet's, and a sheet names its pictures from
  // its own folder: relative addresses of the preview are taken from there
  // (the page's folder when no sheet is named).
  const std::string addressFolder =
      content.styleSheetPath.empty() ? content.pageFolder : platform::ParentFolder(content.styleSheetPath);
  const std::u16string folderUrl = platform::FromUtf8(FileUrl(addressFolder + "/"));
  std::u16string page = u"<html><head>";
  page += latin1 ? u"<META http-equiv=Content-Type content=\"text/html; charset=windows-1252\">"
                 : u"<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">";
  page += u"<BASE href=\"" + folderUrl + u"\">";
  page += u"<LINK id=lumivane_htc href=\"" +
          platform::FromUtf8(FileUrl(content.pageFolder + "/lumivane/lumivane.css")) +
          u"\" type=text/css rel=stylesheet>";
  page += u"<LINK id=\"mycssid\" href=\"" + platform::FromUtf8(FileUrl(content.styleSheetPath)) +
          u"\" type=\"text/css\" rel=\"stylesheet\" />";
  page += u"</head><style type=\"text/css\" id=\"mystyleid\"> .mystyle { " + content.cssText + u" } </style>";
  if (content.bodyClass.empty()) {
    page += u"<body style=\"background-color: #c0c0c0\" >";
  } else {
    page += u"<body class=" + content.bodyClass + u">";
  }
  page += content.sampleHtml;
  page += u"</body></html>";
  return page;
}

std::string PreviewPageBytes(std::u16string_view text) {
  if (FitsLatin1(text)) {
    std::string bytes;
    for (char16_t c : text) bytes.push_back(static_cast<char>(c));
    return bytes;
  }
  return platform::ToUtf8(text);
}

ThemePreview::~ThemePreview() {
  if (!file_.empty()) std::remove(file_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

bool ThemePreview::Write(const ThemePreviewContent& content) {
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumivane-theme-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return false;
    folder_ = buffer.data();
  }
  // A new name each time, so that the browser never shows a page it kept.
  const std::string file = folder_ + "/preview" + std::to_string(++serial_) + ".html";
  if (platform::AtomicWriteFile(file, PreviewPageBytes(PreviewPageText(content)))) return false;
  if (!file_.empty()) std::remove(file_.c_str());
  file_ = file;
  return true;
}
