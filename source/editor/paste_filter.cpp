#include "editor/paste_filter.h"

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

// Every id attribute value in the tags of `text`, in text order. Comments
// and the content of script and style blocks are not looked into; values
// inside quotes never count as attributes.
std::vector<IdValue> FindIdValues(std::u16string_view text) {
  std::vector<IdValue> found;
  size_t at = 0;
  while ((at = text.find(u'<', at)) != std::u16string_view::npos) {
    if (text.substr(at, 4) == u"<!--") {
      const size_t close = text.find(u"-->", at + 4);
      at = close == std::u16string_view::npos ? text.size() : close + 3;
      continue;
    }
    size_t i = at + 1;
    const bool closing = i < text.size() && text[i] == u'/';
    const size_t nameBegin = i;
    while (i < text.size() && !IsPasteSpace(text[i]) && text[i] != u'>' && text[i] != u'/') ++i;
    const std::u16string tagName(text.substr(nameBegin, i - nameBegin));
    // Attributes: name [= value], up to ">".
    while (i < text.size() && text[i] != u'>') {
      if (IsPasteSpace(text[i]) || text[i] == u'/') {
        ++i;
        continue;
      }
      const size_t attrBegin = i;
      while (i < text.size() && !IsPasteSpace(text[i]) && text[i] != u'=' && text[i] != u'>') ++i;
      const std::u16string_view attrName = text.substr(attrBegin, i - attrBegin);
      size_t j = i;
      while (j < text.size() && IsPasteSpace(text[j])) ++j;
      if (j >= text.size() || text[j] != u'=') continue;  // a bare name
      ++j;
      while (j < text.size() && IsPasteSpace(text[j])) ++j;
      IdValue value;
      if (j < text.size() && (text[j] == u'"' || text[j] == u'\'')) {
        const char16_t quote = text[j];
        const size_t close = text.find(quote, j + 1);
        value.begin = j + 1;
        value.end = close == std::u16string_view::npos ? text.size() : close;
        i = close == std::u16string_view::npos ? text.size() : close + 1;
      } else {
        value.begin = j;
        while (j < text.size() && !IsPasteSpace(text[j]) && text[j] != u'>') ++j;
        value.end = j;
        i = j;
      }
      if (!closing && platform::EqualsNoCase(attrName, u"id")) {
        value.value = std::u16string(text.substr(value.begin, value.end - value.begin));
        found.push_back(std::move(value));
      }
    }
    at = i < text.size() ? i + 1 : text.size();
    if (!closing && (platform::EqualsNoCase(tagName, u"script") || platform::EqualsNoCase(tagName, u"style")))
      at = SkipRawText(text, at, tagName);
  }
  return found;
}

// The id `base` derives from (its value begins with base + "_"), among the
// renamed ones; empty when none.
std::u16string DerivedFrom(const std::u16string& id,
                           const std::map<std::u16string, std::u16string>& renamed) {
  std::u16string best;
  for (const auto& [old, fresh] : renamed) {
    if (id.size() > old.size() + 1 && id.compare(0, old.size(), old) == 0 && id[old.size()] == u'_' &&
        old.size() > best.size())
      best = old;
  }
  return best;
}

}  // namespace

std::optional<std::u16string> RenewPastedIds(const std::u16string& fragment, const Document& document) {
  const std::vector<IdValue> ids = FindIdValues(fragment);
  std::set<std::u16string> taken;  // ids of the fragment, and the new ones given out
  for (const IdValue& id : ids) taken.insert(id.value);

  // 1. A new id for each id the page already has: same prefix, free in the
  //    page and in the fragment.
  std::map<std::u16string, std::u16string> renamed;
  for (const IdValue& id : ids) {
    if (id.value.empty() || renamed.count(id.value) || !document.GetElementById(id.value)) continue;
    if (!DerivedFrom(id.value, renamed).empty()) continue;  // follows its base below
    const size_t underscore = id.value.rfind(u'_');
    const std::u16string prefix =
        underscore == std::u16string::npos ? id.value : id.value.substr(0, underscore);
    std::u16string fresh;
    for (int n = 1;; ++n) {
      fresh = prefix + u"_" +
              platform::FromUtf8(n < 10     ? "000"
                                 : n < 100  ? "00"
                                 : n < 1000 ? "0"
                                            : "") +
              platform::FromUtf8(std::to_string(n));
      if (!document.GetElementById(fresh) && !taken.count(fresh)) break;
    }
    taken.insert(fresh);
    renamed[id.value] = fresh;
  }
  if (renamed.empty()) return std::nullopt;

  // 2. Rewrite the id values, from the end so that positions stay right;
  //    ids derived from a renamed one follow it.
  std::u16string text = fragment;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    std::u16string replacement;
    auto exact = renamed.find(it->value);
    const std::u16string base = DerivedFrom(it->value, renamed);
    if (!base.empty()) {
      replacement = renamed[base] + it->value.substr(base.size());
    } else if (exact != renamed.end()) {
      replacement = exact->second;
    } else {
      continue;
    }
    text.replace(it->begin, it->end - it->begin, replacement);
  }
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
