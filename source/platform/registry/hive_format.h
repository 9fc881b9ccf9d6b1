// The registry's keys and values in memory, and the text they are stored as.
//
// A hive file is UTF-8 text, one line per key or value:
//
//   lumivane-registry 1
//   ; comments start with a semicolon
//   [Software\Lumivane\RazurOduzi]
//   "ProjectPath"=sz:"C:\Projects\Demo"
//   "Port0"=dword:3
//   "DNS"=multi_sz:"10.0.0.1","10.0.0.2"
//   "TZI"=hex:c4ffffff00000000
//   "Odd"=hex(1):4100
//   end
//
// A key line names the key's full path; the values that follow belong to it
// (values before the first key line belong to the hive's root). Inside
// quotes and in key names, %XX and %uXXXX escape '"', control characters,
// unpaired UTF-16 surrogates and a '%' that would look like an escape (other
// '%' signs stand for themselves, so "%HOME%" stays as it is); everything
// else is plain UTF-8, backslashes included, except that on a key line a
// backslash separates the names of the path, so one inside a name is
// written "%5C" (a hand-written file may hold such a name).
// Strings are written as text only when the stored bytes are exactly what
// the text form gives back (UTF-16 with one terminator; a multi-string of
// non-empty strings with the final empty one); any other bytes, of any type,
// are written as hex, so every value reads back byte for byte. The final
// "end" line tells a complete file from a cut one.
//
// People edit these files by hand, so the reader also takes a file that
// holds only key lines and value lines, without the first and the last
// line: a file without the header line may end with "end" or not (there is
// no telling such a file cut short), while a file that starts with the
// header must end with it. Blanks and tabs around a line do not count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::registry {

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::string data;  // the bytes as stored

  bool operator==(const Value& o) const { return name == o.name && type == o.type && data == o.data; }
};

struct Key {
  std::u16string name;
  std::vector<Value> values;  // in the order they were first set
  std::vector<Key> subkeys;   // in case-insensitive name order

  // A path may be of any depth (one key line of a file can name hundreds of
  // thousands of levels), so copies, compares and destruction walk the tree
  // without recursion.
  Key() = default;
  Key(const Key& other);
  Key(Key&&) noexcept = default;
  Key& operator=(const Key& other);
  Key& operator=(Key&&) noexcept = default;
  ~Key();

  // Names match without regard to case.
  Key* FindSubkey(std::u16string_view name);
  const Key* FindSubkey(std::u16string_view name) const;
  Key& AddSubkey(std::u16string name);  // the name must not exist yet
  bool RemoveSubkey(std::u16string_view name);
  Value* FindValue(std::u16string_view name);
  const Value* FindValue(std::u16string_view name) const;

  bool operator==(const Key& o) const;
};

std::string FormatHive(const Key& root);

// False for text that is not a complete hive file; *error then says which
// line and why ("line 3: malformed value line").
bool ParseHive(std::string_view text, Key* root, std::string* error);

}  // namespace platform::registry
