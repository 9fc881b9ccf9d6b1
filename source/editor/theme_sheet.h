// The theme editor's files: the class it edits, saved into the project's
// style sheet, and the preview page it shows while the class is edited.
//
// Saving a class changes only its own rule in the sheet's text: comments,
// at-rules, other rules and the layout of the rest of the file stay as the
// user wrote them. An existing rule of the class (the first top-level rule
// whose selector is the class, letter case ignored) is replaced by the
// class written in the program's layout (css_text.h); a new class is
// appended after a line break. The sheet is read in the encoding it is in,
// as the page engine reads it (a mark; else UTF-8 when its bytes are UTF-8;
// else the Western code page), and only the bytes of the class's own rule
// change: everything before and after it is written back byte for byte. A
// class whose text the sheet's encoding cannot hold (an 8-bit sheet and
// characters outside its code page) is refused, the sheet untouched. The
// file is replaced through a temporary file: a failed write leaves the old
// sheet whole and is reported.
//
// The preview page lives in a temporary folder of its own, never in the
// project: the project's style sheets are linked by absolute address, and a
// BASE element names the page's folder for the other relative addresses.
// Its text is 8-bit with a windows-1252 META when every character fits
// Latin-1, else UTF-8 with a UTF-8 META.
//
// Threads: any; nothing here keeps state except ThemePreview, which belongs
// to one thread.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Why the class cannot be saved into the sheet's text, as the user is told;
// empty when it can (its own rule is changed in place, or a new rule goes at
// the end). A class that the sheet defines only together with other
// selectors (".A, .B { ... }") is refused: changing that rule would change
// them too, and a rule of its own after it would hide the shared one. So is
// any new rule when the sheet ends inside a comment, a rule or other text
// that is no complete rule: the rule appended would be swallowed by it.
std::u16string ThemeRuleRefusal(std::u16string_view sheet, std::u16string_view selector);
// The same for the sheet file at `sheetPath` (a Linux path); a file that
// does not exist yet takes any class.
std::u16string ThemeSheetRefusal(const std::string& sheetPath, std::u16string_view selector);

// The declarations between the braces of the first top-level rule whose
// selector is `selector` (letter case ignored), trimmed; false when the sheet
// has no such rule.
bool FindThemeRule(std::u16string_view sheet, std::u16string_view selector, std::u16string* cssText);

// The declarations of a class as the start of a new class made from it:
// `cssText` with every "kind-default" token taken out of its lumivane-type
// declaration (the whole declaration when no token is left), so that the new
// class is a theme of the same kinds without taking over the project's
// defaults. The rest of the text stays as written; text without such a
// token is returned unchanged.
std::u16string WithoutDefaultMarkers(std::u16string_view cssText);

enum class SheetEncoding {
  kWindows1252,  // 8-bit, no mark
  kUtf8,         // with its mark
  kUtf16,        // little-endian, with its mark
  kUtf8NoMark,   // UTF-8 throughout, no mark
};

// A sheet file's bytes as text (without its mark), and the encoding they
// were in.
std::u16string DecodeSheet(std::string_view bytes, SheetEncoding* encoding);
// Text as the bytes of a sheet in `encoding`, without the mark; false when
// the encoding cannot hold every character (an 8-bit sheet).
bool EncodeSheetText(std::u16string_view text, SheetEncoding encoding, std::string* bytes);

// Saves the class into the style sheet file at `sheetPath` (a Linux path; a
// missing file is created). An error, with the file untouched, when it
// cannot be read or written, or when the class is refused
// (std::errc::operation_not_permitted; `refusal`, when given, says why).
std::error_code SaveThemeRule(const std::string& sheetPath, std::u16string_view selector,
                              std::u16string_view cssText, std::u16string* refusal = nullptr);

// What the preview page shows.
struct ThemePreviewContent {
  std::string pageFolder;      // the edited page's folder (a Linux path)
  std::string styleSheetPath;  // the project's style sheet (a Linux path)
  std::u16string cssText;      // the declarations being edited, worn by ".mystyle"
  std::u16string bodyClass;    // the body's class; empty for the grey body
  std::u16string sampleHtml;   // the element template (its element has the class "mystyle")
};

// The preview page's text. Its relative addresses (the pictures the
// declarations name) are taken from the style sheet's folder, as the sheet's
// own are, wherever the edited page lies.
std::u16string PreviewPageText(const ThemePreviewContent& content);
// The preview page's bytes: 8-bit when the text fits Latin-1, else UTF-8
// (the text's META says which).
std::string PreviewPageBytes(std::u16string_view text);

// The preview file of one theme editor: a temporary folder made on the first
// Write and removed, with every file in it, by the destructor. Each Write
// replaces the preview file by one under a new name (so that the browser
// reads it anew) and deletes the old one.
class ThemePreview {
 public:
  ThemePreview() = default;
  ~ThemePreview();
  ThemePreview(const ThemePreview&) = delete;
  ThemePreview& operator=(const ThemePreview&) = delete;

  // Writes the page; false when the folder or the file cannot be made.
  bool Write(const ThemePreviewContent& content);
  // The current file (a Linux path); empty before the first Write.
  const std::string& file() const { return file_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string file_;
  unsigned serial_ = 0;
};
