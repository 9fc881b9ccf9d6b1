#include "platform/html/style/inline_style.h"

namespace platform::html {

namespace {

void WriteBack(Element& element, const css::DeclarationBlock& block) {
  std::u16string text = block.ToText();
  // An element that had no style attribute does not get an empty one.
  if (text.empty() && !element.HasAttribute(u"style")) return;
  element.SetAttribute(u"style", text);
}

}  // namespace

css::DeclarationBlock InlineStyle(const Element& element) {
  const Attribute* attr = element.FindAttribute(u"style");
  return attr ? css::DeclarationBlock::Parse(attr->value) : css::DeclarationBlock();
}

std::optional<std::u16string> GetInlineStyleProperty(const Element& element, std::u16string_view name) {
  return InlineStyle(element).GetPropertyValue(name);
}

bool SetInlineStyleProperty(Element& element, std::u16string_view name, std::u16string_view value) {
  css::DeclarationBlock block = InlineStyle(element);
  if (!block.SetProperty(name, value)) return false;
  WriteBack(element, block);
  return true;
}

bool RemoveInlineStyleProperty(Element& element, std::u16string_view name) {
  css::DeclarationBlock block = InlineStyle(element);
  if (!block.RemoveProperty(name)) return false;
  WriteBack(element, block);
  return true;
}

}  // namespace platform::html
