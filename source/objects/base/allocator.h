// The small-block allocator: where packet records and response exchanges
// get their memory, so that the steady stream of frames on the network
// costs no general-heap call per packet once the pools exist.
//
// Blocks come in power-of-two sizes from pools of 64 blocks each. A freed
// block goes to the back of its pool's free list and is handed out again
// after the blocks before it. An emptied pool that is not the last of its
// size waits as a spare, to be taken back into service or released by the
// trim that runs every 128th allocation.
//
// Threads: every operation may be called from any thread; one lock
// serialises them. The two counts may be read at any time without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/lock.h"
#include "platform/base/types.h"

class SmallBlockAllocator {
 public:
  static constexpr size_t kBlocksPerPool = 64;
  // Allocation counts at which the spare pools are released.
  static constexpr std::uint32_t kTrimInterval = 128;
  // The largest block the allocator hands out.
  static constexpr size_t kMaxBlockSize = size_t{1} << 31;

  // With one pool each of 64, 256 and 512 bytes ready. Raises std::bad_alloc
  // when they cannot be had.
  SmallBlockAllocator();
  // Frees every pool, blocks still handed out included. The process-wide
  // instance is never destroyed; only instances of tests are.
  ~SmallBlockAllocator();
  SmallBlockAllocator(const SmallBlockAllocator&) = delete;
  SmallBlockAllocator& operator=(const SmallBlockAllocator&) = delete;

  // The process-wide instance, made by the first caller (of any thread).
  // Raises std::bad_alloc when it cannot be made; a later call tries again.
  static SmallBlockAllocator& Instance();

  // A block of at least `size` bytes, not cleared. Raises std::bad_alloc
  // when a new pool is needed and the heap cannot provide it, or when the
  // size is above kMaxBlockSize.
  void* Allocate(size_t size);
  // Gives a block back. Null, an address this allocator did not hand out,
  // and a block already given back are ignored and not counted.
  void Free(void* block) noexcept;

  // Blocks handed out and taken back since creation (32 bits, wrapping).
  LONG AllocCount() const { return static_cast<LONG>(allocs_.load(std::memory_order_relaxed)); }
  LONG FreeCount() const { return static_cast<LONG>(frees_.load(std::memory_order_relaxed)); }

  // For diagnostics and tests: the pools in service for a block size, and
  // the spare pools waiting for reuse or release.
  size_t PoolCount(size_t blockSize) const;
  size_t SpareCount() const;

  // The smallest power of two not below `size` (1 for 0); the block size
  // that serves a request.
  static size_t RoundSize(size_t size);

 private:
  struct Pool;
  struct FreeBuffer {
    void operator()(std::byte* buffer) const;
  };

  // Under the lock.
  Pool* NewPool(size_t blockSize);
  Pool* FindOwner(const void* block) const;
  void Trim() noexcept;

  mutable CCriticalSectionEx lock_;
  // Every pool, by the address of its buffer (which finds a block's pool).
  std::map<std::uintptr_t, std::unique_ptr<Pool>> pools_;
  // The pools in service, per block size, in the order they were added.
  std::map<size_t, std::vector<Pool*>> bySize_;
  // Empty pools taken out of service.
  std::set<Pool*> spare_;
  std::atomic<std::uint32_t> allocs_{0};
  std::atomic<std::uint32_t> frees_{0};
};

// The process-wide instance's operations.
void* SmallBlockAlloc(size_t size);
void SmallBlockFree(void* block) noexcept;
LONG SmallBlockAllocCount();
LONG SmallBlockFreeCount();

// Base of the classes whose objects live in small blocks: `new` takes the
// object's memory from the process-wide allocator (std::bad_alloc when it
// cannot) and the deleting destructor gives it back.
struct SmallBlockPooled {
  static void* operator new(size_t size) { return SmallBlockAlloc(size); }
  static void operator delete(void* block) noexcept { SmallBlockFree(block); }
};
