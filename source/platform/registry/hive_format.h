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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // In the order they were first set. Once a value has been looked up, add
  // and remove values through SetValue and RemoveValue, which keep the index
  // of names in step (appending by hand is fine: the index takes appended
  // values in at the next look-up).
  std::vector<Value> values;
  std::vector<Key> subkeys;  // in case-insensitive name order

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
  // A key with more than a few values finds them through an index of their
  // names, so a look-up costs the same among hundreds of thousands.
  Value* FindValue(std::u16string_view name);
  const Value* FindValue(std::u16string_view name) const;
  // Sets a value, keeping the place of one of the same name (which takes
  // the new spelling); false when the value was there already as it is.
  bool SetValue(Value value);
  bool RemoveValue(std::u16string_view name);

  bool operator==(const Key& o) const;

 private:
  struct ValueIndex {
    std::unordered_multimap<std::uint64_t, size_t> positions;  // by HashNoCase of the name
    size_t covered = 0;                                        // values[0, covered) are in it
  };
  // Made at the first look-up among many values; a copy makes its own.
  mutable std::unique_ptr<ValueIndex> valueIndex_;
};

std::string FormatHive(const Key& root);

// False for text that is not a complete hive file; *error then says which
// line and why ("line 3: malformed value line").
bool ParseHive(std::string_view text, Key* root, std::string* error);

}  // namespace platform::registry
