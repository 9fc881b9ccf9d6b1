/*
 * Builds and parses the one packet that carries a bus message: a 24-byte header (magic, name
 * length, a zero reserved field, then wParam and lParam, little endian) followed by the UTF-8
 * name. Both sides apply the same limits, so every packet EncodeBusMessage makes is accepted by
 * DecodeBusMessage and gives back the same name and parameters.
 */
#include "platform/kernel/local_bus_wire.h"

#include <cstdint>

#include "platform/base/strings.h"

namespace platform {

namespace {

constexpr char kMagic[4] = {'L', 'V', 'B', '1'};

// Appends the low `bytes` bytes of value, least significant first: 0x0102 with bytes 2 appends
// 0x02, then 0x01.
void PutLittle(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetLittle(std::string_view in, size_t offset, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= std::uint64_t{static_cast<unsigned char>(in[offset + i])} << (8 * i);
  return value;
}

// Conversion replaces broken sequences with U+FFFD, so a round trip that
// changes the text shows that it was broken.
bool IsCleanUtf16(std::u16string_view name, std::string* utf8) {
  *utf8 = ToUtf8(name);
  return FromUtf8(*utf8) == name;
}

}  // namespace

bool EncodeBusMessage(std::u16string_view name, WPARAM wParam, LPARAM lParam, std::string* packet) {
  std::string utf8;
  if (name.empty() || !IsCleanUtf16(name, &utf8) || utf8.size() > kMaxBusNameBytes) return false;
  if (utf8.find('\0') != std::string::npos) return false;
  std::string out(kMagic, sizeof kMagic);
  PutLittle(&out, utf8.size(), 2);
  PutLittle(&out, 0, 2);
  PutLittle(&out, wParam, 8);
  // lParam is stored as its two's complement bits, so -1 travels as eight 0xFF bytes and the
  // decoder's cast turns them back into -1.
  PutLittle(&out, static_cast<std::uint64_t>(lParam), 8);
  out += utf8;
  *packet = std::move(out);
  return true;
}

bool DecodeBusMessage(std::string_view packet, BusMessage* message) {
  // The size is checked before any field is read, so GetLittle never reads past the end of the
  // packet.
  if (packet.size() < kBusHeaderBytes || packet.size() > kMaxBusPacketBytes) return false;
  if (packet.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return false;
  const size_t nameBytes = GetLittle(packet, 4, 2);
  if (nameBytes == 0 || nameBytes > kMaxBusNameBytes || GetLittle(packet, 6, 2) != 0) return false;
  if (packet.size() != kBusHeaderBytes + nameBytes) return false;
  const std::string_view utf8 = packet.substr(kBusHeaderBytes);
  if (utf8.find('\0') != std::string_view::npos) return false;
  std::u16string name = FromUtf8(utf8);
  if (ToUtf8(name) != utf8) return false;
  message->name = std::move(name);
  message->wParam = static_cast<WPARAM>(GetLittle(packet, 8, 8));
  message->lParam = static_cast<LPARAM>(GetLittle(packet, 16, 8));
  return true;
}

}  // namespace platform
