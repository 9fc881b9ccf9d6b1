/*
 * Turns the pairing secret between its random bytes, its printable code and its file in the data
 * folder, and builds on it the handshake proofs, the per-direction session keys and the per-frame
 * seals. Every MAC goes through Hmac, which serves both the side proofs and the frame tags; the
 * session keys come from Hkdf over the secret, salted with both nonces. PanelHandshake::Challenge
 * stores the panel nonce that Check later reads, so Check only means something after Challenge on
 * the same object. SessionSeal keeps one counter per direction, so frames must be sealed and
 * opened in the order they travel.
 */
#include "devicelink/pairing.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "devicelink/crypto_library.h"
#include "platform/kernel/descriptor_io.h"

namespace devicelink {

namespace {

// Base 32 without the letters that read like digits (I, L, O) and U.
constexpr char kCodeAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 15 bytes are 120 bits, and at 5 bits a character that is exactly 24 characters, with no padding.
constexpr std::size_t kCodeCharacters = kPairingSecretSize * 8 / 5;  // 24

// Maps a character to its 5-bit value, or -1 when it is not in the alphabet; lower case is folded
// first, so 'o' reads as 0 and 'l' as 1, while 'U' and 'u' give -1.
int CodeValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') c = '0';
  if (c == 'I' || c == 'L') c = '1';
  for (int i = 0; i < 32; ++i) {
    if (kCodeAlphabet[i] == c) return i;
  }
  return -1;
}

// Appends the text of the current errno, so it must run before any other call can change errno.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Only the first 255 bytes are read; a file written by LoadOrCreate holds 29 characters and a
// newline, well below that.
bool ReadCodeFile(const std::string& path, PairingSecret* out, std::string* error) {
  // A regular file only, never waited on (a FIFO at the name would hold the
  // host's start).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot read the pairing secret", path);
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    if (error) *error = "the pairing secret " + path + " is not a regular file";
    return false;
  }
  char text[256];
  ssize_t total = 0;
  for (;;) {
    // One byte of the buffer is held back, so total stays at most 255; a read of zero (end of
    // file) or any error other than EINTR ends the loop.
    const ssize_t n = ::read(fd, text + total, sizeof(text) - 1 - static_cast<std::size_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
    if (static_cast<std::size_t>(total) == sizeof(text) - 1) break;
  }
  ::close(fd);
  // FromCode skips the newline and the dashes, so a file holding Code() plus a newline reads back
  // to the same secret.
  if (!PairingSecret::FromCode(std::string(text, static_cast<std::size_t>(total)), out)) {
    if (error) *error = "the pairing secret " + path + " is damaged (it holds no pairing code)";
    return false;
  }
  return true;
}

}  // namespace

// out is left untouched on failure; on success the secret is exactly the random bytes.
bool PairingSecret::Generate(PairingSecret* out, std::string* error) {
  Bytes bytes{};
  if (!RandomBytes(bytes.data(), bytes.size())) {
    if (error) *error = "no random bytes for a pairing secret";
    return false;
  }
  *out = PairingSecret(bytes);
  return true;
}

// Takes 5 bits a character into accumulator and moves out a byte whenever 8 or more are held:
// after 'Z' (31) and a second character of value v, accumulator is 31<<5|v, 10 bits, so the byte
// is its top 8 bits and the low 2 wait for the next character.
bool PairingSecret::FromCode(const std::string& code, PairingSecret* out) {
  Bytes bytes{};
  std::size_t characters = 0;
  std::uint32_t accumulator = 0;
  int bits = 0;
  std::size_t filled = 0;
  for (char c : code) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int value = CodeValue(c);
    // A 25th significant character fails here, before it could write past the 15th byte.
    if (value < 0 || characters == kCodeCharacters) return false;
    ++characters;
    accumulator = (accumulator << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes[filled++] = static_cast<std::uint8_t>(accumulator >> bits);
      accumulator &= (1u << bits) - 1;
    }
  }
  // Fewer than 24 characters fail; with exactly 24 the 120 bits fill all 15 bytes with none left
  // over.
  if (characters != kCodeCharacters) return false;
  *out = PairingSecret(bytes);
  return true;
}

// The reverse of FromCode: 8 bits in per byte and 5 out per character, with a '-' before every
// fourth character after the first, so 15 bytes give six groups of four joined by five dashes, 29
// characters.
std::string PairingSecret::Code() const {
  std::string code;
  std::uint32_t accumulator = 0;
  int bits = 0;
  std::size_t characters = 0;
  for (std::uint8_t byte : bytes_) {
    accumulator = (accumulator << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      if (characters > 0 && characters % 4 == 0) code.push_back('-');
      code.push_back(kCodeAlphabet[(accumulator >> bits) & 31]);
      ++characters;
    }
    // Only the bits not yet written stay, at most 4, so the shift by 8 above never overflows the
    // 32 bits.
    accumulator &= (1u << bits) - 1;
  }
  return code;
}

// A file already at the name is always read and never replaced, even when it proves damaged.
bool PairingSecret::LoadOrCreate(const std::string& folder, PairingSecret* out, std::string* error) {
  const std::string path = folder + "/" + kPairingFileName;
  if (::access(path.c_str(), F_OK) == 0) return ReadCodeFile(path, out, error);

  // First start: a new secret in a private temporary file, linked to its
  // name only when no other program made one meanwhile.
  PairingSecret fresh;
  if (!Generate(&fresh, error)) return false;
  std::string temporary = path + ".XXXXXX";
  // mkstemp replaces the six X's and creates the file exclusively, so two programs never share one
  // temporary.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot make the pairing secret in", folder);
    return false;
  }
  // The file is made private before the code goes in, and synced so that the name is only ever
  // linked to a complete file.
  const bool written =
      ::fchmod(fd, 0600) == 0 && platform::WriteAllToDescriptor(fd, fresh.Code() + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    if (error) *error = ErrnoText("cannot write the pairing secret", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  // link, unlike rename, fails with EEXIST instead of replacing a file another program linked
  // meanwhile.
  const int linked = ::link(temporary.c_str(), path.c_str());
  // Saved because the unlink below may change errno before the message is built.
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    errno = linkError;
    // Another program won the race: its secret is read and used, so both end up with the same one.
    if (linkError == EEXIST) return ReadCodeFile(path, out, error);
    if (error) *error = ErrnoText("cannot keep the pairing secret", path);
    return false;
  }
  *out = fresh;
  return true;
}

namespace {

// HMAC-SHA256 of the parts one after the other, fed to the MAC as they lie
// (a chunk of a copy is never gathered into a buffer of its own).
HmacBytes Hmac(const std::uint8_t* key, std::size_t keySize,
               std::initializer_list<std::pair<const void*, std::size_t>> parts) {
  HmacBytes out{};
  const CryptoLibrary* c = Crypto();
  // Without the library, or when any later step fails, the result is 32 zero bytes.
  if (!c) return out;
  // Fetched once: the algorithm's lookup is dearer than a frame's MAC.
  static EVP_MAC* const hmac = c->EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = hmac ? c->EVP_MAC_CTX_new(hmac) : nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM parameters[] = {c->OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                   c->OSSL_PARAM_construct_end()};
  // Once a step fails, ok stays false and the remaining parts are skipped, but the context is
  // still freed below.
  bool ok = context && c->EVP_MAC_init(context, key, keySize, parameters) == 1;
  for (const auto& [data, size] : parts) {
    // Empty parts are skipped rather than passed to update.
    if (ok && size > 0) ok = c->EVP_MAC_update(context, static_cast<const unsigned char*>(data), size) == 1;
  }
  std::size_t length = 0;
  // A MAC of any length other than 32 bytes counts as a failure too.
  if (!ok || c->EVP_MAC_final(context, out.data(), &length, out.size()) != 1 || length != out.size())
    out.fill(0);
  c->EVP_MAC_CTX_free(context);
  return out;
}

HmacBytes Proof(const char* side, const PairingSecret& secret, const NonceBytes& panelNonce,
                const NonceBytes& desktopNonce) {
  // MACs, under the secret, the side text's bytes without its terminating zero, then the panel
  // nonce, then the desktop nonce.
  return Hmac(secret.bytes().data(), secret.bytes().size(),
              {{side, std::strlen(side)},
               {panelNonce.data(), panelNonce.size()},
               {desktopNonce.data(), desktopNonce.size()}});
}

HmacBytes Hkdf(const PairingSecret& secret, const NonceBytes& panelNonce, const NonceBytes& desktopNonce,
               const char* info) {
  // Room for two 32-byte nonces, the panel's first; both sides must build the salt in this order
  // to derive the same keys.
  std::uint8_t salt[2 * 32];
  std::memcpy(salt, panelNonce.data(), panelNonce.size());
  std::memcpy(salt + panelNonce.size(), desktopNonce.data(), desktopNonce.size());
  HmacBytes key{};
  std::size_t length = key.size();
  const CryptoLibrary* c = Crypto();
  EVP_PKEY_CTX* context = c ? c->EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr) : nullptr;
  // Each step runs only when the one before succeeded; any failure, or output of other than 32
  // bytes, leaves derived false.
  const bool derived = context && c->EVP_PKEY_derive_init(context) == 1 &&
                       c->EVP_PKEY_CTX_set_hkdf_md(context, c->EVP_sha256()) == 1 &&
                       c->EVP_PKEY_CTX_set1_hkdf_salt(context, salt, sizeof salt) == 1 &&
                       c->EVP_PKEY_CTX_set1_hkdf_key(context, secret.bytes().data(),
                                                     static_cast<int>(secret.bytes().size())) == 1 &&
                       c->EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(info),
                                                      static_cast<int>(std::strlen(info))) == 1 &&
                       c->EVP_PKEY_derive(context, key.data(), &length) == 1 && length == key.size();
  if (context) c->EVP_PKEY_CTX_free(context);
  // Without a key no session can be had: a random one seals nothing the
  // other side can open.
  if (!derived) RandomBytes(key.data(), key.size());
  return key;
}

HmacBytes Tag(const HmacBytes& key, std::uint64_t sequence, std::uint32_t operationId, std::uint8_t type,
              const std::uint8_t* payload, std::size_t payloadSize) {
  // 13 bytes: sequence (8), operation id (4) and type (1), each most significant byte first, so
  // sequence 1, operation 2 and type 3 give 00 00 00 00 00 00 00 01, 00 00 00 02, 03.
  std::uint8_t header[13];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<std::uint8_t>(operationId >> (24 - 8 * i));
  header[12] = type;
  return Hmac(key.data(), key.size(), {{header, sizeof header}, {payload, payloadSize}});
}

// payloadSize lets Open tag only the bytes before an appended seal.
HmacBytes Tag(const HmacBytes& key, std::uint64_t sequence, const CSyncPacket& packet,
              std::size_t payloadSize) {
  return Tag(key, sequence, packet.operationId, packet.type, packet.payload.data(), payloadSize);
}

}  // namespace

HmacBytes DesktopProof(const PairingSecret& secret, const NonceBytes& panelNonce,
                       const NonceBytes& desktopNonce) {
  return Proof("ZirOvod pairing: desktop", secret, panelNonce, desktopNonce);
}

HmacBytes PanelProof(const PairingSecret& secret, const NonceBytes& panelNonce,
                     const NonceBytes& desktopNonce) {
  return Proof("ZirOvod pairing: panel", secret, panelNonce, desktopNonce);
}

SessionKeys DeriveSessionKeys(const PairingSecret& secret, const NonceBytes& panelNonce,
                              const NonceBytes& desktopNonce) {
  SessionKeys keys;
  // Both keys share the secret and salt and differ only by the info text.
  keys.desktopToPanel = Hkdf(secret, panelNonce, desktopNonce, "ZirOvod session: desktop to panel");
  keys.panelToDesktop = Hkdf(secret, panelNonce, desktopNonce, "ZirOvod session: panel to desktop");
  return keys;
}

// The desktop sends under desktopToPanel and receives under panelToDesktop, the panel the other
// way round, so each side's send key is the other's receive key.
SessionSeal::SessionSeal(const SessionKeys& keys, Side side)
    : sendKey_(side == Side::kDesktop ? keys.desktopToPanel : keys.panelToDesktop),
      receiveKey_(side == Side::kDesktop ? keys.panelToDesktop : keys.desktopToPanel) {}

HmacBytes SessionSeal::NextSeal(std::uint32_t operationId, std::uint8_t type, const std::uint8_t* payload,
                                std::size_t size) {
  // Uses up a sequence number just as Seal does, so the frame it is for must be the next one sent,
  // before any other Seal or NextSeal.
  return Tag(sendKey_, sent_++, operationId, type, payload, size);
}

void SessionSeal::Seal(CSyncPacket* packet) {
  // The tag covers the payload as it stands before its 32 bytes are appended.
  const HmacBytes tag = Tag(sendKey_, sent_++, *packet, packet->payload.size());
  packet->payload.insert(packet->payload.end(), tag.begin(), tag.end());
}

bool SessionSeal::Open(CSyncPacket* packet) {
  // A payload shorter than a seal cannot carry one.
  if (packet->payload.size() < kHmacSize) return false;
  const std::size_t size = packet->payload.size() - kHmacSize;
  // Tags the bytes before the last 32 under the current receive count: a 40-byte payload gives
  // size 8, and its last 32 bytes must match the tag.
  const HmacBytes expected = Tag(receiveKey_, received_, *packet, size);
  if (!ConstantTimeEqual(packet->payload.data() + size, expected.data(), expected.size())) return false;
  // The count advances only on success, so a failed frame leaves both the expected sequence and
  // the payload as they were.
  ++received_;
  packet->payload.resize(size);
  return true;
}

bool PanelHandshake::Challenge(CSyncPacket* challenge) {
  // The nonce is kept for Check, so a second Challenge on the same object makes answers to the
  // first one fail.
  if (!RandomBytes(nonce_.data(), nonce_.size())) return false;
  *challenge = CSyncPacket(ptChallenge, 0, std::vector<std::uint8_t>(nonce_.begin(), nonce_.end()));
  return true;
}

bool PanelHandshake::Check(const PairingSecret& secret, const CSyncPacket& answer, CSyncPacket* accept,
                           std::unique_ptr<SessionSeal>* seal) const {
  // Anything but a challenge answer of exactly kChallengeAnswerSize bytes is refused before any
  // MAC work.
  if (answer.type != ptChallengeAnswer || answer.payload.size() != kChallengeAnswerSize) return false;
  NonceBytes desktopNonce{};
  // The answer is the desktop's nonce followed by its proof.
  std::copy(answer.payload.begin(), answer.payload.begin() + kNonceSize, desktopNonce.begin());
  const HmacBytes expected = DesktopProof(secret, nonce_, desktopNonce);
  if (!ConstantTimeEqual(answer.payload.data() + kNonceSize, expected.data(), expected.size())) return false;
  *accept = MakeAck(0, ptChallengeAnswer, 0);
  const HmacBytes proof = PanelProof(secret, nonce_, desktopNonce);
  accept->payload.insert(accept->payload.end(), proof.begin(), proof.end());
  *seal = std::make_unique<SessionSeal>(DeriveSessionKeys(secret, nonce_, desktopNonce),
                                        SessionSeal::Side::kPanel);
  return true;
}

bool RandomBytes(std::uint8_t* out, std::size_t size) {
  const CryptoLibrary* c = Crypto();
  // size is cast to int, so a request must fit in an int.
  return c && c->RAND_bytes(out, static_cast<int>(size)) == 1;
}

bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  // Without the library no proof is taken for equal.
  const CryptoLibrary* c = Crypto();
  return c && c->CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace devicelink
