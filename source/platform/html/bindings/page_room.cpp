#include "platform/html/bindings/page_room.h"

#include <algorithm>

#include "platform/html/parser/parser.h"
#include "platform/script/script_engine.h"

namespace platform::html {
namespace {

// How full the document would be, in 1/1024ths of the bound (the fullest
// of its three measures).
size_t Fill(const Document& document, const DocumentLoad& more) {
  const DocumentLoad& load = document.load();
  const DocumentLoad limit = Document::LoadLimit();
  auto part = [](size_t have, size_t add, size_t bound) { return bound ? (have + add) * 1024 / bound : 0; };
  return std::max({part(load.elements, more.elements, limit.elements),
                   part(load.words, more.words, limit.words),
                   part(load.characters, more.characters, limit.characters)});
}

// Where the script's collector looks next (see RoomFor).
thread_local size_t t_collectAtFill = 512;

}  // namespace

HRESULT RoomFor(const Document& document, const DocumentLoad& more, const DocumentLoad& freed) {
  // What script made and let go of stays counted until its collector frees
  // it (an element and its script object hold each other), and the C++
  // side goes when the run of script ends: a page that kept rebuilding a
  // list reached the bound holding one list. Past half the bound, and at
  // each further eighth, the collector looks (at most four times on the way
  // to the bound: a collection of a large heap is dear), so that the
  // garbage goes before the bound is reached.
  const size_t fill = Fill(document, more);
  if (fill < 512) {
    t_collectAtFill = 512;
  } else if (fill >= t_collectAtFill) {
    CollectScriptGarbage();
    t_collectAtFill = fill + 128;
  }
  return document.Admits(more, freed) ? S_OK : E_OUTOFMEMORY;
}

HRESULT RoomForMarkup(const Document& document, std::u16string_view html, const DocumentLoad& freed) {
  // Markup's length says nothing of its elements: the parser makes
  // formatting elements left open again for each later text.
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
