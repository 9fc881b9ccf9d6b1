// The packet socket of a link connection: owns the connection's stream
// socket (closing it when it goes) and collects the bytes it delivers, in
// chunks of any size, handing out whole frames in order.
//
//   CPacketSocket socket(fd, kMaxPendingFrameLength);
//   ReadOutcome read = socket.Receive();  // after poll said POLLIN
//   CSyncPacket packet;
//   ParseResult result;
//   while ((result = socket.Next(&packet)) == ParseResult::kPacket) Handle(packet);
//   if (result == ParseResult::kMalformed || read.closed) close the connection;
//
// Bytes that arrive together with the peer's close are read and their
// frames handed out before the close is acted on. A frame whose length is
// below 13 or above the socket's frame limit is malformed, and that is
// sticky: once seen, Next answers kMalformed until Clear, and the
// connection is to be closed. The frame limit also bounds what one Receive
// takes in, so a connection never holds more than about two frames' worth.
//
// A socket without a descriptor of its own (-1) is fed with Append or
// ReadFrom.
//
// Threads: one owner thread at a time (a socket may be handed to another
// thread with the connection).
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
  explicit CPacketSocket(int fd = -1, std::uint32_t maxFrameLength = kMaxFrameLength)
      : fd_(fd), maxFrame_(maxFrameLength) {}
  ~CPacketSocket();
  CPacketSocket(CPacketSocket&& other) noexcept;
  CPacketSocket& operator=(CPacketSocket&& other) noexcept;
  CPacketSocket(const CPacketSocket&) = delete;
  CPacketSocket& operator=(const CPacketSocket&) = delete;

  int fd() const { return fd_; }
  // Closes the socket held (the bytes held go with it).
  void Close();
  // The largest frame taken from now on.
  void SetMaxFrameLength(std::uint32_t length) { maxFrame_ = length; }
  std::uint32_t MaxFrameLength() const { return maxFrame_; }

  void Append(const std::uint8_t* data, std::size_t size);
  // Reads what the socket holds now (non-blocking), up to about one frame
  // limit's worth in one call (the rest stays readable for the next poll),
  // and appends it. A socket with nothing to read answers zero bytes, not
  // closed.
  ReadOutcome Receive() { return ReadFrom(fd_); }
  // The same from another descriptor.
  ReadOutcome ReadFrom(int socket);

  // Takes the next whole frame from the front.
  ParseResult Next(CSyncPacket* out);

  // Bytes held that do not yet form a whole frame.
  std::size_t Size() const { return bytes_.size() - start_; }
  void Clear();

 private:
  int fd_ = -1;
  std::uint32_t maxFrame_;
  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;  // bytes before it have been handed out
  bool malformed_ = false;
};

}  // namespace devicelink
