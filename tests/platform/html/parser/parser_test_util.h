// Helpers shared by the parser tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/dom/dom.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"

namespace platform::html::test {

// A document and the nodes in its tree hold each other; the page host lets
// go of a page with Document::Clear, and so do the tests.
class ScopedDocument {
 public:
  explicit ScopedDocument(ComPtr<Document> document) : document_(std::move(document)) {}
  ~ScopedDocument() {
    if (document_) document_->Clear();
  }
  ScopedDocument(const ScopedDocument&) = delete;
  ScopedDocument& operator=(const ScopedDocument&) = delete;

  Document* operator->() const { return document_.Get(); }
  Document& operator*() const { return *document_; }
  Document* get() const { return document_.Get(); }

 private:
  ComPtr<Document> document_;
};

inline ScopedDocument Parse(std::u16string_view text) { return ScopedDocument(ParseDocument(text, u"")); }

// UTF-16 from a UTF-8 literal.
inline std::u16string U16(std::string_view utf8) { return FromUtf8(utf8); }
inline std::string U8(std::u16string_view text) { return ToUtf8(text); }

inline std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A compact text form of a tree, for checking its shape: an element is its
// name with its children in brackets ("div[img,\"\\r\\n\"]"), a text is its
// data in quotes (CR and LF as \r and \n), a comment is <!--data--> (a
// processing instruction <?...>). Attributes are left out; tests check them
// directly.
inline std::string Shape(const Node& node);

inline std::string Shape(const std::vector<ComPtr<Node>>& nodes) {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ',';
    out += Shape(*nodes[i]);
  }
  return out;
}

inline std::string Shape(const Node& node) {
  switch (node.type()) {
    case NodeType::kElement: {
      std::string out = U8(node.AsElement()->qualifiedName());
      if (!node.children().empty()) out += "[" + Shape(node.children()) + "]";
      return out;
    }
    case NodeType::kText:
      return "\"" + Escaped(U8(static_cast<const Text&>(node).data())) + "\"";
    case NodeType::kComment: {
      const auto& comment = static_cast<const Comment&>(node);
      std::string data = Escaped(U8(comment.data()));
      return comment.form() == CommentForm::kProcessingInstruction ? "<" + data + ">" : "<!--" + data + "-->";
    }
    case NodeType::kDocument:
      return "#document[" + Shape(node.children()) + "]";
  }
  return {};
}

// The page parsed and serialised again, in UTF-8.
inline std::string RoundTrip(std::u16string_view text) { return U8(SerializeDocument(*Parse(text))); }

// Names and values of an element's attributes, in order, as "name=value".
inline std::vector<std::string> AttributeList(const Element& element) {
  std::vector<std::string> out;
  for (const auto& a : element.attributes()) out.push_back(U8(a.name) + "=" + U8(a.value));
  return out;
}

// Depth of the deepest node below `root` (root is 0), without recursion.
inline size_t TreeDepth(const Node& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Node*, size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const auto& child : node->children()) stack.push_back({child.Get(), depth + 1});
  }
  return deepest;
}

}  // namespace platform::html::test
