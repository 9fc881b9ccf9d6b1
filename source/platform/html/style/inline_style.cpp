#include "platform/html/style/inline_style.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/html/css/properties.h"
#include "platform/html/css/text.h"

namespace platform::html {

namespace {

// Parsed style attributes by their text, for the thread's documents. An
// element behaviour sets one property after another (each set reads the
// attribute, changes it and writes it back) and the cascade reads it
// between them, so one text is read several times in a row; parsing it is
// most of what a set costs. A few hundred recent texts are kept; long ones,
// which are rare, are not. The texts are kept once, in a ring whose slots
// never move, and the lookup's keys look into them, so that finding a
// text copies nothing.
class ParsedStyles {
 public:
  std::shared_ptr<const css::DeclarationBlock> Get(std::u16string_view text) {
    if (text.size() > kMaxKeptLength)
      return std::make_shared<const css::DeclarationBlock>(css::DeclarationBlock::Parse(text));
    auto found = byText_.find(text);
    if (found != byText_.end()) return found->second;
    auto block = std::make_shared<const css::DeclarationBlock>(css::DeclarationBlock::Parse(text));
    Keep(text, block);
    return block;
  }

  // The block that `text` reads as, made without reading it.
  void Put(std::u16string_view text, std::shared_ptr<const css::DeclarationBlock> block) {
    if (text.size() > kMaxKeptLength) return;
    auto found = byText_.find(text);
    if (found != byText_.end()) {
      found->second = std::move(block);
      return;
    }
    Keep(text, std::move(block));
  }

 private:
  // `text` is not kept yet.
  void Keep(std::u16string_view text, std::shared_ptr<const css::DeclarationBlock> block) {
    std::u16string& slot = texts_[next_];
    if (used_ == kKept) {
      byText_.erase(std::u16string_view(slot));  // the oldest text goes
    } else {
      ++used_;
    }
    next_ = (next_ + 1) % kKept;
    slot.assign(text);
    byText_.emplace(std::u16string_view(slot), std::move(block));
  }

  static constexpr size_t kKept = 256;
  static constexpr size_t kMaxKeptLength = 2048;
  std::array<std::u16string, kKept> texts_;  // the texts kept, the oldest at next_ once all are used
  size_t used_ = 0;
  size_t next_ = 0;
  std::unordered_map<std::u16string_view, std::shared_ptr<const css::DeclarationBlock>> byText_;
};

ParsedStyles& Kept() {
  thread_local ParsedStyles parsed;
  return parsed;
}

std::shared_ptr<const css::DeclarationBlock> Parsed(std::u16string_view text) { return Kept().Get(text); }

void WriteBack(Element& element, css::DeclarationBlock block) {
  std::u16string text = block.ToText();
  // An element that had no style attribute does not get an empty one.
  if (text.empty() && !element.HasAttribute(u"style")) return;
  // The next set or cascade reads the new text: what it reads as is known.
  auto written = std::make_shared<const css::DeclarationBlock>(std::move(block).AsWritten());
  Kept().Put(text, written);
  element.SetAttribute(u"style", text);
  element.KeepStyle(std::move(written));
}

// Whether removing `name` may change `block`: it holds a declaration of
// the property, or of a shorthand that sets it (removing a shorthand may
// touch any standard property, so then any standard one counts).
bool MayRemove(const css::DeclarationBlock& block, std::u16string_view name) {
  const css::PropertyId id = css::LookupProperty(name);
  const auto& all = block.declarations();
  if (id == css::PropertyId::kUnknown) {
    if (all.empty()) return false;
    const std::u16string key = css::ToAsciiLower(name);
    return std::any_of(all.begin(), all.end(), [&](const css::Declaration& d) {
      return d.id == css::PropertyId::kUnknown && d.HasKey(key);
    });
  }
  return std::any_of(all.begin(), all.end(), [&](const css::Declaration& d) {
    return d.id != css::PropertyId::kUnknown && (d.id == id || css::IsShorthand(id) || css::Covers(d.id, id));
  });
}

}  // namespace

css::DeclarationBlock InlineStyle(const Element& element) { return *SharedInlineStyle(element); }

std::shared_ptr<const css::DeclarationBlock> SharedInlineStyle(const Element& element) {
  // What the element's style attribute was read as stays with the element
  // until the attribute changes, so that a page of more styled elements
  // than the recent texts kept is not read again at its first layout.
  if (const std::shared_ptr<const void>& kept = element.keptStyle())
    return std::static_pointer_cast<const css::DeclarationBlock>(kept);
  const Attribute* attr = element.FindAttribute(u"style");
  if (!attr) return Parsed(std::u16string_view());
  std::shared_ptr<const css::DeclarationBlock> block = Parsed(attr->value);
  element.KeepStyle(block);
  return block;
}

std::optional<std::u16string> GetInlineStyleProperty(const Element& element, std::u16string_view name) {
  return SharedInlineStyle(element)->GetPropertyValue(name);
}

bool SetInlineStyleProperty(Element& element, std::u16string_view name, std::u16string_view value) {
  const std::shared_ptr<const css::DeclarationBlock> before = SharedInlineStyle(element);
  // The removal of what the style does not hold (a behaviour clearing a
  // colour it may have set) changes nothing: no copy of the block is made.
  if (css::TrimCss(value).empty() && !MayRemove(*before, name)) return true;
  css::DeclarationBlock block = *before;
  if (!block.SetProperty(name, value)) return false;
  // A write that leaves the declarations as they were (the value the style
  // already holds, or the removal of what it does not hold) leaves the
  // attribute alone: no change of the element, so nothing is recorded,
  // notified or restyled, and the text stays as the page wrote it.
  if (!block.SameDeclarations(*before)) WriteBack(element, std::move(block));
  return true;
}

bool SetInlineStyleProperties(Element& element, const std::vector<StyleSetting>& settings) {
  const std::shared_ptr<const css::DeclarationBlock> before = SharedInlineStyle(element);
  std::optional<css::DeclarationBlock> block;  // copied at the first setting that may change it
  bool allTaken = true;
  for (const StyleSetting& setting : settings) {
    const css::DeclarationBlock& now = block ? *block : *before;
    if (css::TrimCss(setting.value).empty() && !MayRemove(now, setting.name)) continue;
    if (!block) block.emplace(*before);
    if (!block->SetProperty(setting.name, setting.value)) allTaken = false;
  }
  if (block && !block->SameDeclarations(*before)) WriteBack(element, std::move(*block));
  return allTaken;
}

bool RemoveInlineStyleProperty(Element& element, std::u16string_view name) {
  css::DeclarationBlock block = InlineStyle(element);
  if (!block.RemoveProperty(name)) return false;
  WriteBack(element, std::move(block));
  return true;
}

}  // namespace platform::html
