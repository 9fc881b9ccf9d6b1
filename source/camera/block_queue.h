// The byte FIFO between the camera's reader thread, which writes the HTTP
// body into it, and the multipart parser on the page's UI thread, which
// searches it for boundaries, copies frames out of it and drops what it has
// used. Bytes live in fixed blocks of 4096 and are never moved: the network
// read writes straight into a block, patterns are found across block ends,
// and only a finished frame is copied out. Used blocks are kept for reuse
// while the stream goes on; a Clear gives back all but the first few, so a
// stream that was dropped, ended or stopped leaves no queue's worth of
// memory behind.
//
//   CBlockQueue queue;
//   CBlockQueue::Block* block = queue.GetWriteBlock();     // reader thread
//   size_t n = read(fd, block->WritePointer(), block->FreeBytes());
//   block->Publish(n);                                      // now visible
//   int at = queue.Find(0, "\r\n\r\n", 4);                 // parser
//
// Logical offsets count the unread bytes of the queue, 0 being the oldest.
//
// Threads: one writer and one reader. Every operation takes the queue's
// recursive lock; the parser may hold it across several (Lock/Unlock). The
// writer fills a block's free tail outside the lock and publishes it by
// advancing the block's write offset (a release store; readers load it with
// acquire), so the reader never sees bytes before they are written; the
// reader only releases blocks it has read completely, which are never the
// block being written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace camera {

class CBlockQueue {
 public:
  static constexpr int kBlockSize = 4096;
  static constexpr int kInitialBlocks = 16;

  class Block {
   public:
    // The writer's side: where the next bytes go and how many fit.
    std::uint8_t* WritePointer() { return data_ + write_.load(std::memory_order_relaxed); }
    int FreeBytes() const { return kBlockSize - static_cast<int>(write_.load(std::memory_order_relaxed)); }
    // Makes `count` more written bytes visible to the reader.
    void Publish(int count);

   private:
    friend class CBlockQueue;
    int Unread() const { return static_cast<int>(write_.load(std::memory_order_acquire)) - read_; }
    void Reset();

    std::uint8_t data_[kBlockSize];
    int read_ = 0;                         // first unread byte (reader only)
    std::atomic<std::uint32_t> write_{0};  // first free byte
  };

  CBlockQueue();
  ~CBlockQueue();
  CBlockQueue(const CBlockQueue&) = delete;
  CBlockQueue& operator=(const CBlockQueue&) = delete;

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  // The block to write into: the last filled one while it has room, else a
  // fresh one appended to the filled blocks.
  Block* GetWriteBlock();
  // Logical offset of the first occurrence of `pattern` whose first byte
  // lies at or after `start`; -1 when there is none or `start` is not below
  // the size.
  int Find(int start, const void* pattern, int length);
  // Hands the bytes from logical offset `start` on to `visit` in place, one
  // block's run at a time: visit(bytes, length, logical offset of bytes[0])
  // answers how many of them it looked at. Stops once `limit` bytes were
  // handed, at the end of the queue, or when `visit` looked at fewer than
  // it was handed; answers how many bytes were looked at.
  using ScanVisitor = std::function<int(const std::uint8_t* bytes, int length, int offset)>;
  int Scan(int start, int limit, const ScanVisitor& visit);
  // Copies `count` bytes from logical offset `start` (or as many as there
  // are) into `destination`; answers how many of them it could not copy, or
  // -1 when `start` is not below the size.
  int CopyOut(void* destination, int start, int count);
  // Drops `n` bytes from the front; answers how many of them were not there.
  int Consume(int n);
  // Drops everything, and gives back the spare blocks beyond
  // kInitialBlocks.
  void Clear();
  // The bytes the queue's blocks take, filled and spare.
  long long HeldBytes();
  // The number of unread bytes (constant time, as Locate).
  int GetSize();
  // How many bytes Find and Scan have looked at since the queue was made:
  // what searching the queue has cost.
  long long BytesExamined() const { return examined_.load(std::memory_order_relaxed); }
  // How many bytes CopyOut has copied since the queue was made.
  long long BytesCopied() const { return copied_.load(std::memory_order_relaxed); }
  // How many searches, scans, copies and drops the queue has answered:
  // each has a cost of its own beyond the bytes it goes through.
  long long Calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  using BlockPtr = std::unique_ptr<Block>;
  // A spare block, or a new one; emptied either way.
  BlockPtr TakeFreeBlock();
  // Moves the first filled block to the spare ones; false when none.
  bool ReleaseFrontBlock();
  // The filled block that holds logical offset `offset` and the offset in
  // it; false when the queue is not that long. Constant time: only the
  // first filled block has been read from, and every block but the last is
  // full (the writer moves to a new block only once the last is full).
  bool Locate(int offset, size_t* block, int* inBlock);
  // Whether the bytes from in-block offset `at` of filled block `block`
  // on, running into the following blocks, start with `pattern`.
  bool MatchesAt(size_t block, int at, const std::uint8_t* pattern, int length);

  std::recursive_mutex lock_;
  std::deque<BlockPtr> filled_;  // oldest first
  std::deque<BlockPtr> free_;
  std::atomic<long long> examined_{0};
  std::atomic<long long> copied_{0};
  std::atomic<long long> calls_{0};
};

}  // namespace camera
