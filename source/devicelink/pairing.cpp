#include "devicelink/pairing.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/descriptor_io.h"

namespace devicelink {

namespace {

// Base 32 without the letters that read like digits (I, L, O) and U.
constexpr char kCodeAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kCodeCharacters = kPairingSecretSize * 8 / 5;  // 24

int CodeValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') c = '0';
  if (c == 'I' || c == 'L') c = '1';
  for (int i = 0; i < 32; ++i) {
    if (kCodeAlphabet[i] == c) return i;
  }
  return -1;
}

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool ReadCodeFile(const std::string& path, PairingSecret* out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot read the pairing secret", path);
    return false;
  }
  char text[256];
  ssize_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + total, sizeof(text) - 1 - static_cast<std::size_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
    if (static_cast<std::size_t>(total) == sizeof(text) - 1) break;
  }
  ::close(fd);
  if (!PairingSecret::FromCode(std::string(text, static_cast<std::size_t>(total)), out)) {
    if (error) *error = "the pairing secret " + path + " is damaged (it holds no pairing code)";
    return false;
  }
  return true;
}

}  // namespace

bool PairingSecret::Generate(PairingSecret* out, std::string* error) {
  Bytes bytes{};
  if (!RandomBytes(bytes.data(), bytes.size())) {
    if (error) *error = "no random bytes for a pairing secret";
    return false;
  }
  *out = PairingSecret(bytes);
  return true;
}

bool PairingSecret::FromCode(const std::string& code, PairingSecret* out) {
  Bytes bytes{};
  std::size_t characters = 0;
  std::uint32_t accumulator = 0;
  int bits = 0;
  std::size_t filled = 0;
  for (char c : code) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int value = CodeValue(c);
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
  if (characters != kCodeCharacters) return false;
  *out = PairingSecret(bytes);
  return true;
}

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
    accumulator &= (1u << bits) - 1;
  }
  return code;
}

bool PairingSecret::LoadOrCreate(const std::string& folder, PairingSecret* out, std::string* error) {
  const std::string path = folder + "/" + kPairingFileName;
  if (::access(path.c_str(), F_OK) == 0) return ReadCodeFile(path, out, error);

  // First start: a new secret in a private temporary file, linked to its
  // name only when no other program made one meanwhile.
  PairingSecret fresh;
  if (!Generate(&fresh, error)) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot make the pairing secret in", folder);
    return false;
  }
  const bool written =
      ::fchmod(fd, 0600) == 0 && platform::WriteAllToDescriptor(fd, fresh.Code() + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    if (error) *error = ErrnoText("cannot write the pairing secret", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    errno = linkError;
    if (linkError == EEXIST) return ReadCodeFile(path, out, error);
    if (error) *error = ErrnoText("cannot keep the pairing secret", path);
    return false;
  }
  *out = fresh;
  return true;
}

ChallengeAnswerBytes ChallengeAnswer(const PairingSecret& secret, const std::uint8_t* nonce,
                                     std::size_t size) {
  ChallengeAnswerBytes answer{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.bytes().data(), static_cast<int>(secret.bytes().size()), nonce, size,
       answer.data(), &length);
  return answer;
}

bool RandomBytes(std::uint8_t* out, std::size_t size) { return RAND_bytes(out, static_cast<int>(size)) == 1; }

bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace devicelink
