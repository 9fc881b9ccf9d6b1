// Building small documents for the style tests with the tree's own calls.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/html/dom/dom.h"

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

}  // namespace platform::html::test
