// The camera's byte queue: finding patterns across block ends, copying
// out, dropping from the front, and one writer with one reader.
#include "camera/block_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace camera {
namespace {

constexpr int kBlock = CBlockQueue::kBlockSize;

// Appends `text` as the writer does: into the last block's free tail,
// published after the copy.
void Write(CBlockQueue& queue, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    CBlockQueue::Block* block = queue.GetWriteBlock();
    const size_t n = std::min(text.size() - done, static_cast<size_t>(block->FreeBytes()));
    std::memcpy(block->WritePointer(), text.data() + done, n);
    block->Publish(static_cast<int>(n));
    done += n;
  }
}

std::string Filler(int count) { return std::string(static_cast<size_t>(count), '.'); }

TEST(BlockQueue, FindsPatternsInPlaceAndAcrossBlockEnds) {
  struct Case {
    const char* name;
    std::string content;
    int consumedFirst;  // bytes dropped before the search
    int start;
    std::string pattern;
    int expected;
  };
  const Case cases[] = {
      {"empty queue", "", 0, 0, "ab", -1},
      {"start at the size", "abcd", 0, 4, "d", -1},
      {"within a block", "xxabyy", 0, 0, "ab", 2},
      {"at or after start only", "abxab", 0, 1, "ab", 3},
      {"split over a block end", Filler(kBlock - 2) + "\r\n\r\n", 0, 0, "\r\n\r\n", kBlock - 2},
      // The head matches the block's end, the rest differs: the search goes
      // on one byte after the false start and finds the real one.
      {"false head", Filler(kBlock - 2) + "\r\nX\r\n\r\n", 0, 0, "\r\n\r\n", kBlock + 1},
      {"over three blocks", Filler(kBlock - 1) + "<" + Filler(kBlock) + ">", 0, 0, "<" + Filler(kBlock) + ">",
       kBlock - 1},
      {"offsets count from what is left", "abc--def--", 4, 0, "--", 4},
      {"not there", Filler(3 * kBlock), 0, 0, "--", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBlockQueue queue;
    Write(queue, c.content);
    queue.Consume(c.consumedFirst);
    EXPECT_EQ(queue.Find(c.start, c.pattern.data(), static_cast<int>(c.pattern.size())), c.expected);
  }
}

TEST(BlockQueue, CopyOutAndConsumeFromTheFront) {
  CBlockQueue queue;
  const std::string text = Filler(kBlock - 3) + "abcdef" + Filler(10);
  Write(queue, text);
  ASSERT_EQ(queue.GetSize(), static_cast<int>(text.size()));

  char out[6];
  EXPECT_EQ(queue.CopyOut(out, kBlock - 3, 6), 0);
  EXPECT_EQ(std::string(out, 6), "abcdef");
  char tail[20];
  EXPECT_EQ(queue.CopyOut(tail, queue.GetSize() - 4, 20), 16) << "what could not be copied";
  EXPECT_EQ(queue.CopyOut(tail, queue.GetSize(), 1), -1);

  // Exactly the first block: it stays, empty, and the size is what is left.
  EXPECT_EQ(queue.Consume(kBlock), 0);
  EXPECT_EQ(queue.GetSize(), static_cast<int>(text.size()) - kBlock);
  EXPECT_EQ(queue.Find(0, "def", 3), 0);
  // More than there is: the excess comes back.
  EXPECT_EQ(queue.Consume(queue.GetSize() + 7), 7);
  EXPECT_EQ(queue.GetSize(), 0);
  // The queue goes on working after being emptied.
  Write(queue, "xy");
  EXPECT_EQ(queue.Find(0, "y", 1), 1);
  queue.Clear();
  EXPECT_EQ(queue.GetSize(), 0);
}

// The writer fills blocks outside the lock while the reader searches and
// drops: every byte arrives once and in order.
TEST(BlockQueue, OneWriterAndOneReaderAgree) {
  CBlockQueue queue;
  constexpr int kRecords = 3000;
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) Write(queue, "<" + std::to_string(i) + ">");
  });
  int next = 0;
  while (next < kRecords) {
    queue.Lock();
    const int end = queue.Find(0, ">", 1);
    if (end >= 0) {
      std::string record(static_cast<size_t>(end + 1), '\0');
      ASSERT_EQ(queue.CopyOut(record.data(), 0, end + 1), 0);
      ASSERT_EQ(record, "<" + std::to_string(next) + ">");
      ASSERT_EQ(queue.Consume(end + 1), 0);
      ++next;
    }
    queue.Unlock();
    if (end < 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(queue.GetSize(), 0);
}

// A queue that once held a flood holds no more than a new one after a
// Clear, and takes bytes again as before.
TEST(BlockQueue, ClearGivesBackWhatAFloodTook) {
  CBlockQueue queue;
  const long long fresh = queue.HeldBytes();
  Write(queue, Filler(1024 * 1024));
  ASSERT_GE(queue.HeldBytes(), 1024 * 1024);
  ASSERT_EQ(queue.Consume(1000), 0);
  queue.Clear();
  EXPECT_EQ(queue.GetSize(), 0);
  EXPECT_EQ(queue.HeldBytes(), fresh);
  Write(queue, Filler(3 * kBlock) + "<end>");
  EXPECT_EQ(queue.Find(0, "<end>", 5), 3 * kBlock);
}

}  // namespace
}  // namespace camera
