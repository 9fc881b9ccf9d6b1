#include "platform/html/parser/serializer.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/base/markup_escape.h"

namespace platform::html {

namespace {

bool IsNamed(const Element& element, std::initializer_list<std::u16string_view> names) {
  if (!element.prefix().empty()) return false;  // lumivane:img is no <img>
  return std::find(names.begin(), names.end(), element.localName()) != names.end();
}

// Elements that have no end tag and no content.
bool IsVoid(const Element& element) {
  return IsNamed(element,
                 {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"frame", u"hr", u"img",
                  u"input", u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr"});
}

// Elements whose text the parser reads without character references.
bool HoldsRawText(const Element& element) {
  return IsNamed(element, {u"script", u"style", u"xmp", u"iframe", u"noembed", u"noframes", u"plaintext"});
}

// Elements whose first line break the parser drops: one that their text
// begins with is written twice, so that it is read back.
bool DropsFirstLineBreak(const Element& element) {
  return IsNamed(element, {u"pre", u"listing", u"textarea"});
}

void AppendStartTag(std::u16string& out, const Element& element) {
  out += u'<';
  out += element.qualifiedName();
  for (const Attribute& a : element.attributes()) {
    out += u' ';
    out += a.name;
    if (a.bare && a.value.empty()) continue;
    out += u"=\"";
    AppendHtmlEscaped(&out, a.value, HtmlEscape::kAttribute);
    out += u'"';
  }
  out += u'>';
}

void AppendComment(std::u16string& out, const Comment& comment) {
  const std::u16string& data = comment.data();
  // "<?...>" comes back as written, as long as its data still reads as one.
  if (comment.form() == CommentForm::kProcessingInstruction && !data.empty() && data.front() == u'?' &&
      data.find(u'>') == std::u16string::npos) {
    out += u'<';
    out += data;
    out += u'>';
    return;
  }
  out += u"<!--";
  out += data;
  out += u"-->";
}

enum class Include { kNode, kChildren };

class Writer {
 public:
  explicit Writer(std::u16string& out) : out_(out) {}

  // Writes `root` with what is below it, or only what is below it.
  // Iterative: a tree built by script may be deeper than the stack allows.
  void Write(const Node& root, Include include) {
    if (include == Include::kNode) {
      Open(root, /*rawText=*/false);
    } else {
      const Element* element = root.AsElement();
      stack_.push_back(Frame{&root, 0, element && HoldsRawText(*element), /*closes=*/false});
    }
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const auto& children = top.node->children();
      if (top.next >= children.size()) {
        const Element* element = top.node->AsElement();
        if (top.closes && element && IsNamed(*element, {u"plaintext"})) {
          // All that follows "<plaintext>" is read as its text, to the end
          // of the page: neither its end tag nor anything after it can be
          // read back as markup, and written they would be its text.
          stack_.clear();
          break;
        }
        if (top.closes) {
          out_ += u"</";
          out_ += top.node->AsElement()->qualifiedName();
          out_ += u'>';
        }
        stack_.pop_back();
        continue;
      }
      const Node& child = *children[top.next++];
      Open(child, top.rawText);  // may grow the stack: `top` is not used after this
    }
  }

 private:
  struct Frame {
    const Node* node;
    size_t next;
    bool rawText;  // its text children are written as they are
    bool closes;   // an end tag follows its children
  };

  void Open(const Node& node, bool rawText) {
    switch (node.type()) {
      case NodeType::kElement: {
        const Element& element = *node.AsElement();
        AppendStartTag(out_, element);
        if (DropsFirstLineBreak(element) && element.firstChild() && element.firstChild()->IsText()) {
          // The text keeps the page's own line breaks: CR LF, CR or LF,
          // each of which the parser drops as the first.
          const std::u16string& data = static_cast<const Text&>(*element.firstChild()).data();
          if (data.rfind(u"\r\n", 0) == 0) {
            out_ += u"\r\n";
          } else if (!data.empty() && (data.front() == u'\n' || data.front() == u'\r')) {
            out_ += data.front();
          }
        }
        if (!IsVoid(element)) stack_.push_back(Frame{&node, 0, HoldsRawText(element), /*closes=*/true});
        break;
      }
      case NodeType::kText: {
        const std::u16string& data = static_cast<const Text&>(node).data();
        if (rawText) {
          out_ += data;
        } else {
          AppendHtmlEscaped(&out_, data, HtmlEscape::kText);
        }
        break;
      }
      case NodeType::kComment:
        AppendComment(out_, static_cast<const Comment&>(node));
        break;
      case NodeType::kDocument:
        stack_.push_back(Frame{&node, 0, false, false});
        break;
    }
  }

  std::u16string& out_;
  std::vector<Frame> stack_;
};

}  // namespace

std::u16string SerializeChildren(const Node& node) {
  std::u16string out;
  Writer(out).Write(node, Include::kChildren);
  return out;
}

std::u16string SerializeNode(const Node& node) {
  if (node.IsDocumentNode()) return SerializeDocument(static_cast<const Document&>(node));
  std::u16string out;
  Writer(out).Write(node, Include::kNode);
  return out;
}

std::u16string SerializeDocument(const Document& document) {
  std::u16string out = document.doctype();
  Writer(out).Write(document, Include::kChildren);
  return out;
}

}  // namespace platform::html
