#include "editor/paste_filter.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "editor/text/html_clipboard.h"
#include "platform/base/strings.h"

using platform::html::Document;

namespace {

// Where an id attribute's value stands in the markup.
struct IdValue {
  size_t begin = 0;
  size_t end = 0;
  std::u16string value;
};

bool IsPasteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// Skips a raw-text element's content ("<script>...</script>") from `from`;
// answers the position of its end tag's "<" (the text's end when none).
size_t SkipRawText(std::u16string_view text, size_t from, std::u16string_view name) {
  for (size_t at = text.find(u"</", from); at != std::u16string_view::npos; at = text.find(u"</", at + 2)) {
    if (at + 2 + name.size() <= text.size() && platform::EqualsNoCase(text.substr(at + 2, name.size()), name))
      return at;
  }
  return text.size();
}

// Where the markup goes on after the start tag `tagName` that ends before
// `at`: past the content of an element whose content is text, markup and
// all (a script or style sheet, and what the page shows as it is written:
// xmp, textarea, iframe, ...); all that follows "<plaintext>" is text.
size_t SkipTextContent(std::u16string_view text, size_t at, std::u16string_view tagName) {
  if (platform::EqualsNoCase(tagName, u"plaintext")) return text.size();
  for (const char16_t* name :
       {u"script", u"style", u"xmp", u"textarea", u"title", u"iframe", u"noembed", u"noframes"}) {
    if (platform::EqualsNoCase(tagName, name)) return SkipRawText(text, at, tagName);
  }
  return at;
}

// Calls `visit(name, valueBegin, valueEnd)` for each attribute with a value
// in the start tags of `text`, in text order. Comments and the content of
// elements whose content is text (scripts, style sheets, xmp, textarea,
// ...) are not looked into; values inside quotes never count as attributes.
template <typename Visit>
void ForEachAttributeValue(std::u16string_view text, Visit visit) {
  size_t at = 0;
  while ((at = text.find(u'<', at)) != std::u16string_view::npos) {
    if (text.substr(at, 4) == u"<!--") {
      const size_t close = text.find(u"-->", at + 4);
      at = close == std::u16string_view::npos ? text.size() : close + 3;
      continue;
    }
    size_t i = at + 1;
    const bool closing = i < text.size() && text[i] == u'/';
    const size_t tagBegin = i;
    while (i < text.size() && !IsPasteSpace(text[i]) && text[i] != u'>' && text[i] != u'/') ++i;
    const std::u16string tagName(text.substr(tagBegin, i - tagBegin));
    // Attributes: name [= value], up to ">".
    while (i < text.size() && text[i] != u'>') {
      if (IsPasteSpace(text[i]) || text[i] == u'/') {
        ++i;
        continue;
      }
      const size_t nameBegin = i;
      while (i < text.size() && !IsPasteSpace(text[i]) && text[i] != u'=' && text[i] != u'>') ++i;
      const std::u16string_view name = text.substr(nameBegin, i - nameBegin);
      size_t j = i;
      while (j < text.size() && IsPasteSpace(text[j])) ++j;
      if (j >= text.size() || text[j] != u'=') continue;  // a bare name
      ++j;
      while (j < text.size() && IsPasteSpace(text[j])) ++j;
      size_t valueBegin = j;
      size_t valueEnd = j;
      if (j < text.size() && (text[j] == u'"' || text[j] == u'\'')) {
        const size_t close = text.find(text[j], j + 1);
        valueBegin = j + 1;
        valueEnd = close == std::u16string_view::npos ? text.size() : close;
        i = close == std::u16string_view::npos ? text.size() : close + 1;
      } else {
        while (j < text.size() && !IsPasteSpace(text[j]) && text[j] != u'>') ++j;
        valueEnd = j;
        i = j;
      }
      if (!closing) visit(name, valueBegin, valueEnd);
    }
    at = i < text.size() ? i + 1 : text.size();
    if (!closing) at = SkipTextContent(text, at, tagName);
  }
}

// Every id attribute value in the tags of `text`, in text order.
std::vector<IdValue> FindIdValues(std::u16string_view text) {
  std::vector<IdValue> found;
  ForEachAttributeValue(text, [&](std::u16string_view name, size_t begin, size_t end) {
    if (platform::EqualsNoCase(name, u"id"))
      found.push_back({begin, end, std::u16string(text.substr(begin, end - begin))});
  });
  return found;
}

bool IsIdCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Whether `id` occurs in `text` at `at` as a word of its own: no letter or
// digit right before or after it ("Button_0001_txt" and "gang:Button_0001"
// name Button_0001; "Button_00012" and "myButton_0001" do not).
bool OccursAsWord(std::u16string_view text, size_t at, std::u16string_view id) {
  if (at + id.size() > text.size() || text.compare(at, id.size(), id) != 0) return false;
  if (at > 0 && IsIdCharacter(text[at - 1])) return false;
  return at + id.size() == text.size() || !IsIdCharacter(text[at + id.size()]);
}

// Whether `id` names one of `renamed` as a word inside it (an id a
// behaviour derived from it: Button_0001_txt, preset_button_scenes_3).
using RenamedIds = std::map<std::u16string, std::u16string, std::less<>>;

bool DerivesFromRenamed(const std::u16string& id, const RenamedIds& renamed) {
  // Every stretch of the id that begins and ends at a word's edge, looked
  // up: an id has few such edges, however many ids were renamed.
  std::vector<size_t> starts, ends;
  for (size_t i = 0; i < id.size(); ++i) {
    if (!IsIdCharacter(id[i])) continue;
    if (i == 0 || !IsIdCharacter(id[i - 1])) starts.push_back(i);
    if (i + 1 == id.size() || !IsIdCharacter(id[i + 1])) ends.push_back(i + 1);
  }
  const std::u16string_view text(id);
  for (size_t start : starts) {
    for (size_t end : ends) {
      if (end <= start || end - start >= id.size()) continue;
      if (renamed.find(text.substr(start, end - start)) != renamed.end()) return true;
    }
  }
  return false;
}

// The stretches of the markup that name elements: the values of the
// attributes that hold ids (id, and a label's "for") and of the style
// declarations that link an element to another by its id (a button's
// "textid", its text cell; a preset button's "gang"). Nothing else names
// an element: scripts, texts, titles, classes, addresses and other style
// values keep their words, whatever they say.
struct Stretch {
  size_t begin = 0;
  size_t end = 0;
};

bool HoldsIds(std::u16string_view attribute) {
  return platform::EqualsNoCase(attribute, u"id") || platform::EqualsNoCase(attribute, u"for");
}

bool LinksById(std::u16string_view property) {
  return platform::EqualsNoCase(property, u"textid") || platform::EqualsNoCase(property, u"gang");
}

void AddStyleLinks(std::u16string_view text, size_t begin, size_t end, std::vector<Stretch>* out) {
  // "name: value; name: value": the values of the linking names.
  size_t at = begin;
  while (at < end) {
    const size_t colon = text.find(u':', at);
    if (colon == std::u16string_view::npos || colon >= end) break;
    size_t stop = text.find(u';', colon + 1);
    if (stop == std::u16string_view::npos || stop > end) stop = end;
    std::u16string_view property = text.substr(at, colon - at);
    while (!property.empty() && IsPasteSpace(property.front())) property.remove_prefix(1);
    while (!property.empty() && IsPasteSpace(property.back())) property.remove_suffix(1);
    if (LinksById(property)) out->push_back({colon + 1, stop});
    at = stop + 1;
  }
}

std::vector<Stretch> NamingStretches(std::u16string_view text) {
  std::vector<Stretch> out;
  ForEachAttributeValue(text, [&](std::u16string_view name, size_t begin, size_t end) {
    if (HoldsIds(name)) {
      out.push_back({begin, end});
    } else if (platform::EqualsNoCase(name, u"style")) {
      AddStyleLinks(text, begin, end, &out);
    }
  });
  return out;
}

}  // namespace

std::optional<std::u16string> RenewPastedIds(const std::u16string& fragment, const Document& document) {
  const std::vector<IdValue> ids = FindIdValues(fragment);
  std::set<std::u16string> taken;  // ids of the fragment, and the new ones given out
  for (const IdValue& id : ids) taken.insert(id.value);

  // 1. A new id for each id the page already has: same prefix, free in the
  //    page and in the fragment. Shorter ids first: an id that names a
  //    renamed one as a word of its own (its text cell, its gang's buttons)
  //    is not renamed itself but follows it.
  std::vector<std::u16string> candidates;
  for (const IdValue& id : ids) {
    if (!id.value.empty() && document.GetElementById(id.value)) candidates.push_back(id.value);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::u16string& a, const std::u16string& b) { return a.size() < b.size(); });
  RenamedIds renamed;
  // Per prefix, the number the search goes on from: every number below it
  // is taken, so that a paste of many ids of one prefix (Button_0001 to
  // Button_3000) costs a search through them once, not once per id.
  std::map<std::u16string, int> nextNumber;
  for (const std::u16string& id : candidates) {
    if (renamed.count(id) || DerivesFromRenamed(id, renamed)) continue;
    const size_t underscore = id.rfind(u'_');
    const std::u16string prefix = underscore == std::u16string::npos ? id : id.substr(0, underscore);
    std::u16string fresh;
    int& n = nextNumber.try_emplace(prefix, 1).first->second;
    for (;; ++n) {
      fresh = prefix + u"_" +
              platform::FromUtf8(n < 10     ? "000"
                                 : n < 100  ? "00"
                                 : n < 1000 ? "0"
                                            : "") +
              platform::FromUtf8(std::to_string(n));
      if (!document.GetElementById(fresh) && !taken.count(fresh)) break;
    }
    ++n;
    taken.insert(fresh);
    renamed[id] = fresh;
  }
  if (renamed.empty()) return std::nullopt;

  // 2. Every occurrence of a renamed id as a word of its own, in the
  //    stretches that name elements, changes: the id attributes and the
  //    ids derived from them, and the links that name them (a button's
  //    "textid", a preset button's "gang", a label's "for"). One pass, so
  //    that a new id is never renamed again.
  std::vector<size_t> lengths;
  for (const auto& [old, fresh] : renamed) {
    if (std::find(lengths.begin(), lengths.end(), old.size()) == lengths.end()) lengths.push_back(old.size());
  }
  std::sort(lengths.rbegin(), lengths.rend());  // the longest name first
  const std::u16string_view source(fragment);
  std::u16string text;
  text.reserve(fragment.size() + fragment.size() / 8);
  size_t copied = 0;
  for (const Stretch& stretch : NamingStretches(source)) {
    for (size_t at = stretch.begin; at < stretch.end;) {
      if (at > stretch.begin && IsIdCharacter(source[at - 1])) {
        ++at;
        continue;
      }
      bool replaced = false;
      for (size_t length : lengths) {
        if (at + length > stretch.end) continue;
        auto found = renamed.find(source.substr(at, length));
        if (found == renamed.end() || !OccursAsWord(source.substr(0, stretch.end), at, found->first))
          continue;
        text.append(source.substr(copied, at - copied));
        text += found->second;
        at += length;
        copied = at;
        replaced = true;
        break;
      }
      if (!replaced) ++at;
    }
  }
  text.append(source.substr(copied));
  return text;
}

std::optional<std::string> RenewPastedIdsInClipboardText(std::string_view text, const Document& document) {
  CClipboard record;
  if (!record.Parse(text)) return std::nullopt;
  std::optional<std::u16string> fragment = RenewPastedIds(platform::FromUtf8(record.fragmentText), document);
  if (!fragment) return std::nullopt;
  record.fragmentText = platform::ToUtf8(*fragment);
  return record.Write();
}

bool IsOldButtonClass(std::u16string_view className) {
  for (const char16_t* old : {u"qlbutton", u"presetbutton", u"togglechannelpreset", u"rampbutton"}) {
    if (className.find(old) != std::u16string_view::npos) return true;
  }
  return false;
}

bool ReloadAfterThemeEdit(bool modified, const std::function<ReloadAnswer()>& ask,
                          const std::function<bool()>& save) {
  if (!modified) return true;
  switch (ask ? ask() : kReloadAskCancel) {
    case kReloadAskYes:
      return save && save();
    case kReloadAskNo:
      return true;
    case kReloadAskCancel:
      break;
  }
  return false;
}
