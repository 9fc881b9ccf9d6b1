#include "common/xml_write_text.h"

#include <algorithm>

#include "platform/base/markup_escape.h"
#include "platform/xml/xml.h"

namespace objxml {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// What an ASCII character becomes in text content and in an attribute
// value (the one XML rule, platform/base/markup_escape.h): null when it goes
// as it is.
constexpr const char* EscapeInContent(char16_t c) {
  return platform::XmlEntity(c, platform::XmlEscape::kText);
}
constexpr const char* EscapeInAttribute(char16_t c) {
  return platform::XmlEntity(c, platform::XmlEscape::kAttribute);
}

enum class Escapes { kNone, kContent, kAttribute };

// For each ASCII character: whether it goes as it is (0), is escaped (1) or
// is no XML character (2), per kind of escaping.
struct AsciiTable {
  unsigned char kind[3][128];
  constexpr AsciiTable() : kind() {
    for (int e = 0; e < 3; ++e) {
      for (int c = 0; c < 128; ++c) {
        unsigned char k = 0;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          k = 2;
        } else if (e == 1) {
          k = EscapeInContent(static_cast<char16_t>(c)) ? 1 : 0;
        } else if (e == 2) {
          k = EscapeInAttribute(static_cast<char16_t>(c)) ? 1 : 0;
        }
        kind[e][c] = k;
      }
    }
  }
};
constexpr AsciiTable kAscii;

// The text in UTF-8 with the characters the escaping names replaced,
// appended. With `check`, false as soon as a character XML cannot carry is
// met, with part of the text appended.
// Where the bytes go: an Output is written in place, a string through a
// buffer of our own.
template <typename Out>
struct Sink;

template <>
struct Sink<Output> {
  explicit Sink(Output* to) : out(to) {}
  Output* out;
  char* Room(size_t bytes) { return out->Room(bytes); }
  void Grew(char* begin, char* end) { out->Grew(static_cast<size_t>(end - begin)); }
};

template <>
struct Sink<std::string> {
  static constexpr size_t kBuffer = 1024 * 6 + 6;
  explicit Sink(std::string* to) : out(to) {}  // the buffer is left unfilled
  std::string* out;
  char buffer[kBuffer];
  char* Room(size_t) { return buffer; }
  void Grew(char* begin, char* end) { out->append(begin, static_cast<size_t>(end - begin)); }
};

template <Escapes kEscapes, bool kCheck, typename Out>
bool AppendEscaped(Out* out, std::u16string_view text) {
  // A piece at a time: at most six bytes for a unit (an escape such as
  // "&quot;", or three bytes of UTF-8; a surrogate pair takes four bytes for
  // its two units).
  constexpr size_t kPiece = 1024;
  constexpr size_t kMaxBytes = 6;
  Sink<Out> sink(out);
  const unsigned char* table = kAscii.kind[static_cast<int>(kEscapes)];
  const char16_t* s = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t end = std::min(n, i + kPiece);
    char* const begin = sink.Room((end - i) * kMaxBytes + kMaxBytes);
    char* p = begin;
    while (i < end) {
      const char16_t c = s[i];
      if (c < 0x80) {
        const unsigned char k = table[c];
        if (k == 0) {
          *p++ = static_cast<char>(c);
        } else if (k == 1 || !kCheck) {
          const char* replacement =
              kEscapes == Escapes::kAttribute ? EscapeInAttribute(c) : EscapeInContent(c);
          if (replacement) {
            while (*replacement) *p++ = *replacement++;
          } else {
            *p++ = static_cast<char>(c);
          }
        } else {
          sink.Grew(begin, p);
          return false;
        }
        ++i;
        continue;
      }
      uint32_t cp = c;
      if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else if (kCheck && (IsHighSurrogate(c) || IsLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)) {
        sink.Grew(begin, p);
        return false;
      }
      ++i;
      if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    sink.Grew(begin, p);
  }
  return true;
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
  AppendEscaped<Escapes::kNone, false>(out, name);
}

void AppendContent(std::string* out, std::u16string_view text) {
  if (IsLayout(text)) {
    AppendName(out, text);
    return;
  }
  AppendEscaped<Escapes::kContent, false>(out, text);
}

bool AppendContentIfXml(Output* out, std::u16string_view text) {
  const size_t start = out->size();
  const bool written = IsLayout(text) ? AppendEscaped<Escapes::kNone, true>(out, text)
                                      : AppendEscaped<Escapes::kContent, true>(out, text);
  if (!written) out->Truncate(start);
  return written;
}

void AppendName(Output* out, std::u16string_view name) { AppendEscaped<Escapes::kNone, false>(out, name); }

void AppendAttribute(Output* out, std::u16string_view value) {
  AppendEscaped<Escapes::kAttribute, false>(out, value);
}

void Output::Reserve(size_t bytes) {
  const size_t capacity = std::max(bytes, 2 * capacity_);
  std::unique_ptr<char[]> data(new char[capacity]);  // left unfilled: it is written before it is read
  if (size_) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void AppendAttribute(std::string* out, std::u16string_view value) {
  AppendEscaped<Escapes::kAttribute, false>(out, value);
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
