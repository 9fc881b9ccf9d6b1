// The pairing of a desktop with a panel: each panel keeps a random secret,
// made on its first start, and a link connection must prove it knows the
// secret before the panel serves it (packet.h: ptChallenge and
// ptChallengeAnswer).
//
// The secret is kPairingSecretSize random bytes. Its printable form, the
// pairing code, is what the installer reads off the panel
// (`zirovod-host --pairing-code`) and types into the desktop: 24 characters
// of the base-32 alphabet 0-9 A-Z without I, L, O and U, in groups of four
// joined by '-' ("7K3M-...-Q2ZD"). Reading a code ignores case, blanks and
// '-', and takes O for 0 and I or L for 1.
//
// The panel keeps the code in the file kPairingFileName (mode 0600) in its
// data folder, one line. The file is made once, atomically: a new secret is
// written to a temporary file and linked to its name, so two programs
// starting together agree on one secret, and a file that exists is never
// replaced (a damaged one is reported, not silently made anew, since that
// would unpair every desktop).
//
// Threads: every function may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace devicelink {

constexpr std::size_t kPairingSecretSize = 15;
constexpr const char* kPairingFileName = "pairing.secret";

class PairingSecret {
 public:
  using Bytes = std::array<std::uint8_t, kPairingSecretSize>;

  PairingSecret() = default;
  explicit PairingSecret(const Bytes& bytes) : bytes_(bytes) {}

  // A new random secret (OpenSSL's random generator). False, with the
  // reason, when no random bytes could be had.
  static bool Generate(PairingSecret* out, std::string* error);
  // The secret a pairing code names; false when the text is not a code.
  static bool FromCode(const std::string& code, PairingSecret* out);
  // The secret kept in `folder` (kPairingFileName), made on the first call.
  // False, with the reason, when it can neither be read nor made.
  static bool LoadOrCreate(const std::string& folder, PairingSecret* out, std::string* error);

  // The pairing code.
  std::string Code() const;
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_{};
};

constexpr std::size_t kHmacSize = 32;
using ChallengeAnswerBytes = std::array<std::uint8_t, kHmacSize>;

// HMAC-SHA256 of the nonce under the secret: what the client answers and
// what the host expects.
ChallengeAnswerBytes ChallengeAnswer(const PairingSecret& secret, const std::uint8_t* nonce,
                                     std::size_t size);

// Random bytes for a nonce; false when the generator failed.
bool RandomBytes(std::uint8_t* out, std::size_t size);

// Compares in time that does not depend on where the bytes differ.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

}  // namespace devicelink
