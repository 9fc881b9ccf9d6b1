#include "objects/base/allocator.h"

#include <cstdlib>
#include <new>

#include "platform/com/object.h"

// A pool keeps its bookkeeping inside itself (a bit per block in use and a
// ring of free block indexes), so handing out and taking back a block never
// touches the heap.
struct SmallBlockAllocator::Pool {
  Pool(size_t size, std::byte* memory) : blockSize(size), buffer(memory) {
    for (size_t i = 0; i < kBlocksPerPool; ++i) freeRing[i] = static_cast<std::uint8_t>(i);
    freeCount = kBlocksPerPool;
  }

  std::uintptr_t Start() const { return reinterpret_cast<std::uintptr_t>(buffer.get()); }
  bool HasFree() const { return freeCount > 0; }
  bool Empty() const { return inUse == 0; }
  static std::uint64_t Bit(size_t index) { return std::uint64_t{1} << index; }

  // The front of the free list.
  void* Take() {
    const size_t index = freeRing[freeHead];
    freeHead = (freeHead + 1) % kBlocksPerPool;
    --freeCount;
    inUse |= Bit(index);
    return buffer.get() + index * blockSize;
  }
  // To the back of the free list.
  void Give(size_t index) {
    freeRing[(freeHead + freeCount) % kBlocksPerPool] = static_cast<std::uint8_t>(index);
    ++freeCount;
    inUse &= ~Bit(index);
  }
  // The index of a block handed out from this pool, or -1.
  long IndexOf(const void* block) const {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    if (address < Start()) return -1;
    const std::uintptr_t offset = address - Start();
    if (offset % blockSize != 0 || offset / blockSize >= kBlocksPerPool) return -1;
    const size_t index = offset / blockSize;
    return (inUse & Bit(index)) ? static_cast<long>(index) : -1;
  }

  const size_t blockSize;
  std::unique_ptr<std::byte, FreeBuffer> buffer;
  std::uint64_t inUse = 0;
  std::uint8_t freeRing[kBlocksPerPool];
  size_t freeHead = 0;
  size_t freeCount = 0;
};

void SmallBlockAllocator::FreeBuffer::operator()(std::byte* buffer) const { std::free(buffer); }

SmallBlockAllocator::SmallBlockAllocator() {
  CLockGuard guard(&lock_);
  for (size_t size : {64, 256, 512}) NewPool(size);
}

SmallBlockAllocator::~SmallBlockAllocator() = default;

namespace {

// The process-wide instance once it exists; lets frees and count reads go
// without making it.
std::atomic<SmallBlockAllocator*> g_instance{nullptr};

}  // namespace

SmallBlockAllocator& SmallBlockAllocator::Instance() {
  // Made once even when several threads come first at the same moment, and
  // never destroyed: packets may still be freed while the process ends.
  static SmallBlockAllocator* const instance = [] {
    auto* made = new SmallBlockAllocator();
    g_instance.store(made, std::memory_order_release);
    return made;
  }();
  return *instance;
}

size_t SmallBlockAllocator::RoundSize(size_t size) {
  if (size > kMaxBlockSize) throw std::bad_alloc();
  if (size == 0) return 1;
  std::uint32_t n = static_cast<std::uint32_t>(size) - 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return size_t{n} + 1;
}

void* SmallBlockAllocator::Allocate(size_t size) {
  const size_t blockSize = RoundSize(size);
  CLockGuard guard(&lock_);
  Pool* pool = nullptr;
  auto list = bySize_.find(blockSize);
  if (list != bySize_.end()) {
    for (Pool* candidate : list->second) {
      if (candidate->HasFree()) {
        pool = candidate;
        break;
      }
    }
  }
  if (!pool) pool = NewPool(blockSize);
  void* block = pool->Take();
  const std::uint32_t count = allocs_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count % kTrimInterval == 0) Trim();
  return block;
}

void SmallBlockAllocator::Free(void* block) noexcept {
  if (!block) return;
  CLockGuard guard(&lock_);
  Pool* pool = FindOwner(block);
  if (!pool) return;
  pool->Give(static_cast<size_t>(pool->IndexOf(block)));
  frees_.fetch_add(1, std::memory_order_relaxed);
  if (!pool->Empty()) return;
  // The last pool of a size always stays in service.
  auto sized = bySize_.find(pool->blockSize);
  if (sized == bySize_.end() || sized->second.size() <= 1) return;
  std::vector<Pool*>& list = sized->second;
  // When it cannot be set aside, it stays in service, empty: nothing is lost.
  if (FAILED(platform::CallGuarded([&] { spare_.insert(pool); }))) return;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == pool) {
      list.erase(it);
      break;
    }
  }
}

SmallBlockAllocator::Pool* SmallBlockAllocator::NewPool(size_t blockSize) {
  std::vector<Pool*>& list = bySize_[blockSize];
  list.reserve(list.size() + 1);  // so that adding the pool below cannot fail
  for (Pool* spare : spare_) {
    if (spare->blockSize == blockSize) {
      spare_.erase(spare);
      list.push_back(spare);
      return spare;
    }
  }
  std::byte* memory = static_cast<std::byte*>(std::malloc(kBlocksPerPool * blockSize));
  if (!memory) throw std::bad_alloc();
  std::unique_ptr<Pool> pool;
  try {
    pool = std::make_unique<Pool>(blockSize, memory);
  } catch (...) {
    std::free(memory);
    throw;
  }
  Pool* raw = pool.get();
  pools_.emplace(raw->Start(), std::move(pool));
  list.push_back(raw);
  return raw;
}

SmallBlockAllocator::Pool* SmallBlockAllocator::FindOwner(const void* block) const {
  auto it = pools_.upper_bound(reinterpret_cast<std::uintptr_t>(block));
  if (it == pools_.begin()) return nullptr;
  --it;
  Pool* pool = it->second.get();
  return pool->IndexOf(block) >= 0 ? pool : nullptr;
}

void SmallBlockAllocator::Trim() noexcept {
  for (Pool* pool : spare_) pools_.erase(pool->Start());
  spare_.clear();
}

size_t SmallBlockAllocator::PoolCount(size_t blockSize) const {
  CLockGuard guard(&lock_);
  auto list = bySize_.find(blockSize);
  return list == bySize_.end() ? 0 : list->second.size();
}

size_t SmallBlockAllocator::SpareCount() const {
  CLockGuard guard(&lock_);
  return spare_.size();
}

void* SmallBlockAlloc(size_t size) { return SmallBlockAllocator::Instance().Allocate(size); }

void SmallBlockFree(void* block) noexcept {
  // Without an instance no block can have been handed out.
  if (SmallBlockAllocator* instance = g_instance.load(std::memory_order_acquire)) instance->Free(block);
}

LONG SmallBlockAllocCount() {
  SmallBlockAllocator* instance = g_instance.load(std::memory_order_acquire);
  return instance ? instance->AllocCount() : 0;
}

LONG SmallBlockFreeCount() {
  SmallBlockAllocator* instance = g_instance.load(std::memory_order_acquire);
  return instance ? instance->FreeCount() : 0;
}
