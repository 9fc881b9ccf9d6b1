#include "common/refcounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts destructions, so "destroyed exactly once" can be checked.
struct Node : virtual RefCounted {
  explicit Node(int* destroyed) : destroyed_(destroyed) {}
  ~Node() override { ++*destroyed_; }
  ref<Node> child;
  int* destroyed_;
};

struct Special : Node {
  using Node::Node;
};

TEST(RefTest, EmptyRefsTouchNothing) {
  ref<Node> empty;
  ref<Node> fromNull(static_cast<Node*>(nullptr));
  EXPECT_FALSE(empty);
  EXPECT_TRUE(!fromNull);
  empty.Reset();
  empty = fromNull;
  EXPECT_EQ(empty.Get(), nullptr);
}

TEST(RefTest, LastRefDestroysExactlyOnce) {
  int destroyed = 0;
  Node* node = new Node(&destroyed);
  EXPECT_EQ(node->RefCount(), 0);  // nobody owns a new object yet
  {
    ref<Node> a(node);
    EXPECT_EQ(node->RefCount(), 1);
    {
      ref<Node> b = a;
      EXPECT_EQ(node->RefCount(), 2);
    }
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(RefTest, AssigningTheHeldObjectKeepsTheCount) {
  int destroyed = 0;
  ref<Node> a(new Node(&destroyed));
  ref<Node> same = a;
  a = a.Get();
  a = same;
  same.Reset();
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(destroyed, 0);
}

// The new object is taken before the old one is let go: here the old
// object is the only owner of the new one.
TEST(RefTest, AssignmentTakesTheNewObjectBeforeReleasingTheOld) {
  int destroyed = 0;
  ref<Node> r(new Node(&destroyed));
  r->child = new Node(&destroyed);
  r = r->child;  // frees the parent, whose member held the child
  EXPECT_EQ(destroyed, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->RefCount(), 1);
}

// While the old object is being destroyed, the ref that held it is already
// empty.
ref<RefCounted> g_holder;
bool g_holderEmptyDuringDestruction = false;
struct WatchesHolder : RefCounted {
  ~WatchesHolder() override { g_holderEmptyDuringDestruction = !g_holder; }
};

TEST(RefTest, ResetEmptiesTheRefBeforeTheObjectIsDestroyed) {
  g_holder = new WatchesHolder;
  g_holder.Reset();
  EXPECT_TRUE(g_holderEmptyDuringDestruction);
  g_holderEmptyDuringDestruction = false;
  g_holder = new WatchesHolder;
  g_holder = nullptr;
  EXPECT_TRUE(g_holderEmptyDuringDestruction);
}

TEST(RefTest, DowncastRefIsEmptyForTheWrongClass) {
  int destroyed = 0;
  ref<Node> plain(new Node(&destroyed));
  ref<Node> special(new Special(&destroyed));

  dcast_ref<Special> none(plain);
  EXPECT_FALSE(none);
  EXPECT_EQ(plain->RefCount(), 1);

  dcast_ref<Special> some(special);
  ASSERT_TRUE(some);
  EXPECT_EQ(some.Get(), special.Get());
  EXPECT_EQ(special->RefCount(), 2);

  ref<Node> back = some;  // and up again
  EXPECT_EQ(special->RefCount(), 3);
}

// With RefCounted as a virtual base, every path to the object shares one
// count.
struct Timerish : virtual RefCounted {};
struct Handlerish : virtual RefCounted {};
struct Both : Timerish, Handlerish {
  explicit Both(int* destroyed) : destroyed_(destroyed) {}
  ~Both() override { ++*destroyed_; }
  int* destroyed_;
};

TEST(RefTest, VirtualBaseGivesOneCount) {
  int destroyed = 0;
  Both* both = new Both(&destroyed);
  ref<Timerish> a(both);
  ref<Handlerish> b(both);
  EXPECT_EQ(both->RefCount(), 2);
  a.Reset();
  EXPECT_EQ(destroyed, 0);
  b.Reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedTest, OnlyAReleaseToExactlyZeroDestroys) {
  int destroyed = 0;
  // Never taken by a ref: its creator owns it (and deletes it below).
  auto node = std::make_unique<Node>(&destroyed);
  EXPECT_EQ(node->Release(), -1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(node->AddRef(), 0);
  EXPECT_EQ(node->AddRef(), 1);
  node->DecrementCount();
  node.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedTest, ConcurrentRefsDestroyOnce) {
  int destroyed = 0;
  ref<Node> shared(new Node(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    ref<Node> mine = shared;  // each thread gets its own ref to copy from
    threads.emplace_back([mine] {
      for (int i = 0; i < 10000; ++i) {
        ref<Node> copy = mine;
        ref<Node> other;
        other = copy;
      }
    });
  }
  shared.Reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 1);  // the last thread's lambda let go of it
}

}  // namespace
