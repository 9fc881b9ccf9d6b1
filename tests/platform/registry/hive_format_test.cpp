// The parse of a hive file: the tree it gives for lines in any order, and
// its cost for hives of many keys, many values or a deep path.
#include "platform/registry/hive_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/strings.h"

namespace platform::registry {
namespace {

// One value line under the key at `path` ("" for the hive's root).
struct HiveLine {
  const char* path;
  const char* value;
  DWORD number;
};

std::string HiveText(const std::vector<HiveLine>& lines) {
  std::string text;
  for (const HiveLine& l : lines) {
    if (*l.path) text += std::string("[") + l.path + "]\n";
    text += std::string("\"") + l.value + "\"=dword:" + std::to_string(l.number) + "\n";
  }
  return text;
}

// The tree that Key's own look-ups and sorted inserts make of the same
// lines, one at a time: what a parse must give whatever order they come in.
Key ReferenceTree(const std::vector<HiveLine>& lines) {
  Key root;
  for (const HiveLine& l : lines) {
    Key* key = &root;
    std::u16string rest = FromUtf8(l.path);
    while (!rest.empty()) {
      const size_t sep = rest.find(u'\\');
      const std::u16string name = rest.substr(0, sep);
      rest = sep == std::u16string::npos ? u"" : rest.substr(sep + 1);
      Key* next = key->FindSubkey(name);
      key = next ? next : &key->AddSubkey(name);
    }
    Value v{FromUtf8(l.value), 4, std::string(reinterpret_cast<const char*>(&l.number), 4)};
    if (Value* old = key->FindValue(v.name)) {
      *old = v;
    } else {
      key->values.push_back(v);
    }
  }
  return root;
}

TEST(HiveFormatTest, LinesInAnyOrderGiveTheSameTree) {
  const struct {
    const char* what;
    std::vector<HiveLine> lines;
  } cases[] = {
      {"siblings in reverse order", {{"S\\d", "v", 4}, {"S\\c", "v", 3}, {"S\\b", "v", 2}, {"S\\a", "v", 1}}},
      {"shuffled, numbered and of mixed case",
       {{"S\\K10", "v", 1},
        {"S\\k2", "v", 2},
        {"S\\K1", "v", 3},
        {"S\\b", "v", 4},
        {"S\\A", "v", 5},
        {"S\\_", "v", 6}}},
      // The first spelling names the key; both lines' values go to it.
      {"one key named in two cases", {{"S\\Key", "a", 1}, {"S\\other", "x", 2}, {"s\\KEY", "b", 3}}},
      // Where it was first set, with the spelling and number of the last.
      {"a value set again in another case",
       {{"", "root", 4}, {"", "Root", 5}, {"S", "first", 1}, {"S", "second", 2}, {"S", "FIRST", 3}}},
      // Enough values that a parse may need more than a search to find them.
      {"many values, some set again",
       {{"S", "a", 1},
        {"S", "b", 2},
        {"S", "c", 3},
        {"S", "d", 4},
        {"S", "e", 5},
        {"S", "f", 6},
        {"S", "g", 7},
        {"S", "h", 8},
        {"S", "H", 9},
        {"S", "i", 10},
        {"S", "A", 11},
        {"S", "j", 12},
        {"S", "I", 13},
        {"T", "x", 1},
        {"S", "J", 14},
        {"S", "k", 15}}},
      {"a deep key before its parents' lines",
       {{"S\\x\\y\\z", "v", 1}, {"S\\x", "v", 2}, {"S", "v", 3}, {"S\\x\\Y", "w", 4}, {"S\\a\\b", "v", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Key parsed;
    std::string error;
    ASSERT_TRUE(ParseHive(HiveText(c.lines), &parsed, &error)) << error;
    const Key expected = ReferenceTree(c.lines);
    EXPECT_EQ(parsed, expected) << FormatHive(parsed) << "\nwanted\n" << FormatHive(expected);
  }
}

// Siblings are kept in name order and a key's values in file order: a parse
// that put each line in its place as it came, moving every later sibling or
// searching every earlier value, took minutes to hours for these sizes.
TEST(HiveFormatTest, ManySiblingsOrValuesReadInOneParse) {
  constexpr int kCount = 300000;
  const struct {
    const char* what;
    const char* first;                  // the text before the lines
    std::string (*line)(int i);         // line i of kCount
    std::vector<const char16_t*> path;  // the key that gets them all
    bool values;                        // the lines are its values, not keys below it
    const char16_t* probe;              // a name among them, in another case
  } cases[] = {
      // Each would go before all the others.
      {"siblings in reverse name order",
       "",
       [](int i) {
         const std::string digits = std::to_string(kCount - 1 - i);
         return "[Software\\K" + std::string(6 - digits.size(), '0') + digits + "]\n\"v\"=dword:1\n";
       },
       {u"SOFTWARE"},
       false,
       u"k123456"},
      {"values of one key",
       "[Software\\Many]\n",
       [](int i) { return "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i) + "\n"; },
       {u"software", u"MANY"},
       true,
       u"V299999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.first;
    for (int i = 0; i < kCount; ++i) text += c.line(i);
    Key root;
    std::string error;
    ASSERT_TRUE(ParseHive(text, &root, &error)) << error;

    const Key* key = &root;
    for (const char16_t* name : c.path) {
      key = key->FindSubkey(name);
      ASSERT_NE(key, nullptr);
    }
    if (c.values) {
      ASSERT_EQ(key->values.size(), size_t{kCount});
      for (int i : {0, 1, kCount / 2, kCount - 1})
        EXPECT_EQ(key->values[i].name, FromUtf8("v" + std::to_string(i)));
      EXPECT_EQ(key->FindValue(c.probe), &key->values.back());
    } else {
      ASSERT_EQ(key->subkeys.size(), size_t{kCount});
      for (size_t i = 1; i < key->subkeys.size(); ++i)
        ASSERT_LT(CompareNoCase(key->subkeys[i - 1].name, key->subkeys[i].name), 0) << i;
      const Key* probe = key->FindSubkey(c.probe);
      ASSERT_NE(probe, nullptr);
      EXPECT_TRUE(EqualsNoCase(probe->name, c.probe));
      EXPECT_EQ(probe->values.size(), 1u);
    }
  }
}

// A key line may name a path of any depth: this one of 400 kilobytes names
// 200,000 keys. Reading it, copying the tree (as every change does, to undo
// a failed save) and letting it go walk the path without recursion, which
// ran out of stack.
TEST(HiveFormatTest, AKeyPathOfAnyDepthReadsCopiesAndGoes) {
  constexpr int kDepth = 200000;
  std::string line = "[";
  for (int i = 0; i < kDepth; ++i) line += i % 2 ? "b\\" : "A\\";
  std::string error;
  auto root = std::make_unique<Key>();
  ASSERT_TRUE(ParseHive(line + "Leaf]\n\"v\"=dword:7\n[a\\c]\n", root.get(), &error)) << error;

  auto copy = std::make_unique<Key>(*root);
  root.reset();
  const Key* key = copy.get();
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(key->subkeys.size(), i == 1 ? 2u : 1u) << i;
    key = key->FindSubkey(i % 2 ? u"B" : u"a");
    ASSERT_NE(key, nullptr) << i;
  }
  ASSERT_EQ(key->subkeys.size(), 1u);
  EXPECT_EQ(key->subkeys[0].name, u"Leaf");
  ASSERT_EQ(key->subkeys[0].values.size(), 1u);
  copy.reset();
}

}  // namespace
}  // namespace platform::registry
