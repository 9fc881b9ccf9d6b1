/*
 * Converts line breaks between a page's source text and text in which every break is a line feed.
 * NormaliseLineBreaks turns CR LF and lone CR into LF. RestoreLineBreaks puts the source's own
 * breaks back, in order, when the counts agree. FindDoctype finds a doctype that follows only
 * white space and comments.
 */
#include "platform/html/parser/source_text.h"

#include "platform/html/parser/tag_scanner.h"

namespace platform::html::detail {

namespace {

// Steps through the line breaks of a source text, one break at a time.
class BreakReader {
 public:
  explicit BreakReader(std::string_view text) : text_(text) {}

  // The next break ("\r\n", "\r" or "\n"); empty when there is none left.
  std::string_view Next() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\r') {
        // CR LF counts as one break of two characters; a lone CR is one break.
        size_t length = (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
        std::string_view out = text_.substr(pos_, length);
        pos_ += length;
        return out;
      }
      ++pos_;
      if (c == '\n') return text_.substr(pos_ - 1, 1);
    }
    return {};
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::string RestoreLineBreaks(std::string_view decoded, std::string_view source) {
  size_t feeds = 0;
  for (char c : decoded) feeds += c == '\n';
  // With no feeds, or no CR in the source, every source break is already a single LF, so nothing
  // would change.
  if (feeds == 0 || source.find('\r') == std::string_view::npos) return std::string(decoded);
  size_t breaks = 0;
  BreakReader counter(source);
  while (!counter.Next().empty()) ++breaks;
  // Breaks are paired by order alone: 3 feeds against 2 source breaks leave the feeds as they are.
  if (breaks != feeds) return std::string(decoded);
  std::string out;
  out.reserve(decoded.size() + feeds);
  BreakReader reader(source);
  for (char c : decoded) {
    if (c == '\n') {
      out += reader.Next();
    } else {
      out += c;
    }
  }
  return out;
}

std::string NormaliseLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // "a\r\nb\rc" gives "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty text counts as all space.
bool IsAllHtmlSpace(std::string_view text) {
  for (char c : text) {
    if (!IsHtmlSpace(c)) return false;
  }
  return true;
}

std::string_view FindDoctype(std::string_view source) {
  ScannedMarkup item;
  size_t pos = 0;
  for (;;) {
    while (pos < source.size() && IsHtmlSpace(source[pos])) ++pos;
    if (pos >= source.size() || source[pos] != '<') return {};
    if (StartsWithAsciiNoCase(source.substr(pos), "<!doctype")) {
      ScanMarkup(source, pos, &item);
      return source.substr(pos, item.end - pos);
    }
    ScanMarkup(source, pos, &item);
    // Only comments may come before the doctype; anything else means there is none.
    if (item.kind != MarkupKind::kComment) return {};
    pos = item.end;
  }
}

}  // namespace platform::html::detail
