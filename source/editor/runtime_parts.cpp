#include "editor/runtime_parts.h"

#include <utility>

#include "platform/base/strings.h"
#include "platform/html/parser/serializer.h"
#include "platform/html/style/inline_style.h"
#include "runtime/html_text.h"

using platform::html::Document;
using platform::html::Element;
using platform::html::Node;

namespace {

std::u16string InlineValue(const Element& element, std::u16string_view name) {
  return TrimWhitespace(platform::html::GetInlineStyleProperty(element, name).value_or(std::u16string()));
}

// Removes the property when the runtime's own value is what it holds (any
// value when `value` is null).
void RemoveMark(Element& element, std::u16string_view name, const char16_t* value = nullptr) {
  if (value && !platform::EqualsNoCase(InlineValue(element, name), value)) return;
  platform::html::RemoveInlineStyleProperty(element, name);
}

// The button's text cell: the element its style names ("textid"), or
// "<id>_txt", inside the button.
const Element* TextCellOf(const Element& button) {
  std::u16string id = InlineValue(button, u"textid");
  if (id.empty()) id = button.id() + u"_txt";
  // The page's index gives the first element of the id; a copy pasted
  // beside its original may share it, so one outside the button does not
  // count, and the button's own parts are looked through instead.
  if (const Element* indexed = button.document().GetElementById(id); indexed && button.Contains(indexed))
    return indexed;
  const Element* found = nullptr;
  const_cast<Element&>(button).Walk([&](Node& node) {
    if (const Element* element = node.AsElement(); element && element != &button && element->id() == id) {
      found = element;
      return false;
    }
    return true;
  });
  return found;
}

// A node alone, without its children, made in `into`.
ComPtr<Node> CopyOne(Document& into, const Node& node) {
  switch (node.type()) {
    case platform::html::NodeType::kElement: {
      const Element& element = *node.AsElement();
      ComPtr<Element> copy = into.CreateElement(element.qualifiedName());
      copy->ReserveAttributes(element.attributes().size());
      for (const platform::html::Attribute& attribute : element.attributes())
        copy->AppendParsedAttribute(attribute);
      return ComPtr<Node>(copy.Get());
    }
    case platform::html::NodeType::kText:
      return ComPtr<Node>(
          into.CreateTextNode(static_cast<const platform::html::CharacterData&>(node).data()).Get());
    case platform::html::NodeType::kComment: {
      const auto& comment = static_cast<const platform::html::Comment&>(node);
      return ComPtr<Node>(into.CreateComment(comment.data(), comment.form()).Get());
    }
    case platform::html::NodeType::kDocument:
      break;
  }
  return nullptr;
}

// The copy `copy` of the laid-out runtime element `source` loses the marks
// the runtime wrote; answers the node whose children become the copy's (a
// button's text cell; null: none).
const Node* StripRuntimeParts(const Element& source, Element& copy, RuntimeElementKind kind) {
  const Node* content = nullptr;
  RemoveMark(copy, u"dont_layout");
  RemoveMark(copy, u"background-image", u"none");
  switch (kind) {
    case RuntimeElementKind::kButton: {
      const Element* cell = TextCellOf(source);
      content = cell;
      RemoveMark(copy, u"textid");
      RemoveMark(copy, u"overflow", u"hidden");
      // The text the runtime kept in the style when it took the content
      // away goes back into the content.
      if (cell && InlineValue(copy, u"text") == TrimWhitespace(platform::html::SerializeChildren(*cell)))
        RemoveMark(copy, u"text");
      break;
    }
    case RuntimeElementKind::kSliderGang:
      RemoveMark(copy, u"minpos");
      RemoveMark(copy, u"maxpos");
      RemoveMark(copy, u"handlesize");
      break;
    case RuntimeElementKind::kPresetGang:
    case RuntimeElementKind::kNone:
      break;
  }
  if (copy.HasAttribute(u"style") && TrimWhitespace(copy.GetAttribute(u"style")).empty())
    copy.RemoveAttribute(u"style");
  return content;
}

}  // namespace

RuntimeElementKind RuntimeKindOf(const Element& element) {
  // Only namespace tags get the runtime's behaviours.
  if (element.prefix().empty()) return RuntimeElementKind::kNone;
  const std::u16string& name = element.localName();
  if (name == u"button") return RuntimeElementKind::kButton;
  if (name == u"presetgang") return RuntimeElementKind::kPresetGang;
  if (name == u"slidergang") return RuntimeElementKind::kSliderGang;
  return RuntimeElementKind::kNone;
}

bool IsLaidOutByRuntime(const Element& element) {
  return platform::EqualsNoCase(InlineValue(element, u"dont_layout"), u"true");
}

std::vector<ComPtr<Element>> LaidOutRuntimeElements(const Document& document) {
  std::vector<ComPtr<Element>> found;
  for (Element* element : document.AllElements()) {
    if (RuntimeKindOf(*element) != RuntimeElementKind::kNone && IsLaidOutByRuntime(*element))
      found.emplace_back(element);
  }
  return found;
}

ComPtr<Document> CopyWithoutRuntimeParts(const Document& document,
                                         const std::function<bool(const Element&)>& partsCameWithPage,
                                         std::unordered_map<const Element*, const Element*>* originals) {
  ComPtr<Document> copy = Document::Create();
  copy->SetUrl(document.url());
  copy->SetDoctype(document.doctype());
  // Each pending pair: a node of the page whose children are still to be
  // copied, and the copy that receives them. A loop rather than recursion:
  // a page may nest deeply.
  std::vector<std::pair<const Node*, Node*>> pending{{&document, copy.Get()}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    for (const ComPtr<Node>& child : from->children()) {
      ComPtr<Node> made = CopyOne(*copy, *child);
      if (!made) continue;
      to->AppendChild(made.Get());
      const Node* source = child.Get();
      if (const Element* element = child->AsElement()) {
        if (originals) (*originals)[made->AsElement()] = element;
        const RuntimeElementKind kind = RuntimeKindOf(*element);
        if (kind != RuntimeElementKind::kNone && IsLaidOutByRuntime(*element) &&
            !(partsCameWithPage && partsCameWithPage(*element))) {
          source = StripRuntimeParts(*element, *made->AsElement(), kind);
        }
      }
      if (source) pending.emplace_back(source, made.Get());
    }
  }
  return copy;
}
