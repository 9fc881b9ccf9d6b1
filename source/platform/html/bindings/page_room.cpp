#include "platform/html/bindings/page_room.h"

#include "platform/html/parser/parser.h"

namespace platform::html {

HRESULT RoomFor(const Document& document, const DocumentLoad& more, const DocumentLoad& freed) {
  return document.Admits(more, freed) ? S_OK : E_OUTOFMEMORY;
}

HRESULT RoomForMarkup(const Document& document, std::u16string_view html, const DocumentLoad& freed) {
  // At most an element for each two characters ("<a" of "<a>"), a word for
  // each two: what fits so needs no closer look.
  const DocumentLoad most{html.size() / 2 + 1, html.size() / 2 + 1, html.size()};
  if (document.Admits(most, freed)) return S_OK;
  return RoomFor(document, MarkupLoad(html), freed);
}

DocumentLoad TextLoad(std::u16string_view text) {
  DocumentLoad load;
  load.characters = text.size();
  // A text past the bound of characters is refused whatever its words.
  load.words = text.size() <= Document::LoadLimit().characters ? CountWords(text) : 0;
  return load;
}

DocumentLoad ChildrenLoad(const Node& node) {
  DocumentLoad load;
  for (const auto& child : node.children()) {
    const DocumentLoad below = Document::LoadOf(*child);
    load.elements += below.elements;
    load.words += below.words;
    load.characters += below.characters;
  }
  return load;
}

HRESULT RoomForAttribute(const Element& element, std::u16string_view name, std::u16string_view value) {
  DocumentLoad more;
  more.characters = name.size() + value.size();
  DocumentLoad freed;
  if (const Attribute* old = element.FindAttribute(name))
    freed.characters = old->name.size() + old->value.size();
  return RoomFor(element.document(), more, freed);
}

HRESULT RoomForNesting(const Node& parent, const Node& child) {
  if (child.Contains(&parent)) return S_OK;
  return parent.NestsWithin(child) ? S_OK : E_OUTOFMEMORY;
}

HRESULT RoomForNesting(const Node& parent, const std::vector<ComPtr<Node>>& children) {
  if (parent.NestsWithin(children)) return S_OK;
  // One of them goes too deep, unless it holds `parent`.
  for (const auto& child : children) RETURN_IF_FAILED(RoomForNesting(parent, *child));
  return S_OK;
}

}  // namespace platform::html
