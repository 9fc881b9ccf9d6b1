#include "editor/text/html_source.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "runtime/html_text.h"

namespace {

bool IsSourceBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The text between two tags as a tag's content: line breaks at its start
// go, and so does a line break at its end with the indent after it (which
// the writer makes anew); blanks on the tag's own line stay.
std::u16string ContentText(std::u16string_view text) {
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

// The tag name: after "<" (and "/" of a closing tag) up to a blank, "/" or ">".
std::u16string TagName(std::u16string_view tag) {
  size_t i = 1;
  if (i < tag.size() && tag[i] == u'/') ++i;
  size_t j = i;
  while (j < tag.size() && !IsSourceBlank(tag[j]) && tag[j] != u'>' && tag[j] != u'/') ++j;
  return std::u16string(tag.substr(i, j - i));
}

// The elements that have no content and no end tag.
bool IsVoidTagName(std::u16string_view name) {
  static const char16_t* const kVoid[] = {
      u"area", u"base",  u"basefont", u"bgsound", u"br",   u"col",   u"embed",  u"frame", u"hr", u"image",
      u"img",  u"input", u"keygen",   u"link",    u"meta", u"param", u"source", u"track", u"wbr"};
  if (name.empty() || name.size() > 8) return false;
  for (const char16_t* v : kVoid) {
    if (platform::EqualsNoCase(name, v)) return true;
  }
  return false;
}

// The elements whose content is never read as tags: script and style text,
// and the text of a textarea or a pre block, which the page shows as it
// stands.
bool IsKeptWholeName(std::u16string_view name) {
  return platform::EqualsNoCase(name, u"script") || platform::EqualsNoCase(name, u"style") ||
         platform::EqualsNoCase(name, u"textarea") || platform::EqualsNoCase(name, u"pre");
}

// Text-level elements: a line break between a word and one of their tags
// would show as a space.
bool IsTextLevelName(std::u16string_view name) {
  static const char16_t* const kTextLevel[] = {
      u"a",    u"abbr",  u"acronym", u"b",      u"bdi",    u"bdo",   u"big",  u"cite", u"code", u"dfn",
      u"em",   u"font",  u"i",       u"img",    u"kbd",    u"label", u"mark", u"nobr", u"q",    u"s",
      u"samp", u"small", u"span",    u"strike", u"strong", u"sub",   u"sup",  u"tt",   u"u",    u"var"};
  if (name.empty() || name.size() > 7) return false;
  for (const char16_t* t : kTextLevel) {
    if (platform::EqualsNoCase(name, t)) return true;
  }
  return false;
}

// The elements whose content is written back byte for byte.
bool KeepsExactContent(const CHtmlTag& tag) { return tag.HasName(u"textarea") || tag.HasName(u"pre"); }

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
  enum class State { kOutside, kInTag, kInQuote, kInComment, kDone };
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
            state = State::kInComment;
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
      case State::kInComment:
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
  while ((at = source_.find(u"</", at)) != std::u16string::npos) {
    size_t i = at + 2;
    while (i < source_.size() && source_[i] == u' ') ++i;
    if (platform::EqualsNoCase(std::u16string_view(source_).substr(i, record.name.size()), record.name)) {
      i += record.name.size();
      while (i < source_.size() && source_[i] == u' ') ++i;
      if (i < source_.size() && source_[i] == u'>') {
        *position = static_cast<int>(at);
        return true;
      }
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
    const CHtmlTag& added = tags_.back();
    int scriptEnd = position;
    // A script's or style sheet's text is never read as tags: go straight
    // to its end tag.
    if (IsKeptWholeName(added.name) && added.IsOpening() && FindScriptEnd(&scriptEnd, added)) {
      CHtmlTag closing;
      position = scriptEnd;
      if (FindTag(&position, &closing) && !closing.tag.empty()) {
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
  for (size_t k = 1; k < tags_.size(); ++k) {
    CHtmlTag& tag = tags_[k];
    const CHtmlTag& previous = tags_[k - 1];
    if (tag.IsClosing()) {
      if (!tag.MatchClose()) tag.depth = 0;
    } else {
      tag.depth = previous.IsOpening() ? previous.depth + 1 : previous.depth;
    }
  }
  // Past 32 levels the indent grows no more: a tab per level would make a
  // deeply nested page grow with the square of its depth.
  constexpr unsigned kMaxIndent = 32;
  for (CHtmlTag& tag : tags_) tag.indent.assign(std::min(tag.depth, kMaxIndent), u'\t');
}

void CHtmlSource::AssignContents() {
  for (size_t k = 0; k < tags_.size(); ++k) {
    const size_t from = static_cast<size_t>(tags_[k].end) + 1;
    const size_t to = k + 1 < tags_.size() ? static_cast<size_t>(tags_[k + 1].start) : source_.size();
    // The last tag keeps the text after it too, so that nothing is lost.
    const std::u16string_view text = from < to ? std::u16string_view(source_).substr(from, to - from) : u"";
    const bool exact = KeepsExactContent(tags_[k]) && tags_[k].IsOpening() && k + 1 < tags_.size() &&
                       tags_[k + 1].IsClosing() && tags_[k + 1].HasName(tags_[k].name);
    tags_[k].content = exact ? std::u16string(text) : ContentText(text);
  }
  // Script blocks move to the end of the body, but the text after a
  // "</script>" belongs where it stands: it joins the content of the last
  // tag before the script (a blank that parted it from that text becomes
  // one space).
  int holder = -1;
  for (size_t k = 0; k < tags_.size(); ++k) {
    CHtmlTag& tag = tags_[k];
    if (!tag.HasName(u"script")) {
      holder = static_cast<int>(k);
      continue;
    }
    if (!tag.IsClosing() || tag.content.empty() || holder < 0) continue;
    std::u16string& into = tags_[static_cast<size_t>(holder)].content;
    const CHtmlTag& block = tags_[k - 1].HasName(u"script") && tags_[k - 1].IsOpening() ? tags_[k - 1] : tag;
    const size_t after = static_cast<size_t>(tag.end) + 1;
    const bool parted = (block.start > 0 && IsSourceBlank(source_[static_cast<size_t>(block.start) - 1])) ||
                        (after < source_.size() && IsSourceBlank(source_[after]));
    if (parted && !into.empty() && !IsSourceBlank(into.back()) && !IsSourceBlank(tag.content.front()))
      into += u' ';
    into += tag.content;
    tag.content.clear();
  }
}

std::u16string CHtmlSource::Write() const {
  std::u16string out;
  const size_t count = tags_.size();
  const std::u16string leading = TrimWhitespace(
      std::u16string_view(source_).substr(0, count ? static_cast<size_t>(tags_[0].start) : source_.size()));
  if (count == 0) return leading;
  if (!leading.empty()) out += leading + u"\r\n";

  std::vector<const CHtmlTag*> scripts;
  auto writeScripts = [&] {
    for (const CHtmlTag* script : scripts) {
      out += script->tag;
      if (script->IsOpening()) {
        if (!script->content.empty()) out += u"\r\n" + script->content + u"\r\n";
      } else {
        out += script->content + u"\r\n";
      }
    }
    scripts.clear();
  };
  // Script blocks are kept aside and written just before "</body>".
  auto visit = [&](const CHtmlTag& tag) {
    if (tag.HasName(u"script")) {
      scripts.push_back(&tag);
    } else if (tag.HasName(u"body") && tag.IsClosing()) {
      writeScripts();
    }
  };

  visit(tags_[0]);
  size_t k = 0;
  while (k < count) {
    const CHtmlTag& e = tags_[k];
    const bool isScript = e.HasName(u"script");
    // A text-level tag that directly follows a word goes on with its line.
    const bool besideText = !isScript && e.start > 0 &&
                            !IsSourceBlank(source_[static_cast<size_t>(e.start) - 1]) &&
                            source_[static_cast<size_t>(e.start) - 1] != u'>' && out.size() >= 2 &&
                            out.compare(out.size() - 2, 2, u"\r\n") == 0 && IsTextLevelName(e.name);
    if (besideText) out.resize(out.size() - 2);
    const std::u16string& indent = besideText ? std::u16string() : e.indent;
    // Script blocks between two tags do not part them: the scripts move away.
    size_t j = k + 1;
    while (j < count && tags_[j].HasName(u"script")) visit(tags_[j++]);
    if (j == count) {
      if (!isScript) out += indent + e.tag + e.content;
      break;
    }
    const CHtmlTag& p = tags_[j];
    std::u16string line = isScript ? u"" : indent + e.tag + e.content;
    // (A body closed right after it opens still takes the scripts before its "</body>".)
    const bool bodyTakesScripts = p.HasName(u"body") && !scripts.empty();
    if (e.IsOpening() && p.IsClosing() && p.HasName(e.name) && !isScript && !bodyTakesScripts) {
      // An element and its own closing tag share a line.
      line += p.tag + p.content;
      out += line + u"\r\n";
      k = j + 1;
      if (k < count) visit(tags_[k]);
      continue;
    }
    if (!line.empty()) out += line + u"\r\n";
    k = j;
    visit(p);
  }
  if (!scripts.empty()) {
    // No "</body>" after them: the scripts end the text.
    if (!out.empty() && out.compare(out.size() >= 2 ? out.size() - 2 : 0, 2, u"\r\n") != 0) out += u"\r\n";
    writeScripts();
  }
  return out;
}

std::u16string CHtmlSource::Format(std::u16string_view text) {
  source_.assign(text);
  tags_.clear();
  Parse();
  AssignDepths();
  AssignContents();
  return Write();
}
