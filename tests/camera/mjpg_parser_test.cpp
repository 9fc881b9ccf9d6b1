// The multipart parser on a started connection whose camera keeps quiet:
// the test writes the body into the queue as the reader would, whole or a
// byte at a time, and takes the frames the parser hands to the renderer.
// Each stream of the table must give exactly its frame regions, one per
// parser run; a blank-line flood is looked at once, in runs of bounded
// size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/mjpg_connection.h"
#include "camera_test_support.h"

namespace camera_test {
namespace {

using camera::CMJPGConnection;

class QuietEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override {}
};

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The JPEG with a comment segment right after its start marker.
std::vector<std::uint8_t> WithComment(const std::vector<std::uint8_t>& jpeg, const std::string& comment) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  const size_t length = comment.size() + 2;
  out.insert(out.end(),
             {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), comment.begin(), comment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CMJPGConnection::Options options;
    options.openTimeoutMs = 60000;  // the camera never answers; the state stays "starting"
    connection = std::make_unique<CMJPGConnection>(&events, &renderer, options);
    connection->SetURL(server.Url());
    connection->Start();
  }
  void TearDown() override { connection->Stop(); }

  // Appends the bytes to the queue as the reader thread does.
  void Feed(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      camera::CBlockQueue::Block* block = connection->Queue().GetWriteBlock();
      const size_t n = std::min(bytes.size() - done, static_cast<size_t>(block->FreeBytes()));
      std::memcpy(block->WritePointer(), bytes.data() + done, n);
      block->Publish(static_cast<int>(n));
      done += n;
    }
  }
  // One parser run; the frame it delivered, if any.
  bool PumpOnce(std::string* frame) {
    const camera::Frame before = renderer.Image();
    connection->Pump();
    const camera::Frame after = renderer.Image();
    if (after == before) return false;
    frame->assign(after->begin(), after->end());
    return true;
  }

  HttpServer server{[](int fd, HttpServer& s) { s.Hold(fd); }};
  QuietEvents events;
  camera::CRenderer renderer;
  std::unique_ptr<CMJPGConnection> connection;
};

TEST_F(ParserTest, EachStreamGivesItsFrameRegionsOnePerRun) {
  const std::vector<std::uint8_t> first = EncodeJpeg(64, 48, Subsampling::k420, 1);
  const std::vector<std::uint8_t> second = EncodeJpeg(64, 48, Subsampling::k444, 2);
  const std::vector<std::uint8_t> small = EncodeJpeg(16, 16, Subsampling::k444, 3);
  const std::string head1 = PartHead("b", first.size());
  const std::string head2 = PartHead("b", second.size());
  const std::string end = PartHead("b", 0);  // the part after the last frame ends the last frame
  // Padding after the first frame's end marker (the decoder stops there)
  // that puts the next boundary across the end of the queue's first block:
  // "-" in one block, "-b" in the next.
  const std::string straddle(4095 - 2 - head1.size() - first.size(), 'p');
  // The same for the blank line that ends the next part's head: "\r\n"
  // at the first block's end, "\r\n" at the next one's start.
  const std::string blankStraddle(4094 - head1.size() - first.size() - head2.size(), 'p');
  const std::vector<std::uint8_t> cut(first.begin(), first.begin() + static_cast<long>(first.size() / 2));
  const std::vector<std::uint8_t> blankInside = WithComment(first, "x\r\n\r\ny");

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> frames;  // the regions the parser must deliver
  };
  const Case cases[] = {
      {"a boundary line first",
       head1 + Text(first) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"CR LF before the boundary line",
       "\r\n" + head1 + Text(first) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"a boundary across the end of a block",
       head1 + Text(first) + straddle + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + straddle + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"a blank line across the end of a block",
       head1 + Text(first) + blankStraddle + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + blankStraddle + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"a cut frame, then a whole one",
       head1 + Text(cut) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(cut) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"two frames in one block",
       PartHead("b", small.size()) + Text(small) + "\r\n" + PartHead("b", small.size()) + Text(small) +
           "\r\n" + end,
       {Text(small) + "\r\n" + PartHead("b", small.size()), Text(small) + "\r\n" + end}},
      // A blank line inside the JPEG data has no boundary before it: the
      // frame goes on to the next part's head, however much is buffered.
      {"a blank line inside a frame",
       PartHead("b", blankInside.size()) + Text(blankInside) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(blankInside) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      // A stream that ends inside a frame gives nothing for it.
      {"the stream ends inside a frame",
       head1 + Text(first) + "\r\n" + head2 + Text(cut),
       {Text(first) + "\r\n" + head2}},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", a byte at a time" : ", whole"));
      TearDown();
      SetUp();
      std::vector<std::string> frames;
      std::string frame;
      if (byteByByte) {
        for (char byte : c.body) {
          Feed(std::string(1, byte));
          if (PumpOnce(&frame)) frames.push_back(frame);
        }
      } else {
        Feed(c.body);
      }
      // The rest, one run per frame: a run that delivers nothing ends it.
      while (PumpOnce(&frame)) frames.push_back(frame);
      EXPECT_EQ(connection->Boundary(), "--b");
      ASSERT_EQ(frames.size(), c.frames.size());
      for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == c.frames[i]) << "frame " << i;
    }
  }
}

TEST_F(ParserTest, ABlankLineFloodIsLookedAtOnceInRunsOfBoundedSize) {
  Feed(PartHead("b", 0));
  connection->Pump();
  ASSERT_EQ(connection->Boundary(), "--b");
  const std::string flood = BlankLineFlood(512 * 1024);
  Feed(flood);

  camera::CBlockQueue& queue = connection->Queue();
  const long long start = queue.BytesExamined();
  long long longestRun = 0;
  const int runs = static_cast<int>(flood.size()) / CMJPGConnection::kPumpScanBytes + 2;
  for (int i = 0; i < runs; ++i) {
    const long long before = queue.BytesExamined();
    connection->Pump();
    longestRun = std::max(longestRun, queue.BytesExamined() - before);
  }
  // Every byte looked at once, and no run looks at more than its share.
  EXPECT_LE(queue.BytesExamined() - start, static_cast<long long>(flood.size()) + 64);
  EXPECT_LE(longestRun, CMJPGConnection::kPumpScanBytes);
  EXPECT_FALSE(renderer.HasNewImage());

  // The camera comes back to its senses: the flood was the frame's data,
  // and the frame after it is whole.
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k444);
  Feed("\r\n" + Part("b", jpeg) + PartHead("b", 0));
  std::string frame;
  ASSERT_TRUE(PumpOnce(&frame));
  EXPECT_EQ(frame.size(), flood.size() + 2 + PartHead("b", jpeg.size()).size());
  ASSERT_TRUE(PumpOnce(&frame));
  EXPECT_TRUE(frame == Text(jpeg) + "\r\n" + PartHead("b", 0));
}

}  // namespace
}  // namespace camera_test
