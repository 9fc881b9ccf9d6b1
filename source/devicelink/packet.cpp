/*
 * Builds and takes apart the link's frames and payload fields, and sends finished frames on
 * sockets. ParseFrame checks a frame's length word and splits the frame into operation id, type,
 * payload and trailer, and Serialise does the reverse. PayloadReader checks the bytes left before
 * each read, and each Write function appends the encoding its matching read takes. SendFrame loops
 * over partial stream sends, waiting with poll under one deadline, while SendDatagramPacket hands
 * the whole frame to a single sendto. The only state is the constant table of type names.
 */
#include "devicelink/packet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace devicelink {

namespace {

// Indexed by the type byte, so the order must follow the PacketType values and the entry count
// must equal kPacketTypeCount (45).
const char* const kPacketTypeNames[kPacketTypeCount] = {
    "ptAck",
    "ptNack",
    "ptDiscover",
    "ptDiscoverResponse",
    "ptPing",
    "ptPong",
    "ptListFiles",
    "ptFileEntry",
    "ptPutFile",
    "ptGetFile",
    "ptFileHeader",
    "ptData",
    "ptListProcess",
    "ptKillProcess",
    "ptExtend",
    "ptProcessEntry",
    "ptExtendResult",
    "ptKillOperation",
    "ptCompleted",
    "ptGetFileInfo",
    "ptGetVersion",
    "ptRapi",
    "ptCreateDirectory",
    "ptGetFileAttributes",
    "ptSetFileAttributes",
    "ptCreateFile",
    "ptWriteFile",
    "ptReadFile",
    "ptCloseFile",
    "ptRegCreateKey",
    "ptRegDeleteValue",
    "ptRegSetValueEx",
    "ptRegCloseKey",
    "ptRegSetKeyValue",
    "ptRegGetKeyValue",
    "ptDeleteFile",
    "ptReadFileTime",
    "ptReadRemoteDate",
    "ptSetRemoteDate",
    "ptSetFileTime",
    "ptStartExe",
    "ptInvoke",
    "ptGetDeviceName",
    "ptChallenge",
    "ptChallengeAnswer",
};

// The caller must ensure four bytes are readable at p; there is no bounds check here.
std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// A type byte of 45 or above falls outside the table and gets "ptUnknown".
const char* PacketTypeName(std::uint8_t type) {
  return type < kPacketTypeCount ? kPacketTypeNames[type] : "ptUnknown";
}

SyncAddress SyncAddress::Make(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                              std::uint16_t port) {
  SyncAddress address;
  address.ip = {a, b, c, d};
  address.port = port;
  address.family = AF_INET;
  return address;
}

SyncAddress SyncAddress::FromSockaddr(const sockaddr_in& in) {
  SyncAddress address;
  // s_addr is already in network order, so a plain copy gives ip its a.b.c.d byte order.
  std::memcpy(address.ip.data(), &in.sin_addr.s_addr, 4);
  address.port = ntohs(in.sin_port);
  // The family is copied rather than forced, so a non-IPv4 source stays visible to callers.
  address.family = in.sin_family;
  return address;
}

sockaddr_in SyncAddress::ToSockaddr() const {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  std::memcpy(&out.sin_addr.s_addr, ip.data(), 4);
  return out;
}

std::string SyncAddress::ToString() const {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]) + " port " + std::to_string(port);
}

// The length word counts itself and the trailer: a 3-byte payload gives length 16, then the id,
// the type byte, the 3 bytes and a zero trailer.
void CSyncPacket::Serialise(std::vector<std::uint8_t>& out) const {
  out.reserve(out.size() + payload.size() + kFrameOverhead);
  WriteBE32(out, static_cast<std::uint32_t>(payload.size() + kFrameOverhead));
  WriteBE32(out, operationId);
  out.push_back(type);
  out.insert(out.end(), payload.begin(), payload.end());
  WriteBE32(out, 0);
}

std::vector<std::uint8_t> CSyncPacket::Serialised() const {
  std::vector<std::uint8_t> out;
  Serialise(out);
  return out;
}

CSyncPacket MakeAck(std::uint32_t operationId, std::uint32_t requestType, std::uint32_t value) {
  CSyncPacket packet(ptAck, operationId);
  WriteBE32(packet.payload, requestType);
  WriteBE32(packet.payload, value);
  return packet;
}

CSyncPacket MakeNack(std::uint32_t operationId, std::uint32_t requestType, std::uint32_t error) {
  CSyncPacket packet(ptNack, operationId);
  WriteBE32(packet.payload, requestType);
  WriteBE32(packet.payload, error);
  return packet;
}

bool ReadAckWords(const CSyncPacket& packet, std::uint32_t* requestType, std::uint32_t* value) {
  PayloadReader reader(packet.payload);
  std::uint32_t type = 0;
  std::uint32_t second = 0;
  if (!reader.ReadBE32(&type) || !reader.ReadBE32(&second)) return false;
  if (requestType) *requestType = type;
  if (value) *value = second;
  return true;
}

ParseResult ParseFrame(const std::uint8_t* data, std::size_t size, CSyncPacket* out, std::size_t* used,
                       std::uint32_t maxLength) {
  // With fewer than 4 bytes the length word is not yet known.
  if (size < 4) return ParseResult::kNeedMore;
  const std::uint32_t length = LoadBE32(data);
  // The length is bounded before waiting for the rest, so a huge length is refused at once instead
  // of making the receiver buffer toward it.
  if (length < kFrameOverhead || length > std::min(maxLength, kMaxFrameLength))
    return ParseResult::kMalformed;
  if (size < length) return ParseResult::kNeedMore;
  out->operationId = LoadBE32(data + 4);
  out->type = data[8];
  // The payload runs from byte 9 up to the trailer; length is at least 13 here, so the range is
  // valid, and a 13-byte frame gives an empty payload.
  out->payload.assign(data + 9, data + length - 4);
  out->trailer = LoadBE32(data + length - 4);
  out->sender = SyncAddress();
  // Parsed packets have no sender, so the family is zeroed as the constructors do.
  out->sender.family = 0;
  if (used) *used = length;
  return ParseResult::kPacket;
}

void WriteBE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void WriteBE16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void WriteSyncBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

void WriteSyncString(std::vector<std::uint8_t>& out, const std::u16string& text) {
  WriteBE32(out, static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text) WriteBE16(out, static_cast<std::uint16_t>(unit));
}

void WriteSyncString(std::vector<std::uint8_t>& out, const char16_t* text) {
  WriteSyncString(out, text ? std::u16string(text) : std::u16string());
}

void WriteSyncTime(std::vector<std::uint8_t>& out, const SYSTEMTIME& time) {
  WriteBE16(out, time.wYear);
  WriteBE16(out, time.wMonth);
  WriteBE16(out, time.wDayOfWeek);
  WriteBE16(out, time.wDay);
  WriteBE16(out, time.wHour);
  WriteBE16(out, time.wMinute);
  WriteBE16(out, time.wSecond);
  WriteBE16(out, time.wMilliseconds);
}

void WriteSyncAddress(std::vector<std::uint8_t>& out, const SyncAddress& address) {
  out.insert(out.end(), address.ip.begin(), address.ip.end());
  // The one little-endian field of the protocol.
  out.push_back(static_cast<std::uint8_t>(address.port & 0xFF));
  out.push_back(static_cast<std::uint8_t>(address.port >> 8));
  WriteBE16(out, address.family);
}

void WriteVersionBlock(std::vector<std::uint8_t>& out, const CEOSVERSIONINFO& version) {
  WriteBE32(out, version.dwOSVersionInfoSize);
  WriteBE32(out, version.dwMajorVersion);
  WriteBE32(out, version.dwMinorVersion);
  WriteBE32(out, version.dwBuildNumber);
  WriteBE32(out, version.dwPlatformId);
  // The text exactly as it lies in the record: UTF-16 little-endian.
  for (char16_t unit : version.szCSDVersion) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

bool PayloadReader::ReadBE32(std::uint32_t* value) {
  if (Remaining() < 4) return false;
  *value = LoadBE32(data_ + offset_);
  offset_ += 4;
  return true;
}

bool PayloadReader::ReadBE16(std::uint16_t* value) {
  if (Remaining() < 2) return false;
  *value = static_cast<std::uint16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
  offset_ += 2;
  return true;
}

bool PayloadReader::ReadSyncBytes(std::size_t count, std::vector<std::uint8_t>* bytes) {
  if (Remaining() < count) return false;
  bytes->assign(data_ + offset_, data_ + offset_ + count);
  offset_ += count;
  return true;
}

bool PayloadReader::ReadSyncString(std::u16string* text) {
  if (Remaining() < 4) return false;
  const std::uint32_t count = LoadBE32(data_ + offset_);
  // The count is checked against what is left before anything is taken.
  if ((Remaining() - 4) / 2 < count) return false;
  offset_ += 4;
  text->clear();
  text->reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    text->push_back(static_cast<char16_t>((data_[offset_] << 8) | data_[offset_ + 1]));
    offset_ += 2;
  }
  return true;
}

bool PayloadReader::ReadSyncTime(SYSTEMTIME* time) {
  if (Remaining() < 16) return false;
  WORD* fields[] = {&time->wYear, &time->wMonth,  &time->wDayOfWeek, &time->wDay,
                    &time->wHour, &time->wMinute, &time->wSecond,    &time->wMilliseconds};
  // All 16 bytes were checked above, so every ReadBE16 succeeds and its result need not be tested.
  for (WORD* field : fields) ReadBE16(field);
  return true;
}

bool PayloadReader::ReadSyncAddress(SyncAddress* address) {
  if (Remaining() < 8) return false;
  const std::uint8_t* p = data_ + offset_;
  std::memcpy(address->ip.data(), p, 4);
  // The port is the protocol's one low-byte-first field, matching WriteSyncAddress; the family is
  // big-endian.
  address->port = static_cast<std::uint16_t>(p[4] | (p[5] << 8));
  address->family = static_cast<std::uint16_t>((p[6] << 8) | p[7]);
  offset_ += 8;
  return true;
}

bool PayloadReader::ReadVersionBlock(CEOSVERSIONINFO* version) {
  if (Remaining() < kVersionBlockSize) return false;
  // The size check covers all 276 bytes, so these five reads take 20 bytes and the loop below has
  // 256 left for the text.
  ReadBE32(&version->dwOSVersionInfoSize);
  ReadBE32(&version->dwMajorVersion);
  ReadBE32(&version->dwMinorVersion);
  ReadBE32(&version->dwBuildNumber);
  ReadBE32(&version->dwPlatformId);
  for (char16_t& unit : version->szCSDVersion) {
    unit = static_cast<char16_t>(data_[offset_] | (data_[offset_ + 1] << 8));
    offset_ += 2;
  }
  return true;
}

bool SendSyncPacket(int socket, const CSyncPacket& packet, int timeoutMs) {
  if (socket < 0) return false;
  const std::vector<std::uint8_t> frame = packet.Serialised();
  return SendFrame(socket, frame.data(), frame.size(), timeoutMs);
}

bool SendFrame(int socket, const std::uint8_t* frame, std::size_t size, int timeoutMs) {
  if (socket < 0) return false;
  // One deadline covers the whole frame, not each send call, so repeated partial sends cannot
  // stretch the wait past timeoutMs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a SIGPIPE signal.
    const ssize_t n = ::send(socket, frame + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket's buffer is full: wait until it drains, within the time.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd waitFor{socket, POLLOUT, 0};
      // When poll times out it returns 0 and the loop sends again; that send fails with EAGAIN and
      // the deadline check then returns false.
      const int ready = ::poll(&waitFor, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return false;
      // A hang-up is not tested here; the next send reports it as an error, which returns false
      // below.
      if (ready > 0 && (waitFor.revents & (POLLERR | POLLNVAL))) return false;
      continue;
    }
    // Reached on a zero-byte send or on any error other than EINTR and EAGAIN.
    return false;
  }
  return true;
}

bool SendDatagramPacket(int socket, const CSyncPacket& packet, const SyncAddress& to) {
  if (socket < 0) return false;
  const std::vector<std::uint8_t> frame = packet.Serialised();
  const sockaddr_in destination = to.ToSockaddr();
  ssize_t n;
  do {
    n = ::sendto(socket, frame.data(), frame.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  } while (n < 0 && errno == EINTR);
  // A datagram goes whole or not at all, so anything short of the full frame size counts as
  // failure.
  return n == static_cast<ssize_t>(frame.size());
}

}  // namespace devicelink
