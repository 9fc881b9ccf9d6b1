// What one message on the local bus looks like: one packet of a
// SOCK_SEQPACKET Unix-domain connection, so packet boundaries are the
// message boundaries and a short or long packet is simply malformed.
//
//   offset  size  field
//   0       4     "LVB1" (kind and version of the format)
//   4       2     length of the name in bytes, little endian (1..kMaxBusNameBytes)
//   6       2     0 (reserved)
//   8       8     wParam, little endian
//   16      8     lParam, little endian (two's complement)
//   24      n     the message name, UTF-8, no terminator
//
// The message is identified by its name, not its number: each receiver
// registers the name itself (registered_messages.h).
//
// Threads: any thread; nothing is shared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/kernel/message_queue.h"

namespace platform {

constexpr size_t kBusHeaderBytes = 24;
constexpr size_t kMaxBusNameBytes = 255;
constexpr size_t kMaxBusPacketBytes = kBusHeaderBytes + kMaxBusNameBytes;

struct BusMessage {
  std::u16string name;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// The packet for a message; false (and `packet` untouched) when the name is
// empty, too long in UTF-8, or not valid UTF-16 text.
bool EncodeBusMessage(std::u16string_view name, WPARAM wParam, LPARAM lParam, std::string* packet);

// The message in one received packet; false for anything but a well-formed
// packet of exactly the announced length with a valid UTF-8 name.
bool DecodeBusMessage(std::string_view packet, BusMessage* message);

}  // namespace platform
