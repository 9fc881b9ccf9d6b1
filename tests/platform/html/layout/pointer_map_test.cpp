#include "platform/html/layout/pointer_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace platform::html {
namespace {

// Adds and erases many keys in a random order, with keys that crowd into
// the same slots (addresses a fixed stride apart), and checks every key
// against a std::unordered_map after each step: an erase that left a gap
// in a probe run would lose the keys after it.
TEST(PointerMapTest, AgreesWithAStandardMapThroughAddsAndErases) {
  std::vector<char> space(1 << 16);
  std::vector<const void*> keys;
  for (size_t i = 0; i < 3000; ++i) keys.push_back(&space[(i * 16) % space.size()] + i / 4096);
  std::mt19937 random(7);
  PointerMap<size_t> map;
  std::unordered_map<const void*, size_t> expected;
  for (int step = 0; step < 20000; ++step) {
    const void* key = keys[random() % keys.size()];
    if (random() % 3 == 0) {
      EXPECT_EQ(map.Erase(key), expected.erase(key) == 1);
    } else {
      map[key] = static_cast<size_t>(step);
      expected[key] = static_cast<size_t>(step);
    }
    if (step % 1000 == 0 || step == 19999) {
      ASSERT_EQ(map.size(), expected.size());
      for (const void* k : keys) {
        const size_t* found = map.Find(k);
        auto it = expected.find(k);
        ASSERT_EQ(found != nullptr, it != expected.end()) << "step " << step;
        if (found) {
          EXPECT_EQ(*found, it->second);
        }
      }
    }
  }
  size_t visited = 0;
  map.ForEach([&](const void* key, size_t value) {
    ++visited;
    EXPECT_EQ(expected.at(key), value);
  });
  EXPECT_EQ(visited, expected.size());
  map.Clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.Find(keys[0]), nullptr);
  EXPECT_FALSE(map.Erase(keys[0]));
}

// Room made ahead for as many entries as will come: adding them moves no
// entry, and a map that already holds entries keeps them through it.
TEST(PointerMapTest, ReservedRoomTakesItsEntriesWithoutMovingThem) {
  std::vector<char> space(5000);
  PointerMap<size_t> map;
  map[&space[0]] = 0;
  map.Reserve(space.size());
  ASSERT_NE(map.Find(&space[0]), nullptr);
  const size_t moves = map.rehashes();
  for (size_t i = 0; i < space.size(); ++i) map[&space[i]] = i;
  EXPECT_EQ(map.rehashes(), moves);
  EXPECT_EQ(map.size(), space.size());
  for (size_t i = 0; i < space.size(); i += 97) EXPECT_EQ(*map.Find(&space[i]), i);
  map.Reserve(10);  // less than it has room for: nothing changes
  EXPECT_EQ(map.rehashes(), moves);
  map[&space.back() + 1] = 1;  // past the room made, it grows as before
  EXPECT_EQ(map.size(), space.size() + 1);
}

}  // namespace
}  // namespace platform::html
