#include "platform/html/css/declarations.h"

#include <algorithm>

#include "platform/html/css/shorthands.h"
#include "platform/html/css/text.h"
#include "platform/html/dom/work_counts.h"

namespace platform::html::css {

bool Declaration::HasKey(std::u16string_view key) const {
  if (id != PropertyId::kUnknown) return CssName(id) == key;
  if (name.size() != key.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (AsciiLowerChar(name[i]) != key[i]) return false;
  }
  return true;
}

std::u16string Declaration::Key() const {
  return id == PropertyId::kUnknown ? ToAsciiLower(name) : std::u16string(CssName(id));
}

namespace {

bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsAsciiDigit(c) || c == u'-' || c == u'_' ||
         c >= 0x80;
}

bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\f'; }

// A property name is a CSS identifier; hacks such as "*zoom" are not. A
// backslash escapes any character but a line break.
bool IsPropertyName(std::u16string_view name) {
  if (name.empty()) return false;
  size_t first = name[0] == u'-' ? 1 : 0;
  if (first >= name.size() || IsAsciiDigit(name[first])) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'\\' && i + 1 < name.size() && !IsLineBreak(name[i + 1])) {
      ++i;
      continue;
    }
    if (!IsNameChar(name[i])) return false;
  }
  return true;
}

// Where an unquoted url(...) that begins at `i` (at the "u") ends: just past
// its ")". Nothing (npos) when the text there is no such url, or is one
// that the tokenizer reads as a bad url: a quote, an opening parenthesis,
// a control character or an escaped line break inside it, or no ")" at
// all. Blanks inside are allowed, as the engine reads them (pages made on
// Windows name files with blanks), though CSS would not.
constexpr size_t kNoUrl = std::u16string_view::npos;
constexpr size_t kBadUrl = kNoUrl - 1;
size_t UnquotedUrlEnd(std::u16string_view text, size_t i) {
  if (!StartsWithIgnoringAsciiCase(text.substr(i), u"url(")) return kNoUrl;
  if (i > 0 && (IsNameChar(text[i - 1]) || text[i - 1] == u'\\'))
    return kNoUrl;  // "myurl(" is another function
  size_t j = i + 4;
  while (j < text.size() && IsCssSpace(text[j])) ++j;
  if (j < text.size() && (text[j] == u'"' || text[j] == u'\'')) return kNoUrl;  // url("..."): a function
  for (; j < text.size(); ++j) {
    const char16_t c = text[j];
    if (c == u')') return j + 1;
    if (c == u'"' || c == u'\'' || c == u'(' || (c < 0x20 && !IsCssSpace(c)) || c == 0x7F) return kBadUrl;
    if (c == u'\\') {
      if (j + 1 >= text.size() || IsLineBreak(text[j + 1])) return kBadUrl;
      ++j;
    }
  }
  return kBadUrl;
}

// Whether `value` reads, by the CSS tokenizer's rules, as one declaration's
// value and nothing else: every comment, string and url closed (a string
// ends at an unescaped line break, which spoils it, so the rest would be
// read as new declarations); brackets and parentheses balanced and
// properly nested; no brace; no ";" or "!" outside brackets (the priority
// is no part of a value); and no backslash that escapes nothing (at the
// end it would escape whatever is written after the value).
bool TokenizesAsOneValue(std::u16string_view value) {
  std::u16string closers;  // the brackets open, by the character that closes each
  size_t i = 0;
  while (i < value.size()) {
    const char16_t c = value[i];
    if (c == u'/' && i + 1 < value.size() && value[i + 1] == u'*') {
      const size_t end = value.find(u"*/", i + 2);
      if (end == std::u16string_view::npos) return false;
      i = end + 2;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      for (++i;; ++i) {
        if (i >= value.size() || IsLineBreak(value[i])) return false;
        if (value[i] == c) break;
        if (value[i] == u'\\') {
          if (i + 1 >= value.size()) return false;
          ++i;  // an escaped character, or an escaped line break that continues the string
        }
      }
      ++i;
      continue;
    }
    if (c == u'\\') {
      if (i + 1 >= value.size() || IsLineBreak(value[i + 1])) return false;
      i += 2;
      continue;
    }
    if (c == u'u' || c == u'U') {
      const size_t url = UnquotedUrlEnd(value, i);
      if (url == kBadUrl) return false;
      if (url != kNoUrl) {
        i = url;
        continue;
      }
    }
    switch (c) {
      case u'(':
        closers += u')';
        break;
      case u'[':
        closers += u']';
        break;
      case u')':
      case u']':
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        break;
      case u'{':
      case u'}':
        return false;
      case u';':
      case u'!':
        if (closers.empty()) return false;
        break;
      default:
        break;
    }
    ++i;
  }
  return closers.empty();
}

// A value reads back as itself only when its strings and parentheses are
// closed and it holds no ";", brace or "!" outside them. A line break in a
// string ends it there, unclosed, as the tokenizer reads it.
bool IsSingleValue(std::u16string_view value) {
  int depth = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\\') {
      if (++i >= value.size()) return false;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      size_t j = i + 1;
      while (j < value.size() && value[j] != c && !IsLineBreak(value[j])) j += value[j] == u'\\' ? 2 : 1;
      if (j >= value.size() || IsLineBreak(value[j])) return false;
      i = j;
      continue;
    }
    if (c == u'(' || c == u'[') ++depth;
    if (c == u')' || c == u']') {
      if (--depth < 0) return false;
    }
    if (c == u'{' || c == u'}') return false;
    if (depth == 0 && (c == u';' || c == u'!')) return false;
  }
  return depth == 0;
}

// Cuts a trailing "!important" (any case, blanks allowed after the "!").
bool StripImportant(std::u16string* value) {
  std::u16string_view v = TrimCss(*value);
  constexpr std::u16string_view kImportant = u"important";
  if (v.size() < kImportant.size() + 1) return false;
  if (!EqualsIgnoringAsciiCase(v.substr(v.size() - kImportant.size()), kImportant)) return false;
  std::u16string_view rest = TrimCss(v.substr(0, v.size() - kImportant.size()));
  if (rest.empty() || rest.back() != u'!') return false;
  *value = std::u16string(TrimCss(rest.substr(0, rest.size() - 1)));
  return true;
}

// The colon that ends a declaration's name: the first one that is neither
// inside a comment nor escaped ("a\\:b" is a name); npos when there is none.
size_t NameColon(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
      const size_t end = text.find(u"*/", i + 2);
      if (end == std::u16string_view::npos) return std::u16string_view::npos;
      i = end + 1;
      continue;
    }
    if (c == u'\\') {
      ++i;
      continue;
    }
    if (c == u':') return i;
  }
  return std::u16string_view::npos;
}

std::optional<Declaration> ParseDeclaration(std::u16string_view text) {
  // The colon that ends the name; names hold no strings.
  size_t colon = NameColon(text);
  if (colon == std::u16string_view::npos) return std::nullopt;
  const std::u16string name = NormalizeSpace(text.substr(0, colon));
  if (!IsPropertyName(name)) return std::nullopt;
  Declaration d;
  d.value = NormalizeSpace(text.substr(colon + 1));
  d.important = StripImportant(&d.value);
  if (d.value.empty() || !IsSingleValue(d.value)) return std::nullopt;
  d.name = name;
  d.id = LookupProperty(name);
  return d;
}

// Whether `name` and `value` (single-spaced, as blocks keep values),
// written as the block writes them, read back as one declaration of that
// property with exactly that value: the block's own reader is the judge of
// what the written text will give.
//
// Most values an element behaviour writes ("none", "hidden", "Button_1_txt",
// "12px", "#ff0000") and every name made of plain name characters read back
// as themselves without reading them: such a name is one identifier with no
// blank or escape; such a value holds no character that splits, ends,
// escapes, quotes or comments anything, nor a "!" that could make it
// important, and blocks keep values single-spaced as it already is.
bool IsPlainName(std::u16string_view name) {
  if (name.empty() || IsAsciiDigit(name[0]) ||
      (name[0] == u'-' && (name.size() == 1 || IsAsciiDigit(name[1]))))
    return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return IsNameChar(c) && c < 0x80; });
}

bool IsPlainValue(std::u16string_view value) {
  return std::all_of(value.begin(), value.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsAsciiDigit(c) || c == u' ' ||
           c == u'-' || c == u'_' || c == u'.' || c == u'#' || c == u'%' || c == u',' || c == u'+';
  });
}

bool ReadsBackAsItself(std::u16string_view name, const std::u16string& key, const std::u16string& value) {
  if (IsPlainName(name) && IsPlainValue(value)) return true;
  const DeclarationBlock block = DeclarationBlock::Parse(std::u16string(name) + u": " + value);
  return block.declarations().size() == 1 && block.declarations()[0].HasKey(key) &&
         block.declarations()[0].value == value && !block.declarations()[0].important;
}

bool SameProperty(const Declaration& d, PropertyId id, const std::u16string& key) {
  return id == PropertyId::kUnknown ? (d.id == PropertyId::kUnknown && d.HasKey(key)) : d.id == id;
}

bool InList(const std::vector<PropertyId>& list, PropertyId id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

DeclarationBlock DeclarationBlock::Parse(std::u16string_view text) {
  DeclarationBlock block;
  block.SetText(text);
  return block;
}

void DeclarationBlock::SetText(std::u16string_view text) {
  ++ThreadWorkCounts().styleTextsParsed;
  declarations_.clear();
  Changed();
  size_t start = 0;
  int parens = 0, braces = 0;
  bool broken = false;  // the declaration holds a block or a stray brace
  auto finish = [&](size_t end) {
    if (!broken) {
      if (auto d = ParseDeclaration(text.substr(start, end - start))) declarations_.push_back(std::move(*d));
    }
    start = end + 1;
    broken = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
      size_t end = text.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != u'\n') j += text[j] == u'\\' ? 2 : 1;
      if (j >= text.size() || text[j] == u'\n') broken = true;  // an open string spoils its declaration
      i = j + 1;
      continue;
    }
    if (c == u'\\') {
      i += 2;
      continue;
    }
    if (c == u'(' || c == u'[') ++parens;
    if ((c == u')' || c == u']') && parens > 0) --parens;
    if (c == u'{') {
      ++braces;
      broken = true;
    }
    if (c == u'}') {
      if (braces > 0) {
        --braces;
      } else {
        broken = true;
      }
    }
    if (c == u';' && parens == 0 && braces == 0) finish(i);
    ++i;
  }
  if (start < text.size()) finish(text.size());
}

const Declaration* DeclarationBlock::Winner(PropertyId id, const std::u16string& key) const {
  const Declaration* best = nullptr;
  std::vector<Longhand> scratch;
  for (const Declaration& d : declarations_) {
    bool relevant = SameProperty(d, id, key);
    if (!relevant && IsKnown(id) && !IsShorthand(id) && Covers(d.id, id)) {
      scratch.clear();
      relevant = ExpandShorthand(d.id, d.value, &scratch);  // an invalid shorthand sets nothing
    }
    if (relevant && (!best || d.important || !best->important)) best = &d;
  }
  return best;
}

std::optional<std::u16string> DeclarationBlock::GetPropertyValue(std::u16string_view name) const {
  const PropertyId id = LookupProperty(name);
  const std::u16string key = id == PropertyId::kUnknown ? ToAsciiLower(name) : std::u16string(CssName(id));
  const Declaration* d = Winner(id, key);
  if (!d) return std::nullopt;
  if (SameProperty(*d, id, key)) return d->value;
  std::vector<Longhand> longhands;
  ExpandShorthand(d->id, d->value, &longhands);
  for (auto& [longhand, value] : longhands) {
    if (longhand == id) return value;
  }
  return std::nullopt;
}

bool DeclarationBlock::IsImportant(std::u16string_view name) const {
  const PropertyId id = LookupProperty(name);
  const Declaration* d =
      Winner(id, id == PropertyId::kUnknown ? ToAsciiLower(name) : std::u16string(CssName(id)));
  return d && d->important;
}

bool DeclarationBlock::SetProperty(std::u16string_view name, std::u16string_view value, Priority priority) {
  std::u16string text = NormalizeSpace(value);
  if (text.empty()) {
    RemoveProperty(name);
    return true;
  }
  if (!IsPropertyName(name) || !TokenizesAsOneValue(value)) return false;
  const PropertyId id = LookupProperty(name);
  const std::u16string key = id == PropertyId::kUnknown ? ToAsciiLower(name) : std::u16string(CssName(id));
  // Written under the name as given (or the standard one's CSS name), the
  // declaration must come back as itself.
  if (!ReadsBackAsItself(id == PropertyId::kUnknown ? name : CssName(id), key, text)) return false;
  const bool important = priority == Priority::kImportant;

  // A shorthand replaces every declaration of the longhands it sets.
  if (IsShorthand(id)) {
    declarations_.erase(std::remove_if(declarations_.begin(), declarations_.end(),
                                       [&](const Declaration& d) { return Covers(id, d.id); }),
                        declarations_.end());
  }
  auto first = std::find_if(declarations_.begin(), declarations_.end(),
                            [&](const Declaration& d) { return SameProperty(d, id, key); });
  const bool hidden =
      first != declarations_.end() &&
      std::any_of(first + 1, declarations_.end(), [&](const Declaration& d) { return Covers(d.id, id); });
  if (first != declarations_.end() && !hidden) {
    first->value = std::move(text);
    first->important = important;
    const size_t keep = first - declarations_.begin();
    for (size_t i = declarations_.size(); i-- > keep + 1;) {
      if (SameProperty(declarations_[i], id, key)) declarations_.erase(declarations_.begin() + i);
    }
  } else {
    declarations_.erase(std::remove_if(declarations_.begin(), declarations_.end(),
                                       [&](const Declaration& d) { return SameProperty(d, id, key); }),
                        declarations_.end());
    Declaration d;
    d.name = id == PropertyId::kUnknown ? std::u16string(name) : std::u16string(CssName(id));
    d.value = std::move(text);
    d.important = important;
    d.id = id;
    declarations_.push_back(std::move(d));
  }
  Changed();
  return true;
}

bool DeclarationBlock::RemoveProperty(std::u16string_view name) {
  const PropertyId id = LookupProperty(name);
  const size_t before = declarations_.size();
  if (id == PropertyId::kUnknown) {
    const std::u16string key = ToAsciiLower(name);
    declarations_.erase(std::remove_if(declarations_.begin(), declarations_.end(),
                                       [&](const Declaration& d) { return SameProperty(d, id, key); }),
                        declarations_.end());
    if (declarations_.size() == before) return false;
    Changed();
    return true;
  }
  const std::vector<PropertyId> targets = IsShorthand(id) ? Longhands(id) : std::vector<PropertyId>{id};
  bool changed = false;
  std::vector<Declaration> kept;
  kept.reserve(declarations_.size());
  for (Declaration& d : declarations_) {
    if (d.id == PropertyId::kUnknown) {
      kept.push_back(std::move(d));
      continue;
    }
    if (d.id == id || (!IsShorthand(d.id) && InList(targets, d.id))) {
      changed = true;
      continue;
    }
    if (!IsShorthand(d.id)) {
      kept.push_back(std::move(d));
      continue;
    }
    // A shorthand: dropped when it sets only removed longhands, split into
    // its other longhands when it sets some of them.
    const auto& mine = Longhands(d.id);
    const size_t overlap =
        std::count_if(mine.begin(), mine.end(), [&](PropertyId p) { return InList(targets, p); });
    std::vector<Longhand> longhands;
    if (overlap == 0 || !ExpandShorthand(d.id, d.value, &longhands)) {
      kept.push_back(std::move(d));
      continue;
    }
    changed = true;
    if (overlap == mine.size()) continue;
    for (auto& [longhand, value] : longhands) {
      if (InList(targets, longhand)) continue;
      Declaration part;
      part.name = std::u16string(CssName(longhand));
      part.value = std::move(value);
      part.important = d.important;
      part.id = longhand;
      kept.push_back(std::move(part));
    }
  }
  declarations_ = std::move(kept);
  if (changed) Changed();
  return changed;
}

bool DeclarationBlock::SameDeclarations(const DeclarationBlock& other) const {
  return std::equal(declarations_.begin(), declarations_.end(), other.declarations_.begin(),
                    other.declarations_.end(), [](const Declaration& a, const Declaration& b) {
                      return a.important == b.important && a.name == b.name && a.value == b.value;
                    });
}

std::u16string DeclarationBlock::ToText() const {
  std::u16string out;
  size_t size = 0;
  for (const Declaration& d : declarations_) size += d.name.size() + d.value.size() + 16;
  out.reserve(size);
  for (const Declaration& d : declarations_) {
    if (!out.empty()) out += u"; ";
    out += d.id == PropertyId::kUnknown ? std::u16string_view(d.name) : CssName(d.id);
    out += u": ";
    out += d.value;
    if (d.important) out += u" !important";
  }
  return out;
}

DeclarationBlock DeclarationBlock::AsWritten() const& { return DeclarationBlock(*this).AsWritten(); }

DeclarationBlock DeclarationBlock::AsWritten() && {
  // Names do not enter the expanded form, which stays.
  for (Declaration& d : declarations_) {
    if (d.id != PropertyId::kUnknown && d.name != CssName(d.id)) d.name = std::u16string(CssName(d.id));
  }
  return std::move(*this);
}

const std::vector<ExpandedDeclaration>& DeclarationBlock::Expanded() const {
  if (expanded_) return *expanded_;
  std::vector<ExpandedDeclaration> expanded;
  ExpandInto(&expanded);
  expanded_ = std::move(expanded);
  return *expanded_;
}

void DeclarationBlock::ExpandInto(std::vector<ExpandedDeclaration>* out) const {
  out->clear();
  if (expanded_) {
    *out = *expanded_;
    return;
  }
  std::vector<Longhand> longhands;
  for (const Declaration& d : declarations_) {
    if (d.id == PropertyId::kUnknown) {
      out->push_back({d.id, ToAsciiLower(d.name), d.value, d.important});
    } else if (!IsShorthand(d.id)) {
      out->push_back({d.id, {}, d.value, d.important});
    } else {
      longhands.clear();
      if (!ExpandShorthand(d.id, d.value, &longhands)) continue;
      for (auto& [longhand, value] : longhands) out->push_back({longhand, {}, std::move(value), d.important});
    }
  }
}

}  // namespace platform::html::css
