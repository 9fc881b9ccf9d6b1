#include "platform/html/parser/simple_fragment.h"

#include <string>

#include "platform/base/strings.h"
#include "platform/html/parser/tree_builder.h"

namespace platform::html::detail {

namespace {

// The elements the reading takes. In the "in body" insertion mode, with no
// <p>, formatting element or template open (none can be, since no other
// element is taken), each start tag inserts its element, and the first
// two stay open until their end tag; no other rule applies.
enum class SimpleTag { kDiv, kSpan, kImg, kEmbed, kBr, kNone };

bool IsVoid(SimpleTag tag) {
  return tag == SimpleTag::kImg || tag == SimpleTag::kEmbed || tag == SimpleTag::kBr;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool EqualsLower(std::u16string_view written, std::u16string_view lower) {
  if (written.size() != lower.size()) return false;
  for (size_t i = 0; i < written.size(); ++i) {
    if (AsciiLower(written[i]) != lower[i]) return false;
  }
  return true;
}

SimpleTag TagOf(std::u16string_view name) {
  switch (name.size()) {
    case 2:
      return EqualsLower(name, u"br") ? SimpleTag::kBr : SimpleTag::kNone;
    case 3:
      if (EqualsLower(name, u"div")) return SimpleTag::kDiv;
      return EqualsLower(name, u"img") ? SimpleTag::kImg : SimpleTag::kNone;
    case 4:
      return EqualsLower(name, u"span") ? SimpleTag::kSpan : SimpleTag::kNone;
    case 5:
      return EqualsLower(name, u"embed") ? SimpleTag::kEmbed : SimpleTag::kNone;
    default:
      return SimpleTag::kNone;
  }
}

// White space between a tag's parts; the input stream has made a CR a line
// feed by then.
bool IsTagSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

bool IsNameChar(char16_t c) {
  return IsAsciiAlpha(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.' || c == u':';
}

// A character that text and attribute values may hold as it is: the full
// parse reads '&' as a reference and drops or replaces NUL; it reports
// control characters, noncharacters and lone surrogates, and the UTF-8 it
// reads cannot carry the latter. A byte-order mark is left to it too.
// `i` steps past a surrogate pair.
bool IsPlainOtherChar(std::u16string_view text, size_t& i) {
  const char16_t c = text[i];
  if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
  if (c <= 0x9F) return false;  // DEL and the C1 controls (printable ASCII is taken below)
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
    // Noncharacters of the supplementary planes end in FFFE or FFFF.
    const bool nonCharacter = (text[i] & 0x3F) == 0x3F && text[i + 1] >= 0xDFFE;
    ++i;
    return !nonCharacter;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

inline bool IsPlainChar(std::u16string_view text, size_t& i) {
  const char16_t c = text[i];
  if (c >= 0x20 && c < 0x7F) return c != u'&';  // the common case, printable ASCII
  return IsPlainOtherChar(text, i);
}

struct SimpleAttribute {
  std::u16string_view name;
  std::u16string_view value;
  bool bare = false;
};

enum class TokenKind { kText, kStartTag, kEndTag };

struct Token {
  TokenKind kind = TokenKind::kText;
  std::u16string_view text;  // the text, or the tag's name as written
  size_t firstAttribute = 0;
  size_t attributeCount = 0;
};

// Splits the markup into tokens, checking on the way that each one is
// taken; false at the first that is not.
class Reader {
 public:
  Reader(std::u16string_view html, size_t contextDepth) : html_(html), contextDepth_(contextDepth) {
    // Enough for a button's cells without growing.
    tokens_.reserve(16);
    attributes_.reserve(16);
  }

  bool Run() {
    while (pos_ < html_.size()) {
      if (html_[pos_] != u'<') {
        if (!ReadText()) return false;
      } else if (pos_ + 1 < html_.size() && html_[pos_ + 1] == u'/') {
        if (!ReadEndTag()) return false;
      } else if (!ReadStartTag()) {
        return false;
      }
    }
    return true;
  }

  const std::vector<Token>& tokens() const { return tokens_; }
  const std::vector<SimpleAttribute>& attributes() const { return attributes_; }

 private:
  bool ReadText() {
    const size_t begin = pos_;
    for (; pos_ < html_.size() && html_[pos_] != u'<'; ++pos_) {
      if (!IsPlainChar(html_, pos_)) return false;
    }
    tokens_.push_back(Token{TokenKind::kText, html_.substr(begin, pos_ - begin)});
    return true;
  }

  // The tag name at pos_ (just past "<" or "</"), which ends where the
  // tokenizer ends it: at white space, '/' or '>'.
  std::u16string_view ReadTagName() {
    const size_t begin = pos_;
    if (pos_ >= html_.size() || !IsAsciiAlpha(html_[pos_])) return {};
    while (pos_ < html_.size() && !IsTagSpace(html_[pos_]) && html_[pos_] != u'/' && html_[pos_] != u'>')
      ++pos_;
    return html_.substr(begin, pos_ - begin);
  }

  void SkipSpace() {
    while (pos_ < html_.size() && IsTagSpace(html_[pos_])) ++pos_;
  }

  bool ReadStartTag() {
    ++pos_;  // '<'
    const std::u16string_view name = ReadTagName();
    const SimpleTag tag = TagOf(name);
    if (tag == SimpleTag::kNone) return false;
    Token token{TokenKind::kStartTag, name, attributes_.size(), 0};
    for (;;) {
      SkipSpace();
      if (pos_ >= html_.size()) return false;  // cut off: the full parse drops the tag
      const char16_t c = html_[pos_];
      if (c == u'>') {
        ++pos_;
        break;
      }
      if (c == u'/') {
        // Only an element without content may close itself; "/" anywhere
        // else in a tag is an error the full parse recovers from.
        if (!IsVoid(tag) || pos_ + 1 >= html_.size() || html_[pos_ + 1] != u'>') return false;
        pos_ += 2;
        break;
      }
      if (!ReadAttribute(token)) return false;
    }
    tokens_.push_back(token);
    if (IsVoid(tag)) return true;
    // Deeper than the tree's bound, the tree builder places elements side by
    // side instead.
    if (contextDepth_ + open_.size() + 1 > kMaxTreeDepth) return false;
    open_.push_back(tag);
    return true;
  }

  bool ReadAttribute(Token& token) {
    const size_t nameBegin = pos_;
    if (!IsAsciiAlpha(html_[pos_])) return false;
    while (pos_ < html_.size() && IsNameChar(html_[pos_])) ++pos_;
    SimpleAttribute attribute;
    attribute.name = html_.substr(nameBegin, pos_ - nameBegin);
    if (pos_ >= html_.size()) return false;
    if (!IsTagSpace(html_[pos_]) && html_[pos_] != u'=' && html_[pos_] != u'/' && html_[pos_] != u'>')
      return false;
    // A second attribute of the same name is dropped by the full parse.
    if (token.attributeCount == kMaxSimpleAttributes) return false;
    for (size_t i = token.firstAttribute; i < attributes_.size(); ++i) {
      if (EqualsNoCase(attributes_[i].name, attribute.name)) return false;
    }
    SkipSpace();
    if (pos_ < html_.size() && html_[pos_] == u'=') {
      ++pos_;
      SkipSpace();
      if (!ReadValue(&attribute.value)) return false;
    } else {
      attribute.bare = true;
    }
    attributes_.push_back(attribute);
    ++token.attributeCount;
    return true;
  }

  bool ReadValue(std::u16string_view* value) {
    if (pos_ >= html_.size()) return false;
    const char16_t quote = html_[pos_];
    if (quote == u'"' || quote == u'\'') {
      const size_t begin = ++pos_;
      for (; pos_ < html_.size() && html_[pos_] != quote; ++pos_) {
        if (!IsPlainChar(html_, pos_)) return false;
      }
      if (pos_ >= html_.size()) return false;
      *value = html_.substr(begin, pos_ - begin);
      ++pos_;
      // The next attribute must be set apart by white space.
      return pos_ < html_.size() && (IsTagSpace(html_[pos_]) || html_[pos_] == u'/' || html_[pos_] == u'>');
    }
    // Unquoted: up to white space or '>' ('/' belongs to the value). The
    // characters the tokenizer reports as errors there are left to it.
    const size_t begin = pos_;
    for (; pos_ < html_.size() && !IsTagSpace(html_[pos_]) && html_[pos_] != u'>'; ++pos_) {
      const char16_t c = html_[pos_];
      if (c == u'"' || c == u'\'' || c == u'<' || c == u'=' || c == u'`') return false;
      if (!IsPlainChar(html_, pos_)) return false;
    }
    if (pos_ == begin || pos_ >= html_.size()) return false;  // "a=>" or cut off
    *value = html_.substr(begin, pos_ - begin);
    return true;
  }

  bool ReadEndTag() {
    pos_ += 2;  // "</"
    const std::u16string_view name = ReadTagName();
    const SimpleTag tag = TagOf(name);
    // Only the end tag of the element opened last: any other end tag makes
    // the full parse look further up the open elements, or ignore it.
    if (tag == SimpleTag::kNone || open_.empty() || open_.back() != tag) return false;
    SkipSpace();
    if (pos_ >= html_.size() || html_[pos_] != u'>') return false;
    ++pos_;
    open_.pop_back();
    tokens_.push_back(Token{TokenKind::kEndTag, name});
    return true;
  }

  static bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
  }

  std::u16string_view html_;
  size_t contextDepth_;
  size_t pos_ = 0;
  std::vector<Token> tokens_;
  std::vector<SimpleAttribute> attributes_;
  std::vector<SimpleTag> open_;
};

bool ReadsInBody(GumboTag context) {
  switch (context) {
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_P:
    case GUMBO_TAG_UNKNOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

GumboTag FragmentContextTag(const Element* context) {
  if (!context) return GUMBO_TAG_BODY;
  // A namespace element (lumivane:button) is no HTML element of its local
  // name: it takes content as any unknown element does.
  if (!context->prefix().empty()) return GUMBO_TAG_UNKNOWN;
  std::string name = ToUtf8(context->localName());
  return gumbo_tagn_enum(name.data(), static_cast<unsigned int>(name.size()));
}

size_t FragmentContextDepth(const Element* context) {
  size_t depth = 0;
  for (const Node* node = context; node && !node->IsDocumentNode(); node = node->parent()) ++depth;
  return depth;
}

std::optional<std::vector<ComPtr<Node>>> ParseSimpleFragment(Document& document, std::u16string_view html,
                                                             const Element* context) {
  if (!ReadsInBody(FragmentContextTag(context))) return std::nullopt;
  const size_t contextDepth = FragmentContextDepth(context);
  Reader reader(html, contextDepth);
  if (!reader.Run()) return std::nullopt;

  // The nodes are made and put together in the order the full parse's tree
  // builder makes them (each element with its attributes, then into its
  // parent, then its content), the top ones in a holder of their own, so
  // that an undo recording hears of the same steps.
  ComPtr<Element> holder = document.CreateElement(u"html");
  std::vector<Node*> parents{holder.Get()};
  parents.reserve(8);
  const std::vector<SimpleAttribute>& attributes = reader.attributes();
  for (const Token& token : reader.tokens()) {
    switch (token.kind) {
      case TokenKind::kText:
        parents.back()->AppendChild(document.CreateTextNode(token.text));
        break;
      case TokenKind::kStartTag: {
        ComPtr<Element> element = document.CreateElement(token.text);
        element->ReserveAttributes(token.attributeCount);
        for (size_t i = token.firstAttribute; i < token.firstAttribute + token.attributeCount; ++i) {
          const SimpleAttribute& a = attributes[i];
          element->AppendParsedAttribute(Attribute{std::u16string(a.name), std::u16string(a.value), a.bare});
        }
        parents.back()->AppendChild(element);
        if (!IsVoid(TagOf(token.text))) parents.push_back(element.Get());
        break;
      }
      case TokenKind::kEndTag:
        parents.pop_back();
        break;
    }
  }
  std::vector<ComPtr<Node>> nodes = holder->children();
  holder->RemoveAllChildren();
  return nodes;
}

}  // namespace platform::html::detail
