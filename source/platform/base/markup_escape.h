// The one escaper of each markup language: XML and HTML text as element
// content or as an attribute value. Every writer of markup escapes through
// these, so that each rule lives in one place.
//
//               &      <      >      "        '       TAB    LF     CR     U+00A0
//   XML text    &amp;  &lt;   &gt;   -        -       -      -      &#13;  -
//   XML attr    &amp;  &lt;   &gt;   &quot;   -       &#9;   &#10;  &#13;  -
//   XML attr'   &amp;  &lt;   &gt;   &quot;   &apos;  &#9;   &#10;  &#13;  -
//   HTML text   &amp;  &lt;   &gt;   -        -       -      -      -      &nbsp;
//   HTML attr   &amp;  -      -      &quot;   -       -      -      -      &nbsp;
//
// XML keeps a CR (a reader would make it a line feed) and, in an attribute,
// TAB and LF (attribute normalisation would make them blanks). HTML escapes
// what its serialisation rules name, and nothing else: the page file keeps
// its text as written. "XML attr'" is for a value in apostrophes.
//
// Threads: any; nothing is kept.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class XmlEscape { kText, kAttribute, kAttributeInApostrophes };
enum class HtmlEscape { kText, kAttribute };

// The entity that stands for `c` in XML at `where`, or null when `c` goes as
// it is: the table above, for writers that escape in a loop of their own.
constexpr const char* XmlEntity(char16_t c, XmlEscape where) {
  switch (c) {
    case u'&':
      return "&amp;";
    case u'<':
      return "&lt;";
    case u'>':
      return "&gt;";
    case u'\r':
      return "&#13;";
    case u'"':
      return where == XmlEscape::kText ? nullptr : "&quot;";
    case u'\'':
      return where == XmlEscape::kAttributeInApostrophes ? "&apos;" : nullptr;
    case u'\t':
      return where == XmlEscape::kText ? nullptr : "&#9;";
    case u'\n':
      return where == XmlEscape::kText ? nullptr : "&#10;";
    default:
      return nullptr;
  }
}

// `text` escaped, appended to `out`: UTF-16 as it is, or as UTF-8.
void AppendXmlEscaped(std::u16string* out, std::u16string_view text, XmlEscape where);
void AppendXmlEscaped(std::string* utf8, std::u16string_view text, XmlEscape where);
void AppendHtmlEscaped(std::u16string* out, std::u16string_view text, HtmlEscape where);
// UTF-8 text in, UTF-8 out.
void AppendHtmlEscaped(std::string* utf8, std::string_view text, HtmlEscape where);

}  // namespace platform
