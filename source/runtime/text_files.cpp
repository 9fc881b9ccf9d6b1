#include "runtime/text_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/html/parser/page_text.h"

namespace {

// The Windows Western code page (windows-1252), byte by byte, taken from the
// page engine's decoder so that a text file and a page holding the same
// bytes read as the same text. One byte alone can carry neither a
// byte-order mark nor a charset declaration, so the decoder gives each byte
// value its windows-1252 character.
const std::array<char16_t, 256>& Windows1252Characters() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> characters{};
    for (int byte = 0; byte < 256; ++byte) {
      const std::u16string one = platform::html::DecodePageBytes(std::string(1, static_cast<char>(byte)));
      characters[byte] = one.size() == 1 ? one[0] : static_cast<char16_t>(byte);
    }
    return characters;
  }();
  return table;
}

// The byte of a character in windows-1252; '?' when the code page has none.
char Windows1252Byte(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  static const std::unordered_map<char16_t, char> bytes = [] {
    std::unordered_map<char16_t, char> map;
    const std::array<char16_t, 256>& characters = Windows1252Characters();
    for (int byte = 0x80; byte < 256; ++byte) map.emplace(characters[byte], static_cast<char>(byte));
    return map;
  }();
  auto it = bytes.find(c);
  return it == bytes.end() ? '?' : it->second;
}

std::u16string DecodeBytes(std::string_view bytes, TextEncoding* encoding) {
  std::u16string text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size > 1 && p[0] == 0xFF && p[1] == 0xFE) {
    size_t units = (size - 2) / 2;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
      char16_t unit = static_cast<char16_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
    if (encoding) *encoding = TextEncoding::kUtf16;
    return text;
  }
  if (size > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    text = platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(p + 3), size - 3));
    if (!text.empty() && encoding) *encoding = TextEncoding::kUtf8;
    return text;
  }
  const std::array<char16_t, 256>& characters = Windows1252Characters();
  text.resize(size);
  for (size_t i = 0; i < size; ++i) text[i] = characters[p[i]];
  if (encoding) *encoding = TextEncoding::kAnsi;
  return text;
}

std::error_code ReadLinuxPath(const std::string& path, std::u16string* text, TextEncoding* encoding,
                              const platform::FolderConfinement* within = nullptr) {
  text->clear();
  // Read rather than mapped: a file cut short by another program while it
  // is read ends the read, where a mapping would end the program (SIGBUS).
  std::string bytes;
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (std::error_code error = platform::ReadWholeFile(path, &bytes, kMaxTextFileBytes, within)) return error;
  *text = DecodeBytes(bytes, encoding);
  return {};
}

std::string EncodeText(std::u16string_view text, TextEncoding encoding) {
  std::string bytes;
  switch (encoding) {
    case TextEncoding::kUtf8: {
      std::u16string_view upToNul = text.substr(0, text.find(u'\0'));
      bytes = "\xEF\xBB\xBF" + platform::ToUtf8(upToNul);
      break;
    }
    case TextEncoding::kUtf16:
      bytes.reserve(2 + text.size() * 2);
      bytes += "\xFF\xFE";
      for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      break;
    default:
      // 8-bit text is windows-1252, as it is read.
      bytes.reserve(text.size());
      for (char16_t c : text) {
        if (c == 0) break;
        bytes.push_back(Windows1252Byte(c));
      }
      break;
  }
  return bytes;
}

// Read-only in the system's sense: no write permission, whoever asks (the
// owner's write bit is checked as well, so that running as root does not
// write over a file its owner protected).
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;  // a new file
  return (st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::error_code WriteLinuxPathReporting(const std::string& path, std::u16string_view text,
                                        TextEncoding encoding,
                                        const platform::FolderConfinement* within = nullptr) {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (IsReadOnlyFile(path)) return std::make_error_code(std::errc::permission_denied);
  if (within) return platform::AtomicWriteFileWithin(path, EncodeText(text, encoding), *within);
  return platform::AtomicWriteFile(path, EncodeText(text, encoding));
}

bool WriteLinuxPath(const std::string& path, std::u16string_view text, TextEncoding encoding,
                    const platform::FolderConfinement* within = nullptr) {
  return !WriteLinuxPathReporting(path, text, encoding, within);
}

bool EndsWith(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// `within`: the folder the upgrade was asked for, which every page read
// and rewritten lies in once links are resolved: a page that is a link to
// a file elsewhere (the user's own) is neither read nor rewritten.
int UpgradeLinuxFolder(const std::string& folder, const platform::FolderConfinement& within) {
  std::vector<std::string> names;
  if (platform::ListFolder(folder, &names)) return 0;
  int converted = 0;
  for (const std::string& name : names) {
    std::string path = (folder == "/" ? "" : folder) + "/" + name;
    if (EndsWith(name, ".htm") || EndsWith(name, ".html")) {
      // Each file's encoding is its own: one that cannot be read is never
      // judged by the file before it.
      TextEncoding encoding = TextEncoding::kAnsi;
      std::u16string text;
      if (!ReadLinuxPath(path, &text, &encoding, &within) && encoding == TextEncoding::kUtf16 &&
          WriteLinuxPath(path, text, TextEncoding::kUtf8, &within)) {
        ++converted;
      }
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) converted += UpgradeLinuxFolder(path, within);
  }
  return converted;
}

}  // namespace

std::u16string DecodeTextFileBytes(std::string_view bytes, TextEncoding* encoding) {
  return DecodeBytes(bytes, encoding);
}

bool TryReadTextFile(std::u16string_view path, std::u16string* text, TextEncoding* encoding,
                     std::error_code* why) {
  const std::error_code error = ReadLinuxPath(platform::ResolvePath(path), text, encoding);
  if (why) *why = error;
  return !error;
}

std::u16string ReadTextFile(std::u16string_view path, TextEncoding* encoding) {
  std::u16string text;
  TryReadTextFile(path, &text, encoding);
  return text;
}

bool WriteTextFile(std::u16string_view path, std::u16string_view text, TextEncoding encoding) {
  return WriteLinuxPath(platform::ResolvePath(path), text, encoding);
}

std::error_code TryWriteTextFile(std::u16string_view path, std::u16string_view text, TextEncoding encoding) {
  return WriteLinuxPathReporting(platform::ResolvePath(path), text, encoding);
}

std::error_code TryWriteTextFile(std::u16string_view path, std::u16string_view text, TextEncoding encoding,
                                 const platform::FolderConfinement& within) {
  return WriteLinuxPathReporting(platform::ResolvePath(path), text, encoding, &within);
}

bool IsReadOnlyTextFile(std::u16string_view path) {
  const std::string resolved = platform::ResolvePath(path);
  return !resolved.empty() && IsReadOnlyFile(resolved);
}

int UpgradeFolderToUtf8(std::u16string_view folder) {
  std::string resolved = platform::ResolvePath(folder);
  if (resolved.empty()) return 0;
  return UpgradeLinuxFolder(resolved, platform::FolderConfinement::Within(std::string_view(resolved)));
}
