/*
 * Escapes text for XML or HTML by scanning for characters that have an entity, copying each
 * stretch between them in one append and the entity in its place. The UTF-16 entry points share
 * Escape, which takes the entity lookup and a run appender: PutWide appends runs as they are,
 * PutUtf8 converts each run with ToUtf8. The UTF-8 HTML entry scans bytes itself, so there only
 * ASCII bytes and the two-byte U+00A0 can be replaced.
 */
#include "platform/base/markup_escape.h"

#include <type_traits>

#include "platform/base/strings.h"

namespace platform {

namespace {

// The entity that stands for `c` (an ASCII character or U+00A0) in HTML,
// or null when it stays as it is.
const char* HtmlEntity(char16_t c, HtmlEscape where) {
  const bool inAttribute = where == HtmlEscape::kAttribute;
  switch (c) {
    case u'&':
      return "&amp;";
    case u'\u00A0':
      return "&nbsp;";
    case u'"':
      return inAttribute ? "&quot;" : nullptr;
    case u'<':
      return inAttribute ? nullptr : "&lt;";
    case u'>':
      return inAttribute ? nullptr : "&gt;";
    default:
      return nullptr;
  }
}

void AppendAscii(std::u16string* out, const char* text) {
  for (; *text; ++text) out->push_back(static_cast<char16_t>(*text));
}

// Copies `text` to `out` run by run, each character that `entity` names
// replaced; `put` appends a run of the text.
template <typename Out, typename Entity, typename Put>
void Escape(Out* out, std::u16string_view text, Entity entity, Put put) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* replacement = entity(text[i]);
    if (!replacement) continue;
    // The run since the last replacement, empty when two escaped characters are adjacent; for
    // "a<b" as HTML text, i is 1, "a" is put, then "&lt;", and start becomes 2.
    put(out, text.substr(start, i - start));
    // Entities are ASCII, so for UTF-16 output each byte is widened one by one; a std::string
    // takes them as they are.
    if constexpr (std::is_same_v<Out, std::u16string>) {
      AppendAscii(out, replacement);
    } else {
      out->append(replacement);
    }
    start = i + 1;
  }
  // The tail after the last replacement, or the whole text when nothing was escaped.
  put(out, text.substr(start));
}

void PutWide(std::u16string* out, std::u16string_view run) { out->append(run); }
void PutUtf8(std::string* out, std::u16string_view run) {
  // Empty runs skip the conversion.
  if (!run.empty()) out->append(ToUtf8(run));
}

}  // namespace

void AppendXmlEscaped(std::u16string* out, std::u16string_view text, XmlEscape where) {
  // Only a lower bound: escaping never shortens text.
  out->reserve(out->size() + text.size());
  Escape(
      out, text, [where](char16_t c) { return XmlEntity(c, where); }, PutWide);
}

void AppendXmlEscaped(std::string* utf8, std::u16string_view text, XmlEscape where) {
  utf8->reserve(utf8->size() + text.size());
  Escape(
      utf8, text, [where](char16_t c) { return XmlEntity(c, where); }, PutUtf8);
}

void AppendHtmlEscaped(std::u16string* out, std::u16string_view text, HtmlEscape where) {
  out->reserve(out->size() + text.size());
  Escape(
      out, text, [where](char16_t c) { return HtmlEntity(c, where); }, PutWide);
}

void AppendHtmlEscaped(std::string* utf8, std::string_view text, HtmlEscape where) {
  utf8->reserve(utf8->size() + text.size());
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* replacement = nullptr;
    size_t length = 1;
    // Other non-ASCII bytes, a lone 0xC2 included, are never replaced and stay in the run being
    // copied; "a\xC2\xA0b" becomes "a&nbsp;b".
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      replacement = HtmlEntity(u'\u00A0', where);  // U+00A0 in UTF-8
      length = 2;
    } else if (c < 0x80) {
      replacement = HtmlEntity(static_cast<char16_t>(c), where);
    }
    if (!replacement) continue;
    utf8->append(text, start, i - start);
    utf8->append(replacement);
    // Steps over the second byte of U+00A0 so the next run starts after it.
    i += length - 1;
    start = i + 1;
  }
  utf8->append(text, start, std::string_view::npos);
}

}  // namespace platform
