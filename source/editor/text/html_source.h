// The layout the editor saves pages in: tags on lines of their own,
// indented with tabs by their nesting depth; an element whose opening tag
// is directly followed by its own closing tag (or by its text alone) stays
// on one line; the page's script blocks move to the end of the body, just
// before "</body>". The formatter works on the text alone: a tag tokenizer,
// a depth pass that brings never-closed tags back to the level inside
// their parent, and a writer.
//
// What the page shows never changes. The writer moves a line break only
// where white space is not shown: at the start of a line of text (after
// the tags of a block, such as div, p, body, br, or of an element out of
// the flow), inside the head, and beside what is never shown (comments,
// style sheets, scripts). Elsewhere white space between a word or tag and
// the next stays white space (a line break and indent in place of one that
// had a line break) and none is added: "12<span>:30" and "</b>\r\nto
// light" keep what they show, and so does the end of a line, "21</b></div>",
// whose white space the engine gives room in a box as wide as its lines (a
// float, an element placed out of the flow). The content of an element
// that shows its white space (pre, listing, one whose inline style says
// "white-space: pre", pre-wrap or pre-line, or one the caller's hints name)
// is written as it stands, tags and all; and what the page engine reads as
// text (script, style, textarea, xmp, iframe, noembed, noframes, and all
// that follows "<plaintext>" or one of them never closed) is never read as
// tags. No text is lost: text before the first tag and after the last
// stays, and text beside a moved script stays where it stood.
//
// Threads: any; a CHtmlSource belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CHtmlSource;

// How the page lays an element out, where the caller knows it better than
// the element's name (its style sheets may make a div inline, or place a
// span out of the flow).
enum class HtmlFlow : uint8_t {
  kAsNamed,    // by its name and inline style
  kInline,     // a part of its line of text
  kBlock,      // begins and ends lines (block, list item, table parts)
  kOutOfFlow,  // positioned absolutely or fixed, or floated: no part of the lines around it
};

// What the caller knows of one element of the text, for the elements in
// the order their start tags appear. `name` is the tag name as written: a
// hint whose name differs from the tag's ends the hints (the text is not
// the one they were made for).
struct HtmlLayoutHint {
  std::u16string name;
  HtmlFlow flow = HtmlFlow::kAsNamed;
  bool keepsWhitespace = false;  // its style shows its white space
};

// One tag of the source text.
class CHtmlTag {
 public:
  bool HasName(std::u16string_view name) const;  // letter case ignored
  bool IsComment() const;
  // A comment, a tag ending in "/>", a declaration ("<!DOCTYPE ...>") or
  // processing instruction, or the opening tag of an element that has no
  // content (img, br, meta, link, embed, ...).
  bool IsSelfContained() const;
  bool IsClosing() const;
  bool IsOpening() const;

  // Pairs this closing tag with the nearest earlier opening tag of its name
  // that has no partner yet, takes that tag's depth, and brings the
  // unpartnered tags between them back to the level just inside it.
  bool MatchClose();

  CHtmlSource* owner = nullptr;
  int match = -1;         // index of the partner tag
  std::u16string name;    // the tag name, as written
  std::u16string indent;  // depth tabs
  int start = 0;          // index of the "<"
  int end = 0;            // index of the ">" (of the first "-" of a comment's "-->")
  unsigned depth = 0;
  std::u16string tag;  // the text from start to end inclusive
  int index = -1;      // position in the owner's list
  bool raw = false;    // an opening tag whose content is text (script, style, textarea, ...)
};

class CHtmlSource {
 public:
  // The text in the saved layout. `hints` (may be null) tell how the
  // page lays out its elements.
  std::u16string Format(std::u16string_view text, const std::vector<HtmlLayoutHint>* hints = nullptr);

  // The next tag from `*position` (the tokenizer knows quoted attribute
  // values and comments); false when no whole tag is left.
  bool FindTag(int* position, CHtmlTag* record, char16_t open = u'<', char16_t close = u'>') const;
  // The "</" of the tag that closes the script block `record` opens, from
  // `*position`; false when there is none.
  bool FindScriptEnd(int* position, const CHtmlTag& record) const;

  const std::vector<CHtmlTag>& tags() const { return tags_; }

 private:
  friend class CHtmlTag;
  void Parse();
  void AssignDepths();
  std::u16string Write(const std::vector<HtmlLayoutHint>* hints) const;

  std::u16string source_;
  std::vector<CHtmlTag> tags_;
  // The tag after which all is text ("<plaintext>", or a script, style
  // sheet or other element read as text that is never closed); -1 for none.
  int plaintext_ = -1;
};
