#include "platform/html/bindings/page_room.h"

namespace platform::html {

HRESULT RoomFor(const Document& document, const DocumentLoad& more, const DocumentLoad& freed) {
  return document.Admits(more, freed) ? S_OK : E_OUTOFMEMORY;
}

DocumentLoad TextLoad(std::u16string_view text) {
  DocumentLoad load;
  load.words = CountWords(text);
  load.characters = text.size();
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
  if (const Attribute* old = element.FindAttribute(name)) freed.characters = old->name.size() + old->value.size();
  return RoomFor(element.document(), more, freed);
}

}  // namespace platform::html
