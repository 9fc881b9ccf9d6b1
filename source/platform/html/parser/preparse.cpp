#include "platform/html/parser/preparse.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/html/parser/tag_scanner.h"

namespace platform::html::detail {

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never stay open: void elements, and those whose start tag
// the parser merges into an existing element.
bool NeverOpen(std::string_view name) {
  return IsOneOf(name, {"area",  "base",   "basefont", "bgsound", "br",      "col",    "embed", "frame",
                        "hr",    "image",  "img",      "input",   "isindex", "keygen", "link",  "meta",
                        "param", "source", "track",    "wbr",     "html",    "head",   "body"});
}

// Elements that the next one of their kind closes, so they cannot pile up
// on the parser's stack without some other element between them.
bool ClosedBySiblings(std::string_view name) {
  return IsOneOf(name, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "tbody", "thead",
                        "tfoot", "caption", "colgroup", "rb", "rp", "rt", "rtc"});
}

// Elements that HTML parsing reopens after a misnested end tag closed them.
bool IsFormatting(std::string_view name) {
  return IsOneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
                        "tt", "u"});
}

// Elements whose content is text up to their own end tag.
bool HoldsRawText(std::string_view name) {
  return IsOneOf(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

// Start tags after which the parser may have closed elements: those that
// close an open paragraph, list item, option, table part or the like, and
// those that repair a misnested formatting element of their own kind.
bool MayCloseElements(std::string_view name) {
  return IsOneOf(
      name, {"address", "article", "aside",     "blockquote", "center",   "details",  "dialog",  "dir",
             "div",     "dl",      "fieldset",  "figcaption", "figure",   "footer",   "header",  "hgroup",
             "main",    "menu",    "nav",       "ol",         "p",        "search",   "section", "summary",
             "ul",      "h1",      "h2",        "h3",         "h4",       "h5",       "h6",      "pre",
             "listing", "form",    "plaintext", "table",      "hr",       "xmp",      "li",      "dd",
             "dt",      "a",       "nobr",      "button",     "option",   "optgroup", "rb",      "rp",
             "rt",      "rtc",     "caption",   "col",        "colgroup", "tbody",    "td",      "tfoot",
             "th",      "thead",   "tr",        "frameset",   "select",   "input",    "keygen",  "textarea",
             "body",    "html",    "frame",     "image",      "math",     "svg"});
}

// Start tags that put a marker on the list of active formatting elements:
// what was put on the list before the marker is out of reach until the
// element closes.
bool PutsMarker(std::string_view name) {
  return IsOneOf(name, {"applet", "marquee", "object", "template", "td", "th", "caption"});
}

// A model of the parser's list of active formatting elements, for counting
// what the parser makes of them. It errs on the many side: it may keep an
// entry that the parser has taken off, and may take one for closed that is
// still open, never the other way round.
//
// The parser makes again, at each text or inline start tag, those entries
// that are no longer open; what closes them is an end tag or a start tag
// that closes elements. The model takes every entry for closed after any
// such tag, and for open again once made again, so that the entries open
// are always the last ones put on the list: a count says which.
class FormattingList {
 public:
  // Any element may have been closed.
  void MayHaveClosed() {
    openFrom_ = entries_.size();
    open_ = 0;
  }

  // The parser makes again what is closed; returns how many.
  size_t Reconstruct() {
    const size_t made = alive_ - open_;
    openFrom_ = 0;
    open_ = alive_;
    return made;
  }

  // A formatting element's start tag, with its name and attributes as its
  // identity: of those alike since the last marker the parser keeps only
  // the last three on its list.
  void Push(std::string name, std::string identity) {
    std::deque<size_t>& alike = byIdentity_[identity];
    if (alike.size() >= 3) {
      Remove(alike.front());
      alike.pop_front();
    }
    const size_t index = entries_.size();
    entries_.push_back(Entry{name, std::move(identity), markers_, true});
    alike.push_back(index);
    byName_[std::move(name)].push_back(index);
    ++alive_;
    ++open_;
  }

  // The parser's repair runs on the last entry of this name: whether there
  // is one.
  bool Has(const std::string& name) { return Last(name) != kNone; }

  // The parser takes the last entry of this name off its list (its end tag
  // closed it as the current element, or a new <a> repaired the old): the
  // model does so unless a marker came since it was put on the list, which
  // would have kept it from the parser's reach.
  void TakeOffLast(const std::string& name) {
    const size_t index = Last(name);
    if (index == kNone || entries_[index].markers != markers_) return;
    auto alike = byIdentity_.find(entries_[index].identity);
    if (alike != byIdentity_.end() && !alike->second.empty() && alike->second.back() == index)
      alike->second.pop_back();
    byName_[name].pop_back();
    Remove(index);
  }

  // An element that puts a marker on the list opens (`tables`: the tables
  // open around it, which tell a cell's implied end from a nested table's).
  void Marker(const std::string& name, size_t tables) {
    ++markers_;
    byIdentity_.clear();
    markerStack_.push_back(MarkerEntry{name, tables, entries_.size()});
  }

  // The last marker's element, and the tables open when it opened; null
  // when there is none.
  const std::string* LastMarker(size_t* tables) const {
    if (markerStack_.empty()) return nullptr;
    *tables = markerStack_.back().tables;
    return &markerStack_.back().name;
  }

  // The last marker's element closes: what was put on the list since leaves
  // it.
  void ClearToLastMarker() {
    if (markerStack_.empty()) return;
    const size_t from = markerStack_.back().from;
    markerStack_.pop_back();
    for (size_t i = entries_.size(); i-- > from;) {
      std::vector<size_t>& named = byName_[entries_[i].name];
      if (!named.empty() && named.back() == i) named.pop_back();
      Remove(i);
    }
    entries_.resize(from);
    openFrom_ = std::min(openFrom_, from);
    byIdentity_.clear();  // (those alike before the marker are no longer known: more are kept)
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Entry {
    std::string name;
    std::string identity;
    size_t markers;  // markers put on the list before it
    bool alive;
  };

  size_t Last(const std::string& name) {
    auto found = byName_.find(name);
    if (found == byName_.end()) return kNone;
    std::vector<size_t>& indices = found->second;
    while (!indices.empty() && !entries_[indices.back()].alive) indices.pop_back();
    return indices.empty() ? kNone : indices.back();
  }

  void Remove(size_t index) {
    Entry& entry = entries_[index];
    if (!entry.alive) return;
    entry.alive = false;
    --alive_;
    if (index >= openFrom_) --open_;
  }

  struct MarkerEntry {
    std::string name;
    size_t tables;
    size_t from;  // entries put on the list since
  };

  std::vector<Entry> entries_;  // in the order put on the list, those taken off marked
  std::vector<MarkerEntry> markerStack_;
  std::unordered_map<std::string, std::vector<size_t>> byName_;     // their indices, by name
  std::unordered_map<std::string, std::deque<size_t>> byIdentity_;  // since the last marker
  size_t alive_ = 0;                                                // entries on the list
  size_t openFrom_ = 0;                                             // entries from here on are open
  size_t open_ = 0;                                                 // entries on the list and open
  size_t markers_ = 0;
};

// A formatting element's identity for the parser's "last three alike": its
// name and its attributes in any order (the first of a name counts), values
// as written: values written differently that mean the same count as
// different, which keeps more on the list.
std::string FormattingIdentity(const std::string& name, const std::vector<ScannedAttribute>& attributes) {
  std::vector<std::pair<std::string, std::string_view>> pairs;
  pairs.reserve(attributes.size());
  for (const ScannedAttribute& a : attributes) {
    std::string attributeName(a.name);
    for (char& c : attributeName) c = AsciiLowerByte(c);
    pairs.emplace_back(std::move(attributeName), a.value);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string identity = name;
  const std::string* previous = nullptr;
  for (const auto& [attributeName, value] : pairs) {
    if (previous && *previous == attributeName) continue;
    previous = &attributeName;
    identity += '\0';
    identity += attributeName;
    identity += '=';
    identity.append(value.data(), value.size());
    identity += '\1';
  }
  return identity;
}

// Whether a tag "<name" or "</name" (`opener` is "<" or "</") begins at `pos`.
bool IsTagAt(std::string_view text, size_t pos, std::string_view opener, std::string_view name) {
  if (text.compare(pos, opener.size(), opener) != 0) return false;
  size_t after = pos + opener.size() + name.size();
  return StartsWithAsciiNoCase(text.substr(pos + opener.size()), name) &&
         (after >= text.size() || IsHtmlSpace(text[after]) || text[after] == '/' || text[after] == '>');
}

// Offset of the end tag "</name" that closes raw text, or the end of the text.
size_t FindRawTextEnd(std::string_view text, size_t pos, std::string_view name) {
  for (;;) {
    size_t lt = text.find("</", pos);
    if (lt == std::string_view::npos) return text.size();
    if (IsTagAt(text, lt, "</", name)) return lt;
    pos = lt + 2;
  }
}

// The same for a script, whose text may hide a "</script>" that does not
// end it: inside "<!--", a "<script" starts a part that its own
// "</script" ends, and "-->" leaves the comment-like part again.
size_t FindScriptEnd(std::string_view text, size_t pos) {
  enum class State { kData, kEscaped, kDoubleEscaped } state = State::kData;
  while (pos < text.size()) {
    if (state != State::kData && text.compare(pos, 3, "-->") == 0) {
      state = State::kData;
      pos += 3;
    } else if (text[pos] != '<') {
      ++pos;
    } else if (state == State::kData && text.compare(pos, 4, "<!--") == 0) {
      state = State::kEscaped;
      pos += 2;  // at the dashes, which may already be those of "-->"
    } else if (IsTagAt(text, pos, "</", "script")) {
      if (state != State::kDoubleEscaped) return pos;
      state = State::kEscaped;
      pos += 8;
    } else if (state == State::kEscaped && IsTagAt(text, pos, "<", "script")) {
      state = State::kDoubleEscaped;
      pos += 7;
    } else {
      ++pos;
    }
  }
  return text.size();
}

class Preparser {
 public:
  Preparser(std::string_view text, size_t mostElements) : text_(text), mostElements_(mostElements) {}

  const PageCounts& page() const { return page_; }

  bool Run(std::string* rewritten) {
    ScannedMarkup item;
    size_t pos = 0;
    while (pos < text_.size()) {
      size_t lt = text_.find('<', pos);
      const size_t textEnd = std::min(lt, text_.size());
      if (textEnd > pos) Made(formatting_.Reconstruct(), pos);  // the text goes into them
      CountWords(pos, textEnd);
      if (lt == std::string_view::npos) break;
      ScanMarkup(text_, lt, &item);
      pos = item.end;
      if (item.kind == MarkupKind::kUnfinished) break;
      if (item.kind == MarkupKind::kStartTag) {
        ++page_.startTags;
        pos = StartTag(lt, item);
      } else if (item.kind == MarkupKind::kEndTag) {
        EndTag(lt, item);
      } else if (item.kind == MarkupKind::kText) {
        Made(formatting_.Reconstruct(), lt);
      }
    }
    if (!changed_) return false;
    CopyTo(text_.size());
    *rewritten = std::move(out_);
    return true;
  }

 private:
  struct Open {
    std::string name;
    bool closedEarly;        // closed by this pass right after its start tag
    size_t untrackedBefore;  // start tags of elements not kept in open_ before it
  };

  // Returns where scanning goes on.
  size_t StartTag(size_t begin, const ScannedMarkup& item) {
    std::string name = Lower(item.name);
    FormattingStartTag(begin, name);
    if (item.attributes.size() > kMaxAttributes) {
      CopyTo(item.attributes[kMaxAttributes].begin);
      copied_ = item.attributes.back().end;
    }
    if (item.selfClosing && name.find(':') != std::string::npos) {
      CopyTo(item.end);
      AppendEndTag(item.name);
      return item.end;
    }
    // Inside SVG or MathML these are elements like any other, whose content
    // is markup (the model may take a foreign element for open when the
    // parser has closed it: reading markup where the parser reads text
    // counts more, never less).
    const bool foreign = OpenCount("svg") > 0 || OpenCount("math") > 0;
    if (name == "plaintext" && !foreign) {  // the rest is text
      CountWords(item.end, text_.size());
      return text_.size();
    }
    if (name == "script" && !foreign) return FindScriptEnd(text_, item.end);
    if (HoldsRawText(name) && !foreign) {
      const size_t end = FindRawTextEnd(text_, item.end, name);
      if (name != "style") CountWords(item.end, end);  // shown as text, unlike a style sheet
      return end;
    }
    if (ClosedBySiblings(name)) ++untracked_;
    if (NeverOpen(name) || ClosedBySiblings(name)) return item.end;
    bool closeEarly = depth_ + reopened_ >= kMaxOpenDepth;
    if (closeEarly) {
      CopyTo(item.end);
      AppendEndTag(item.name);
    } else {
      ++depth_;
      // Closed right after its start tag, a formatting element leaves the
      // parser's list at once; else it stays there until closed.
      if (IsFormatting(name)) formatting_.Push(name, FormattingIdentity(name, item.attributes));
    }
    ++counts_[name];
    open_.push_back(Open{std::move(name), closeEarly, untracked_});
    return item.end;
  }

  // What the parser does with its list of formatting elements for a start
  // tag, before the element is made.
  void FormattingStartTag(size_t begin, const std::string& name) {
    if (MayCloseElements(name)) formatting_.MayHaveClosed();
    if (IsOneOf(name, {"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "col", "colgroup"}))
      CellEnds(name);
    // A new <a> or <nobr> repairs an old one still on the list first; the
    // old <a> leaves the list.
    if ((name == "a" || name == "nobr") && formatting_.Has(name)) {
      Repair(begin, name, name == "a" ? Repaired::kTakenOff : Repaired::kMayStay);
      if (name == "a") formatting_.TakeOffLast(name);
    }
    if (PutsMarker(name) && (IsOneOf(name, {"td", "th", "caption"}) ? Tables() > 0 : true))
      formatting_.Marker(name, Tables());
    // The element itself, after what the parser makes again for it to go
    // into.
    Made(formatting_.Reconstruct() + 1, begin);
  }

  void EndTag(size_t begin, const ScannedMarkup& item) {
    std::string name = Lower(item.name);
    formatting_.MayHaveClosed();
    size_t tables = 0;
    const std::string* marker = formatting_.LastMarker(&tables);
    if (marker && *marker == name) {
      formatting_.ClearToLastMarker();
    } else if (marker && (name == "td" || name == "th") && (*marker == "td" || *marker == "th")) {
      formatting_.ClearToLastMarker();
    } else if (IsOneOf(name, {"tr", "tbody", "thead", "tfoot", "table"})) {
      CellEnds(name);
    }
    auto found = counts_.find(name);
    if (found == counts_.end() || found->second == 0) {
      // The parser ignores it, or repairs a formatting element that an
      // earlier end tag closed and that it made again, cloning some.
      if (IsFormatting(name) && formatting_.Has(name)) Made(kMaxAdoptionClones, begin);
      return;
    }
    // A misnested formatting end tag: the parser's adoption agency moves
    // elements around but leaves at least as many open.
    if (IsFormatting(name) && open_.back().name != name) {
      if (formatting_.Has(name)) Repair(begin, name, Repaired::kTakenOff);
      return;
    }
    // The current element closed by its own end tag leaves the list.
    if (IsFormatting(name) && !open_.back().closedEarly) formatting_.TakeOffLast(name);
    // Whatever was opened after it closes with it, as the parser does;
    // formatting elements among them are reopened at the next text, so they
    // go on counting (as a number only: their own end tags are no longer
    // matched).
    for (;;) {
      Open top = std::move(open_.back());
      open_.pop_back();
      --counts_[top.name];
      if (!top.closedEarly) --depth_;
      if (top.name == name) {
        if (top.closedEarly) {
          CopyTo(begin);  // its end tag was already written
          copied_ = item.end;
        }
        return;
      }
      if (!top.closedEarly && IsFormatting(top.name)) ++reopened_;
    }
  }

  size_t OpenCount(const std::string& name) const {
    auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
  }
  size_t Tables() const { return OpenCount("table"); }

  // A table tag closes the open cell (or caption) of its own table, which
  // takes what was put on the list in it off.
  void CellEnds(const std::string& name) {
    size_t tables = 0;
    const std::string* marker = formatting_.LastMarker(&tables);
    if (!marker || tables != Tables()) return;
    if (*marker == "td" || *marker == "th" || (*marker == "caption" && name != "caption"))
      formatting_.ClearToLastMarker();
  }

  enum class Repaired { kTakenOff, kMayStay };

  // The parser's repair of the last formatting element of this name on its
  // list, which elements opened after it may still hold: each round clones
  // it (and up to three formatting elements between) into the next block
  // opened after it, until no block is left, for at most eight rounds;
  // with no block above it, it just closes with what is above it. Past
  // eight rounds, the last clone stays on the list.
  void Repair(size_t begin, const std::string& name, Repaired repaired) {
    constexpr size_t kLookedAt = 8;
    size_t blocks = 0;
    size_t formattingAbove = 0;
    const Open* element = nullptr;
    for (size_t i = open_.size(); i-- > 0 && open_.size() - i <= kLookedAt + 1;) {
      if (open_[i].name == name && !open_[i].closedEarly) {
        element = &open_[i];
        break;
      }
      ++(IsFormatting(open_[i].name) ? formattingAbove : blocks);
    }
    if (!element) {  // not where the model can tell: the most
      Made(kMaxAdoptionClones, begin);
      return;
    }
    // Paragraphs, list items and cells opened since are not in open_:
    // count them as blocks that may still be open.
    blocks += std::min(kLookedAt, untracked_ - element->untrackedBefore);
    const size_t rounds = std::min(kLookedAt, blocks);
    Made(std::min(kMaxAdoptionClones, rounds * (1 + std::min<size_t>(3, formattingAbove))), begin);
    if (repaired == Repaired::kTakenOff && rounds < kLookedAt) formatting_.TakeOffLast(name);
  }

  // The parser makes `count` more elements for the item at `at`; past the
  // bound, the text is cut off there.
  void Made(size_t count, size_t at) {
    page_.elementsMade += count;
    if (page_.elementsMade <= mostElements_ || cut_) return;
    CopyTo(at);
    cut_ = true;
    page_.cutAt = at;
  }

  void CountWords(size_t begin, size_t end) {
    bool inWord = false;
    for (size_t i = begin; i < end; ++i) {
      const bool blank = IsHtmlSpace(text_[i]);
      if (!blank && !inWord) ++page_.words;
      inWord = !blank;
    }
  }

  void AppendEndTag(std::string_view name) {
    if (cut_) return;
    out_ += "</";
    out_.append(name.data(), name.size());
    out_ += '>';
  }

  void CopyTo(size_t offset) {
    if (cut_) return;  // nothing past the cut
    if (!changed_) {
      changed_ = true;
      out_.reserve(text_.size() + text_.size() / 4);
    }
    if (offset > copied_) out_.append(text_.data() + copied_, offset - copied_);
    copied_ = std::max(copied_, offset);
  }

  static std::string Lower(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = AsciiLowerByte(c);
    return out;
  }

  std::string_view text_;
  size_t mostElements_;
  std::string out_;
  bool changed_ = false;
  bool cut_ = false;
  size_t copied_ = 0;
  size_t depth_ = 0;      // elements open for the parser (closed-early ones not counted)
  size_t reopened_ = 0;   // formatting elements that the parser may reopen
  size_t untracked_ = 0;  // start tags of elements that their siblings close, not kept in open_
  PageCounts page_;       // what the page holds
  std::vector<Open> open_;
  std::unordered_map<std::string, size_t> counts_;
  FormattingList formatting_;
};

}  // namespace

bool Preparse(std::string_view text, std::string* rewritten, PageCounts* counts, size_t mostElements) {
  Preparser preparser(text, mostElements);
  const bool changed = preparser.Run(rewritten);
  if (counts) *counts = preparser.page();
  return changed;
}

}  // namespace platform::html::detail
