/*
 * Rewrites the href of a page's "PageStyle" link and sets Boolean automation properties by name.
 * RewritePageStyleLink reads the whole file and picks the encoding from its leading byte-order
 * mark. It hands the text to ReplacePageStyleHref or ReplacePageStyleHrefNarrow and writes back
 * with AtomicWriteFile only when a link was found. Both replace helpers copy the tag that
 * FindTagById located, edit the copy with ReplaceAttributeValue, and splice it back over the same
 * span.
 */
#include "editor/text/page_style_link.h"

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "runtime/html_text.h"

namespace {

constexpr std::string_view kUtf16Mark("\xFF\xFE", 2);
constexpr std::string_view kUtf8Mark("\xEF\xBB\xBF", 3);

// Pairs bytes low byte first; a trailing odd byte is ignored, so 5 bytes give 2 units.
std::u16string FromUtf16Le(std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

// Inverse of FromUtf16Le: each unit becomes its low byte, then its high byte.
std::string ToUtf16Le(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

}  // namespace

bool ReplacePageStyleHref(std::u16string& text, std::u16string_view href) {
  int length = 0;
  const int at = FindTagById(text, u"PageStyle", &length);
  if (at < 0) return false;
  std::u16string tag = text.substr(static_cast<size_t>(at), static_cast<size_t>(length));
  int position = 0;
  // Editing only the copied tag keeps the replacement from touching text outside it; the splice
  // may change the page's length.
  if (ReplaceAttributeValue(tag, u"href", &position, href)) {
    text.replace(static_cast<size_t>(at), static_cast<size_t>(length), tag);
  }
  return true;
}

bool ReplacePageStyleHrefNarrow(std::string& bytes, std::u16string_view href, bool utf8) {
  int length = 0;
  const int at = FindTagById(std::string_view(bytes), std::string_view("PageStyle"), &length);
  if (at < 0) return false;
  std::string narrowHref;
  if (utf8) {
    narrowHref = platform::ToUtf8(href);
  } else {
    // Only the low byte of each unit survives, so u"é" (0x00E9) becomes the single byte E9.
    for (char16_t c : href) narrowHref += static_cast<char>(c & 0xFF);
  }
  std::string tag = bytes.substr(static_cast<size_t>(at), static_cast<size_t>(length));
  int position = 0;
  if (ReplaceAttributeValue(tag, std::string_view("href"), &position, narrowHref)) {
    bytes.replace(static_cast<size_t>(at), static_cast<size_t>(length), tag);
  }
  return true;
}

StyleLinkResult RewritePageStyleLink(std::string_view path, std::u16string_view href,
                                     std::error_code* error) {
  std::string bytes;
  std::error_code ec = platform::ReadWholeFile(path, &bytes);
  if (!ec) {
    std::string written;
    bool found = false;
    // A file shorter than the mark fails this compare and is treated as unmarked 8-bit text.
    if (bytes.compare(0, kUtf16Mark.size(), kUtf16Mark) == 0) {
      // Trace: 7 bytes, FF FE plus 5, decode to 2 units; the fifth body byte is appended unchanged
      // after re-encoding.
      std::u16string text = FromUtf16Le(std::string_view(bytes).substr(kUtf16Mark.size()));
      found = ReplacePageStyleHref(text, href);
      // An odd last byte (a cut-off page) is kept as it was.
      if (found)
        written = std::string(kUtf16Mark) + ToUtf16Le(text) +
                  (bytes.size() % 2 ? bytes.substr(bytes.size() - 1) : std::string());
    } else if (bytes.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) {
      std::string body = bytes.substr(kUtf8Mark.size());
      found = ReplacePageStyleHrefNarrow(body, href, true);
      if (found) written = std::string(kUtf8Mark) + body;
    } else {
      written = bytes;
      found = ReplacePageStyleHrefNarrow(written, href, false);
    }
    // No write happens here, and `error` is left as it was.
    if (!found) return StyleLinkResult::kNoStyleLink;
    ec = platform::AtomicWriteFile(path, written);
    if (!ec) return StyleLinkResult::kReplaced;
  }
  // Reached after a failed read or a failed write.
  if (error) *error = ec;
  return StyleLinkResult::kFileError;
}

bool SetBoolPropertyByName(IDispatch* object, std::u16string_view name, bool flag) {
  if (!object) return false;
  std::u16string copy(name);
  // GetIDsOfNames takes a writable name array, hence the copy.
  LPOLESTR names[] = {copy.data()};
  DISPID id = 0;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return false;
  return SetBoolPropertyByDispId(object, id, flag);
}
