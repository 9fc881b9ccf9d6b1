// The pairing of a desktop with a panel: each panel keeps a random secret,
// made on its first start; on every link connection the desktop and the
// panel each prove that they know it before anything else is said, and the
// frames that follow are sealed under keys drawn from it and from both
// sides' nonces (packet.h: ptChallenge and ptChallengeAnswer).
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
#include <memory>
#include <string>

#include "devicelink/packet.h"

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
using HmacBytes = std::array<std::uint8_t, kHmacSize>;
using NonceBytes = std::array<std::uint8_t, 32>;

// The pairing handshake (packet.h: ptChallenge, ptChallengeAnswer): both
// sides bring a nonce and each proves that it knows the secret by an
// HMAC-SHA256 under the secret of a text naming its side and both nonces,
// so that neither proof can be replayed on another connection or passed
// off as the other side's:
//   desktop's proof: HMAC(secret, "ZirOvod pairing: desktop" | panel nonce | desktop nonce)
//   panel's proof:   HMAC(secret, "ZirOvod pairing: panel" | panel nonce | desktop nonce)
HmacBytes DesktopProof(const PairingSecret& secret, const NonceBytes& panelNonce,
                       const NonceBytes& desktopNonce);
HmacBytes PanelProof(const PairingSecret& secret, const NonceBytes& panelNonce,
                     const NonceBytes& desktopNonce);

// The keys of a paired session, one per direction: HKDF-SHA256 of the
// secret, salted with both nonces (panel's first), for the texts
// "ZirOvod session: desktop to panel" and "ZirOvod session: panel to
// desktop".
struct SessionKeys {
  HmacBytes desktopToPanel{};
  HmacBytes panelToDesktop{};
};
SessionKeys DeriveSessionKeys(const PairingSecret& secret, const NonceBytes& panelNonce,
                              const NonceBytes& desktopNonce);

// The seal of a paired session's frames: after the handshake every frame,
// both ways, carries at the end of its payload the HMAC-SHA256, under the
// sending direction's key, of its sequence number in that direction (u64,
// from 0, not sent), its operation id (u32), its type (u8) and the payload
// before the seal. A frame forged, changed, replayed, dropped or put out
// of order fails to open, and the connection is to be closed.
//
// Threads: Seal on the one thread that sends, Open on the one thread that
// takes received packets (they may be two).
class SessionSeal {
 public:
  enum class Side { kDesktop, kPanel };
  SessionSeal(const SessionKeys& keys, Side side);

  void Seal(CSyncPacket* packet);
  // The seal of the next frame sent, of the type and operation given, over
  // its payload: for a frame built in place, whose payload is followed by
  // it (as Seal appends it).
  HmacBytes NextSeal(std::uint32_t operationId, std::uint8_t type, const std::uint8_t* payload,
                     std::size_t size);
  // Checks the seal and takes it off; false when it does not hold.
  bool Open(CSyncPacket* packet);

 private:
  HmacBytes sendKey_;
  HmacBytes receiveKey_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

// The panel's side of the handshake on one connection: the challenge it
// opens with, and the check of the desktop's answer.
class PanelHandshake {
 public:
  // The ptChallenge to send; false when no nonce could be made.
  bool Challenge(CSyncPacket* challenge);
  // True when `answer` (a ptChallengeAnswer) proves the secret; then
  // `accept` is the ack to send (ack(44, 0) and the panel's proof) and
  // `seal` the session's seal, to be used from the next frame on.
  bool Check(const PairingSecret& secret, const CSyncPacket& answer, CSyncPacket* accept,
             std::unique_ptr<SessionSeal>* seal) const;

 private:
  NonceBytes nonce_{};
};

// Random bytes for a nonce; false when the generator failed.
bool RandomBytes(std::uint8_t* out, std::size_t size);

// Compares in time that does not depend on where the bytes differ.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

}  // namespace devicelink
