/*
 * Markup is scanned and rewritten by plain character search rather than by a parser. A tag is the
 * span from a "<" to the first ">" after it, and attribute lookups walk that span name by name, so
 * that text inside a quoted value is never taken for a name. Templates over the character type do
 * the work once, and the exported wide and narrow functions only forward to them. FindTagById,
 * GetAttribute and ReplaceAttributeValue all rest on WalkAttributes and ValueAt, so a change to
 * where a name or value ends changes every one of them.
 */
#include "runtime/html_text.h"

#include <vector>

#include "platform/base/strings.h"
#include "runtime/page_text.h"

namespace {

template <typename Char>
bool IsHtmlBlank(Char c) {
  // Only these four count as blank; form feed and other Unicode spaces are ordinary characters to
  // every scanner here.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <typename Char>
Char AsciiLower(Char c) {
  // Only A-Z are folded, so matching is the same in every locale and accented letters must match
  // code for code.
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool EqualsAsciiNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

template <typename Char>
bool ReplaceAllT(std::basic_string<Char>& text, std::basic_string_view<Char> from,
                 std::basic_string_view<Char> to) {
  if (from.empty()) return false;
  // For text "aXa", from "a" and to "ab", the hits are at 0 and, after the first replacement has
  // shifted it, at 3, giving "abXab"; the "a" inside each "ab" is never searched again.
  bool replaced = false;
  // The pointer-and-count form of find is used because a string_view need not end in a null
  // character.
  size_t at = text.find(from.data(), 0, from.size());
  while (at != std::basic_string<Char>::npos) {
    text.replace(at, from.size(), to.data(), to.size());
    replaced = true;
    // Go on behind what was put in: the new text may hold `from` itself.
    at = text.find(from.data(), at + to.size(), from.size());
  }
  return replaced;
}

template <typename Char>
int SkipWhitespaceT(std::basic_string_view<Char> text, int position) {
  // A negative position, such as -1 from an earlier failed search, stays "none" instead of being
  // read as an index.
  if (position < 0) return -1;
  for (size_t i = static_cast<size_t>(position); i < text.size(); ++i) {
    if (!IsHtmlBlank(text[i])) return static_cast<int>(i);
  }
  return -1;
}

template <typename Char>
int FindNextTagT(std::basic_string_view<Char> text, int from, int* length) {
  // `from` is the "<" of the previous tag, so the search resumes one past it. In "<a><b>", from 0
  // gives 3 with length 3.
  const size_t start = from < 0 ? 0 : static_cast<size_t>(from) + 1;
  // The length is zeroed first, so a caller sees 0 on every failing path.
  if (length) *length = 0;
  if (start >= text.size()) return -1;
  const size_t open = text.find(Char('<'), start);
  if (open == std::basic_string_view<Char>::npos) return -1;
  // The tag ends at the first ">" after its "<", with no regard to quotes.
  const size_t close = text.find(Char('>'), open);
  if (close == std::basic_string_view<Char>::npos) return -1;
  if (length) *length = static_cast<int>(close - open + 1);
  return static_cast<int>(open);
}

// Where the value starting at `position` lies: [begin, end) without its
// quotes, and `quote` the quote character or 0.
struct ValueSpan {
  size_t begin = 0;
  size_t end = 0;
  int quote = 0;
  bool found = false;
};

template <typename Char>
ValueSpan ValueAt(std::basic_string_view<Char> text, int position) {
  ValueSpan span;
  const int at = SkipWhitespaceT(text, position);
  if (at < 0) return span;
  size_t i = static_cast<size_t>(at);
  span.found = true;
  // In ` "a b">` read from 0, the value begins at 2 and ends at the closing quote at 5, giving "a
  // b"; the quotes lie outside [begin, end).
  if (text[i] == Char('"') || text[i] == Char('\'')) {
    span.quote = static_cast<int>(text[i]);
    span.begin = i + 1;
    size_t close = text.find(text[i], span.begin);
    span.end = close == std::basic_string_view<Char>::npos ? text.size() : close;
    return span;
  }
  span.begin = i;
  size_t j = i;
  // An unquoted value runs to a blank or ">", so a "/" stays in it: in `x=a/>` the value is "a/".
  while (j < text.size() && text[j] != Char(' ') && text[j] != Char('\t') && text[j] != Char('\r') &&
         text[j] != Char('\n') && text[j] != Char('>')) {
    ++j;
  }
  span.end = j;
  return span;
}

// One attribute found in tag text.
struct AttributeSpan {
  size_t nameAt = 0;
  ValueSpan value;  // found == false for a bare name
};

// Walks the attributes of the tag text from `from`: the tag name is skipped
// when the walk starts at its "<", quoted values are stepped over whole, so
// only real attribute names are offered to `visit` (which answers true to
// stop).
template <typename Char, typename Visit>
void WalkAttributes(std::basic_string_view<Char> tag, size_t from, Visit visit) {
  size_t i = from;
  auto isNameEnd = [](Char c) {
    return IsHtmlBlank(c) || c == Char('=') || c == Char('>') || c == Char('/');
  };
  // The tag name is skipped only when the walk starts at the "<"; started inside the tag, the
  // first word is offered as an attribute name.
  if (i < tag.size() && tag[i] == Char('<')) {
    ++i;
    while (i < tag.size() && !IsHtmlBlank(tag[i]) && tag[i] != Char('>')) ++i;
  }
  while (i < tag.size()) {
    if (IsHtmlBlank(tag[i]) || tag[i] == Char('/')) {
      ++i;
      continue;
    }
    if (tag[i] == Char('>')) return;
    if (tag[i] == Char('"') || tag[i] == Char('\'')) {
      // A stray quoted text: step over it.
      size_t close = tag.find(tag[i], i + 1);
      i = close == std::basic_string_view<Char>::npos ? tag.size() : close + 1;
      continue;
    }
    AttributeSpan attribute;
    attribute.nameAt = i;
    size_t nameEnd = i;
    while (nameEnd < tag.size() && !isNameEnd(tag[nameEnd])) ++nameEnd;
    if (nameEnd == i) ++nameEnd;  // "=" with no name: take it as a name of its own
    const std::basic_string_view<Char> name = tag.substr(i, nameEnd - i);
    size_t next = nameEnd;
    const int eq = SkipWhitespaceT(tag, static_cast<int>(nameEnd));
    // Blanks may stand around "=", so `id = "x"` is id with value x. When only blanks follow "=",
    // the name is offered as a bare name and the walk ends after it.
    if (eq >= 0 && tag[static_cast<size_t>(eq)] == Char('=')) {
      attribute.value = ValueAt(tag, eq + 1);
      if (attribute.value.found) {
        next = attribute.value.end + (attribute.value.quote ? 1 : 0);
      } else {
        next = tag.size();
      }
    }
    if (visit(name, attribute)) return;
    // The walk always moves at least one character, so it ends even when `next` did not advance.
    i = next > i ? next : i + 1;
  }
}

template <typename Char>
bool FindAttribute(std::basic_string_view<Char> tag, std::basic_string_view<Char> name, int* position,
                   AttributeSpan* found) {
  // A null or non-positive position searches from the tag's start, where the tag name is skipped.
  const size_t from = position && *position > 0 ? static_cast<size_t>(*position) : 0;
  if (name.empty() || from >= tag.size()) return false;
  bool hit = false;
  WalkAttributes<Char>(tag, from, [&](std::basic_string_view<Char> candidate, const AttributeSpan& span) {
    if (!EqualsAsciiNoCase(candidate, name)) return false;
    *found = span;
    hit = true;
    return true;
  });
  // `*position` becomes the index of the found name, not the start of the search.
  if (hit && position) *position = static_cast<int>(found->nameAt);
  return hit;
}

template <typename Char>
bool GetAttributeT(std::basic_string_view<Char> tag, std::basic_string_view<Char> name, int* position,
                   std::basic_string<Char>* value) {
  AttributeSpan span;
  if (!FindAttribute(tag, name, position, &span)) return false;
  if (value) {
    if (span.value.found) {
      value->assign(tag.substr(span.value.begin, span.value.end - span.value.begin));
    } else {
      value->clear();
    }
  }
  return true;
}

template <typename Char>
int FindTagByIdT(std::basic_string_view<Char> text, std::basic_string_view<Char> id, int* length) {
  // The name is built from single characters so that one literal serves both character types.
  static constexpr Char kId[] = {Char('i'), Char('d'), Char(0)};
  int tagLength = 0;
  for (int at = FindNextTagT(text, -1, &tagLength); at >= 0; at = FindNextTagT(text, at, &tagLength)) {
    const std::basic_string_view<Char> tag =
        text.substr(static_cast<size_t>(at), static_cast<size_t>(tagLength));
    int position = 0;
    std::basic_string<Char> value;
    // Each tag is searched from 0, so its tag name is skipped; "ID" and "Id" match as names, but
    // the value must equal `id` code for code.
    if (GetAttributeT(tag, std::basic_string_view<Char>(kId), &position, &value) && value == id) {
      if (length) *length = tagLength;
      return at;
    }
  }
  if (length) *length = 0;
  return -1;
}

template <typename Char>
bool ReplaceAttributeValueT(std::basic_string<Char>& tag, std::basic_string_view<Char> name, int* position,
                            std::basic_string_view<Char> newValue) {
  AttributeSpan span;
  if (!FindAttribute(std::basic_string_view<Char>(tag), name, position, &span)) return false;
  std::basic_string<Char> written;
  // Bare and unquoted values are written inside double quotes below, so they escape a double
  // quote. For example, `it's` put into name='x' becomes `it&#39;s`.
  const Char quote = span.value.quote ? static_cast<Char>(span.value.quote) : Char('"');
  for (Char c : newValue) {
    if (c == quote) {
      for (const char* e = quote == Char('"') ? "&quot;" : "&#39;"; *e; ++e) written += static_cast<Char>(*e);
    } else {
      written += c;
    }
  }
  if (!span.value.found) {
    // A bare name: give it a value.
    size_t nameEnd = span.nameAt + name.size();
    std::basic_string<Char> insert;
    insert += Char('=');
    insert += Char('"');
    insert += written;
    insert += Char('"');
    tag.insert(nameEnd, insert);
    return true;
  }
  // For example, `<p a=b>` given "x y" becomes `<p a="x y">`.
  if (!span.value.quote) {
    written.insert(written.begin(), Char('"'));
    written += Char('"');
  }
  // Only the text between the quotes is replaced, so the original quotes stay.
  tag.replace(span.value.begin, span.value.end - span.value.begin, written);
  return true;
}

// Splits inline style text into declarations at ";" outside quotes and
// brackets.
std::vector<std::u16string_view> SplitDeclarations(std::u16string_view style) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  char16_t quote = 0;
  int depth = 0;
  for (size_t i = 0; i < style.size(); ++i) {
    const char16_t c = style[i];
    if (quote) {
      // A backslash inside quotes skips the next character, so an escaped quote does not close the
      // quoted text.
      if (c == u'\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'(') {
      ++depth;
    } else if (c == u')') {
      // Depth never goes below zero, so a stray ")" does not hide a later ";".
      if (depth > 0) --depth;
    } else if (c == u';' && depth == 0) {
      // "background:url(a;b);color:red" gives "background:url(a;b)" and "color:red".
      parts.push_back(style.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last part is always added, so "a:1;" gives "a:1" and an empty part.
  parts.push_back(style.substr(start));
  return parts;
}

}  // namespace

std::u16string HtmlUnescape(std::u16string_view text) {
  std::u16string out(text);
  // "&amp;" is replaced after the other entities, so "&amp;quot;" becomes "&quot;" and not a quote
  // character.
  ReplaceAll(out, u"&quot;", u"\"");
  // Only lower-case "<br>" is matched; "<BR>" stays as it is.
  ReplaceAll(out, u"<br>", u"\r\n");
  ReplaceAll(out, u"&lt;br&gt;", u"\r\n");
  ReplaceAll(out, u"&#39;", u"'");
  ReplaceAll(out, u"&amp;", u"&");
  ReplaceAll(out, u"&lt;", u"<");
  ReplaceAll(out, u"&gt;", u">");
  return out;
}

bool ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  return ReplaceAllT<char16_t>(text, from, to);
}
bool ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  return ReplaceAllT<char>(text, from, to);
}

std::u16string TrimWhitespace(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsHtmlBlank(text[begin])) ++begin;
  while (end > begin && IsHtmlBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

int SkipWhitespace(std::u16string_view text, int position) { return SkipWhitespaceT(text, position); }
int SkipWhitespace(std::string_view text, int position) { return SkipWhitespaceT(text, position); }

char16_t QuotedWith(std::u16string_view value) {
  // Fewer than two characters cannot hold both quotes. `"a"b"` gives 0 because the first closing
  // quote, at 2, is not the last character.
  if (value.size() < 2) return 0;
  const char16_t q = value.front();
  if (q != u'"' && q != u'\'') return 0;
  return value.find(q, 1) == value.size() - 1 ? q : 0;
}

std::u16string BuildAttributeText(const AttributeMap& attributes) {
  std::u16string out;
  for (const auto& [name, value] : attributes) {
    // Entries with an empty value are skipped, so such an attribute is never written.
    if (value.empty()) continue;
    if (!out.empty()) out += u' ';
    out += name;
    out += u'=';
    out += QuotedAttributeValue(value);
  }
  return out;
}

std::u16string BuildElementHtml(std::u16string_view tagName, const AttributeMap& attributes) {
  std::u16string out = u"<";
  out += tagName;
  // A space always follows the tag name, even with no attributes: "<p ></p>".
  out += u' ';
  out += BuildAttributeText(attributes);
  out += u'>';
  // The "text" entry is also written among the attributes above, and here it is appended as inner
  // text as it stands.
  auto text = attributes.find(u"text");
  if (text != attributes.end()) out += text->second;
  out += u"</";
  out += tagName;
  out += u'>';
  return out;
}

int FindNextTag(std::u16string_view text, int from, int* length) { return FindNextTagT(text, from, length); }
int FindNextTag(std::string_view text, int from, int* length) { return FindNextTagT(text, from, length); }

std::u16string ReadAttributeValue(std::u16string_view text, int position) {
  // A position past the blanks or outside the text gives an empty result through SkipWhitespace's
  // -1.
  ValueSpan span = ValueAt(text, position);
  return span.found ? std::u16string(text.substr(span.begin, span.end - span.begin)) : std::u16string();
}
std::string ReadAttributeValue(std::string_view text, int position) {
  ValueSpan span = ValueAt(text, position);
  return span.found ? std::string(text.substr(span.begin, span.end - span.begin)) : std::string();
}

bool GetAttribute(std::u16string_view tag, std::u16string_view name, int* position, std::u16string* value) {
  return GetAttributeT(tag, name, position, value);
}
bool GetAttribute(std::string_view tag, std::string_view name, int* position, std::string* value) {
  return GetAttributeT(tag, name, position, value);
}

int FindTagById(std::u16string_view text, std::u16string_view id, int* length) {
  return FindTagByIdT(text, id, length);
}
int FindTagById(std::string_view text, std::string_view id, int* length) {
  return FindTagByIdT(text, id, length);
}

bool ReplaceAttributeValue(std::u16string& tag, std::u16string_view name, int* position,
                           std::u16string_view newValue) {
  return ReplaceAttributeValueT(tag, name, position, newValue);
}
bool ReplaceAttributeValue(std::string& tag, std::string_view name, int* position,
                           std::string_view newValue) {
  return ReplaceAttributeValueT(tag, name, position, newValue);
}

bool IsGangOrButtonTag(std::u16string_view tagName) {
  return platform::EqualsNoCase(tagName, u"button") || platform::EqualsNoCase(tagName, u"presetgang") ||
         platform::EqualsNoCase(tagName, u"slidergang");
}

bool RemoveStyleEntry(std::u16string& style, std::u16string_view name) {
  // A name that is blank after trimming removes nothing.
  const std::u16string wanted = TrimWhitespace(name);
  if (wanted.empty()) return false;
  bool removed = false;
  std::u16string kept;
  for (std::u16string_view part : SplitDeclarations(style)) {
    const std::u16string declaration = TrimWhitespace(part);
    // Empty declarations from ";;" or a trailing ";" are dropped. "left:1px; padding-left:2px;"
    // without "left" gives "padding-left:2px", and the result is written back only when something
    // was removed.
    if (declaration.empty()) continue;
    const size_t colon = declaration.find(u':');
    const std::u16string declared =
        TrimWhitespace(std::u16string_view(declaration)
                           .substr(0, colon == std::u16string::npos ? declaration.size() : colon));
    if (EqualsAsciiNoCase<char16_t>(declared, wanted)) {
      removed = true;
      continue;
    }
    if (!kept.empty()) kept += u"; ";
    kept += declaration;
  }
  if (removed) style = kept;
  return removed;
}

bool SetBoolPropertyByDispId(IDispatch* object, DISPID id, bool flag) {
  if (!object) return false;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  // IDispatch::Invoke expects DISPID_PROPERTYPUT as the one named argument of a property put; no
  // result, exception or argument error is asked for.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return SUCCEEDED(
      object->Invoke(id, IID_NULL, 0x400, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
}
