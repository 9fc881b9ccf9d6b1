#include "platform/html/style/inline_style.h"

#include <unordered_map>
#include <vector>

namespace platform::html {

namespace {

// Parsed style attributes by their text, for the thread's documents. An
// element behaviour sets one property after another (each set reads the
// attribute, changes it and writes it back) and the cascade reads it
// between them, so one text is read several times in a row; parsing it is
// most of what a set costs. A few hundred recent texts are kept; long ones,
// which are rare, are not.
class ParsedStyles {
 public:
  std::shared_ptr<const css::DeclarationBlock> Get(std::u16string_view text) {
    if (text.size() > kMaxKeptLength)
      return std::make_shared<const css::DeclarationBlock>(css::DeclarationBlock::Parse(text));
    auto found = byText_.find(std::u16string(text));
    if (found != byText_.end()) return found->second;
    auto block = std::make_shared<const css::DeclarationBlock>(css::DeclarationBlock::Parse(text));
    Keep(text, block);
    return block;
  }

  // The block that `text` reads as, made without reading it.
  void Put(std::u16string_view text, std::shared_ptr<const css::DeclarationBlock> block) {
    if (text.size() > kMaxKeptLength) return;
    auto found = byText_.find(std::u16string(text));
    if (found != byText_.end()) {
      found->second = std::move(block);
      return;
    }
    Keep(text, std::move(block));
  }

 private:
  void Keep(std::u16string_view text, std::shared_ptr<const css::DeclarationBlock> block) {
    if (order_.size() >= kKept) {
      byText_.erase(order_[next_]);
      order_[next_] = std::u16string(text);
      next_ = (next_ + 1) % kKept;
    } else {
      order_.emplace_back(text);
    }
    byText_.emplace(std::u16string(text), std::move(block));
  }

  static constexpr size_t kKept = 256;
  static constexpr size_t kMaxKeptLength = 2048;
  std::unordered_map<std::u16string, std::shared_ptr<const css::DeclarationBlock>> byText_;
  std::vector<std::u16string> order_;  // the texts kept, the oldest at next_ once full
  size_t next_ = 0;
};

ParsedStyles& Kept() {
  thread_local ParsedStyles parsed;
  return parsed;
}

std::shared_ptr<const css::DeclarationBlock> Parsed(std::u16string_view text) { return Kept().Get(text); }

void WriteBack(Element& element, const css::DeclarationBlock& block) {
  std::u16string text = block.ToText();
  // An element that had no style attribute does not get an empty one.
  if (text.empty() && !element.HasAttribute(u"style")) return;
  // The next set or cascade reads the new text: what it reads as is known.
  Kept().Put(text, std::make_shared<const css::DeclarationBlock>(block.AsWritten()));
  element.SetAttribute(u"style", text);
}

}  // namespace

css::DeclarationBlock InlineStyle(const Element& element) { return *SharedInlineStyle(element); }

std::shared_ptr<const css::DeclarationBlock> SharedInlineStyle(const Element& element) {
  const Attribute* attr = element.FindAttribute(u"style");
  return Parsed(attr ? std::u16string_view(attr->value) : std::u16string_view());
}

std::optional<std::u16string> GetInlineStyleProperty(const Element& element, std::u16string_view name) {
  return SharedInlineStyle(element)->GetPropertyValue(name);
}

bool SetInlineStyleProperty(Element& element, std::u16string_view name, std::u16string_view value) {
  const std::shared_ptr<const css::DeclarationBlock> before = SharedInlineStyle(element);
  css::DeclarationBlock block = *before;
  if (!block.SetProperty(name, value)) return false;
  // A write that leaves the declarations as they were (the value the style
  // already holds, or the removal of what it does not hold) leaves the
  // attribute alone: no change of the element, so nothing is recorded,
  // notified or restyled, and the text stays as the page wrote it.
  if (!block.SameDeclarations(*before)) WriteBack(element, block);
  return true;
}

bool RemoveInlineStyleProperty(Element& element, std::u16string_view name) {
  css::DeclarationBlock block = InlineStyle(element);
  if (!block.RemoveProperty(name)) return false;
  WriteBack(element, block);
  return true;
}

}  // namespace platform::html
