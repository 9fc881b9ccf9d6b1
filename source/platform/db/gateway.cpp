// The gateway's entry point and the helpers shared by both backends.
#include "platform/db/gateway.h"

#include <unistd.h>

#include "platform/base/strings.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/sqlite_backend.h"

namespace platform::db {

namespace {
// Open sends a connection string beginning with "sqlite:" (any case) to the SQLite backend, with
// the rest as a UTF-8 path, and any other string unchanged to ODBC. The other helpers check
// procedure names, brace-quote ODBC values and search the driver folders for a driver library.
constexpr std::u16string_view kSqlitePrefix = u"sqlite:";

// Digits are left out here, so a name may contain digits but never start with one.
bool IsIdentifierStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool IsIdentifierChar(char16_t c) { return IsIdentifierStart(c) || (c >= u'0' && c <= u'9'); }

// Empty parts are refused, so "dbo." and ".Name" both fail.
bool IsIdentifier(std::u16string_view part) {
  if (part.empty() || !IsIdentifierStart(part[0])) return false;
  for (char16_t c : part) {
    if (!IsIdentifierChar(c)) return false;
  }
  return true;
}
}  // namespace

std::shared_ptr<Connection> Open(std::u16string_view connection_string) {
  if (StartsWithNoCase(connection_string, kSqlitePrefix)) {
    return OpenSqlite(ToUtf8(connection_string.substr(kSqlitePrefix.size())));
  }
  return OpenOdbc(connection_string);
}

// The split is made at the first dot only: in "a.b.c" the part "b.c" still holds a dot and fails,
// so at most one schema is allowed.
bool IsProcedureName(std::u16string_view name) {
  const std::size_t dot = name.find(u'.');
  if (dot == std::u16string_view::npos) return IsIdentifier(name);
  return IsIdentifier(name.substr(0, dot)) && IsIdentifier(name.substr(dot + 1));
}

// Example: a}b becomes {a}}b}; "{" and ";" are kept as they are inside the braces.
std::u16string OdbcQuote(std::u16string_view value) {
  std::u16string quoted = u"{";
  for (char16_t c : value) {
    quoted += c;
    if (c == u'}') quoted += u'}';
  }
  quoted += u'}';
  return quoted;
}

// Keywords are not quoted. {("DSN","x")} gives DSN={x}; and each pair ends with ";".
std::u16string OdbcConnectionString(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  std::u16string text;
  for (const auto& [keyword, value] : pairs) {
    text += keyword;
    text += u'=';
    text += OdbcQuote(value);
    text += u';';
  }
  return text;
}

std::u16string SqliteConnectionString(std::u16string_view path) {
  return std::u16string(kSqlitePrefix) + std::u16string(path);
}

std::u16string FindOdbcDriver(std::string_view library_file) {
  // Debian's multiarch folders first, then the older flat ones.
  static const char* const kFolders[] = {
      "/usr/lib/x86_64-linux-gnu/odbc",
      "/usr/lib/aarch64-linux-gnu/odbc",
      "/usr/lib/arm-linux-gnueabihf/odbc",
      "/usr/lib/i386-linux-gnu/odbc",
      "/usr/lib64/odbc",
      "/usr/lib/odbc",
      "/usr/local/lib/odbc",
      "/usr/lib64",
      "/usr/local/lib",
  };
  // The folders are tried in order, and the first readable file is used.
  for (const char* folder : kFolders) {
    const std::string path = std::string(folder) + "/" + std::string(library_file);
    if (::access(path.c_str(), R_OK) == 0) return FromUtf8(path);
  }
  return {};
}

}  // namespace platform::db
