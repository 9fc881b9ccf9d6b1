// The layout the editor saves pages in: every tag on a line of its own,
// indented with tabs by its nesting depth; an element whose opening tag is
// directly followed by its own closing tag stays on one line; the page's
// script blocks move to the end of the body, just before "</body>". The
// formatter works on the text alone: a tag tokenizer, a depth pass that
// brings never-closed tags back to the level inside their parent, and a
// writer. Script and style text, and the text of a textarea or pre block,
// are never read as tags; textarea and pre text is written back as it
// stands. No text is lost: text before the first tag starts the result,
// text after the last tag ends it, and text right after "</script>" stays
// where it stood (only the script block moves).
//
// Threads: any; a CHtmlSource belongs to one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CHtmlSource;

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
  int match = -1;          // index of the partner tag
  std::u16string name;     // the tag name, as written
  std::u16string indent;   // depth tabs
  std::u16string content;  // text up to the next tag, CR and LF trimmed at both ends
  int start = 0;           // index of the "<"
  int end = 0;             // index of the ">" (of the first "-" of a comment's "-->")
  unsigned depth = 0;
  std::u16string tag;  // the text from start to end inclusive
  int index = -1;      // position in the owner's list
};

class CHtmlSource {
 public:
  // The text in the saved layout.
  std::u16string Format(std::u16string_view text);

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
  void AssignContents();
  std::u16string Write() const;

  std::u16string source_;
  std::vector<CHtmlTag> tags_;
};
