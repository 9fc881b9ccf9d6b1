/*
 * Implements the block FIFO. Every queue operation takes the recursive lock, maps a logical offset
 * to a filled block and an in-block offset through Locate, then walks the filled deque from there.
 * Find looks for the first pattern byte with memchr and checks the rest with MatchesAt across
 * block ends, while Scan and CopyOut walk the bytes one block's run at a time. Consume advances
 * the front block's read offset and moves blocks it went past to the spare deque, which
 * TakeFreeBlock draws from again.
 */
#include "camera/block_queue.h"

#include <algorithm>
#include <cstring>

namespace camera {

using Guard = std::lock_guard<std::recursive_mutex>;

// The sum is clamped to kBlockSize, so a count larger than the free tail cannot move the write
// offset past the block's end; the release store pairs with the acquire load in Unread.
void CBlockQueue::Block::Publish(int count) {
  if (count <= 0) return;
  const std::uint32_t write = write_.load(std::memory_order_relaxed);
  write_.store(std::min<std::uint32_t>(write + static_cast<std::uint32_t>(count), kBlockSize),
               std::memory_order_release);
}

// Called from TakeFreeBlock before the block reaches the writer, so a relaxed store is enough
// here.
void CBlockQueue::Block::Reset() {
  read_ = 0;
  write_.store(0, std::memory_order_relaxed);
}

CBlockQueue::CBlockQueue() {
  // Starts with kInitialBlocks spare blocks, the same number Clear keeps.
  for (int i = 0; i < kInitialBlocks; ++i) free_.push_back(std::make_unique<Block>());
}

CBlockQueue::~CBlockQueue() = default;

// Spares are taken from the back of free_.
CBlockQueue::BlockPtr CBlockQueue::TakeFreeBlock() {
  BlockPtr block;
  if (free_.empty()) {
    block = std::make_unique<Block>();
  } else {
    block = std::move(free_.back());
    free_.pop_back();
  }
  block->Reset();
  return block;
}

// Released blocks go to the front of free_, so TakeFreeBlock, which takes from the back, and
// Clear, which trims the back, reach them last.
bool CBlockQueue::ReleaseFrontBlock() {
  if (filled_.empty()) return false;
  free_.push_front(std::move(filled_.front()));
  filled_.pop_front();
  return true;
}

CBlockQueue::Block* CBlockQueue::GetWriteBlock() {
  Guard guard(lock_);
  // A new block is appended only once the last one is full, which keeps every block but the last
  // full, as Locate needs.
  if (filled_.empty() || filled_.back()->FreeBytes() == 0) filled_.push_back(TakeFreeBlock());
  return filled_.back().get();
}

bool CBlockQueue::Locate(int offset, size_t* block, int* inBlock) {
  if (offset < 0 || filled_.empty()) return false;
  // Example: the front block has 100 unread bytes and offset is 5000, so index = 1 + 4900/4096 = 2
  // and at = 804, because block 1 holds offsets 100 to 4195. Later blocks have read_ 0, so `at` is
  // already their in-block offset.
  const int front = filled_.front()->Unread();
  if (offset < front) {
    *block = 0;
    *inBlock = filled_.front()->read_ + offset;
    return true;
  }
  const size_t index = 1 + static_cast<size_t>(offset - front) / kBlockSize;
  const int at = (offset - front) % kBlockSize;
  // Either past the last block or past the bytes the last block has published.
  if (index >= filled_.size() || at >= filled_[index]->Unread()) return false;
  *block = index;
  *inBlock = at;
  return true;
}

// Each following block is compared from its read_ on; false when the queue ends before the pattern
// does.
bool CBlockQueue::MatchesAt(size_t block, int at, const std::uint8_t* pattern, int length) {
  while (length > 0) {
    if (block >= filled_.size()) return false;
    const Block& b = *filled_[block];
    const int end = b.read_ + b.Unread();
    const int n = std::min(length, end - at);
    if (n > 0) {
      examined_.fetch_add(n, std::memory_order_relaxed);
      if (std::memcmp(b.data_ + at, pattern, static_cast<size_t>(n)) != 0) return false;
      pattern += n;
      length -= n;
    }
    ++block;
    if (block < filled_.size()) at = filled_[block]->read_;
  }
  return true;
}

int CBlockQueue::Find(int start, const void* pattern, int length) {
  Guard guard(lock_);
  calls_.fetch_add(1, std::memory_order_relaxed);
  if (length <= 0) return -1;
  size_t block = 0;
  int at = 0;
  if (!Locate(start, &block, &at)) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(pattern);
  // `logical` moves with `at`, so a hit at in-block p adds p - at to it.
  int logical = start;  // the logical offset of `at`
  while (block < filled_.size()) {
    const Block& b = *filled_[block];
    const int end = b.read_ + b.Unread();
    // Candidates for the first byte in this block; the rest is compared in
    // place, across the block's end where it runs on.
    while (at < end) {
      const void* hit = std::memchr(b.data_ + at, bytes[0], static_cast<size_t>(end - at));
      // Counts only the bytes skipped before the hit; MatchesAt counts the bytes it compares.
      examined_.fetch_add(hit ? static_cast<const std::uint8_t*>(hit) - (b.data_ + at) : end - at,
                          std::memory_order_relaxed);
      if (!hit) {
        logical += end - at;
        at = end;
        break;
      }
      const int p = static_cast<int>(static_cast<const std::uint8_t*>(hit) - b.data_);
      logical += p - at;
      if (MatchesAt(block, p, bytes, length)) return logical;
      // The search goes on one byte past the candidate, so a match that overlaps a failed one is
      // still found.
      at = p + 1;
      logical += 1;
    }
    ++block;
    if (block < filled_.size()) at = filled_[block]->read_;
  }
  return -1;
}

int CBlockQueue::Scan(int start, int limit, const ScanVisitor& visit) {
  Guard guard(lock_);
  calls_.fetch_add(1, std::memory_order_relaxed);
  size_t block = 0;
  int at = 0;
  if (limit <= 0 || !Locate(start, &block, &at)) return 0;
  int looked = 0;
  int logical = start;
  for (; block < filled_.size() && looked < limit; ++block) {
    const Block& b = *filled_[block];
    const int end = b.read_ + b.Unread();
    const int n = std::min(end - at, limit - looked);
    if (n > 0) {
      // The visitor's answer is clamped to 0..n; an answer below n ends the scan.
      const int used = std::max(0, std::min(n, visit(b.data_ + at, n, logical)));
      looked += used;
      examined_.fetch_add(used, std::memory_order_relaxed);
      if (used < n) break;
      logical += n;
    }
    if (block + 1 < filled_.size()) at = filled_[block + 1]->read_;
  }
  return looked;
}

// A count of 0 or less copies nothing and is returned unchanged; 0 means everything asked for was
// copied.
int CBlockQueue::CopyOut(void* destination, int start, int count) {
  Guard guard(lock_);
  calls_.fetch_add(1, std::memory_order_relaxed);
  size_t block = 0;
  int at = 0;
  if (!Locate(start, &block, &at)) return -1;
  auto* out = static_cast<std::uint8_t*>(destination);
  for (; block < filled_.size() && count > 0; ++block) {
    const Block& b = *filled_[block];
    const int end = b.read_ + b.Unread();
    const int n = std::min(count, end - at);
    std::memcpy(out, b.data_ + at, static_cast<size_t>(n));
    copied_.fetch_add(n, std::memory_order_relaxed);
    out += n;
    count -= n;
    if (block + 1 < filled_.size()) at = filled_[block + 1]->read_;
  }
  return count;
}

int CBlockQueue::Consume(int n) {
  Guard guard(lock_);
  calls_.fetch_add(1, std::memory_order_relaxed);
  while (n > 0 && !filled_.empty()) {
    Block& front = *filled_.front();
    // Example: the front block has 10 unread bytes and n is 15; it takes 10, and if another block
    // follows, the front block is released and 5 more come from the next one.
    const int take = std::min(front.Unread(), n);
    front.read_ += take;
    n -= take;
    // A block whose bytes were dropped exactly stays, empty, until a later
    // Consume needs to go past it. The last block is never released here:
    // the writer may be filling it.
    if (n > 0 && (filled_.size() == 1 || !ReleaseFrontBlock())) break;
  }
  return n;
}

void CBlockQueue::Clear() {
  Guard guard(lock_);
  // Every filled block goes back to the spare ones.
  while (ReleaseFrontBlock()) {
  }
  // What a flood or a frame larger than usual made the queue take goes
  // back; a stream that goes on takes blocks again as it needs them.
  while (free_.size() > static_cast<size_t>(kInitialBlocks)) free_.pop_back();
}

long long CBlockQueue::HeldBytes() {
  Guard guard(lock_);
  // Counts whole blocks, so it is a multiple of kBlockSize whatever their fill.
  return static_cast<long long>(filled_.size() + free_.size()) * kBlockSize;
}

int CBlockQueue::GetSize() {
  Guard guard(lock_);
  if (filled_.empty()) return 0;
  if (filled_.size() == 1) return filled_.front()->Unread();
  // Example: three blocks with 100 unread in the front and 50 in the back give 100 + 4096 + 50 =
  // 4246.
  return filled_.front()->Unread() + static_cast<int>(filled_.size() - 2) * kBlockSize +
         filled_.back()->Unread();
}

}  // namespace camera
