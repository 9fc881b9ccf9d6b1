#include "platform/html/parser/preparse.h"

#include <algorithm>
#include <unordered_map>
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
  explicit Preparser(std::string_view text) : text_(text) {}

  const PageCounts& page() const { return page_; }

  bool Run(std::string* rewritten) {
    ScannedMarkup item;
    size_t pos = 0;
    while (pos < text_.size()) {
      size_t lt = text_.find('<', pos);
      CountWords(pos, std::min(lt, text_.size()));
      if (lt == std::string_view::npos) break;
      ScanMarkup(text_, lt, &item);
      pos = item.end;
      if (item.kind == MarkupKind::kUnfinished) break;
      if (item.kind == MarkupKind::kStartTag) {
        ++page_.startTags;
        pos = StartTag(item);
      } else if (item.kind == MarkupKind::kEndTag) {
        EndTag(lt, item);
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
    bool closedEarly;  // closed by this pass right after its start tag
  };

  // Returns where scanning goes on.
  size_t StartTag(const ScannedMarkup& item) {
    if (item.attributes.size() > kMaxAttributes) {
      CopyTo(item.attributes[kMaxAttributes].begin);
      copied_ = item.attributes.back().end;
    }
    std::string name = Lower(item.name);
    if (item.selfClosing && name.find(':') != std::string::npos) {
      CopyTo(item.end);
      AppendEndTag(item.name);
      return item.end;
    }
    if (name == "plaintext") {  // the rest is text
      CountWords(item.end, text_.size());
      return text_.size();
    }
    if (name == "script") return FindScriptEnd(text_, item.end);
    if (HoldsRawText(name)) {
      const size_t end = FindRawTextEnd(text_, item.end, name);
      if (name != "style") CountWords(item.end, end);  // shown as text, unlike a style sheet
      return end;
    }
    if (NeverOpen(name) || ClosedBySiblings(name)) return item.end;
    bool closeEarly = depth_ + reopened_ >= kMaxOpenDepth;
    if (closeEarly) {
      CopyTo(item.end);
      AppendEndTag(item.name);
    } else {
      ++depth_;
    }
    ++counts_[name];
    open_.push_back(Open{std::move(name), closeEarly});
    return item.end;
  }

  void EndTag(size_t begin, const ScannedMarkup& item) {
    std::string name = Lower(item.name);
    auto found = counts_.find(name);
    if (found == counts_.end() || found->second == 0) return;  // the parser ignores it or handles it alone
    // A misnested formatting end tag: the parser's adoption agency moves
    // elements around but leaves at least as many open.
    if (IsFormatting(name) && open_.back().name != name) return;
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

  void CountWords(size_t begin, size_t end) {
    bool inWord = false;
    for (size_t i = begin; i < end; ++i) {
      const bool blank = IsHtmlSpace(text_[i]);
      if (!blank && !inWord) ++page_.words;
      inWord = !blank;
    }
  }

  void AppendEndTag(std::string_view name) {
    out_ += "</";
    out_.append(name.data(), name.size());
    out_ += '>';
  }

  void CopyTo(size_t offset) {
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
  std::string out_;
  bool changed_ = false;
  size_t copied_ = 0;
  size_t depth_ = 0;     // elements open for the parser (closed-early ones not counted)
  size_t reopened_ = 0;  // formatting elements that the parser may reopen
  PageCounts page_;      // what the page holds
  std::vector<Open> open_;
  std::unordered_map<std::string, size_t> counts_;
};

}  // namespace

bool Preparse(std::string_view text, std::string* rewritten, PageCounts* counts) {
  Preparser preparser(text);
  const bool changed = preparser.Run(rewritten);
  if (counts) *counts = preparser.page();
  return changed;
}

}  // namespace platform::html::detail
