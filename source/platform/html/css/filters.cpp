#include "platform/html/css/filters.h"

#include "platform/html/css/text.h"

namespace platform::html::css {

namespace {

constexpr std::u16string_view kAlphaLoaderName = u"progid:DXImageTransform.Microsoft.AlphaImageLoader";

bool IsFilterNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsAsciiDigit(c) || c == u'-' || c == u'_' ||
         c == u'.' || c == u':';
}

// Reads the loader's argument list, from just past its "(": name=value
// pairs separated by commas up to the ")".
class LoaderArguments {
 public:
  explicit LoaderArguments(std::u16string_view text) : text_(text) {}

  std::optional<AlphaImageLoader> Read() {
    AlphaImageLoader loader;
    SkipSpace();
    if (Next(u')')) return loader;
    while (true) {
      SkipSpace();
      const size_t nameStart = at_;
      while (at_ < text_.size() && IsFilterNameChar(text_[at_]) && text_[at_] != u':') ++at_;
      const std::u16string_view name = text_.substr(nameStart, at_ - nameStart);
      SkipSpace();
      if (name.empty() || !Next(u'=')) return std::nullopt;
      SkipSpace();
      std::u16string_view value;
      if (!ReadValue(&value)) return std::nullopt;
      if (EqualsIgnoringAsciiCase(name, u"src")) {
        loader.src = std::u16string(value);
      } else if (EqualsIgnoringAsciiCase(name, u"sizingMethod")) {
        loader.sizing = EqualsIgnoringAsciiCase(value, u"scale")  ? AlphaSizing::kScale
                        : EqualsIgnoringAsciiCase(value, u"crop") ? AlphaSizing::kCrop
                                                                  : AlphaSizing::kImage;
      }
      SkipSpace();
      if (Next(u')')) return loader;
      if (!Next(u',')) return std::nullopt;
    }
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && IsCssSpace(text_[at_])) ++at_;
  }
  bool Next(char16_t c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A value in quotes is taken as it stands between them (a backslash is a
  // path separator here, as the pages write Windows paths); a bare one
  // runs to the next comma or ")".
  bool ReadValue(std::u16string_view* value) {
    if (at_ < text_.size() && (text_[at_] == u'\'' || text_[at_] == u'"')) {
      const char16_t quote = text_[at_++];
      const size_t end = text_.find(quote, at_);
      if (end == std::u16string_view::npos) return false;
      *value = text_.substr(at_, end - at_);
      at_ = end + 1;
      return true;
    }
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != u',' && text_[at_] != u')') {
      if (text_[at_] == u'\'' || text_[at_] == u'"' || text_[at_] == u'(') return false;
      ++at_;
    }
    *value = TrimCss(text_.substr(start, at_ - start));
    return true;
  }

  std::u16string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<AlphaImageLoader> ParseAlphaImageLoader(std::u16string_view filter) {
  const std::u16string lowered = ToAsciiLower(filter);
  const std::u16string name = ToAsciiLower(kAlphaLoaderName);
  for (size_t found = lowered.find(name); found != std::u16string::npos;
       found = lowered.find(name, found + 1)) {
    // The whole name: not the tail of a longer one.
    if (found > 0 && IsFilterNameChar(filter[found - 1])) continue;
    size_t at = found + name.size();
    while (at < filter.size() && IsCssSpace(filter[at])) ++at;
    if (at >= filter.size() || filter[at] != u'(') continue;
    return LoaderArguments(filter.substr(at + 1)).Read();
  }
  return std::nullopt;
}

}  // namespace platform::html::css
