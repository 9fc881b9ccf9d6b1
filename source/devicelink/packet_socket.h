// The packet socket of a link connection, its receiving side: collects the
// bytes a stream socket delivers, in chunks of any size, and hands out whole
// frames in order.
//
//   CPacketSocket buffer;
//   ReadOutcome read = buffer.ReadFrom(socket);  // after poll said POLLIN
//   CSyncPacket packet;
//   ParseResult result;
//   while ((result = buffer.Next(&packet)) == ParseResult::kPacket) Handle(packet);
//   if (result == ParseResult::kMalformed || read.closed) close the connection;
//
// Bytes that arrive together with the peer's close are read and their
// frames handed out before the close is acted on. A malformed length (below
// 13 or above kMaxFrameLength) is sticky: once seen, Next answers kMalformed
// until Clear, and the connection is to be closed.
//
// Threads: one owner thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devicelink/packet.h"

namespace devicelink {

// What reading a socket gave.
struct ReadOutcome {
  std::size_t bytes = 0;  // appended to the buffer
  bool closed = false;    // the peer closed (or the connection failed): nothing more will come
};

class CPacketSocket {
 public:
  void Append(const std::uint8_t* data, std::size_t size);
  // Reads what a non-blocking stream socket holds now, up to about
  // kMaxFrameLength bytes in one call (the rest stays readable for the next
  // poll), and appends it. A socket with nothing to read answers zero
  // bytes, not closed.
  ReadOutcome ReadFrom(int socket);

  // Takes the next whole frame from the front.
  ParseResult Next(CSyncPacket* out);

  // Bytes held that do not yet form a whole frame.
  std::size_t Size() const { return bytes_.size() - start_; }
  void Clear();

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;  // bytes before it have been handed out
  bool malformed_ = false;
};

}  // namespace devicelink
