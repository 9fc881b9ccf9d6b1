#include "devicelink/packet_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace devicelink {

CPacketSocket::~CPacketSocket() { Close(); }

CPacketSocket::CPacketSocket(CPacketSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      maxFrame_(other.maxFrame_),
      bytes_(std::move(other.bytes_)),
      start_(std::exchange(other.start_, 0)),
      malformed_(std::exchange(other.malformed_, false)) {
  other.bytes_.clear();
}

CPacketSocket& CPacketSocket::operator=(CPacketSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    maxFrame_ = other.maxFrame_;
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    start_ = std::exchange(other.start_, 0);
    malformed_ = std::exchange(other.malformed_, false);
  }
  return *this;
}

void CPacketSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  Clear();
}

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
  if (socket < 0) {
    outcome.closed = true;
    return outcome;
  }
  std::uint8_t chunk[64 * 1024];
  // At most a frame's worth per call: a peer that never stops sending must
  // not make the buffer grow before its frames are taken (the socket stays
  // readable, so the caller's next poll comes straight back).
  while (outcome.bytes < maxFrame_) {
    const std::size_t want = std::min<std::size_t>(sizeof(chunk), maxFrame_ - outcome.bytes);
    const ssize_t n = ::recv(socket, chunk, want, MSG_DONTWAIT);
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
  const ParseResult result =
      ParseFrame(bytes_.data() + start_, bytes_.size() - start_, out, &used, maxFrame_);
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
