#include "editor/text/html_source.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include "platform/base/strings.h"

namespace {

bool IsSourceBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// `text` with its ASCII capitals made small.
std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// What the engine makes of an element by its name alone.
enum NameFlag : uint8_t {
  kVoidName = 1,         // no content and no end tag
  kRawTextName = 2,      // its content is read as text, never as tags
  kBlockName = 4,        // begins and ends lines of text
  kHiddenName = 8,       // never shown, with all inside it
  kHiddenVoidName = 16,  // never shown, and without content
  kKeepsWhitespace = 32  // shows its white space as it stands
};

uint8_t NameFlags(std::u16string_view name) {
  // The block names are what the engine's own style sheet makes blocks,
  // list items or parts of tables, and the line break: white space beside
  // their tags is at the start or end of a line, where it is never shown.
  // ("<plaintext>" takes all that follows it as text, and is read apart.)
  static const auto* const table = [] {
    auto* t = new std::unordered_map<std::u16string, uint8_t>;
    auto add = [t](std::initializer_list<const char16_t*> names, uint8_t flag) {
      for (const char16_t* n : names) (*t)[n] |= flag;
    };
    add({u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"frame", u"hr", u"image",
         u"img", u"input", u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr"},
        kVoidName);
    add({u"script", u"style", u"textarea", u"xmp", u"iframe", u"noembed", u"noframes"}, kRawTextName);
    add({u"html",    u"body", u"address",  u"blockquote", u"center",  u"dd",        u"dir",
         u"div",     u"dl",   u"dt",       u"fieldset",   u"form",    u"frame",     u"frameset",
         u"h1",      u"h2",   u"h3",       u"h4",         u"h5",      u"h6",        u"hr",
         u"listing", u"menu", u"noframes", u"ol",         u"p",       u"plaintext", u"pre",
         u"ul",      u"xmp",  u"li",       u"table",      u"caption", u"thead",     u"tbody",
         u"tfoot",   u"tr",   u"col",      u"colgroup",   u"td",      u"th",        u"br"},
        kBlockName);
    add({u"head", u"title", u"script", u"style", u"template", u"noscript", u"noembed", u"map"}, kHiddenName);
    add({u"link", u"meta", u"base", u"basefont", u"param", u"area"}, kHiddenVoidName);
    add({u"pre", u"listing", u"xmp", u"plaintext", u"textarea"}, kKeepsWhitespace);
    return t;
  }();
  // No name in the table is longer than ten letters.
  if (name.empty() || name.size() > 10) return 0;
  auto found = table->find(Lower(name));
  return found == table->end() ? 0 : found->second;
}

bool IsVoidTagName(std::u16string_view name) { return NameFlags(name) & kVoidName; }
bool IsRawTextName(std::u16string_view name) { return NameFlags(name) & kRawTextName; }
bool IsBlockName(std::u16string_view name) { return NameFlags(name) & kBlockName; }

// The tag name: after "<" (and "/" of a closing tag) up to a blank, "/" or ">".
std::u16string TagName(std::u16string_view tag) {
  size_t i = 1;
  if (i < tag.size() && tag[i] == u'/') ++i;
  size_t j = i;
  while (j < tag.size() && !IsSourceBlank(tag[j]) && tag[j] != u'>' && tag[j] != u'/') ++j;
  return std::u16string(tag.substr(i, j - i));
}

// The value of the attribute `wanted` in a start tag's text; "" without it.
std::u16string AttributeValue(std::u16string_view tag, std::u16string_view wanted) {
  size_t i = 1;
  while (i < tag.size() && !IsSourceBlank(tag[i]) && tag[i] != u'>' && tag[i] != u'/') ++i;
  while (i < tag.size()) {
    while (i < tag.size() && (IsSourceBlank(tag[i]) || tag[i] == u'/')) ++i;
    if (i >= tag.size() || tag[i] == u'>') break;
    const size_t nameStart = i;
    while (i < tag.size() && !IsSourceBlank(tag[i]) && tag[i] != u'=' && tag[i] != u'>') ++i;
    const std::u16string_view name = tag.substr(nameStart, i - nameStart);
    while (i < tag.size() && IsSourceBlank(tag[i])) ++i;
    std::u16string_view value;
    if (i < tag.size() && tag[i] == u'=') {
      ++i;
      while (i < tag.size() && IsSourceBlank(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
        const char16_t quote = tag[i++];
        const size_t close = tag.find(quote, i);
        const size_t stop = close == std::u16string_view::npos ? tag.size() : close;
        value = tag.substr(i, stop - i);
        i = stop + 1;
      } else {
        const size_t valueStart = i;
        while (i < tag.size() && !IsSourceBlank(tag[i]) && tag[i] != u'>') ++i;
        value = tag.substr(valueStart, i - valueStart);
      }
    }
    if (platform::EqualsNoCase(name, wanted)) return std::u16string(value);
  }
  return {};
}

// What an inline style says of the element's place and white space.
struct InlineLayout {
  bool outOfFlow = false;
  bool keepsWhitespace = false;
};
InlineLayout ReadInlineLayout(std::u16string_view tag) {
  InlineLayout layout;
  bool positioned = false, floated = false;
  const std::u16string style = Lower(AttributeValue(tag, u"style"));
  size_t at = 0;
  while (at < style.size()) {
    size_t stop = style.find(u';', at);
    if (stop == std::u16string::npos) stop = style.size();
    const std::u16string_view declaration = std::u16string_view(style).substr(at, stop - at);
    at = stop + 1;
    const size_t colon = declaration.find(u':');
    if (colon == std::u16string_view::npos) continue;
    auto trim = [](std::u16string_view text) {
      while (!text.empty() && IsSourceBlank(text.front())) text.remove_prefix(1);
      while (!text.empty() && IsSourceBlank(text.back())) text.remove_suffix(1);
      return text;
    };
    const std::u16string_view property = trim(declaration.substr(0, colon));
    const std::u16string_view value = trim(declaration.substr(colon + 1));
    auto startsWith = [&](std::u16string_view prefix) { return value.substr(0, prefix.size()) == prefix; };
    if (property == u"position") positioned = startsWith(u"absolute") || startsWith(u"fixed");
    if (property == u"float") floated = startsWith(u"left") || startsWith(u"right");
    if (property == u"white-space")
      layout.keepsWhitespace = startsWith(u"pre") || startsWith(u"break-spaces");
  }
  // A float, like a positioned element, is no part of the lines beside it.
  layout.outOfFlow = positioned || floated;
  return layout;
}

// A script's text as the writer puts it on lines of its own: line breaks
// at its start go, and so does a line break at its end with the indent
// after it.
std::u16string ScriptText(std::u16string_view text) {
  size_t end = text.size();
  size_t runStart = end;
  while (runStart > 0 && IsSourceBlank(text[runStart - 1])) --runStart;
  for (size_t i = runStart; i < end; ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      end = i;
      break;
    }
  }
  size_t begin = 0;
  while (begin < end && (text[begin] == u'\r' || text[begin] == u'\n')) ++begin;
  return std::u16string(text.substr(begin, end - begin));
}

// Whether the end tag of `name` begins at the "</" at `at`, as the writer
// of pages writes it: "</", the name, ">" (spaces allowed before and after
// the name).
bool EndTagAt(std::u16string_view source, size_t at, std::u16string_view name) {
  size_t i = at + 2;
  while (i < source.size() && source[i] == u' ') ++i;
  if (!platform::EqualsNoCase(source.substr(i, name.size()), name)) return false;
  i += name.size();
  while (i < source.size() && source[i] == u' ') ++i;
  return i < source.size() && source[i] == u'>';
}

// The "</" of the tag that ends a script's text from `from`: "</script>",
// as the engine reads it. Inside a comment ("<!--" to "-->") a "<script"
// opens a stretch whose "</script" is text, up to the next "</script" or
// the comment's end; so "<!-- s = '<script>x</script>'; -->" is all text
// (the end of the stretch may be the end of the script itself).
size_t ScriptTextEnd(std::u16string_view source, size_t from) {
  enum class State { kData, kEscaped, kDoubleEscaped } state = State::kData;
  // "script" at `at`, ended as the engine ends a tag name.
  auto scriptNameAt = [&](size_t at) {
    if (at + 6 >= source.size() || !platform::EqualsNoCase(source.substr(at, 6), u"script")) return false;
    const char16_t after = source[at + 6];
    return IsSourceBlank(after) || after == u'/' || after == u'>';
  };
  int dashes = 0;
  for (size_t i = from; i < source.size(); ++i) {
    const char16_t c = source[i];
    if (c == u'-') {
      ++dashes;
      continue;
    }
    if (c == u'>' && dashes >= 2) state = State::kData;  // "-->"
    dashes = 0;
    if (c != u'<') continue;
    const bool slash = i + 1 < source.size() && source[i + 1] == u'/';
    switch (state) {
      case State::kData:
        if (slash && EndTagAt(source, i, u"script")) return i;
        if (source.substr(i, 4) == u"<!--") {
          state = State::kEscaped;
          dashes = 2;  // "<!-->" ends it at once
          i += 3;
        }
        break;
      case State::kEscaped:
        if (slash && EndTagAt(source, i, u"script")) return i;
        if (!slash && scriptNameAt(i + 1)) state = State::kDoubleEscaped;
        break;
      case State::kDoubleEscaped:
        if (slash && scriptNameAt(i + 2)) state = State::kEscaped;
        break;
    }
  }
  return std::u16string_view::npos;
}

// How a tag takes part in the lines of text around it.
enum class Role : uint8_t {
  kInline,       // part of a line: white space beside it may show
  kBoundary,     // begins or ends lines
  kOutOfFlow,    // an element out of the flow: the lines go on past it
  kHidden,       // an element never shown: the lines go on past it
  kTransparent,  // a comment, declaration or hidden void element
};

// What lies beside a run of white space, looking past what is not shown.
enum class Beside : uint8_t { kText, kLineEdge };

// Past 32 levels the indent grows no more: a tab per level would make a
// deeply nested page grow with the square of its depth.
constexpr unsigned kMaxIndent = 32;

}  // namespace

// ---------------------------------------------------------------- CHtmlTag

bool CHtmlTag::HasName(std::u16string_view other) const { return platform::EqualsNoCase(name, other); }

bool CHtmlTag::IsComment() const { return tag.rfind(u"<!--", 0) == 0; }

bool CHtmlTag::IsSelfContained() const {
  if (IsComment() || (tag.size() >= 2 && tag[tag.size() - 2] == u'/')) return true;
  // A declaration ("<!DOCTYPE html>") or processing instruction, and an
  // element that never has content ("<img src=a.png>", as pages and the
  // page engine write it), close themselves: taken for opening tags, they
  // pushed every tag after them one level deeper.
  if (tag.size() >= 2 && (tag[1] == u'!' || tag[1] == u'?')) return true;
  return tag.size() >= 2 && tag[1] != u'/' && IsVoidTagName(name);
}

bool CHtmlTag::IsClosing() const { return !IsSelfContained() && tag.size() >= 2 && tag[1] == u'/'; }

bool CHtmlTag::IsOpening() const { return !IsSelfContained() && !IsClosing(); }

bool CHtmlTag::MatchClose() {
  if (!owner || index <= 0) return false;
  auto& tags = owner->tags_;
  for (int i = index - 1; i >= 0; --i) {
    CHtmlTag& candidate = tags[static_cast<size_t>(i)];
    if (candidate.match != -1 || !candidate.IsOpening() || !candidate.HasName(name)) continue;
    candidate.match = index;
    match = i;
    const unsigned previousDepth = tags[static_cast<size_t>(index - 1)].depth;
    depth = candidate.depth;
    if (depth < previousDepth) {
      // Tags opened inside and never closed come back to the level just
      // inside their parent.
      for (int j = i + 1; j < index; ++j) {
        CHtmlTag& inner = tags[static_cast<size_t>(j)];
        if (inner.match != -1 || inner.IsClosing()) continue;
        inner.depth = candidate.depth + 1;
        inner.match = j;
      }
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- CHtmlSource

bool CHtmlSource::FindTag(int* position, CHtmlTag* record, char16_t open, char16_t close) const {
  enum class State { kOutside, kInTag, kInQuote, kDone };
  State state = State::kOutside;
  const int length = static_cast<int>(source_.size());
  int start = -1;
  int end = -1;
  char16_t quote = 0;
  for (int i = *position < 0 ? 0 : *position; i < length && state != State::kDone; ++i) {
    const char16_t c = source_[static_cast<size_t>(i)];
    switch (state) {
      case State::kOutside:
        if (c == open) {
          start = i;
          state = State::kInTag;
          if (source_.compare(static_cast<size_t>(i), 4, u"<!--") == 0 && i + 3 < length) {
            // The comment ends at its "-->"; the record ends at the first "-".
            const size_t stop = source_.find(u"-->", static_cast<size_t>(i) + 4);
            end = stop == std::u16string::npos ? length - 1 : static_cast<int>(stop);
            state = State::kDone;
          }
        }
        break;
      case State::kInTag:
        if (c == u'"' || c == u'\'') {
          quote = c;
          state = State::kInQuote;
        } else if (c == close) {
          end = i;
          state = State::kDone;
        }
        break;
      case State::kInQuote:
        // A backslash escapes nothing in an attribute value: the next quote
        // of its kind ends it ("C:\temp\" is a whole value).
        if (c == quote) state = State::kInTag;
        break;
      case State::kDone:
        break;
    }
  }
  if (state == State::kDone && start >= 0 && end >= start) {
    record->tag = source_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
    record->name = TagName(record->tag);
    record->start = start;
    record->end = end;
    *position = end;
    return true;
  }
  record->tag.clear();
  record->start = record->end = 0;
  *position = start;
  return false;
}

bool CHtmlSource::FindScriptEnd(int* position, const CHtmlTag& record) const {
  size_t at = *position < 0 ? 0 : static_cast<size_t>(*position);
  if (record.HasName(u"script")) {
    at = ScriptTextEnd(source_, at);
    if (at == std::u16string::npos) return false;
    *position = static_cast<int>(at);
    return true;
  }
  while ((at = source_.find(u"</", at)) != std::u16string::npos) {
    if (EndTagAt(source_, at, record.name)) {
      *position = static_cast<int>(at);
      return true;
    }
    ++at;
  }
  return false;
}

void CHtmlSource::Parse() {
  int position = 0;
  CHtmlTag record;
  if (!FindTag(&position, &record)) return;
  for (;;) {
    record.owner = this;
    record.index = static_cast<int>(tags_.size());
    tags_.push_back(record);
    if (tags_.back().IsOpening() && tags_.back().HasName(u"plaintext")) {
      // All that follows is the element's text, to the end of the page.
      plaintext_ = tags_.back().index;
      break;
    }
    int textEnd = position;
    // A script's or style sheet's text (and the others' the engine reads
    // as text) is never read as tags: go straight to its end tag. Without
    // one, it is all that follows, as "<plaintext>"'s.
    if (IsRawTextName(tags_.back().name) && tags_.back().IsOpening()) {
      if (!FindScriptEnd(&textEnd, tags_.back())) {
        plaintext_ = tags_.back().index;
        break;
      }
      CHtmlTag closing;
      position = textEnd;
      if (FindTag(&position, &closing) && !closing.tag.empty()) {
        tags_.back().raw = true;
        closing.owner = this;
        closing.index = static_cast<int>(tags_.size());
        tags_.push_back(closing);
      }
    }
    record = CHtmlTag();
    if (!FindTag(&position, &record)) break;
  }
}

void CHtmlSource::AssignDepths() {
  // Each closing tag pairs with the nearest earlier opening tag of its name
  // that has no partner yet; the opening tags between them that never
  // closed come back to the level just inside it. Each tag is taken off
  // the stacks once: linear in the number of tags.
  std::vector<int> open;  // opening tags without a partner, in order
  std::unordered_map<std::u16string, std::vector<int>> openByName;
  for (size_t k = 0; k < tags_.size(); ++k) {
    CHtmlTag& tag = tags_[k];
    if (tag.IsClosing()) {
      std::vector<int>& named = openByName[Lower(tag.name)];
      while (!named.empty() && tags_[static_cast<size_t>(named.back())].match != -1) named.pop_back();
      if (named.empty()) {
        tag.depth = 0;
        continue;
      }
      const int i = named.back();
      named.pop_back();
      CHtmlTag& partner = tags_[static_cast<size_t>(i)];
      partner.match = static_cast<int>(k);
      tag.match = i;
      tag.depth = partner.depth;
      while (!open.empty() && open.back() != i) {
        CHtmlTag& inner = tags_[static_cast<size_t>(open.back())];
        inner.match = inner.index;
        inner.depth = partner.depth + 1;
        open.pop_back();
      }
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (k > 0) {
      const CHtmlTag& previous = tags_[k - 1];
      tag.depth = previous.IsOpening() ? previous.depth + 1 : previous.depth;
    }
    if (tag.IsOpening()) {
      open.push_back(static_cast<int>(k));
      openByName[Lower(tag.name)].push_back(static_cast<int>(k));
    }
  }
  for (CHtmlTag& tag : tags_) tag.indent.assign(std::min(tag.depth, kMaxIndent), u'\t');
}

std::u16string CHtmlSource::Write(const std::vector<HtmlLayoutHint>* hints) const {
  const int count = static_cast<int>(tags_.size());
  std::u16string out;
  if (count == 0) {
    // No tags: the text alone, without the blanks around it.
    size_t begin = 0, end = source_.size();
    while (begin < end && IsSourceBlank(source_[begin])) ++begin;
    while (end > begin && IsSourceBlank(source_[end - 1])) --end;
    return source_.substr(begin, end - begin);
  }
  auto opensPair = [&](int k) {
    const CHtmlTag& t = tags_[static_cast<size_t>(k)];
    return t.IsOpening() && t.match > k && tags_[static_cast<size_t>(t.match)].IsClosing();
  };

  // 1. What each tag is, from its name, its inline style and the hints.
  std::vector<Role> role(static_cast<size_t>(count), Role::kInline);
  std::vector<char> keepsWhitespace(static_cast<size_t>(count), 0);
  size_t nextHint = 0;
  bool hinted = hints != nullptr;
  for (int k = 0; k < count; ++k) {
    const CHtmlTag& t = tags_[static_cast<size_t>(k)];
    Role& r = role[static_cast<size_t>(k)];
    if (t.IsComment() || (t.tag.size() >= 2 && (t.tag[1] == u'!' || t.tag[1] == u'?'))) {
      r = Role::kTransparent;
      continue;
    }
    if (t.IsClosing()) {
      if (t.match >= 0 && t.match < k) {
        r = role[static_cast<size_t>(t.match)];
      } else {
        r = IsBlockName(t.name) ? Role::kBoundary : Role::kInline;
      }
      continue;
    }
    HtmlFlow flow = HtmlFlow::kAsNamed;
    bool hintKeeps = false;
    if (hinted) {
      if (nextHint < hints->size() && platform::EqualsNoCase((*hints)[nextHint].name, t.name)) {
        flow = (*hints)[nextHint].flow;
        hintKeeps = (*hints)[nextHint].keepsWhitespace;
        ++nextHint;
      } else {
        hinted = false;  // not the text the hints were made for
      }
    }
    const InlineLayout own = ReadInlineLayout(t.tag);
    const uint8_t flags = NameFlags(t.name);
    if (flags & kHiddenVoidName) {
      r = Role::kTransparent;
    } else if (flags & kHiddenName) {
      r = Role::kHidden;
    } else if (flow == HtmlFlow::kOutOfFlow || (flow == HtmlFlow::kAsNamed && own.outOfFlow)) {
      r = Role::kOutOfFlow;
    } else if (flow == HtmlFlow::kBlock) {
      r = Role::kBoundary;
    } else if (flow == HtmlFlow::kInline) {
      r = Role::kInline;
    } else {
      r = (flags & kBlockName) ? Role::kBoundary : Role::kInline;
    }
    keepsWhitespace[static_cast<size_t>(k)] =
        t.IsOpening() && ((flags & kKeepsWhitespace) || own.keepsWhitespace || hintKeeps);
  }

  // 2. The stretches written as they stand (the content of an element that
  // shows its white space) and those never shown (inside the head, a
  // title): gap g is the text between tag g - 1 and tag g.
  std::vector<int> exactGaps(static_cast<size_t>(count) + 2, 0), exactTags(static_cast<size_t>(count) + 1, 0);
  std::vector<int> hiddenGaps(static_cast<size_t>(count) + 2, 0);
  for (int k = 0; k < count; ++k) {
    if (!opensPair(k)) continue;
    const int m = tags_[static_cast<size_t>(k)].match;
    if (keepsWhitespace[static_cast<size_t>(k)]) {
      ++exactGaps[static_cast<size_t>(k) + 1];
      --exactGaps[static_cast<size_t>(m) + 1];
      ++exactTags[static_cast<size_t>(k) + 1];
      --exactTags[static_cast<size_t>(m)];
    }
    if (role[static_cast<size_t>(k)] == Role::kHidden) {
      ++hiddenGaps[static_cast<size_t>(k) + 1];
      --hiddenGaps[static_cast<size_t>(m) + 1];
    }
  }
  for (size_t g = 1; g < exactGaps.size(); ++g) {
    exactGaps[g] += exactGaps[g - 1];
    hiddenGaps[g] += hiddenGaps[g - 1];
  }
  for (size_t k = 1; k < exactTags.size(); ++k) exactTags[k] += exactTags[k - 1];
  auto tagExact = [&](int k) { return exactTags[static_cast<size_t>(k)] > 0; };

  // A comment's record ends at the first "-" of its "-->": the rest ("->")
  // goes with it, not with the text after it.
  auto CommentTail = [&](const CHtmlTag& t) -> size_t {
    return t.IsComment() && source_.compare(static_cast<size_t>(t.end) + 1, 2, u"->") == 0 ? 2 : 0;
  };

  // 3. Script blocks leave the flow (not where the white space shows: there
  // they stay as they stand); the text on both sides of one closes up. A
  // script with white space on both sides inside a line of text stays too:
  // the engine shows both spaces (a script parts the line's text as an
  // element does), and closed up they would be one.
  auto sourceText = [&](size_t from, size_t to) {
    return from < to ? std::u16string_view(source_).substr(from, to - from) : std::u16string_view();
  };
  auto hasWords = [](std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return !IsSourceBlank(c); });
  };
  // Whether the scripts from tag `first` to the closing tag `last` (with no
  // more than white space between them) part words of a line.
  auto partsWords = [&](int first, int last) {
    const size_t beforeFrom = first > 0 ? static_cast<size_t>(tags_[static_cast<size_t>(first) - 1].end) + 1 +
                                              CommentTail(tags_[static_cast<size_t>(first) - 1])
                                        : 0;
    const size_t afterTo =
        last + 1 < count ? static_cast<size_t>(tags_[static_cast<size_t>(last) + 1].start) : source_.size();
    const std::u16string_view before =
        sourceText(beforeFrom, static_cast<size_t>(tags_[static_cast<size_t>(first)].start));
    const std::u16string_view after =
        sourceText(static_cast<size_t>(tags_[static_cast<size_t>(last)].end) + 1, afterTo);
    if (before.empty() || after.empty() || !IsSourceBlank(before.back()) || !IsSourceBlank(after.front()))
      return false;
    const bool textBefore =
        hasWords(before) || (first > 0 && role[static_cast<size_t>(first) - 1] == Role::kInline);
    const bool textAfter =
        hasWords(after) || (last + 1 < count && role[static_cast<size_t>(last) + 1] == Role::kInline);
    return textBefore && textAfter;
  };
  auto movable = [&](int k) {
    const CHtmlTag& t = tags_[static_cast<size_t>(k)];
    return k + 1 < count && t.raw && t.HasName(u"script") && !tagExact(k);
  };
  std::vector<int> scripts;
  std::vector<char> moved(static_cast<size_t>(count), 0);
  for (int k = 0; k + 1 < count;) {
    if (!movable(k)) {
      ++k;
      continue;
    }
    // The scripts that follow one another with no more than white space.
    int last = k + 1;
    std::vector<int> group{k};
    while (last + 2 < count && movable(last + 1) &&
           !hasWords(sourceText(static_cast<size_t>(tags_[static_cast<size_t>(last)].end) + 1,
                                static_cast<size_t>(tags_[static_cast<size_t>(last) + 1].start)))) {
      group.push_back(last + 1);
      last += 2;
    }
    if (!partsWords(k, last)) {
      for (int g : group) {
        scripts.push_back(g);
        moved[static_cast<size_t>(g)] = moved[static_cast<size_t>(g) + 1] = 1;
      }
    }
    k = last + 1;
  }
  std::vector<int> stream;
  std::vector<int> streamPosition(static_cast<size_t>(count), -1);
  for (int k = 0; k < count; ++k) {
    if (moved[static_cast<size_t>(k)]) continue;
    streamPosition[static_cast<size_t>(k)] = static_cast<int>(stream.size());
    stream.push_back(k);
  }
  const int n = static_cast<int>(stream.size());

  // 4. The text before each tag of the flow (gap i before stream[i]; gap n
  // after the last), with the moved scripts cut out.
  struct Gap {
    std::u16string text;
    bool asItStands = false;  // the content of an element shown as it stands, or text the engine keeps
    bool hidden = false;
    bool words = false;  // holds more than white space
  };
  std::vector<Gap> gaps(static_cast<size_t>(n) + 1);
  {
    size_t nextScript = 0;
    for (int i = 0; i <= n; ++i) {
      const int before = i == 0 ? -1 : stream[static_cast<size_t>(i) - 1];
      const int after = i == n ? count : stream[static_cast<size_t>(i)];
      Gap& gap = gaps[static_cast<size_t>(i)];
      size_t from = before < 0 ? 0 : static_cast<size_t>(tags_[static_cast<size_t>(before)].end) + 1;
      if (before >= 0) from += CommentTail(tags_[static_cast<size_t>(before)]);
      const size_t to =
          after == count ? source_.size() : static_cast<size_t>(tags_[static_cast<size_t>(after)].start);
      while (nextScript < scripts.size() && scripts[nextScript] < after) {
        const CHtmlTag& script = tags_[static_cast<size_t>(scripts[nextScript])];
        const CHtmlTag& closing = tags_[static_cast<size_t>(scripts[nextScript]) + 1];
        if (static_cast<size_t>(script.start) > from) gap.text.append(source_, from, script.start - from);
        from = static_cast<size_t>(closing.end) + 1;
        ++nextScript;
      }
      if (to > from) gap.text.append(source_, from, to - from);
      const size_t sourceGap = static_cast<size_t>(before + 1);
      const bool rawText = before >= 0 && ((tags_[static_cast<size_t>(before)].raw && after == before + 1) ||
                                           before == plaintext_);
      gap.asItStands = rawText || exactGaps[sourceGap] > 0;
      gap.hidden = hiddenGaps[sourceGap] > 0;
      gap.words = hasWords(gap.text);
    }
  }

  // 5. What lies beside the white space after each tag of the flow
  // (looking back) and before it (looking on), past what is not shown.
  std::vector<Beside> back(static_cast<size_t>(n)), on(static_cast<size_t>(n));
  auto backFrom = [&](int i) { return i < 0 ? Beside::kLineEdge : back[static_cast<size_t>(i)]; };
  auto onFrom = [&](int i) { return i >= n ? Beside::kLineEdge : on[static_cast<size_t>(i)]; };
  for (int i = 0; i < n; ++i) {
    const int k = stream[static_cast<size_t>(i)];
    const CHtmlTag& t = tags_[static_cast<size_t>(k)];
    Beside& b = back[static_cast<size_t>(i)];
    switch (role[static_cast<size_t>(k)]) {
      case Role::kBoundary:
        b = Beside::kLineEdge;
        break;
      case Role::kInline:
        b = Beside::kText;
        break;
      case Role::kTransparent:
        b = gaps[static_cast<size_t>(i)].words ? Beside::kText : backFrom(i - 1);
        break;
      case Role::kOutOfFlow:
      case Role::kHidden:
        if (t.IsClosing() && t.match >= 0 && streamPosition[static_cast<size_t>(t.match)] >= 0) {
          const int p = streamPosition[static_cast<size_t>(t.match)];
          b = gaps[static_cast<size_t>(p)].words ? Beside::kText : backFrom(p - 1);
        } else if (opensPair(k)) {
          b = Beside::kLineEdge;  // inside the element: lines of its own
        } else if (t.IsSelfContained()) {
          b = gaps[static_cast<size_t>(i)].words ? Beside::kText : backFrom(i - 1);
        } else {
          b = Beside::kText;
        }
        break;
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    const int k = stream[static_cast<size_t>(i)];
    const CHtmlTag& t = tags_[static_cast<size_t>(k)];
    Beside& b = on[static_cast<size_t>(i)];
    switch (role[static_cast<size_t>(k)]) {
      case Role::kBoundary:
        b = Beside::kLineEdge;
        break;
      case Role::kInline:
        b = Beside::kText;
        break;
      case Role::kTransparent:
        b = gaps[static_cast<size_t>(i) + 1].words ? Beside::kText : onFrom(i + 1);
        break;
      case Role::kOutOfFlow:
      case Role::kHidden:
        if (opensPair(k) && streamPosition[static_cast<size_t>(t.match)] >= 0) {
          const int q = streamPosition[static_cast<size_t>(t.match)];
          b = gaps[static_cast<size_t>(q) + 1].words ? Beside::kText : onFrom(q + 1);
        } else if (t.IsClosing() && t.match >= 0) {
          b = Beside::kLineEdge;  // inside the element
        } else if (t.IsSelfContained()) {
          b = gaps[static_cast<size_t>(i) + 1].words ? Beside::kText : onFrom(i + 1);
        } else {
          b = Beside::kText;
        }
        break;
    }
  }

  // 6. The writer.
  std::vector<int> pending;  // moved scripts not written yet
  size_t nextScript = 0;
  auto endsLine = [&] { return out.size() >= 2 && out.compare(out.size() - 2, 2, u"\r\n") == 0; };
  auto writeScripts = [&](bool asTheyStand) {
    for (int k : pending) {
      const CHtmlTag& script = tags_[static_cast<size_t>(k)];
      const CHtmlTag& closing = tags_[static_cast<size_t>(k) + 1];
      if (asTheyStand) {
        // Beside text shown as it stands: no line breaks around them.
        out.append(source_, static_cast<size_t>(script.start),
                   static_cast<size_t>(closing.end - script.start + 1));
        continue;
      }
      out += script.tag;
      const std::u16string text = ScriptText(std::u16string_view(source_).substr(
          static_cast<size_t>(script.end) + 1, static_cast<size_t>(closing.start - script.end - 1)));
      if (!text.empty()) out += u"\r\n" + text + u"\r\n";
      out += closing.tag + u"\r\n";
    }
    pending.clear();
  };
  auto indentOf = [&](int k) -> const std::u16string& { return tags_[static_cast<size_t>(k)].indent; };
  // The indent of text after the tag of the flow at i - 1.
  auto textIndent = [&](int i) {
    if (i <= 0) return std::u16string();
    const CHtmlTag& t = tags_[static_cast<size_t>(stream[static_cast<size_t>(i) - 1])];
    return std::u16string(std::min(t.IsOpening() ? t.depth + 1 : t.depth, kMaxIndent), u'\t');
  };
  // An element whose opening tag is followed by its closing tag, with no
  // more than text between them, stays on one line.
  auto closesOnItsLine = [&](int i) {
    if (i <= 0 || i >= n) return false;
    const CHtmlTag& t = tags_[static_cast<size_t>(stream[static_cast<size_t>(i)])];
    return t.IsClosing() && t.match >= 0 && streamPosition[static_cast<size_t>(t.match)] == i - 1;
  };
  // A run of white space before the tag of the flow at i (or its text,
  // `beforeText`): `free` where it is never shown.
  auto writeRun = [&](std::u16string_view run, bool free, int i, bool beforeText, bool flush) {
    if (flush) {
      // The scripts go before "</body>" (or "<plaintext>"), each on lines
      // of its own: nothing of them is shown.
      if (free) {
        if (!out.empty() && !endsLine()) out += u"\r\n";
        writeScripts(false);
        out += indentOf(stream[static_cast<size_t>(i)]);
      } else {
        out += run;
        writeScripts(true);
      }
      return;
    }
    if (free) {
      if (i == n || beforeText || out.empty() || closesOnItsLine(i)) return;
      out += u"\r\n";
      out += indentOf(stream[static_cast<size_t>(i)]);
      return;
    }
    // Shown: white space stays white space, none is added. One that broke
    // the line breaks it again, at the indent of what follows.
    if (run.empty()) return;
    if (!HasLineBreak(run) || i == n) {
      out += run;
      return;
    }
    out += u"\r\n";
    out += beforeText ? textIndent(i) : indentOf(stream[static_cast<size_t>(i)]);
  };

  for (int i = 0; i <= n; ++i) {
    const int next = i == n ? count : stream[static_cast<size_t>(i)];
    while (nextScript < scripts.size() && scripts[nextScript] < next)
      pending.push_back(scripts[nextScript++]);
    const bool flush =
        i < n && !pending.empty() &&
        (next == plaintext_ || (tags_[static_cast<size_t>(next)].IsClosing() &&
                                tags_[static_cast<size_t>(next)].HasName(u"body") && !tagExact(next)));
    const Gap& gap = gaps[static_cast<size_t>(i)];
    if (gap.asItStands) {
      out += gap.text;
      if (flush) writeScripts(true);
    } else {
      const std::u16string_view text = gap.text;
      size_t begin = 0, end = text.size();
      while (begin < end && IsSourceBlank(text[begin])) ++begin;
      while (end > begin && IsSourceBlank(text[end - 1])) --end;
      // White space at the start of a line is never shown. At its end the
      // engine gives it room: a box that takes the width of its lines (a
      // float, an element placed out of the flow, an inline block) is wider
      // by it, and centred words move. So only white space that begins a
      // line moves; what ends one stays as it stands (after the last tag
      // nothing is shown).
      const bool atLineStart = gap.hidden || backFrom(i - 1) == Beside::kLineEdge;
      if (begin == end) {
        writeRun(text, atLineStart, i, false, flush);
      } else {
        writeRun(text.substr(0, begin), atLineStart, i, true, false);
        out += text.substr(begin, end - begin);
        writeRun(text.substr(end), gap.hidden || i == n, i, false, flush);
      }
    }
    if (i < n) {
      const CHtmlTag& t = tags_[static_cast<size_t>(next)];
      out += t.tag;
      out.append(source_, static_cast<size_t>(t.end) + 1, CommentTail(t));
    }
  }
  if (!pending.empty()) {
    // No "</body>" after them: the scripts end the text.
    if (!out.empty() && !endsLine()) out += u"\r\n";
    writeScripts(false);
  }
  return out;
}

std::u16string CHtmlSource::Format(std::u16string_view text, const std::vector<HtmlLayoutHint>* hints) {
  source_.assign(text);
  tags_.clear();
  plaintext_ = -1;
  Parse();
  AssignDepths();
  return Write(hints);
}
