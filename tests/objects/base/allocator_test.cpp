#include "objects/base/allocator.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(SmallBlockAllocatorTest, RoundsToPowersOfTwo) {
  struct Case {
    size_t request;
    size_t block;
  } cases[] = {
      {0, 1},     {1, 1},     {64, 64},   {65, 128},  {160, 256},
      {164, 256}, {416, 512}, {428, 512}, {432, 512}, {1000, 1024},
  };
  for (const Case& c : cases) EXPECT_EQ(SmallBlockAllocator::RoundSize(c.request), c.block) << c.request;
}

TEST(SmallBlockAllocatorTest, StartsWithThreePoolsAndNoCounts) {
  SmallBlockAllocator allocator;
  EXPECT_EQ(allocator.PoolCount(64), 1u);
  EXPECT_EQ(allocator.PoolCount(256), 1u);
  EXPECT_EQ(allocator.PoolCount(512), 1u);
  EXPECT_EQ(allocator.PoolCount(1024), 0u);
  EXPECT_EQ(allocator.AllocCount(), 0);
  EXPECT_EQ(allocator.FreeCount(), 0);
}

TEST(SmallBlockAllocatorTest, SecondPoolGoesSpareWhenEmptyAndTheTrimReleasesIt) {
  SmallBlockAllocator allocator;
  std::vector<void*> blocks;
  for (int i = 0; i < 65; ++i) blocks.push_back(allocator.Allocate(160));
  EXPECT_EQ(allocator.PoolCount(256), 2u);
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 65u);

  for (void* block : blocks) allocator.Free(block);
  EXPECT_EQ(allocator.AllocCount(), 65);
  EXPECT_EQ(allocator.FreeCount(), 65);
  // The first pool emptied while the second was in service; the second
  // stays as the last of its size.
  EXPECT_EQ(allocator.PoolCount(256), 1u);
  EXPECT_EQ(allocator.SpareCount(), 1u);

  // Allocations 66 to 127 leave the spare waiting; the 128th releases it.
  std::vector<void*> more;
  for (int i = 66; i < 128; ++i) more.push_back(allocator.Allocate(32));
  EXPECT_EQ(allocator.SpareCount(), 1u);
  more.push_back(allocator.Allocate(32));
  EXPECT_EQ(allocator.SpareCount(), 0u);
  EXPECT_EQ(allocator.PoolCount(256), 1u);
  for (void* block : more) allocator.Free(block);
}

TEST(SmallBlockAllocatorTest, SparePoolIsTakenBackIntoService) {
  SmallBlockAllocator allocator;
  // 64 allocations first, so that no trim (every 128th) falls between the
  // pool going spare and its reuse below.
  for (int i = 0; i < 64; ++i) allocator.Free(allocator.Allocate(8));
  std::vector<void*> first;
  for (int i = 0; i < 64; ++i) first.push_back(allocator.Allocate(64));
  void* extra = allocator.Allocate(64);  // a second 64-byte pool
  for (void* block : first) allocator.Free(block);
  ASSERT_EQ(allocator.SpareCount(), 1u);
  std::vector<void*> again;
  for (int i = 0; i < 64; ++i) again.push_back(allocator.Allocate(64));
  EXPECT_EQ(allocator.SpareCount(), 0u);
  EXPECT_EQ(allocator.PoolCount(64), 2u);
  // The second pool's free blocks went first; then the spare's own first
  // block came back, not new memory.
  EXPECT_EQ(again.back(), first.front());
  allocator.Free(extra);
  for (void* block : again) allocator.Free(block);
}

TEST(SmallBlockAllocatorTest, FreedBlocksComeBackAfterTheBlocksBeforeThem) {
  SmallBlockAllocator allocator;
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) blocks.push_back(allocator.Allocate(64));
  EXPECT_EQ(allocator.PoolCount(64), 1u);
  allocator.Free(blocks[10]);
  allocator.Free(blocks[5]);
  EXPECT_EQ(allocator.Allocate(64), blocks[10]);
  EXPECT_EQ(allocator.Allocate(64), blocks[5]);

  // In a pool with untouched blocks, a freed one waits behind them.
  void* a = allocator.Allocate(256);
  void* b = allocator.Allocate(256);
  allocator.Free(a);
  void* c = allocator.Allocate(256);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
}

TEST(SmallBlockAllocatorTest, ForeignAndRepeatedFreesAreIgnored) {
  SmallBlockAllocator allocator;
  void* block = allocator.Allocate(100);
  void* heap = std::malloc(128);
  allocator.Free(nullptr);
  allocator.Free(heap);
  allocator.Free(static_cast<char*>(block) + 8);  // inside a block, not its start
  EXPECT_EQ(allocator.FreeCount(), 0);
  allocator.Free(block);
  allocator.Free(block);
  EXPECT_EQ(allocator.AllocCount(), 1);
  EXPECT_EQ(allocator.FreeCount(), 1);
  std::free(heap);
}

TEST(SmallBlockAllocatorTest, LargeRequestGetsAPoolOfItsOwnSize) {
  SmallBlockAllocator allocator;
  void* block = allocator.Allocate(1000);
  EXPECT_EQ(allocator.PoolCount(1024), 1u);
  std::memset(block, 0xA5, 1024);  // the whole rounded block is usable
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
  allocator.Free(block);
}

TEST(SmallBlockAllocatorTest, SizeBeyondTheLargestBlockRaises) {
  SmallBlockAllocator allocator;
  EXPECT_THROW(allocator.Allocate(SmallBlockAllocator::kMaxBlockSize + 1), std::bad_alloc);
  EXPECT_EQ(allocator.AllocCount(), 0);
}

// The heap refuses a new pool: the request raises std::bad_alloc, nothing
// is counted, and the allocator keeps working.
TEST(SmallBlockAllocatorDeathTest, PoolTheHeapCannotProvideRaises) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit does not mix with sanitizer shadow memory";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SmallBlockAllocator allocator;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // Far below the 64 x 16 MiB that one pool of 16 MiB blocks needs.
        limit.rlim_cur = 512u << 20;
        setrlimit(RLIMIT_AS, &limit);
        bool raised = false;
        try {
          allocator.Allocate(16u << 20);
        } catch (const std::bad_alloc&) {
          raised = true;
        }
        void* small = allocator.Allocate(64);
        const bool ok = raised && small && allocator.AllocCount() == 1 && allocator.PoolCount(16u << 20) == 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The process-wide instance is made by whichever thread comes first; here
// eight come at once in a fresh process (a death-test child), and all get
// distinct blocks from one instance.
TEST(SmallBlockAllocatorDeathTest, FirstUseFromManyThreadsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::atomic<int> waiting{kThreads};
        std::vector<void*> blocks(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            blocks[i] = SmallBlockAlloc(200);
          });
        }
        for (auto& thread : threads) thread.join();
        const bool distinct = std::set<void*>(blocks.begin(), blocks.end()).size() == kThreads;
        const bool counted = SmallBlockAllocCount() == kThreads && SmallBlockFreeCount() == 0;
        for (void* block : blocks) SmallBlockFree(block);
        _exit(distinct && counted && SmallBlockFreeCount() == kThreads ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SmallBlockAllocatorTest, ConcurrentAllocateAndFreeKeepTheCounts) {
  SmallBlockAllocator allocator;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&allocator, t] {
      std::vector<void*> held;
      for (int i = 0; i < kRounds; ++i) {
        void* block = allocator.Allocate(static_cast<size_t>(40 + (i % 5) * 100));
        *static_cast<int*>(block) = t;  // each block belongs to one thread at a time
        held.push_back(block);
        if (held.size() > 70) {
          for (void* h : held) {
            EXPECT_EQ(*static_cast<int*>(h), t);
            allocator.Free(h);
          }
          held.clear();
        }
      }
      for (void* h : held) allocator.Free(h);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allocator.AllocCount(), kThreads * kRounds);
  EXPECT_EQ(allocator.FreeCount(), kThreads * kRounds);
}

struct Pooled : SmallBlockPooled {
  char payload[150];
};

TEST(SmallBlockPooledTest, ObjectsLiveInTheProcessWideAllocator) {
  const LONG allocs = SmallBlockAllocCount();
  const LONG frees = SmallBlockFreeCount();
  std::vector<std::unique_ptr<Pooled>> objects;
  for (int i = 0; i < 5; ++i) objects.push_back(std::make_unique<Pooled>());
  EXPECT_EQ(SmallBlockAllocCount() - allocs, 5);
  EXPECT_EQ(SmallBlockFreeCount() - frees, 0);
  objects.clear();
  EXPECT_EQ(SmallBlockFreeCount() - frees, 5);
}

}  // namespace
