#include "devicelink/packet_socket.h"

#include <errno.h>
#include <sys/socket.h>

namespace devicelink {

void CPacketSocket::Append(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // Handed-out bytes are dropped before the buffer grows, so a long stream
  // never makes it keep more than one partial frame and what just came.
  if (start_ > 0 && (start_ == bytes_.size() || start_ >= 64 * 1024)) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  bytes_.insert(bytes_.end(), data, data + size);
}

ReadOutcome CPacketSocket::ReadFrom(int socket) {
  ReadOutcome outcome;
  std::uint8_t chunk[64 * 1024];
  // At most a frame's worth per call: a peer that never stops sending must
  // not make the buffer grow before its frames are taken (the socket stays
  // readable, so the caller's next poll comes straight back).
  while (outcome.bytes < kMaxFrameLength) {
    const ssize_t n = ::recv(socket, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n > 0) {
      Append(chunk, static_cast<std::size_t>(n));
      outcome.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      outcome.closed = true;
      return outcome;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) outcome.closed = true;
    return outcome;
  }
  return outcome;
}

ParseResult CPacketSocket::Next(CSyncPacket* out) {
  if (malformed_) return ParseResult::kMalformed;
  std::size_t used = 0;
  const ParseResult result = ParseFrame(bytes_.data() + start_, bytes_.size() - start_, out, &used);
  if (result == ParseResult::kPacket) {
    start_ += used;
    if (start_ == bytes_.size()) {
      bytes_.clear();
      start_ = 0;
    }
  } else if (result == ParseResult::kMalformed) {
    malformed_ = true;
  }
  return result;
}

void CPacketSocket::Clear() {
  bytes_.clear();
  start_ = 0;
  malformed_ = false;
}

}  // namespace devicelink
