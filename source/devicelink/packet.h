// The packets of the Ethernet link between the desktop and a panel: the
// frame, the field encodings inside payloads, the packet types, and sending
// a whole frame on a stream or datagram socket.
//
// Frame (every integer big-endian, except the port inside an address
// record, which goes low-order byte first):
//   u32 length (the whole frame, this field included = payload + 13)
//   u32 operation id
//   u8  type
//   payload (length - 13 bytes)
//   u32 trailer (0 when sent, ignored when received)
//
// Frames shorter than 13 bytes or longer than kMaxFrameLength are malformed:
// a stream receiver closes the connection on one (packet_socket.h).
//
// Threads: the codec keeps no state; every function may be called from any
// thread on data that thread owns.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "objects/scheduler/time_zone.h"  // SYSTEMTIME
#include "platform/base/types.h"

namespace devicelink {

// Packet types; the value is the type byte of the frame.
enum PacketType : std::uint8_t {
  ptAck = 0,
  ptNack = 1,
  ptDiscover = 2,
  ptDiscoverResponse = 3,
  ptPing = 4,
  ptPong = 5,
  ptListFiles = 6,
  ptFileEntry = 7,
  ptPutFile = 8,
  ptGetFile = 9,
  ptFileHeader = 10,
  ptData = 11,
  ptListProcess = 12,
  ptKillProcess = 13,
  ptExtend = 14,
  ptProcessEntry = 15,
  ptExtendResult = 16,
  ptKillOperation = 17,
  ptCompleted = 18,
  ptGetFileInfo = 19,
  ptGetVersion = 20,
  ptRapi = 21,
  ptCreateDirectory = 22,
  ptGetFileAttributes = 23,
  ptSetFileAttributes = 24,
  ptCreateFile = 25,
  ptWriteFile = 26,
  ptReadFile = 27,
  ptCloseFile = 28,
  ptRegCreateKey = 29,
  ptRegDeleteValue = 30,
  ptRegSetValueEx = 31,
  ptRegCloseKey = 32,
  ptRegSetKeyValue = 33,
  ptRegGetKeyValue = 34,
  ptDeleteFile = 35,
  ptReadFileTime = 36,
  ptReadRemoteDate = 37,
  ptSetRemoteDate = 38,
  ptSetFileTime = 39,
  ptStartExe = 40,
  ptInvoke = 41,
  ptGetDeviceName = 42,
  // The pairing handshake, which opens every connection. Right after
  // accepting it the host sends ptChallenge (operation id 0, payload: the
  // panel's nonce, kNonceSize random bytes); the client answers
  // ptChallengeAnswer (operation id 0, payload: its own nonce, kNonceSize
  // random bytes, then the desktop's proof, pairing.h). The host answers
  // nack(44, kErrorAccessDenied) and closes the connection, or ack(44, 0)
  // followed by the panel's proof (kProofSize bytes), which the client
  // checks before it says anything more. Every frame after that, both ways,
  // is sealed (pairing.h: SessionSeal). Until the handshake is over the
  // host serves only ptPing.
  ptChallenge = 43,
  ptChallengeAnswer = 44,
};
constexpr std::size_t kPacketTypeCount = 45;

// The type's name ("ptAck", ...), for trace lines; "ptUnknown" beyond the
// table.
const char* PacketTypeName(std::uint8_t type);

constexpr std::uint32_t kFrameOverhead = 13;            // length, operation id, type, trailer
constexpr std::uint32_t kMaxFrameLength = 1024 * 1024;  // larger frames close the connection
constexpr std::uint32_t kMaxPendingFrameLength = 128;   // before pairing (the answer is 77 bytes)
constexpr std::size_t kMaxDatagramBytes = 1024;         // a datagram receiver reads at most this
constexpr std::uint32_t kMaxTransferBytes = 64 * 1024;  // cap of one read, write or invoke payload
constexpr std::size_t kNonceSize = 32;
constexpr std::size_t kProofSize = 32;
constexpr std::size_t kChallengeAnswerSize = kNonceSize + kProofSize;

constexpr std::uint16_t kDiscoveryPort = 3421;
constexpr std::uint16_t kSyncPort = 1456;

// Error codes carried in nacks, besides the platform's own.
constexpr std::uint32_t kErrorAccessDenied = 5;       // a pairing answer refused, or a path outside the root
constexpr std::uint32_t kErrorInvalidParameter = 87;  // a size beyond its cap, a malformed payload
constexpr std::uint32_t kErrorBusy = 170;             // the panel serves as many desktops as it will
constexpr std::uint32_t kErrorUnknownId = 1006;       // a handle or key id the operation does not hold
constexpr std::uint32_t kErrorNackWithoutCode = 0x80000001u;  // what a client records for nack(t, 0)
// What a client records when the host did not prove that it knows the
// panel's pairing code (no challenge, a wrong proof, a seal that does not
// hold), and when no pairing code was to be had.
constexpr std::uint32_t kErrorPanelUnproven = 1326;
constexpr std::uint32_t kErrorNoPairingCode = 1223;

// Root key values accepted where a registry request names a root.
constexpr std::uint32_t kRootClassesRoot = 0x80000000u;
constexpr std::uint32_t kRootCurrentUser = 0x80000001u;
constexpr std::uint32_t kRootLocalMachine = 0x80000002u;
constexpr std::uint32_t kRootUsers = 0x80000003u;

// An IPv4 socket address as the protocol carries it.
struct SyncAddress {
  std::array<std::uint8_t, 4> ip{};  // a.b.c.d, network order
  std::uint16_t port = 0;            // host order
  std::uint16_t family = AF_INET;

  static SyncAddress Make(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
  static SyncAddress Loopback(std::uint16_t port) { return Make(127, 0, 0, 1, port); }
  static SyncAddress FromSockaddr(const sockaddr_in& address);
  sockaddr_in ToSockaddr() const;

  bool IsAny() const { return ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0; }
  // "a.b.c.d port n".
  std::string ToString() const;
  bool operator==(const SyncAddress& other) const {
    return ip == other.ip && port == other.port && family == other.family;
  }
  bool operator!=(const SyncAddress& other) const { return !(*this == other); }
};

// The version block of ptGetVersion, laid out as the panel's version record
// (276 bytes): five 32-bit fields, then the service-pack text as 128 UTF-16
// code units, little-endian on the wire, zero padded.
struct CEOSVERSIONINFO {
  DWORD dwOSVersionInfoSize = 276;
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  WCHAR szCSDVersion[128] = {};
};
constexpr std::size_t kVersionBlockSize = 276;

// One packet in memory.
struct CSyncPacket {
  std::uint8_t type = 0;
  std::uint32_t trailer = 0;
  std::uint32_t operationId = 0;
  std::vector<std::uint8_t> payload;
  SyncAddress sender;  // a datagram's source; all zero for stream packets

  CSyncPacket() { sender.family = 0; }
  CSyncPacket(std::uint8_t packetType, std::uint32_t operation, std::vector<std::uint8_t> bytes = {})
      : type(packetType), operationId(operation), payload(std::move(bytes)) {
    sender.family = 0;
  }

  // Appends the frame to `out` (the trailer written as 0).
  void Serialise(std::vector<std::uint8_t>& out) const;
  std::vector<std::uint8_t> Serialised() const;
};

// Acknowledgements: ack(t, v) is a ptAck with u32 t, u32 v; nack(t, e) a
// ptNack with u32 t, u32 e.
CSyncPacket MakeAck(std::uint32_t operationId, std::uint32_t requestType, std::uint32_t value);
CSyncPacket MakeNack(std::uint32_t operationId, std::uint32_t requestType, std::uint32_t error);
// For a ptAck or ptNack: its first two payload words; false when the
// payload holds fewer than 8 bytes.
bool ReadAckWords(const CSyncPacket& packet, std::uint32_t* requestType, std::uint32_t* value);

// How taking a frame from the front of received bytes went.
enum class ParseResult {
  kPacket,     // one packet taken
  kNeedMore,   // the frame is not complete yet
  kMalformed,  // the length is below 13 or above the limit
};

// The first frame of `data` (a datagram: anything after it is ignored).
// Sets *used (optional) to the frame's length when a packet results. A
// length above `maxLength` (at most kMaxFrameLength) is malformed.
ParseResult ParseFrame(const std::uint8_t* data, std::size_t size, CSyncPacket* out,
                       std::size_t* used = nullptr, std::uint32_t maxLength = kMaxFrameLength);

// Payload writers, appending to a byte vector.
void WriteBE32(std::vector<std::uint8_t>& out, std::uint32_t value);
void WriteBE16(std::vector<std::uint8_t>& out, std::uint16_t value);
void WriteSyncBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size);
// u32 count of UTF-16 code units, then each big-endian. Null is empty.
void WriteSyncString(std::vector<std::uint8_t>& out, const std::u16string& text);
void WriteSyncString(std::vector<std::uint8_t>& out, const char16_t* text);
void WriteSyncTime(std::vector<std::uint8_t>& out, const SYSTEMTIME& time);
void WriteSyncAddress(std::vector<std::uint8_t>& out, const SyncAddress& address);
void WriteVersionBlock(std::vector<std::uint8_t>& out, const CEOSVERSIONINFO& version);

// Payload reader: a cursor over a payload. Every read checks the bytes left
// first; a read that does not fit answers false, reads nothing and leaves
// the cursor where it was.
class PayloadReader {
 public:
  explicit PayloadReader(const std::vector<std::uint8_t>& payload)
      : PayloadReader(payload.data(), payload.size()) {}
  PayloadReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool ReadBE32(std::uint32_t* value);
  bool ReadBE16(std::uint16_t* value);
  bool ReadSyncBytes(std::size_t count, std::vector<std::uint8_t>* bytes);
  bool ReadSyncString(std::u16string* text);
  bool ReadSyncTime(SYSTEMTIME* time);
  bool ReadSyncAddress(SyncAddress* address);
  bool ReadVersionBlock(CEOSVERSIONINFO* version);

  std::size_t Remaining() const { return size_ - offset_; }
  bool AtEnd() const { return offset_ == size_; }
  // The bytes not read yet.
  const std::uint8_t* Current() const { return data_ + offset_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Sends the whole frame on a connected stream socket, looping over partial
// sends (waiting with poll while a non-blocking socket is full, at most
// `timeoutMs` in all). False when the connection failed or the time ran out;
// never raises SIGPIPE.
bool SendSyncPacket(int socket, const CSyncPacket& packet, int timeoutMs = 5000);
// Sends `size` bytes of frames already serialised, as SendSyncPacket does.
bool SendFrame(int socket, const std::uint8_t* frame, std::size_t size, int timeoutMs = 5000);
// Sends the frame as one datagram to `to`. False when sendto failed.
bool SendDatagramPacket(int socket, const CSyncPacket& packet, const SyncAddress& to);

}  // namespace devicelink
