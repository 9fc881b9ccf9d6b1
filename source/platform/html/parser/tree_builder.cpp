#include "platform/html/parser/tree_builder.h"

#include "platform/base/strings.h"
#include "platform/html/parser/source_text.h"
#include "platform/html/parser/tag_scanner.h"

namespace platform::html::detail {

namespace {

constexpr size_t kUnknown = static_cast<size_t>(-1);

bool IsElementNode(const GumboNode& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

bool IsTextNode(const GumboNode& node) {
  return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE || node.type == GUMBO_NODE_CDATA;
}

const GumboNode& ChildAt(const GumboVector& children, size_t i) {
  return *static_cast<const GumboNode*>(children.data[i]);
}

std::string_view View(const GumboStringPiece& piece) {
  return piece.data ? std::string_view(piece.data, piece.length) : std::string_view();
}

// Names come from the raw page text, where a NUL has not been replaced yet.
std::u16string NameFromUtf8(std::string_view name) {
  std::u16string out = FromUtf8(name);
  for (char16_t& c : out) {
    if (c == 0) c = 0xFFFD;
  }
  return out;
}

// The name in a tag's text: "<name ...>" or "</name ...>".
std::string_view TagNameOf(std::string_view tag) {
  size_t begin = 1;
  if (begin < tag.size() && tag[begin] == '/') ++begin;
  size_t end = begin;
  while (end < tag.size() && !IsHtmlSpace(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  return begin < tag.size() ? tag.substr(begin, end - begin) : std::string_view();
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view source, Document& document) : source_(source), document_(document) {}

  void BuildDocument(const GumboNode& root) {
    const GumboDocument& doc = root.v.document;
    size_t gapStart = 0;  // where white space that HTML parsing drops may begin
    if (doc.has_doctype) {
      std::string_view doctype = FindDoctype(source_);
      if (!doctype.empty()) {
        document_.SetDoctype(FromUtf8(doctype));
        gapStart = OffsetOf(doctype.data()) + doctype.size();
      }
    }
    for (size_t i = 0; i < doc.children.length; ++i) {
      const GumboNode& child = ChildAt(doc.children, i);
      if (IsElementNode(child) && child.v.element.tag == GUMBO_TAG_HTML) {
        size_t start = StartTagOffset(child);
        if (start != kUnknown) AddGap(&document_, gapStart, start);
        gapStart = kUnknown;
        BuildHtml(child);
        continue;
      }
      if (child.type == GUMBO_NODE_COMMENT && gapStart != kUnknown) {
        size_t start = OffsetOf(child.v.text.original_text.data);
        AddGap(&document_, gapStart, start);
        if (start != kUnknown) gapStart = start + child.v.text.original_text.length;
      }
      BuildChildren(doc.children, i, i + 1, &document_, 0);
    }
    if (!afterHtml_.empty()) document_.AppendChild(document_.CreateTextNode(FromUtf8(afterHtml_)));
  }

  std::vector<ComPtr<Node>> BuildFragment(const GumboNode& root, size_t contextDepth) {
    // The parse puts the fragment's nodes into an <html> element of its own.
    ComPtr<Element> holder = document_.CreateElement(u"html");
    if (IsElementNode(root)) {
      const GumboVector& children = root.v.element.children;
      BuildChildren(children, 0, children.length, holder, contextDepth);
    }
    std::vector<ComPtr<Node>> nodes = holder->children();
    holder->RemoveAllChildren();
    return nodes;
  }

 private:
  // ------------------------------------------------------------ positions

  size_t OffsetOf(const char* p) const {
    if (!p || p < source_.data() || p > source_.data() + source_.size()) return kUnknown;
    return static_cast<size_t>(p - source_.data());
  }

  // Where the element's start tag begins; unknown when the parser made it up.
  size_t StartTagOffset(const GumboNode& element) const {
    const GumboStringPiece& tag = element.v.element.original_tag;
    return tag.length > 0 && tag.data[0] == '<' && (tag.length < 2 || tag.data[1] != '/') ? OffsetOf(tag.data)
                                                                                          : kUnknown;
  }

  // The page text a piece of Gumbo's points at; empty when it lies outside
  // the text (Gumbo points an unquoted value that a character reference and
  // a CR LF end into a buffer of its own).
  std::string_view InSource(const GumboStringPiece& piece) const {
    const size_t begin = OffsetOf(piece.data);
    if (begin == kUnknown || piece.length > source_.size() - begin) return {};
    return source_.substr(begin, piece.length);
  }

  std::string_view Slice(size_t begin, size_t end) const {
    if (begin == kUnknown || end == kUnknown || begin > end || end > source_.size()) return {};
    return source_.substr(begin, end - begin);
  }

  // The page text a text node was read from. A node that begins with a line
  // break that was CR LF points at the LF: the CR belongs to it too.
  std::string_view TextSpan(const GumboNode& node) const {
    const GumboStringPiece& original = node.v.text.original_text;
    size_t begin = OffsetOf(original.data);
    if (begin == kUnknown || begin + original.length > source_.size()) return {};
    size_t end = begin + original.length;
    if (begin > 0 && begin < source_.size() && source_[begin] == '\n' && source_[begin - 1] == '\r') --begin;
    return source_.substr(begin, end - begin);
  }

  // White space of the page that HTML parsing dropped, put back before
  // `before` (or at the end).
  void AddGap(Node* parent, size_t begin, size_t end, Node* before = nullptr) {
    std::string_view gap = Slice(begin, end);
    if (gap.empty() || !IsAllHtmlSpace(gap)) return;
    parent->InsertBefore(document_.CreateTextNode(FromUtf8(gap)), before);
  }

  // --------------------------------------------------------------- nodes

  // An element, or null for one the parser gives no name (its children then
  // go to its parent).
  ComPtr<Element> MakeElement(const GumboNode& node) {
    const GumboElement& e = node.v.element;
    std::string_view tag = View(e.original_tag);
    std::string_view written = TagNameOf(tag);
    const char* normalisedName = gumbo_normalized_tagname(e.tag);
    std::string_view normalised = normalisedName ? normalisedName : "";
    std::string_view name;
    if (e.tag == GUMBO_TAG_UNKNOWN || (!written.empty() && EqualsAsciiNoCase(written, normalised))) {
      name = written;  // as the page wrote it
    } else {
      name = normalised;  // made by the parser, or read as another element (<image> is <img>)
    }
    if (name.empty()) return nullptr;
    ComPtr<Element> element = document_.CreateElement(NameFromUtf8(name));
    element->ReserveAttributes(e.attributes.length);
    for (size_t i = 0; i < e.attributes.length; ++i) {
      const auto& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
      Attribute attribute;
      std::string_view originalName = View(a.original_name);
      attribute.name = NameFromUtf8(originalName.empty() ? std::string_view(a.name) : originalName);
      // A name alone has the name itself as its original value.
      attribute.bare = a.value && a.value[0] == '\0' && a.original_value.data == a.original_name.data;
      attribute.value =
          a.value ? FromUtf8(RestoreLineBreaks(a.value, InSource(a.original_value))) : std::u16string();
      element->AppendParsedAttribute(std::move(attribute));
    }
    return element;
  }

  ComPtr<Node> MakeLeaf(const GumboNode& node) {
    const GumboText& text = node.v.text;
    if (IsTextNode(node)) {
      return ComPtr<Node>(document_.CreateTextNode(FromUtf8(RestoreLineBreaks(text.text, TextSpan(node)))));
    }
    if (node.type == GUMBO_NODE_COMMENT) {
      std::string_view original = View(text.original_text);
      CommentForm form = original.size() > 1 && original[0] == '<' && original[1] == '?'
                             ? CommentForm::kProcessingInstruction
                             : CommentForm::kComment;
      return ComPtr<Node>(document_.CreateComment(FromUtf8(RestoreLineBreaks(text.text, original)), form));
    }
    return nullptr;
  }

  // Builds children[begin, end) and everything below them under `parent`,
  // which lies at `depth`. Iterative: a page may nest deeply.
  void BuildChildren(const GumboVector& children, size_t begin, size_t end, Node* parent, size_t depth) {
    struct Frame {
      const GumboVector* children;
      size_t next;
      size_t end;
      Node* parent;
      size_t depth;
    };
    std::vector<Frame> stack{Frame{&children, begin, end, parent, depth}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next >= top.end) {
        stack.pop_back();
        continue;
      }
      const GumboNode& child = ChildAt(*top.children, top.next++);
      Node* into = top.parent;
      size_t intoDepth = top.depth;
      if (&child == trailing_) {
        if (!trailingKept_.empty()) into->AppendChild(document_.CreateTextNode(FromUtf8(trailingKept_)));
        continue;
      }
      if (!IsElementNode(child)) {
        if (ComPtr<Node> leaf = MakeLeaf(child)) into->AppendChild(leaf);
        continue;
      }
      ComPtr<Element> element = MakeElement(child);
      Node* holder = into;
      size_t holderDepth = intoDepth;
      if (element) {
        into->AppendChild(element);
        // What lies below the depth bound follows the element instead.
        if (intoDepth + 1 <= kMaxTreeDepth) {
          holder = element;
          holderDepth = intoDepth + 1;
        }
      }
      const GumboVector& grandChildren = child.v.element.children;
      if (grandChildren.length > 0) {
        stack.push_back(Frame{&grandChildren, 0, grandChildren.length, holder, holderDepth});
      }
    }
  }

  // ---------------------------------------------------- <html> and <body>

  void BuildHtml(const GumboNode& node) {
    ComPtr<Element> html = MakeElement(node);
    if (!html) return;
    document_.AppendChild(html);
    const GumboVector& children = node.v.element.children;
    // HTML parsing drops white space after <html> until the first element;
    // comments there are kept.
    size_t gapStart = StartTagOffset(node);
    if (gapStart != kUnknown) gapStart += node.v.element.original_tag.length;
    size_t i = 0;
    for (; i < children.length; ++i) {
      const GumboNode& child = ChildAt(children, i);
      if (child.type == GUMBO_NODE_COMMENT) {
        size_t start = OffsetOf(child.v.text.original_text.data);
        if (gapStart != kUnknown) AddGap(html, gapStart, start);
        gapStart = start == kUnknown ? kUnknown : start + child.v.text.original_text.length;
        BuildChildren(children, i, i + 1, html, 1);
        continue;
      }
      if (IsElementNode(child) && gapStart != kUnknown) AddGap(html, gapStart, StartTagOffset(child));
      break;
    }
    for (; i < children.length; ++i) {
      const GumboNode& child = ChildAt(children, i);
      if (IsElementNode(child) && child.v.element.tag == GUMBO_TAG_BODY) {
        BuildBody(child, node, html);
      } else {
        BuildChildren(children, i, i + 1, html, 1);
      }
    }
  }

  void BuildBody(const GumboNode& node, const GumboNode& htmlNode, Element* html) {
    ComPtr<Element> body = MakeElement(node);
    if (!body) return;
    html->AppendChild(body);
    // HTML parsing moves the white space after </body> and </html> into the
    // last text of the body (or of the elements still open in it); it goes
    // back where the page had it.
    const GumboNode* last = &node;
    while (IsElementNode(*last) && last->v.element.children.length > 0) {
      last = &ChildAt(last->v.element.children, last->v.element.children.length - 1);
    }
    std::string htmlPart;
    if (IsTextNode(*last) && SplitTrailingText(*last, node, htmlNode, &trailingKept_, &htmlPart)) {
      trailing_ = last;
    }
    const GumboVector& children = node.v.element.children;
    BuildChildren(children, 0, children.length, body, 2);
    if (!htmlPart.empty()) html->AppendChild(document_.CreateTextNode(FromUtf8(htmlPart)));
  }

  // Splits the body's last text into what came before </body>, the white
  // space between </body> and </html> and the white space after </html>
  // (kept for the document). False when the text has no such parts, or they
  // are not plain white space.
  bool SplitTrailingText(const GumboNode& text, const GumboNode& body, const GumboNode& html,
                         std::string* bodyPart, std::string* htmlPart) {
    std::string_view span = TextSpan(text);
    if (span.empty()) return false;
    size_t begin = OffsetOf(span.data());
    size_t end = begin + span.size();
    auto endTag = [&](const GumboNode& element, size_t* tagBegin, size_t* tagEnd) {
      const GumboStringPiece& tag = element.v.element.original_end_tag;
      *tagBegin = tag.length > 0 ? OffsetOf(tag.data) : kUnknown;
      *tagEnd = *tagBegin == kUnknown ? kUnknown : *tagBegin + tag.length;
    };
    size_t bodyTagBegin, bodyTagEnd, htmlTagBegin, htmlTagEnd;
    endTag(body, &bodyTagBegin, &bodyTagEnd);
    endTag(html, &htmlTagBegin, &htmlTagEnd);

    // What stays in the body, and where the white space after it begins.
    size_t keepEnd, rest;
    if (bodyTagBegin != kUnknown && bodyTagBegin >= begin && bodyTagEnd <= end) {
      keepEnd = bodyTagBegin;
      rest = bodyTagEnd;
    } else if (bodyTagEnd != kUnknown && begin >= bodyTagEnd) {
      keepEnd = begin;
      rest = begin;
    } else if (htmlTagBegin != kUnknown && htmlTagBegin >= begin && htmlTagEnd <= end) {
      keepEnd = htmlTagBegin;  // no </body>: what came before </html> was in the body
      rest = htmlTagBegin;
    } else if (htmlTagEnd != kUnknown && begin >= htmlTagEnd) {
      keepEnd = begin;
      rest = begin;
    } else {
      return false;
    }
    // The white space up to </html> (for the <html> element) and after it
    // (for the document).
    std::string_view inHtml, afterHtml;
    if (htmlTagBegin != kUnknown && htmlTagBegin >= rest && htmlTagEnd <= end) {
      inHtml = Slice(rest, htmlTagBegin);
      afterHtml = Slice(htmlTagEnd, end);
    } else if (htmlTagEnd != kUnknown && rest >= htmlTagEnd) {
      afterHtml = Slice(rest, end);
    } else {
      inHtml = Slice(rest, end);
    }
    if (!IsAllHtmlSpace(inHtml) || !IsAllHtmlSpace(afterHtml)) return false;
    // The decoded text must end with that white space, as HTML parsing read it.
    std::string_view decoded = text.v.text.text;
    std::string moved = NormaliseLineBreaks(inHtml) + NormaliseLineBreaks(afterHtml);
    if (moved.size() > decoded.size() || decoded.substr(decoded.size() - moved.size()) != moved) return false;
    *bodyPart = RestoreLineBreaks(decoded.substr(0, decoded.size() - moved.size()), Slice(begin, keepEnd));
    *htmlPart = std::string(inHtml);
    afterHtml_ = std::string(afterHtml);
    return true;
  }

  std::string_view source_;
  Document& document_;
  const GumboNode* trailing_ = nullptr;  // the body's last text, split by SplitTrailingText
  std::string trailingKept_;             // the part of it that stays where it is
  std::string afterHtml_;                // white space after </html>, for the document's end
};

}  // namespace

void BuildDocumentTree(const GumboOutput& output, std::string_view source, Document& document) {
  if (output.document) TreeBuilder(source, document).BuildDocument(*output.document);
}

std::vector<ComPtr<Node>> BuildFragmentNodes(const GumboOutput& output, std::string_view source,
                                             Document& document, size_t contextDepth) {
  if (!output.root) return {};
  return TreeBuilder(source, document).BuildFragment(*output.root, contextDepth);
}

}  // namespace platform::html::detail
