// Declaration blocks: the text of an element's style attribute or of a
// style rule between its braces.
//
// A block keeps its declarations in order, each with its name as written
// and its value as written (trimmed and single-spaced), so that properties
// the engine does not know ("sl-handleSize: 30", "PresetNumber: 4",
// "dont_layout: true") are kept and read back exactly as the page gave
// them. Lookups take either form of a name ("background-image" or
// "backgroundImage") without regard to ASCII case.
//
// Threads: a block belongs to the thread of the document that holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/css/properties.h"

namespace platform::html::css {

struct Declaration {
  std::u16string name;   // as written
  std::u16string value;  // as written, without "!important"
  bool important = false;
  PropertyId id = PropertyId::kUnknown;

  // Whether it declares the property of `key`: a standard property's CSS
  // name, or another's name in lower case (names are told apart without
  // regard to ASCII case). The key is not kept beside the name: a page of
  // thousands of styled elements would hold every name twice.
  bool HasKey(std::u16string_view key) const;
  // That key.
  std::u16string Key() const;
};

// A declaration as the cascade applies it: shorthands are expanded into
// their longhands (`key` is set for properties the engine does not know).
struct ExpandedDeclaration {
  PropertyId id = PropertyId::kUnknown;
  std::u16string key;  // only for kUnknown
  std::u16string value;
  bool important = false;
};

enum class Priority { kNormal, kImportant };

class DeclarationBlock {
 public:
  DeclarationBlock() = default;
  // A copy is made to be changed: it leaves the expanded form behind.
  DeclarationBlock(const DeclarationBlock& other) : declarations_(other.declarations_) {}
  DeclarationBlock& operator=(const DeclarationBlock& other) {
    declarations_ = other.declarations_;
    Changed();
    return *this;
  }
  DeclarationBlock(DeclarationBlock&&) = default;
  DeclarationBlock& operator=(DeclarationBlock&&) = default;

  // Parses declaration text ("name: value; name2: value2 !important").
  // Like a browser, it skips a declaration it cannot read (no colon, a name
  // that is no identifier, an empty value, a stray "!" or brace) and keeps
  // the rest.
  static DeclarationBlock Parse(std::u16string_view text);

  const std::vector<Declaration>& declarations() const { return declarations_; }
  bool empty() const { return declarations_.empty(); }

  // The value the block gives the property: the last declaration of it, an
  // important one before any other; a longhand also takes its value from a
  // shorthand that sets it ("background: url(x.gif)" gives
  // backgroundImage "url(x.gif)"). Nothing when the block does not set it.
  std::optional<std::u16string> GetPropertyValue(std::u16string_view name) const;
  bool IsImportant(std::u16string_view name) const;

  // Sets the property: an existing declaration of it gets the new value in
  // place (unless a later shorthand would hide it; then the new one goes to
  // the end), a new one is appended under the CSS name of a standard
  // property or under `name` as given. An empty value removes the property
  // instead, so that the style sheets apply to it again. A value is taken
  // only when it reads, by the CSS tokenizer's rules, as one declaration's
  // value and back as itself once written: one with a ";", "!" or brace
  // outside brackets, an open or broken string (a line break inside
  // quotes), comment or url, unbalanced brackets, or a backslash that
  // escapes nothing, is refused: false, nothing changes.
  bool SetProperty(std::u16string_view name, std::u16string_view value,
                   Priority priority = Priority::kNormal);

  // Removes the property; a shorthand that also sets it is split into its
  // other longhands so that they keep their values. True when anything
  // changed.
  bool RemoveProperty(std::u16string_view name);

  // Whether both hold the same declarations in the same order, each under
  // the same name with the same value and priority: they write the same
  // text.
  bool SameDeclarations(const DeclarationBlock& other) const;

  // The block as text: "name: value; name2: value2 !important".
  std::u16string ToText() const;
  // The block as its text reads back (Parse(ToText())), without reading
  // it: the same declarations, the standard ones under their CSS names.
  DeclarationBlock AsWritten() const&;
  // The same, made of this block itself.
  DeclarationBlock AsWritten() &&;
  // Replaces every declaration by those of `text`.
  void SetText(std::u16string_view text);

  // The declarations with shorthands expanded, in order; a shorthand whose
  // value is invalid gives nothing. Kept with the block from the first call
  // until it changes: for the blocks that many elements share (a sheet's
  // rules).
  const std::vector<ExpandedDeclaration>& Expanded() const;
  // The same into `out` (emptied first), keeping nothing: for a block that
  // only one element reads, such as its style attribute, which the cascade
  // reads once for all elements with that attribute text.
  void ExpandInto(std::vector<ExpandedDeclaration>* out) const;
  // Whether the block holds its expanded form (see Expanded).
  bool KeepsExpanded() const { return expanded_.has_value(); }

 private:
  const Declaration* Winner(PropertyId id, const std::u16string& key) const;
  void Changed() { expanded_.reset(); }

  std::vector<Declaration> declarations_;
  mutable std::optional<std::vector<ExpandedDeclaration>> expanded_;
};

}  // namespace platform::html::css
