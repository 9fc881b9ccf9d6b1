/*
 * Checks three pieces of input handling against fixed expectations. TelnetNegotiationFilter strips
 * negotiation from a byte stream and keeps the data, and each table case is fed to it whole, one
 * byte at a time and split in two at every offset, so a sequence begun in one call must be
 * finished in the next. Reset drops such a half-read sequence. WidenTypedBytes widens bytes to
 * UTF-16. LoginThrottle turns a failure count into a delay and measures what remains of it from
 * the tick of the last failure, across the wrap of the 32-bit tick.
 */
#include "frame/telnet_input.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// One table row; its name also becomes the test's name through the generator passed to
// INSTANTIATE_TEST_SUITE_P.
struct FilterCase {
  const char* name;
  std::string input;
  std::string data;  // what is left once negotiation is taken out
};

// The inputs written with the s suffix keep bytes a C string would end at: "a\0b"s is three bytes,
// where "a\0b" would give just "a".
const FilterCase kFilterCases[] = {
    {"plain text passes", "1+1\r\n", "1+1\r\n"},
    {"option requests",
     "\xFF\xFD\x01\xFF\xFB\x03"
     "ab",
     "ab"},
    {"all four option verbs", "\xFF\xFB\x01x\xFF\xFC\x01y\xFF\xFD\x01z\xFF\xFE\x01", "xyz"},
    {"two-byte commands",
     "a\xFF\xF1"
     "b\xFF\xF6"
     "c",
     "abc"},
    {"escaped 0xFF is data",
     "a\xFF\xFF"
     "b",
     "a\xFF"
     "b"},
    {"subnegotiation",
     "a\xFF\xFA\x18\x01\xFF\xF0"
     "b",
     "ab"},
    {"IAC IAC inside a subnegotiation",
     "\xFF\xFA\x18\xFF\xFF\x00\xFF\xF0"
     "ok"s,
     "ok"},
    {"NUL is data", "a\0b"s, "a\0b"s},
    {"option byte 0xFF is the option, not data",
     "\xFF\xFD\xFF"
     "z",
     "z"},
    {"high bytes that are not IAC pass", "\xE9\x80\xFE", "\xE9\x80\xFE"},
};

class NegotiationFilterTest : public ::testing::TestWithParam<FilterCase> {};

// Whole, one byte at a time, and cut at every offset.
TEST_P(NegotiationFilterTest, StripsSequencesHoweverTheStreamIsCut) {
  const FilterCase& c = GetParam();
  {
    TelnetNegotiationFilter filter;
    std::string out;
    filter.Filter(c.input, &out);
    EXPECT_EQ(out, c.data) << "whole";
  }
  {
    TelnetNegotiationFilter filter;
    std::string out;
    for (char byte : c.input) filter.Filter(std::string(1, byte), &out);
    EXPECT_EQ(out, c.data) << "byte by byte";
  }
  // The cut runs up to and including the size, so an empty first chunk and an empty second chunk
  // are both tried; a 3-byte input gives four runs.
  for (size_t cut = 0; cut <= c.input.size(); ++cut) {
    TelnetNegotiationFilter filter;
    std::string out;
    filter.Filter(std::string_view(c.input).substr(0, cut), &out);
    // The same filter takes both halves, so whatever the first call left unfinished must be
    // completed here.
    filter.Filter(std::string_view(c.input).substr(cut), &out);
    EXPECT_EQ(out, c.data) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, NegotiationFilterTest, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_', e.g. "plain text passes" gives
                             // "plain_text_passes".
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(NegotiationFilter, ResetForgetsAHalfReadSequence) {
  TelnetNegotiationFilter filter;
  std::string out;
  filter.Filter("\xFF\xFA\x18", &out);  // a subnegotiation the old client never ended
  // The first call leaves an unfinished subnegotiation; after Reset the whole of "abc" must come
  // out as data.
  filter.Reset();
  filter.Filter("abc", &out);
  EXPECT_EQ(out, "abc");
}

TEST(WidenTypedBytes, HighBytesAreLatin1NotSignExtended) {
  // Each byte becomes the code unit of the same value, so 0xE9 gives U+00E9 and not the
  // sign-extended 0xFFE9 a plain char could yield.
  EXPECT_EQ(WidenTypedBytes("a\x7F"), u"a\u007F");
  EXPECT_EQ(WidenTypedBytes("\x80\xE9\xFF"), u"\u0080\u00E9\u00FF");
}

TEST(LoginThrottle, DelayDoublesUpToItsCap) {
  // Indexed by failure count: no delay with none, 1000 ms after one, doubling each time until the
  // 30000 ms cap, since 16000 doubled would be 32000.
  const DWORD expected[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (unsigned failures = 0; failures < std::size(expected); ++failures) {
    EXPECT_EQ(LoginThrottle::DelayAfter(failures), expected[failures]) << failures;
  }
  // A count far past the point where the cap is reached still gives exactly kMaxDelayMs.
  EXPECT_EQ(LoginThrottle::DelayAfter(1000), LoginThrottle::kMaxDelayMs);
}

TEST(LoginThrottle, CountsFromEachFailureAndClearsOnSuccess) {
  LoginThrottle throttle;
  EXPECT_EQ(throttle.RemainingMs(123), 0u);

  throttle.RecordFailure(10000);
  // One failure at tick 10000 means waiting until 11000, so 999 ms later 1 ms remains.
  EXPECT_EQ(throttle.RemainingMs(10000), 1000u);
  EXPECT_EQ(throttle.RemainingMs(10999), 1u);
  EXPECT_EQ(throttle.RemainingMs(11000), 0u);

  throttle.RecordFailure(20000);
  EXPECT_EQ(throttle.Failures(), 2u);
  // A second failure doubles the delay to 2000 ms from tick 20000, ending at 22000; at 20500, 1500
  // remains.
  EXPECT_EQ(throttle.RemainingMs(20500), 1500u);

  throttle.RecordSuccess();
  EXPECT_EQ(throttle.Failures(), 0u);
  EXPECT_EQ(throttle.RemainingMs(20500), 0u);
}

TEST(LoginThrottle, SurvivesTheWrapOfTheTick) {
  LoginThrottle throttle;
  // The failure falls 256 ms before the tick wraps; 0xFFFFFF00u + 500 is 244 in 32 bits, and only
  // the difference of the ticks, 500, gives the expected 500 ms left.
  throttle.RecordFailure(0xFFFFFF00u);
  EXPECT_EQ(throttle.RemainingMs(0xFFFFFF00u + 500), 500u);  // wrapped past zero
  EXPECT_EQ(throttle.RemainingMs(0xFFFFFF00u + 1000), 0u);
}

}  // namespace
