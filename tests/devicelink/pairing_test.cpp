// The panel's pairing secret (its code, its file), the pairing handshake's
// proofs and keys, and the seal of a paired session's frames.
#include "devicelink/pairing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace {

using devicelink::PairingSecret;

// Bytes 1, 2, 3 and on give a fixed, nonzero secret, so the codes and digests below have known
// values.
PairingSecret CountingSecret() {
  PairingSecret::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return PairingSecret(bytes);
}

TEST(PairingCode, PrintsAndReadsBack) {
  PairingSecret::Bytes zeros{};
  PairingSecret::Bytes ones{};
  ones.fill(0xFF);
  // All-zero and all-0xFF secrets give the lowest and the highest character in every place,
  // printed as six groups of four joined by dashes.
  EXPECT_EQ(PairingSecret(zeros).Code(), "0000-0000-0000-0000-0000-0000");
  EXPECT_EQ(PairingSecret(ones).Code(), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");

  const PairingSecret secret = CountingSecret();
  PairingSecret back;
  ASSERT_TRUE(PairingSecret::FromCode(secret.Code(), &back));
  EXPECT_EQ(back.bytes(), secret.bytes());

  struct Case {
    const char* name;
    std::string code;
    bool valid;
  };
  // Lowering the whole code, dashes included, tests that parsing ignores case; the case below also
  // adds a leading blank and a trailing newline.
  std::string lower = secret.Code();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"lower case and blanks", " " + lower + "\n", true},
      {"O read as 0, I and L as 1", "OOOO-IIII-LLLL-0000-0000-0000", true},
      {"one character short", "0000-0000-0000-0000-0000-000", false},
      {"one character long", "0000-0000-0000-0000-0000-00000", false},
      {"a letter outside the alphabet", "U000-0000-0000-0000-0000-0000", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingSecret read;
    EXPECT_EQ(PairingSecret::FromCode(c.code, &read), c.valid);
    // Only the lower-case case has known bytes to compare; the other cases check just the accept
    // or refuse result.
    if (c.valid && c.code == " " + lower + "\n") {
      EXPECT_EQ(read.bytes(), secret.bytes());
    }
  }
  PairingSecret mapped;
  ASSERT_TRUE(PairingSecret::FromCode("OOOO-IIII-LLLL-0000-0000-0000", &mapped));
  PairingSecret plain;
  ASSERT_TRUE(PairingSecret::FromCode("0000-1111-1111-0000-0000-0000", &plain));
  // The lookalike code and its digit form decode to the same bytes, so OOOO-IIII-LLLL means
  // 0000-1111-1111.
  EXPECT_EQ(mapped.bytes(), plain.bytes());
}

TEST(PairingFile, MadeOnceWithMode0600AndReadBack) {
  test_support::TempFolder folder("pairing");
  PairingSecret first;
  std::string error;
  // In an empty folder LoadOrCreate makes the file; on failure the error text is printed.
  ASSERT_TRUE(PairingSecret::LoadOrCreate(folder.path(), &first, &error)) << error;

  struct stat info {};
  ASSERT_EQ(::stat(folder.File(devicelink::kPairingFileName).c_str(), &info), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The file holds the code and a newline, the same text FromCode accepts once blanks are trimmed.
  EXPECT_EQ(folder.Read(devicelink::kPairingFileName), first.Code() + "\n");

  PairingSecret second;
  // A second call on the same folder reads the existing file instead of making a new secret, so
  // the bytes match.
  ASSERT_TRUE(PairingSecret::LoadOrCreate(folder.path(), &second, &error)) << error;
  EXPECT_EQ(second.bytes(), first.bytes());

  // Two panels do not share a secret.
  test_support::TempFolder other("pairing");
  PairingSecret third;
  ASSERT_TRUE(PairingSecret::LoadOrCreate(other.path(), &third, &error)) << error;
  // A separate folder gets its own new secret, so equal bytes here would mean secrets are shared.
  EXPECT_NE(third.bytes(), first.bytes());
}

TEST(PairingFile, ADamagedFileIsReportedAndKept) {
  test_support::TempFolder folder("pairing");
  ASSERT_TRUE(folder.Write(devicelink::kPairingFileName, "not a code\n"));
  PairingSecret secret;
  std::string error;
  // Loading fails, the error says damaged, and the text is left as it was, so a damaged secret is
  // never overwritten with a new one.
  EXPECT_FALSE(PairingSecret::LoadOrCreate(folder.path(), &secret, &error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_EQ(folder.Read(devicelink::kPairingFileName), "not a code\n");

  // Anything but a regular file at the name is refused at once, a FIFO
  // never waited on.
  test_support::TempFolder piped("pairing");
  // Opening a FIFO for reading blocks until a writer appears, so the load runs on another thread
  // with a 10-second limit.
  ASSERT_EQ(::mkfifo(piped.File(devicelink::kPairingFileName).c_str(), 0600), 0);
  auto load = std::async(std::launch::async, [&] {
    PairingSecret secret;
    std::string why;
    return PairingSecret::LoadOrCreate(piped.path(), &secret, &why);
  });
  if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the secret's read waits on the FIFO";
    // When the load is stuck, opening a non-blocking writer releases a reader blocked in open, so
    // load.get() below returns instead of hanging the test.
    const int writer = ::open(piped.File(devicelink::kPairingFileName).c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // Whether it stalled or not, the FIFO must be refused with false.
  EXPECT_FALSE(load.get());

  // A folder that cannot be written to makes no secret and says why.
  PairingSecret none;
  // The path lies inside the temp folder, but its parent folder does not exist, so no file can be
  // made there.
  EXPECT_FALSE(PairingSecret::LoadOrCreate(folder.File("missing/folder"), &none, &error));
  EXPECT_FALSE(error.empty());
}

// Lower-case hex, high nibble first, for comparing digests against fixed strings.
std::string Hex(const devicelink::HmacBytes& bytes) {
  std::string hex;
  for (std::uint8_t byte : bytes) {
    const char digits[] = "0123456789abcdef";
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// The key 01 02 .. 0F, the panel's nonce 64 65 .. 83, the desktop's C8 C9 .. E7.
struct Handshake {
  PairingSecret secret = CountingSecret();
  devicelink::NonceBytes panel{};
  devicelink::NonceBytes desktop{};
  Handshake() {
    for (int i = 0; i < 32; ++i) {
      panel[i] = static_cast<std::uint8_t>(100 + i);
      desktop[i] = static_cast<std::uint8_t>(200 + i);
    }
  }
};

TEST(PairingHandshake, ProofsAndKeysAreTheHmacsAndHkdfOfTheNonces) {
  // Each value computed independently (HMAC-SHA256, and HKDF-SHA256 as
  // RFC 5869 gives it).
  const Handshake h;
  // The desktop's and the panel's proofs come from the same secret and nonces but differ, so one
  // side's proof cannot stand in for the other's.
  EXPECT_EQ(Hex(devicelink::DesktopProof(h.secret, h.panel, h.desktop)),
            "7f661687333fe56823f0d97c44f3e5c65b14798a6dabb20879f8e22faf937128");
  EXPECT_EQ(Hex(devicelink::PanelProof(h.secret, h.panel, h.desktop)),
            "0817d09294eef2bfaefdec617a9c1ac287cd45838f1b025f21107ae1e166918e");
  const devicelink::SessionKeys keys = devicelink::DeriveSessionKeys(h.secret, h.panel, h.desktop);
  // There is one key for each direction, and the two must differ for the reflection check at the
  // end of the session test.
  EXPECT_EQ(Hex(keys.desktopToPanel), "7ac8bdedbb6f99d6bf99f6b60864a6bbc2f5c96cd5df80814d6d78dc0aba3d1e");
  EXPECT_EQ(Hex(keys.panelToDesktop), "ecee28e5978d37c9be878a26dfaf17da44aa57f5a63879516d9a71f30c18134d");

  // The desktop's first frame: its seal is the HMAC of sequence 0, the
  // operation id, the type and the payload under the desktop's key.
  devicelink::SessionSeal desktop(keys, devicelink::SessionSeal::Side::kDesktop);
  devicelink::CSyncPacket frame(devicelink::ptCreateDirectory, 7, {'a', 'b', 'c'});
  desktop.Seal(&frame);
  // Seal appends the tag to the payload: the 3 bytes of data, then kHmacSize bytes of tag.
  ASSERT_EQ(frame.payload.size(), 3 + devicelink::kHmacSize);
  devicelink::HmacBytes tag{};
  std::copy(frame.payload.begin() + 3, frame.payload.end(), tag.begin());
  EXPECT_EQ(Hex(tag), "30d4bbe22867c0369a2699b9a0e187c4c6b1fc3bacb77684985d439cd4ccdb8b");
}

TEST(PairingHandshake, ThePanelTakesOnlyTheRightAnswer) {
  const Handshake h;
  devicelink::PanelHandshake panel;
  devicelink::CSyncPacket challenge;
  // Challenge fills a ptChallenge packet whose whole payload is the panel's nonce; the test copies
  // it out because every answer is computed over it.
  ASSERT_TRUE(panel.Challenge(&challenge));
  ASSERT_EQ(challenge.type, devicelink::ptChallenge);
  ASSERT_EQ(challenge.payload.size(), devicelink::kNonceSize);
  devicelink::NonceBytes panelNonce{};
  std::copy(challenge.payload.begin(), challenge.payload.end(), panelNonce.begin());

  // An answer is the desktop's nonce followed by DesktopProof of the given secret over the given
  // panel nonce; a wrong secret or nonce gives a wrong answer.
  const auto answer = [&](const PairingSecret& secret, const devicelink::NonceBytes& nonce) {
    devicelink::CSyncPacket packet(devicelink::ptChallengeAnswer, 0,
                                   std::vector<std::uint8_t>(h.desktop.begin(), h.desktop.end()));
    const devicelink::HmacBytes proof = devicelink::DesktopProof(secret, nonce, h.desktop);
    packet.payload.insert(packet.payload.end(), proof.begin(), proof.end());
    return packet;
  };
  PairingSecret other;
  std::string error;
  ASSERT_TRUE(PairingSecret::Generate(&other, &error));
  devicelink::CSyncPacket accept;
  std::unique_ptr<devicelink::SessionSeal> seal;
  struct Case {
    const char* name;
    devicelink::CSyncPacket packet;
  };
  // Keeps the desktop's nonce but replaces the proof, which starts after kNonceSize bytes, with
  // the panel's own proof.
  devicelink::CSyncPacket panelsProof = answer(h.secret, panelNonce);
  const devicelink::HmacBytes proof = devicelink::PanelProof(h.secret, panelNonce, h.desktop);
  std::copy(proof.begin(), proof.end(), panelsProof.payload.begin() + devicelink::kNonceSize);
  // Dropping the proof's last byte leaves the answer one byte short.
  devicelink::CSyncPacket shortened = answer(h.secret, panelNonce);
  shortened.payload.pop_back();
  const std::vector<Case> refused = {
      {"another panel's secret", answer(other, panelNonce)},
      {"the proof for another challenge", answer(h.secret, h.panel)},
      {"the panel's own proof sent back", panelsProof},
      {"one byte short", shortened},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // A refused answer must also leave seal null, so no session starts on a failed check.
    EXPECT_FALSE(panel.Check(h.secret, c.packet, &accept, &seal));
    EXPECT_EQ(seal, nullptr);
  }
  // The right answer is accepted after four refusals on the same handshake, so a failed Check
  // leaves the challenge usable.
  ASSERT_TRUE(panel.Check(h.secret, answer(h.secret, panelNonce), &accept, &seal));
  ASSERT_NE(seal, nullptr);
  std::uint32_t type = 0;
  // accept is an ack whose first word is the type it answers.
  ASSERT_TRUE(devicelink::ReadAckWords(accept, &type, nullptr));
  EXPECT_EQ(type, devicelink::ptChallengeAnswer);
  // After the two ack words comes the panel's proof over the same nonces, equal to PanelProof.
  ASSERT_EQ(accept.payload.size(), 8 + devicelink::kProofSize);
  EXPECT_TRUE(std::equal(proof.begin(), proof.end(), accept.payload.begin() + 8));
}

TEST(SessionSeal, OpensOnlyTheOtherSidesFramesInTheirOrder) {
  const Handshake h;
  const devicelink::SessionKeys keys = devicelink::DeriveSessionKeys(h.secret, h.panel, h.desktop);
  devicelink::SessionSeal desktop(keys, devicelink::SessionSeal::Side::kDesktop);
  devicelink::SessionSeal panel(keys, devicelink::SessionSeal::Side::kPanel);
  // Every call seals with the one desktop seal, so first and second take consecutive places in its
  // sequence.
  const auto sealed = [&](std::uint8_t type, std::uint32_t operation) {
    devicelink::CSyncPacket packet(type, operation, {1, 2, 3});
    desktop.Seal(&packet);
    return packet;
  };
  const devicelink::CSyncPacket first = sealed(devicelink::ptWriteFile, 3);
  const devicelink::CSyncPacket second = sealed(devicelink::ptCloseFile, 3);

  struct Case {
    const char* name;
    devicelink::CSyncPacket packet;
  };
  // Each altered copy changes the payload, the operation id or the type, all of which the tag
  // covers.
  devicelink::CSyncPacket changed = first;
  changed.payload[0] ^= 1;
  devicelink::CSyncPacket otherOperation = first;
  otherOperation.operationId = 4;
  devicelink::CSyncPacket otherType = first;
  otherType.type = devicelink::ptDeleteFile;
  // bare has the same data as first but no tag.
  devicelink::CSyncPacket bare(devicelink::ptWriteFile, 3, {1, 2, 3});
  const std::vector<Case> refused = {
      {"a changed byte", changed}, {"another operation", otherOperation},   {"another type", otherType},
      {"no seal", bare},           {"the second before the first", second},
  };
  // Each case opens a copy, since Open can change the packet; first still opens after these
  // failures, so a refused frame does not advance the panel's expected sequence.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    devicelink::CSyncPacket packet = c.packet;
    EXPECT_FALSE(panel.Open(&packet));
  }
  devicelink::CSyncPacket packet = first;
  ASSERT_TRUE(panel.Open(&packet));
  // A successful Open strips the tag and leaves the original payload.
  EXPECT_EQ(packet.payload, (std::vector<std::uint8_t>{1, 2, 3}));
  packet = first;
  // Once first is accepted, the same frame sent again is refused.
  EXPECT_FALSE(panel.Open(&packet)) << "a frame replayed";
  packet = second;
  // second now matches the next expected sequence number.
  EXPECT_TRUE(panel.Open(&packet));

  // The panel's frames are sealed under its own key: a desktop frame sent
  // back to the desktop does not open there.
  devicelink::SessionSeal otherDesktop(keys, devicelink::SessionSeal::Side::kDesktop);
  devicelink::CSyncPacket reflected = first;
  // otherDesktop opens with the panel-to-desktop key, so a frame sealed by a desktop fails there.
  EXPECT_FALSE(otherDesktop.Open(&reflected));
  devicelink::CSyncPacket answer = devicelink::MakeAck(3, devicelink::ptWriteFile, 3);
  panel.Seal(&answer);
  // The panel's ack is the first frame it seals, and otherDesktop's failed Open above did not
  // advance it, so the sequences line up.
  EXPECT_TRUE(otherDesktop.Open(&answer));
}

}  // namespace
