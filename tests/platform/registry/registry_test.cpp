#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/registry/reg_key.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

std::string Bytes(std::u16string_view text, bool terminate = true) {
  std::string out(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  if (terminate) out.append(2, '\0');
  return out;
}

std::string Dword(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

LONG Set(HKEY key, const char16_t* name, DWORD type, const std::string& data) {
  return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
}

// Type and bytes of a value, through the size query and a read.
LONG Query(HKEY key, const char16_t* name, DWORD* type, std::string* data) {
  DWORD size = 0;
  if (LONG status = RegQueryValueEx(key, name, nullptr, type, nullptr, &size)) return status;
  data->assign(size, '\0');
  return RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, &bytes);
  return bytes;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("lv_registry");
    root_ = temp_->path();
    UseFolder(root_ + "/hives");
  }
  void TearDown() override {
    platform::SetAtomicWriteHookForTesting(nullptr);
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    temp_.reset();
  }
  std::optional<test_support::TempFolder> temp_;

  void UseFolder(const std::string& folder) {
    folder_ = folder;
    ::setenv("LUMIVANE_REGISTRY_DIR", folder.c_str(), 1);
  }
  std::string UserHive() const { return folder_ + "/current-user.registry"; }

  HKEY Create(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr),
              ERROR_SUCCESS);
    return key;
  }

  std::string root_, folder_;
};

struct ValueCase {
  const char* what;
  const char16_t* name;
  DWORD type;
  std::string data;
};

std::vector<ValueCase> ValueCases() {
  return {
      {"string", u"ProjectPath", REG_SZ, Bytes(u"C:\\Projects\\Demo")},
      {"empty string", u"Empty", REG_SZ, Bytes(u"")},
      {"expandable string", u"Exp", REG_EXPAND_SZ, Bytes(u"%HOME%\\x")},
      {"dword", u"Port0", REG_DWORD, Dword(3)},
      {"dword maximum", u"Max", REG_DWORD, Dword(0xFFFFFFFFu)},
      {"binary with zeros", u"TZI", REG_BINARY, std::string("\xc4\xff\0\0\x01\0", 6)},
      {"empty binary", u"NoBytes", REG_BINARY, std::string()},
      {"multi-string", u"DNS", REG_MULTI_SZ,
       Bytes(std::u16string(u"10.0.0.1") + u'\0' + u"10.0.0.2" + u'\0')},
      {"multi-string with an empty first string", u"DHCPDNS", REG_MULTI_SZ,
       Bytes(std::u16string(u"\0second\0", 8))},
      {"string without terminator", u"Raw", REG_SZ, Bytes(u"abc", false)},
      {"string of odd size", u"Odd", REG_SZ, std::string("a\0b", 3)},
      {"short dword", u"Short", REG_DWORD, std::string("\x01\x02", 2)},
      {"other type number", u"Qword", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"quotes, percent, controls", u"Q\"%\t", REG_SZ, Bytes(u"say \"100%\"\r\n\ttab\x01 %41 %u0041 %")},
      {"non-ASCII and beyond the BMP", u"Caf\u00e9", REG_SZ, Bytes(u"\u00e9\u4e2d\U0001F600")},
      {"unpaired surrogate", u"Lone", REG_SZ, Bytes(std::u16string(1, char16_t(0xD800)) + u"x")},
      {"default value", u"", REG_SZ, Bytes(u"default")},
  };
}

TEST_F(RegistryTest, EveryValueTypeSurvivesReopeningFromTheFile) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\");
  ASSERT_NE(key, nullptr);
  for (const ValueCase& c : ValueCases())
    EXPECT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.what;
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi\\Options");
  EXPECT_EQ(Set(machine, u"UDPLogging", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(machine), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The file reads as text.
  std::string text = ReadFile(UserHive());
  EXPECT_NE(text.find("[Software\\Lumivane\\RazurOduzi]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ProjectPath\"=sz:\"C:\\Projects\\Demo\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Port0\"=dword:3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Exp\"=expand_sz:\"%HOME%\\x\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"DNS\"=multi_sz:\"10.0.0.1\",\"10.0.0.2\"\n"), std::string::npos) << text;

  // A fresh store over copies of the files, as another process would see them.
  std::string copy = root_ + "/copy";
  ASSERT_EQ(std::system(("mkdir '" + copy + "' && cp '" + folder_ + "'/*.registry '" + copy + "'").c_str()),
            0);
  UseFolder(copy);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  for (const ValueCase& c : ValueCases()) {
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Query(key, c.name, &type, &data), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(data, c.data) << c.what;
  }
  RegCloseKey(key);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi\\Options", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(key, u"UDPLogging", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Dword(1));
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                           &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(Set(key, u"Port0", REG_DWORD, Dword(3)), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\LUMIVANE\\", 0, nullptr, 0, KEY_WRITE, nullptr,
                           &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(Set(key, u"PORT0", REG_DWORD, Dword(4)), ERROR_SUCCESS);  // the same value
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"software\\lumivane", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, u"port0", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Dword(4));
  char16_t name[16];
  DWORD length = 16;
  EXPECT_EQ(RegEnumValue(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"Port0");  // the first spelling stays
  EXPECT_EQ(RegEnumValue(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumeratesAndReportsNeededSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Enum");
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(key, sub));
  EXPECT_EQ(Set(key, u"second", REG_SZ, Bytes(u"22")), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, u"first", REG_SZ, Bytes(u"1")), ERROR_SUCCESS);

  std::vector<std::u16string> keys;
  char16_t name[32];
  for (DWORD i = 0;; ++i) {
    DWORD length = 32;
    LONG status = RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    keys.emplace_back(name, length);
    EXPECT_EQ(name[length], 0);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

  DWORD length = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(length, 6u);

  // Values in the order they were set; the data size check.
  length = 32;
  DWORD type = 0, size = 2;
  BYTE data[8];
  EXPECT_EQ(RegEnumValue(key, 0, name, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(name, length), u"second");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);
  size = 6;
  length = 32;
  EXPECT_EQ(RegEnumValue(key, 1, name, &length, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"first");
  EXPECT_EQ(size, 4u);

  size = 3;
  EXPECT_EQ(RegQueryValueEx(key, u"second", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  size = 0;
  EXPECT_EQ(RegQueryValueEx(key, u"second", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(RegQueryValueEx(key, u"second", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);  // exists
  RegCloseKey(key);
}

TEST_F(RegistryTest, ReportsErrors) {
  HKEY key = Create(HKEY_CURRENT_USER, u"A\\B");
  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  HKEY out = reinterpret_cast<HKEY>(0x1);
  BYTE data[4];
  DWORD type = 0, size = 4;

  struct Case {
    const char* what;
    LONG got;
    LONG expected;
  } cases[] = {
      {"open a missing key", RegOpenKeyEx(HKEY_CURRENT_USER, u"A\\Missing", 0, KEY_READ, &out),
       ERROR_FILE_NOT_FOUND},
      {"query a missing value", RegQueryValueEx(key, u"nope", nullptr, &type, data, &size),
       ERROR_FILE_NOT_FOUND},
      {"data without a size", RegQueryValueEx(key, u"nope", nullptr, &type, data, nullptr),
       ERROR_INVALID_PARAMETER},
      {"bytes missing", RegSetValueEx(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"delete a missing value", RegDeleteValue(key, u"nope"), ERROR_FILE_NOT_FOUND},
      {"delete a key with subkeys", RegDeleteKey(HKEY_CURRENT_USER, u"A"), ERROR_ACCESS_DENIED},
      {"delete a missing key", RegDeleteKey(a, u"Missing"), ERROR_FILE_NOT_FOUND},
      {"delete without a name", RegDeleteKey(a, u""), ERROR_INVALID_PARAMETER},
      {"unknown handle",
       RegQueryValueEx(reinterpret_cast<HKEY>(0x12345), u"x", nullptr, nullptr, nullptr, nullptr),
       ERROR_INVALID_HANDLE},
      {"volatile keys", RegCreateKeyEx(a, u"V", 0, nullptr, 1, KEY_WRITE, nullptr, &out, nullptr),
       ERROR_INVALID_PARAMETER},
      {"classes root has no keys",
       RegCreateKeyEx(HKEY_CLASSES_ROOT, u"X", 0, nullptr, 0, KEY_WRITE, nullptr, &out, nullptr),
       ERROR_FILE_NOT_FOUND},
      {"flush", RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS},
      {"flush an open key", RegFlushKey(key), ERROR_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(out, nullptr);  // failed opens leave no handle

  // A key deleted under an open handle.
  EXPECT_EQ(RegDeleteKey(a, u"B"), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, u"x", REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// The scoped holder closes what it holds when it goes, when it is reused
// and when another holder's key is moved into it; a moved-from holder
// closes nothing.
TEST_F(RegistryTest, ScopedKeyClosesWhatItHolds) {
  HKEY first = nullptr;
  HKEY second = nullptr;
  {
    platform::RegKey key;
    EXPECT_FALSE(key);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Scoped", 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, key.Out(), nullptr),
              ERROR_SUCCESS);
    first = key.Get();
    ASSERT_TRUE(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Scoped", 0, KEY_READ, key.Out()), ERROR_SUCCESS);
    second = key.Get();
    EXPECT_EQ(RegFlushKey(first), ERROR_INVALID_HANDLE);  // closed by the reuse
    EXPECT_EQ(RegFlushKey(second), ERROR_SUCCESS);

    platform::RegKey moved(std::move(key));
    EXPECT_FALSE(key);
    EXPECT_EQ(moved.Get(), second);
    platform::RegKey other;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Scoped", 0, KEY_READ, other.Out()), ERROR_SUCCESS);
    const HKEY third = other.Get();
    other = std::move(moved);
    EXPECT_EQ(RegFlushKey(third), ERROR_INVALID_HANDLE);
    EXPECT_EQ(other.Get(), second);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Missing", 0, KEY_READ, key.Out()), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key);
  }
  EXPECT_EQ(RegFlushKey(second), ERROR_INVALID_HANDLE);
}

// The one reader of numbers: a REG_DWORD of four bytes is read, anything
// else (missing, another type, another length) reads as none, and a
// setting read as "4 bytes" takes any type of that length.
TEST_F(RegistryTest, ReadsDwordsOfFourBytesOnly) {
  using platform::DwordCheck;
  struct Case {
    const char* what;
    DWORD type;
    std::optional<std::string> data;  // none: no value at all
    std::optional<DWORD> typed;       // DwordCheck::kTypeAndSize
    std::optional<DWORD> anyType;     // DwordCheck::kSizeOnly
  } cases[] = {
      {"a dword", REG_DWORD, Dword(7), 7u, 7u},
      {"the largest dword", REG_DWORD, Dword(0xFFFFFFFFu), 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"no value", REG_DWORD, std::nullopt, std::nullopt, std::nullopt},
      {"a dword of two bytes", REG_DWORD, std::string("\x01\x02", 2), std::nullopt, std::nullopt},
      {"a dword of eight bytes", REG_DWORD, Dword(5) + Dword(0), std::nullopt, std::nullopt},
      {"four bytes of binary", REG_BINARY, Dword(9), std::nullopt, 9u},
      {"a string of two characters", REG_SZ, Bytes(u"1"), std::nullopt, std::optional<DWORD>(u'1')},
      {"a longer string", REG_SZ, Bytes(u"12"), std::nullopt, std::nullopt},
  };
  platform::RegKey key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Numbers", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, key.Out(), nullptr),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteValue(key.Get(), u"N");
    if (c.data) ASSERT_EQ(Set(key.Get(), u"N", c.type, *c.data), ERROR_SUCCESS);
    EXPECT_EQ(platform::ReadRegistryDword(key.Get(), u"N"), c.typed);
    EXPECT_EQ(platform::ReadRegistryDword(key.Get(), u"N", DwordCheck::kSizeOnly), c.anyType);
    EXPECT_EQ(platform::ReadRegistryDword(HKEY_CURRENT_USER, u"Numbers", u"N"), c.typed);
  }
  // A key that is not there, or not open, holds no number.
  EXPECT_EQ(platform::ReadRegistryDword(HKEY_CURRENT_USER, u"NoSuchKey", u"N"), std::nullopt);
  EXPECT_EQ(platform::ReadRegistryDword(nullptr, u"N"), std::nullopt);
}

// The registry's log lines, for the length of a test.
class RegistryLogLines {
 public:
  RegistryLogLines() {
    platform::SetRegistryLog([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mu_);
      lines_.push_back(line);
    });
    Take();  // what earlier tests left without a log is none of this test's
  }
  ~RegistryLogLines() { platform::SetRegistryLog(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mu_);
    return std::move(lines_);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(RegistryTest, DamagedHiveFilesAreSetAsideAndReported) {
  struct Case {
    const char* what;
    std::string text;
    const char* why;  // as the log gives it
  } cases[] = {
      {"not a hive", "garbage\n", "line 1: malformed value line"},
      {"another format version", "lumivane-registry 2\n[Software]\nend\n",
       "line 1: a hive file of another format version"},
      {"cut short", "lumivane-registry 1\n[Software]\n\"a\"=dword:1\n",
       "line 3: the file is cut short (no end line)"},
      {"malformed value", "lumivane-registry 1\n[Software]\n\"a\"=dword:x\nend\n",
       "line 3: malformed value line"},
      {"empty key name", "lumivane-registry 1\n[Soft\\\\ware]\nend\n", "line 2: malformed key name"},
      {"unterminated quote", "; hand-written\n\n\"a=dword:1\n", "line 3: malformed value line"},
      {"dword too large", "lumivane-registry 1\n\"a\"=dword:4294967296\nend\n",
       "line 2: malformed value line"},
      {"text after the end line", "[Software]\nend\n\"a\"=dword:1\n", "line 3: text after the end line"},
  };
  RegistryLogLines log;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::mkdir(folder_.c_str(), 0700);
    std::ofstream(UserHive(), std::ios::binary) << c.text;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    const std::string setAside = UserHive() + (n ? ".corrupt." + std::to_string(n) : ".corrupt");
    // Which file, which line and why, and where the file went.
    EXPECT_EQ(log.Take(),
              std::vector<std::string>{"registry: " + UserHive() + " " + c.why + "; moved it to " + setAside +
                                       " and started the hive empty"});
    EXPECT_EQ(ReadFile(setAside), c.text);  // nothing lost
    EXPECT_FALSE(platform::FileExists(UserHive()));
    ++n;
  }

  // The hive starts again, empty, and works.
  HKEY key = Create(HKEY_CURRENT_USER, u"Software");
  EXPECT_EQ(Set(key, u"a", REG_DWORD, Dword(2)), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(ReadFile(UserHive()).find("\"a\"=dword:2"), std::string::npos);
  EXPECT_TRUE(log.Take().empty());
}

// A program reads its settings before it has a log: the lines go to
// standard error and wait for the log that is set next, which gets them
// once.
TEST_F(RegistryTest, WithoutALogTheLinesGoToStandardErrorAndTheNextLog) {
  ::mkdir(folder_.c_str(), 0700);
  std::ofstream(UserHive(), std::ios::binary) << "[Software]\n\"a\"=dword:\n";
  testing::internal::CaptureStderr();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  const std::string line = "registry: " + UserHive() + " line 2: malformed value line; moved it to " +
                           UserHive() + ".corrupt and started the hive empty";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");

  std::vector<std::string> logged;
  platform::SetRegistryLog([&](const std::string& text) { logged.push_back(text); });
  platform::SetRegistryLog(nullptr);
  EXPECT_EQ(logged, std::vector<std::string>{line});
  platform::SetRegistryLog([&](const std::string& text) { logged.push_back(text); });
  platform::SetRegistryLog(nullptr);
  EXPECT_EQ(logged.size(), 1u);  // given once
}

// Files edited by hand: without the first and last lines, indented, with
// comments and Windows line ends, or with lines added to a file the
// programs wrote.
TEST_F(RegistryTest, HandWrittenFilesRead) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"key and value lines alone", "[Software\\Lumivane]\n\"Port0\"=dword:4\n"},
      {"without a last line break", "[Software\\Lumivane]\n\"Port0\"=dword:4"},
      {"indented, blanks after, comments, CR LF",
       "; settings\r\n  [Software\\Lumivane]  \r\n\t\"Port0\"=dword:4\t\r\n\r\n"},
      {"with an end line but no header", "[Software\\Lumivane]\n\"Port0\"=dword:4\nend\n"},
      {"added before the end line of a written file",
       "lumivane-registry 1\n; "
       "comment\n[Software]\n\"x\"=dword:1\n[Software\\Lumivane]\n\"Port0\"=dword:4\nend\n"},
  };
  RegistryLogLines log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::mkdir(folder_.c_str(), 0700);
    std::ofstream(UserHive(), std::ios::binary | std::ios::trunc) << c.text;
    platform::RegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane", 0, KEY_READ, key.Out()), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Query(key.Get(), u"Port0", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, Dword(4));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(ReadFile(UserHive()), c.text);  // read, not rewritten
  }

  // An empty file is an empty hive; a change writes the whole file.
  std::ofstream(UserHive(), std::ios::binary | std::ios::trunc) << "";
  HKEY key = Create(HKEY_CURRENT_USER, u"Software");
  EXPECT_EQ(Set(key, u"a", REG_DWORD, Dword(2)), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ReadFile(UserHive()).rfind("lumivane-registry 1\n", 0), 0u);
  EXPECT_TRUE(log.Take().empty());
}

// Every registry example of the README, as its lines stand there (code
// blocks with their indentation, and "`value` under `[key]`" in the text),
// makes a store file of its own that gives the value the README says.
TEST_F(RegistryTest, ReadmeExamplesReadAsWritten) {
  const std::string readme = ReadFile(LV_README_PATH);
  ASSERT_FALSE(readme.empty()) << LV_README_PATH;

  struct Example {
    std::string text;   // the store file
    std::string where;  // the README's lines it came from
  };
  std::vector<Example> examples;
  // Indented code blocks that hold a key line and a value line (a block of
  // another file in the same form, such as a network file's "[Match]"
  // section, names no value in quotes).
  std::istringstream lines(readme);
  std::string line, block;
  auto endBlock = [&] {
    if (block.find("    [") != std::string::npos && block.find("\"=") != std::string::npos)
      examples.push_back({block, block});
    block.clear();
  };
  while (std::getline(lines, line)) {
    if (line.rfind("    ", 0) == 0) {
      block += line + "\n";
    } else if (!line.empty()) {
      endBlock();
    }
  }
  endBlock();
  // `"Name"=type:value` under `[Key]`, across a line break too.
  for (size_t at = readme.find("`\""); at != std::string::npos; at = readme.find("`\"", at + 1)) {
    const size_t close = readme.find('`', at + 1);
    if (close == std::string::npos) break;
    const std::string value = readme.substr(at + 1, close - at - 1);
    size_t next = close + 1;
    while (next < readme.size() && std::isspace(static_cast<unsigned char>(readme[next]))) ++next;
    if (readme.compare(next, 5, "under") != 0) continue;
    next += 5;
    while (next < readme.size() && std::isspace(static_cast<unsigned char>(readme[next]))) ++next;
    if (readme.compare(next, 2, "`[") != 0) continue;
    const size_t keyClose = readme.find('`', next + 1);
    const std::string keyLine = readme.substr(next + 1, keyClose - next - 1);
    examples.push_back({keyLine + "\n" + value + "\n", readme.substr(at, keyClose + 1 - at)});
  }

  // What the README says each example stores.
  struct Stored {
    const char16_t* key;
    const char16_t* name;
    DWORD type;
    std::string data;
  };
  const std::map<std::string, Stored> said = {
      {"COM3", {u"Software\\Lumivane\\RazurOduzi\\SerialDevices", u"COM3", REG_SZ, Bytes(u"/dev/ttyUSB0")}},
      {"Port0", {u"Software\\Lumivane\\RazurOduzi", u"Port0", REG_DWORD, Dword(4)}},
      {"Standalone", {u"Software\\Lumivane\\RazurOduzi\\Options", u"Standalone", REG_SZ, Bytes(u"true")}},
      {"ScriptTimeLimit",
       {u"Software\\Lumivane\\RazurOduzi\\Options", u"ScriptTimeLimit", REG_DWORD, Dword(30)}},
      {"ScriptHeapLimit",
       {u"Software\\Lumivane\\RazurOduzi\\Options", u"ScriptHeapLimit", REG_DWORD, Dword(256)}},
      {"SQLServer",
       {u"Software\\Lumivane\\Fabrio\\Options", u"SQLServer", REG_SZ, Bytes(u"factory-db\\tests")}},
      {"Interface", {u"Software\\Lumivane\\RazurOduzi\\Network", u"Interface", REG_SZ, Bytes(u"eth0")}},
      {"Folder",
       {u"Software\\Lumivane\\RazurOduzi\\Network", u"Folder", REG_SZ, Bytes(u"/etc/lumivane/network")}},
      {"StallMs", {u"Software\\Lumivane\\RazurOduzi\\MemoryPressure", u"StallMs", REG_DWORD, Dword(1200)}},
      {"TFTPServer",
       {u"Software\\Lumivane\\Fabrio\\Options", u"TFTPServer", REG_SZ,
        Bytes(u"/usr/local/sbin/fabrio-tftpd --foreground --secure --address 0.0.0.0:69")}},
  };
  std::set<std::string> seen;
  RegistryLogLines log;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.where);
    const size_t quote = example.text.find('"');
    ASSERT_NE(quote, std::string::npos);
    const std::string name = example.text.substr(quote + 1, example.text.find('"', quote + 1) - quote - 1);
    auto it = said.find(name);
    ASSERT_NE(it, said.end()) << "an example this test does not know: " << name;
    seen.insert(name);

    ::mkdir(folder_.c_str(), 0700);
    std::ofstream(UserHive(), std::ios::binary | std::ios::trunc) << example.text;
    platform::RegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, it->second.key, 0, KEY_READ, key.Out()), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Query(key.Get(), it->second.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, it->second.type);
    EXPECT_EQ(data, it->second.data);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(platform::FileExists(UserHive()));
  }
  EXPECT_EQ(seen.size(), said.size()) << "an example is gone from the README";
}

TEST_F(RegistryTest, WriteFailureIsReportedAndUndone) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software");
  ASSERT_EQ(Set(key, u"a", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  const std::string before = ReadFile(UserHive());

  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return ENOSPC; });
  EXPECT_EQ(Set(key, u"a", REG_DWORD, Dword(2)), ERROR_DISK_FULL);
  EXPECT_EQ(Set(key, u"b", REG_DWORD, Dword(3)), ERROR_DISK_FULL);
  platform::SetAtomicWriteHookForTesting(nullptr);

  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, u"a", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Dword(1));
  EXPECT_EQ(Query(key, u"b", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadFile(UserHive()), before);
  RegCloseKey(key);
}

TEST_F(RegistryTest, CrashWhileSavingLeavesTheOldFile) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software");
  ASSERT_EQ(Set(key, u"a", REG_SZ, Bytes(u"old")), ERROR_SUCCESS);
  const std::string before = ReadFile(UserHive());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new content is written and synced in its temporary file; the
    // process dies before it replaces the hive.
    platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) {
      ::kill(::getpid(), SIGKILL);
      return 0;
    });
    Set(key, u"a", REG_SZ, Bytes(u"new"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(ReadFile(UserHive()), before);
  std::vector<std::string> names;
  ASSERT_FALSE(platform::ListFolder(folder_, &names));
  size_t leftovers = 0;
  for (const std::string& name : names) leftovers += name.rfind(".current-user.registry.", 0) == 0;
  // The dead writer's temporary file went with it, unless the file system
  // makes no unnamed files: then the next write clears it.
  int probe = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_EQ(leftovers, probe >= 0 ? 0u : 1u);
  if (probe >= 0) ::close(probe);

  // The old content loads, the lock died with the child, and the next write
  // clears the leftover.
  std::string copy = root_ + "/copy";
  ASSERT_EQ(std::system(("mkdir '" + copy + "' && cp '" + UserHive() + "' '" + copy + "'").c_str()), 0);
  std::string hives = folder_;
  UseFolder(copy);
  DWORD type = 0;
  std::string data;
  HKEY reopened = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &reopened), ERROR_SUCCESS);
  EXPECT_EQ(Query(reopened, u"a", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Bytes(u"old"));
  RegCloseKey(reopened);

  UseFolder(hives);
  EXPECT_EQ(Set(key, u"b", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  ASSERT_FALSE(platform::ListFolder(folder_, &names));
  for (const std::string& name : names) EXPECT_NE(name.rfind(".current-user.registry.", 0), 0u) << name;
  RegCloseKey(key);
}

// Writers in several processes: each change is a read-modify-write under the
// hive's lock, so no process loses another's values.
TEST_F(RegistryTest, ProcessesShareAHive) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Shared");
  ASSERT_EQ(Set(key, u"parent", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  constexpr int kChildren = 4, kValues = 20;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int v = 0; v < kValues; ++v) {
        std::u16string name =
            u"c" + std::u16string(1, char16_t(u'0' + c)) + u"_" + std::u16string(1, char16_t(u'a' + v));
        failures +=
            Set(key, name.c_str(), REG_DWORD, Dword(static_cast<DWORD>(c * 100 + v))) != ERROR_SUCCESS;
      }
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // The parent sees the children's values through its open key.
  for (int c = 0; c < kChildren; ++c) {
    for (int v = 0; v < kValues; ++v) {
      std::u16string name =
          u"c" + std::u16string(1, char16_t(u'0' + c)) + u"_" + std::u16string(1, char16_t(u'a' + v));
      DWORD type = 0;
      std::string data;
      ASSERT_EQ(Query(key, name.c_str(), &type, &data), ERROR_SUCCESS) << c << " " << v;
      EXPECT_EQ(data, Dword(static_cast<DWORD>(c * 100 + v)));
    }
  }
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, u"parent", &type, &data), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ThreadsShareAHive) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([key, t] {
      for (int v = 0; v < 10; ++v) {
        std::u16string name =
            u"t" + std::u16string(1, char16_t(u'0' + t)) + std::u16string(1, char16_t(u'0' + v));
        EXPECT_EQ(Set(key, name.c_str(), REG_DWORD, Dword(static_cast<DWORD>(v))), ERROR_SUCCESS);
        HKEY own = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Threads", 0, KEY_READ, &own), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(own, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(own), ERROR_SUCCESS);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  char16_t name[8];
  DWORD count = 0, length = 8;
  while (RegEnumValue(key, count, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    ++count;
    length = 8;
  }
  EXPECT_EQ(count, 40u);
  RegCloseKey(key);
}

// Key names hold what a hand-written file may give them, a backslash
// among it (as "%5c"): a save writes each name so that it reads back as the
// same one key, and the next start reads the file.
TEST_F(RegistryTest, KeyNamesReadBackAsWritten) {
  const struct {
    const char* line;      // the key line of the hand-written file
    const char16_t* name;  // the name of the key below "Software" it makes
  } cases[] = {
      {"[Software\\%5c]", u"\\"},      {"[Software\\Lumivane%5cRazurOduzi]", u"Lumivane\\RazurOduzi"},
      {"[Software\\%5C%5c]", u"\\\\"}, {"[Software\\end%5c]", u"end\\"},
      {"[Software\\%255c]", u"%5c"},   {"[Software\\a]b]", u"a]b"},
      {"[Software\\[x]]", u"[x]"},     {"[Software\\;x]", u";x"},
      {"[Software\\ x ]", u" x "},     {"[Software\\%22q%22]", u"\"q\""},
  };
  RegistryLogLines log;
  std::string text = "[Software]\n";
  for (const auto& c : cases) text += std::string(c.line) + "\n\"v\"=dword:1\n";
  ::mkdir(folder_.c_str(), 0700);
  std::ofstream(UserHive(), std::ios::binary) << text;

  auto names = [] {
    std::vector<std::u16string> found;
    platform::RegKey software;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, software.Out()), ERROR_SUCCESS);
    char16_t name[64];
    DWORD length = 64;
    for (DWORD i = 0;
         RegEnumKeyEx(software.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 64) {
      found.emplace_back(name, length);
    }
    return found;
  };
  std::set<std::u16string> expected;
  for (const auto& c : cases) expected.insert(c.name);
  const std::vector<std::u16string> read = names();
  EXPECT_EQ(std::set<std::u16string>(read.begin(), read.end()), expected);
  EXPECT_EQ(read.size(), expected.size());

  // A change writes the whole file; a fresh store reads it back whole.
  EXPECT_TRUE(platform::WriteRegistryDword(HKEY_CURRENT_USER, u"Software", u"saved", 1));
  std::string copy = root_ + "/copy";
  ASSERT_EQ(std::system(("mkdir '" + copy + "' && cp '" + UserHive() + "' '" + copy + "'").c_str()), 0);
  UseFolder(copy);
  const std::vector<std::u16string> again = names();
  EXPECT_EQ(again, read) << ReadFile(UserHive());
  EXPECT_FALSE(platform::FileExists(UserHive() + ".corrupt")) << ReadFile(UserHive() + ".corrupt");
  EXPECT_TRUE(log.Take().empty());
}

// The user's hive holds the panels' pairing codes: every save leaves it
// readable by its owner alone, and its folder too where that is the user's
// own (~/.config/lumivane), whatever they were made with: here a file and
// folder made by hand with the usual umask (0644 in 0755), as the README's
// serial-line recipe makes them. A folder named for both hives keeps its
// rights (the other hive's readers may need them), and the local-machine
// hive keeps its own mode.
TEST_F(RegistryTest, TheUsersSettingsAreLeftToTheUserAloneOnEverySave) {
  const struct {
    const char* what;
    bool ownFolder;  // $XDG_CONFIG_HOME/lumivane, not LUMIVANE_REGISTRY_DIR
    unsigned folderAfter;
  } cases[] = {
      {"the user's own folder", true, 0700},
      {"a folder named for both hives", false, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config = root_ + "/config-" + (c.ownFolder ? "own" : "shared");
    const std::string folder = c.ownFolder ? config + "/lumivane" : config;
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string file = folder + "/current-user.registry";
    std::ofstream(file) << "[Software\\Lumivane\\RazurOduzi\\SerialDevices]\n\"COM3\"=sz:\"/dev/ttyUSB0\"\n";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string machine = folder + "/local-machine.registry";
    std::ofstream(machine) << "[Software\\Lumivane]\n";
    ASSERT_EQ(::chmod(machine.c_str(), 0644), 0);
    if (c.ownFolder) {
      ::unsetenv("LUMIVANE_REGISTRY_DIR");
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    } else {
      UseFolder(folder);
    }
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\Pairing");
    EXPECT_EQ(Set(key, u"1234", REG_SZ, Bytes(u"secret-code")), ERROR_SUCCESS);
    RegCloseKey(key);
    key = Create(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi");
    EXPECT_EQ(Set(key, u"Port0", REG_DWORD, Dword(3)), ERROR_SUCCESS);
    RegCloseKey(key);
    ::unsetenv("XDG_CONFIG_HOME");

    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folderAfter);
    ASSERT_EQ(::stat(machine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos) << text;  // the hand-written line kept
    EXPECT_NE(text.find("secret-code"), std::string::npos) << text;
  }
}

// A hive file that cannot be read, or saved, is named in the log with the
// system's reason, once for as long as it stays so; the calls fail (an
// unreadable file is never overwritten), and LastRegistryFileFailure tells
// what they met.
TEST_F(RegistryTest, HiveFilesThatCannotBeReadOrSavedAreReported) {
  RegistryLogLines log;
  const platform::RegistryFileFailure before = platform::LastRegistryFileFailure();

  // A hive that is a folder: even root cannot read it as a file.
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(UserHive().c_str(), 0700), 0);
  const std::string unreadable = UserHive() + " cannot be read (Is a directory)";
  HKEY key = nullptr;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
  }
  EXPECT_EQ(log.Take(),
            std::vector<std::string>{"registry: " + unreadable +
                                     ": its settings read as missing, and changes to them are not "
                                     "saved"});
  platform::RegistryFileFailure now = platform::LastRegistryFileFailure();
  EXPECT_EQ(now.text, unreadable);
  EXPECT_GE(now.count, before.count + 3);
  EXPECT_TRUE(platform::FolderExists(UserHive()));

  // A folder that cannot be made: the change is lost, and said so.
  std::ofstream(root_ + "/plain-file") << "x";
  UseFolder(root_ + "/plain-file/hives");
  const std::string unsaved =
      UserHive() + " could not be saved (cannot make the folder " + folder_ + ": Not a directory)";
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(platform::WriteRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 1));
  }
  EXPECT_EQ(log.Take(), std::vector<std::string>{"registry: " + unsaved + ": the change is lost"});
  EXPECT_EQ(platform::LastRegistryFileFailure().text, unsaved);

  // Once the file works again, the next failure is news again.
  std::filesystem::remove(root_ + "/plain-file");
  EXPECT_TRUE(platform::WriteRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 1));
  std::filesystem::remove_all(root_ + "/plain-file");
  std::ofstream(root_ + "/plain-file") << "x";
  EXPECT_FALSE(platform::WriteRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 2));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"registry: " + unsaved + ": the change is lost"});
}

// A FIFO at a hive's name, or at its lock's (the panel programs' user may
// write the folder of a hive it shares with the link host), is never waited
// on: the hive cannot be read, and the call answers at once.
TEST_F(RegistryTest, AFifoAtAHivesNameIsNeverWaitedOn) {
  RegistryLogLines log;
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  for (const std::string& fifo : {UserHive(), UserHive() + ".lock"}) {
    SCOPED_TRACE(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto call = std::async(std::launch::async, [] {
      return platform::WriteRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 1);
    });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the registry waits on the FIFO";
      // A writer that comes and goes lets it go on, so that the test ends.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(call.get());
    ::unlink(fifo.c_str());
    log.Take();
  }
}

TEST_F(RegistryTest, UnwritableFolderDeniesChangesButReads) {
  // A folder that cannot be made: reads see an empty hive, changes fail.
  std::ofstream(root_ + "/plain-file") << "x";
  UseFolder(root_ + "/plain-file/hives");
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &out, nullptr),
            ERROR_WRITE_FAULT);
  EXPECT_EQ(out, nullptr);

  UseFolder(root_ + "/hives");
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software");
  ASSERT_EQ(Set(key, u"a", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  EXPECT_EQ(Set(key, u"a", REG_DWORD, Dword(2)), ERROR_ACCESS_DENIED);
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, u"a", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Dword(1));
  ::chmod(folder_.c_str(), 0755);
  RegCloseKey(key);
}

}  // namespace

namespace {

// ---- many values, deep keys, odd hive files ----

// Values of a key with dozens of them are found by name through the
// key's index, whatever was set, spelt again in another case or deleted
// before; their order (enumeration, the file) is the order they were
// first set in.
TEST_F(RegistryTest, ManyValuesOfOneKeyAreFoundByNameAfterSetsAndDeletes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Many");
  std::map<std::u16string, DWORD> model;  // lower-case name -> value
  std::vector<std::u16string> order;      // lower-case names as first set
  auto name = [](int i, bool upper) {
    std::u16string n = u"value" + platform::FromUtf8(std::to_string(i));
    if (upper) n[0] = u'V';
    return n;
  };
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(Set(key, name(i, false).c_str(), REG_DWORD, Dword(static_cast<DWORD>(i))), ERROR_SUCCESS);
    model[name(i, false)] = static_cast<DWORD>(i);
    order.push_back(name(i, false));
  }
  // Every third taken out, every fifth set again under another spelling.
  for (int i = 0; i < 60; i += 3) {
    ASSERT_EQ(RegDeleteValue(key, name(i, true).c_str()), ERROR_SUCCESS);
    model.erase(name(i, false));
    order.erase(std::find(order.begin(), order.end(), name(i, false)));
  }
  for (int i = 1; i < 60; i += 5) {
    ASSERT_EQ(Set(key, name(i, true).c_str(), REG_DWORD, Dword(static_cast<DWORD>(1000 + i))), ERROR_SUCCESS);
    if (model.count(name(i, false))) {
      model[name(i, false)] = static_cast<DWORD>(1000 + i);
    } else {
      model[name(i, false)] = static_cast<DWORD>(1000 + i);
      order.push_back(name(i, false));
    }
  }
  for (int i = 0; i < 60; ++i) {
    DWORD type = 0;
    std::string data;
    const LONG status = Query(key, name(i, i % 2 == 0).c_str(), &type, &data);
    auto it = model.find(name(i, false));
    if (it == model.end()) {
      EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << i;
    } else {
      EXPECT_EQ(status, ERROR_SUCCESS) << i;
      EXPECT_EQ(data, Dword(it->second)) << i;
    }
  }
  for (DWORD index = 0;; ++index) {
    char16_t buffer[64];
    DWORD length = 64;
    if (RegEnumValue(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      EXPECT_EQ(index, order.size());
      break;
    }
    std::u16string got(buffer, length);
    got[0] = u'v';
    ASSERT_LT(index, order.size());
    EXPECT_EQ(got, order[index]) << index;
  }
  RegCloseKey(key);
}

// A hive file names every key by its whole path, so a key of depth D takes
// D lines of up to D names: keys are refused past the depth the platform's
// own registry allows, and nothing is written for them.
TEST_F(RegistryTest, KeysGoNoDeeperThanTheRegistryLetsThem) {
  std::u16string path = u"Software";
  for (int depth = 2; depth <= 512; ++depth) path += u"\\k";
  HKEY key = Create(HKEY_CURRENT_USER, path.c_str());
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);
  const std::string before = ReadFile(UserHive());
  HKEY deeper = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (path + u"\\k").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(deeper, nullptr);
  EXPECT_EQ(ReadFile(UserHive()), before);
}

// A hive that is a FIFO (or any file that is no regular file) holds nothing
// up: it reads as missing, the log says why, and changes are refused.
TEST_F(RegistryTest, AHiveThatIsAFifoIsReportedWithoutHoldingTheProgramUp) {
  RegistryLogLines log;
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(UserHive().c_str(), 0600), 0);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_WRITE_FAULT);
  EXPECT_FALSE(platform::WriteRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 1));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"registry: " + UserHive() +
                                                 " cannot be read (it is not a regular file): its settings "
                                                 "read as missing, and changes to them are not saved"});
  struct stat st {};
  ASSERT_EQ(::lstat(UserHive().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
