#include "common/xml_write_text.h"

#include "platform/xml/xml.h"

namespace objxml {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the character at text[*i] (a surrogate pair takes two units) in
// UTF-8 and moves *i past it.
void AppendUtf8(std::string* out, std::u16string_view text, size_t* i) {
  uint32_t c = text[*i];
  if (IsHighSurrogate(static_cast<char16_t>(c)) && *i + 1 < text.size() && IsLowSurrogate(text[*i + 1])) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[*i + 1] - 0xDC00);
    ++*i;
  }
  ++*i;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The text in UTF-8 with the characters that `escape` names replaced:
// escape(c) gives the replacement or null.
template <typename Escape>
void AppendEscaped(std::string* out, std::u16string_view text, Escape escape) {
  out->reserve(out->size() + text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c >= 0x80) {
      AppendUtf8(out, text, &i);
    } else if (const char* replacement = escape(c)) {
      out->append(replacement);
      ++i;
    } else {
      out->push_back(static_cast<char>(c));
      ++i;
    }
  }
}

const char* EscapeInContent(char16_t c) {
  switch (c) {
    case u'&':
      return "&amp;";
    case u'<':
      return "&lt;";
    case u'>':
      return "&gt;";
    case u'\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

// An attribute value escapes what content does, and its quote and the
// white space that attribute normalisation would otherwise turn into blanks.
const char* EscapeInAttribute(char16_t c) {
  switch (c) {
    case u'"':
      return "&quot;";
    case u'\t':
      return "&#9;";
    case u'\n':
      return "&#10;";
    default:
      return EscapeInContent(c);
  }
}

// Text of spaces, TABs and line breaks alone with a CR in it: the form of
// the layout between elements, which goes into the file as it is.
bool IsLayout(std::u16string_view text) {
  bool hasReturn = false;
  for (char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return false;
    hasReturn |= c == u'\r';
  }
  return hasReturn;
}

// An XML Name of ASCII characters: a letter, '_' or ':' first, then
// letters, digits, '_', '-', '.' and ':'.
bool IsAsciiName(std::u16string_view name) {
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (name.empty() || !(letter(name[0]) || name[0] == u'_' || name[0] == u':')) return false;
  for (char16_t c : name.substr(1)) {
    if (!(letter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.' || c == u':'))
      return false;
  }
  return true;
}

}  // namespace

bool IsXmlText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20) {
      if (c != u'\t' && c != u'\n' && c != u'\r') return false;
    } else if (IsHighSurrogate(c)) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
      return false;
    }
  }
  return true;
}

void AppendName(std::string* out, std::u16string_view name) {
  AppendEscaped(out, name, [](char16_t) -> const char* { return nullptr; });
}

void AppendContent(std::string* out, std::u16string_view text) {
  if (IsLayout(text)) {
    AppendName(out, text);
    return;
  }
  AppendEscaped(out, text, EscapeInContent);
}

void AppendAttribute(std::string* out, std::u16string_view value) {
  AppendEscaped(out, value, EscapeInAttribute);
}

ElementNames::ElementNames() = default;

ElementNames::~ElementNames() = default;

bool ElementNames::IsName(std::u16string_view name) {
  bool ascii = true;
  for (char16_t c : name) ascii &= c < 0x80;
  if (ascii) return IsAsciiName(name);

  auto known = answers_.find(std::u16string(name));
  if (known != answers_.end()) return known->second;
  if (!document_ && FAILED(platform::CreateDomDocument(document_.AddressOf()))) return false;
  ComPtr<IXMLDOMElement> element;
  const bool answer = SUCCEEDED(document_->createElement(ComBSTR(name), element.AddressOf())) && element;
  answers_.emplace(name, answer);
  return answer;
}

}  // namespace objxml
