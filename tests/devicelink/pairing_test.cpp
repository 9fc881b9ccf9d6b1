// The panel's pairing secret: its code, its file, and the challenge answer.
#include "devicelink/pairing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_folder.h"

namespace {

using devicelink::PairingSecret;

PairingSecret CountingSecret() {
  PairingSecret::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return PairingSecret(bytes);
}

TEST(PairingCode, PrintsAndReadsBack) {
  PairingSecret::Bytes zeros{};
  PairingSecret::Bytes ones{};
  ones.fill(0xFF);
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
    if (c.valid && c.code == " " + lower + "\n") {
      EXPECT_EQ(read.bytes(), secret.bytes());
    }
  }
  PairingSecret mapped;
  ASSERT_TRUE(PairingSecret::FromCode("OOOO-IIII-LLLL-0000-0000-0000", &mapped));
  PairingSecret plain;
  ASSERT_TRUE(PairingSecret::FromCode("0000-1111-1111-0000-0000-0000", &plain));
  EXPECT_EQ(mapped.bytes(), plain.bytes());
}

TEST(PairingFile, MadeOnceWithMode0600AndReadBack) {
  test_support::TempFolder folder("pairing");
  PairingSecret first;
  std::string error;
  ASSERT_TRUE(PairingSecret::LoadOrCreate(folder.path(), &first, &error)) << error;

  struct stat info {};
  ASSERT_EQ(::stat(folder.File(devicelink::kPairingFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.Read(devicelink::kPairingFileName), first.Code() + "\n");

  PairingSecret second;
  ASSERT_TRUE(PairingSecret::LoadOrCreate(folder.path(), &second, &error)) << error;
  EXPECT_EQ(second.bytes(), first.bytes());

  // Two panels do not share a secret.
  test_support::TempFolder other("pairing");
  PairingSecret third;
  ASSERT_TRUE(PairingSecret::LoadOrCreate(other.path(), &third, &error)) << error;
  EXPECT_NE(third.bytes(), first.bytes());
}

TEST(PairingFile, ADamagedFileIsReportedAndKept) {
  test_support::TempFolder folder("pairing");
  ASSERT_TRUE(folder.Write(devicelink::kPairingFileName, "not a code\n"));
  PairingSecret secret;
  std::string error;
  EXPECT_FALSE(PairingSecret::LoadOrCreate(folder.path(), &secret, &error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_EQ(folder.Read(devicelink::kPairingFileName), "not a code\n");

  // A folder that cannot be written to makes no secret and says why.
  PairingSecret none;
  EXPECT_FALSE(PairingSecret::LoadOrCreate(folder.File("missing/folder"), &none, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ChallengeAnswer, IsTheHmacSha256OfTheNonce) {
  std::uint8_t nonce[32];
  for (int i = 0; i < 32; ++i) nonce[i] = static_cast<std::uint8_t>(100 + i);
  // Computed independently for the key 01 02 .. 0F and the nonce 64 65 .. 83.
  const std::string expected = "987b4929d5974ed42470a396b2adeb5cdc99c35b733e07674e26af304fcdfdaf";
  const devicelink::ChallengeAnswerBytes answer =
      devicelink::ChallengeAnswer(CountingSecret(), nonce, sizeof(nonce));
  std::string hex;
  for (std::uint8_t byte : answer) {
    const char digits[] = "0123456789abcdef";
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  EXPECT_EQ(hex, expected);

  devicelink::ChallengeAnswerBytes other = answer;
  EXPECT_TRUE(devicelink::ConstantTimeEqual(answer.data(), other.data(), other.size()));
  other[31] ^= 1;
  EXPECT_FALSE(devicelink::ConstantTimeEqual(answer.data(), other.data(), other.size()));
}

}  // namespace
