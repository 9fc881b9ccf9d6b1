// Building small documents for the style tests with the tree's own calls.
#pragma once

#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/html/dom/dom.h"
#include "platform/html/style/computed_style.h"
#include "platform/html/style/style_resolver.h"

namespace platform::html::test {

using Attrs = std::initializer_list<std::pair<std::u16string_view, std::u16string_view>>;

inline Element* Add(Node& parent, std::u16string_view tag, Attrs attrs = {}) {
  ComPtr<Element> e = parent.document().CreateElement(tag);
  for (const auto& [name, value] : attrs) e->SetAttribute(name, value);
  parent.AppendChild(e);
  return e.Get();
}

inline Element* AddStyle(Node& parent, std::u16string_view css) {
  Element* style = Add(parent, u"style");
  style->SetTextContent(css);
  return style;
}

// <html><head/><body/></html>, torn down with the fixture: nodes and their
// document hold each other until the document is cleared.
struct Page {
  Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page() { doc->Clear(); }

  ComPtr<Document> doc = Document::Create();
  Element* html = Add(*doc, u"html");
  Element* head = Add(*html, u"head");
  Element* body = Add(*html, u"body");
};

// Every value of a computed style, to compare two of them whole.
inline auto AllValues(const ComputedStyle& s) {
  return std::tie(s.display, s.position, s.floating, s.clear, s.left, s.top, s.right, s.bottom, s.width,
                  s.height, s.minWidth, s.minHeight, s.maxWidth, s.maxHeight, s.margin, s.padding,
                  s.borderWidth, s.borderStyle, s.borderColor, s.overflow, s.zIndex, s.visibility, s.color,
                  s.backgroundColor, s.backgroundImage, s.backgroundImageBase, s.backgroundRepeat,
                  s.backgroundPositionX, s.backgroundPositionY, s.filterImage, s.filterSizing, s.fontFamilies,
                  s.fontSize, s.fontWeight, s.fontStyle, s.textDecoration, s.textAlign, s.verticalAlign,
                  s.lineHeight, s.whiteSpace, s.cursor);
}

// Tells the resolver of every change of the document, as the page engine
// does.
class ForwardChanges final : public MutationObserver {
 public:
  explicit ForwardChanges(StyleResolver& resolver) : resolver_(resolver) {}
  void NodeChanged(Node& node, Change what, std::u16string_view) override {
    resolver_.NodeChanged(node, what);
  }

 private:
  StyleResolver& resolver_;
};

}  // namespace platform::html::test
