/*
 * Tests the standard frames object by attaching a CapturingSender as its packet sender and
 * checking the exact bytes and delay of each packet it hands over. A table of calls pins the frame
 * for presets, logical and physical levels and level requests, and a second table checks that an
 * argument which fails to convert gives DISP_E_TYPEMISMATCH and sends nothing. Further tests call
 * the members through IDispatch as script does, load defaults from a Config.xml written to a
 * temporary folder, route repeating requests through a recording IRetryRequestMaker, and run with
 * no sender at all. Each test gets a fresh object, with the sender attached in SetUp and detached
 * in TearDown.
 */
#include "objects/link/standard_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "objects/base/config.h"
#include "objects/link/frames.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "platform/base/strings.h"
#include "support/temp_folder.h"

namespace {

using network_test::Bytes;
using network_test::Frame;
using objects_test::Null;
using objects_test::StandardFrames;
using objects_test::V;

// Keeps what would go to the network handler: each packet with its bytes
// and delay as they were handed over.
class CapturingSender final : public IPacketSender {
 public:
  // One handover. Bytes and delay are read while Send runs, so the record keeps what the packet
  // carried at that moment.
  struct Sent {
    ref<PacketBase> packet;
    Bytes bytes;
    DWORD delay;
  };
  // Records every packet and reports 0. Nothing is transmitted.
  LONG Send(ref<PacketBase> packet) override {
    sent.push_back({packet, packet->Bytes(), packet->Delay()});
    return 0;
  }
  std::vector<Sent> sent;
};

// Records each request for a repeating request and returns the same `answer` packet every time, so
// a test can check by pointer that what went to the sender is the maker's packet.
class RecordingRetryMaker final : public IRetryRequestMaker {
 public:
  ref<PacketBase> MakeRetryPresetRequest(BYTE area, BYTE join, LONG tries, LONG timeoutMs) override {
    // 'p' marks a preset request. Its channel is recorded as 0, since the preset call takes none.
    calls.push_back({'p', area, join, 0, tries, timeoutMs});
    return answer;
  }
  ref<PacketBase> MakeRetryLevelRequest(BYTE area, BYTE join, BYTE channelByte, LONG tries,
                                        LONG timeoutMs) override {
    // 'l' marks a level request, with the channel byte as the frames object computed it.
    calls.push_back({'l', area, join, channelByte, tries, timeoutMs});
    return answer;
  }
  struct Call {
    char kind;
    BYTE area, join, channel;
    LONG tries, timeout;
    // Lets EXPECT_EQ compare whole vectors of calls, field by field.
    bool operator==(const Call& o) const {
      return kind == o.kind && area == o.area && join == o.join && channel == o.channel && tries == o.tries &&
             timeout == o.timeout;
    }
  };
  std::vector<Call> calls;
  // Created once with the maker and returned by both methods.
  ref<PacketBase> answer{new PacketBase()};
};

// ---- Argument values ----

ComVariant TextValue(const char16_t* text) { return ComVariant(text); }
// An optional argument the caller left out.
ComVariant Omitted() {
  // VT_ERROR with DISP_E_PARAMNOTFOUND is how COM passes an optional argument the caller left out.
  // For a required argument such as the preset, the case PresetErrorValue expects a type mismatch
  // instead.
  ComVariant v;
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}
// Used wherever an optional join, fade or retry argument is left out. The cases expect the same
// frames as with Omitted().
const ComVariant kEmpty;

class StandardFramesTest : public ::testing::Test {
 protected:
  // Attached before any call. Without a sender, the members send nothing (see
  // WithoutSenderNothingGoesAndTheMethodsSucceed).
  void SetUp() override { frames_->SetPacketSender(&sender_); }
  // Detached so the frames object keeps no pointer to this fixture's sender after the test.
  void TearDown() override { frames_->SetPacketSender(nullptr); }

  CapturingSender sender_;
  // A new object per test, so defaults changed by LoadDefaults never carry into another test.
  ComPtr<StandardFrames> frames_ = platform::MakeComObject<StandardFrames>();
};

// ---- The frames, byte by byte ----

struct FrameCase {
  const char* name;
  // One call on the interface. It must return S_OK and send exactly one packet.
  std::function<HRESULT(IDefaultPackets*)> call;
  Bytes frame;  // with its check byte
  // The delay the sent packet must carry, in milliseconds.
  DWORD delay;
};
// GoogleTest uses this to print a failing parameter. It prints the case name rather than the raw
// bytes of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Logical: 1C area data1 opcode data2 data3 join check.
// Physical: 5C devicecode box opcode channel data data check.
const FrameCase kFrameCases[] = {
    // Preset 5 with the default fade of 2000 ms: 100 units in b2 and b4.
    {"SendPresetFive", [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(5), Omitted()); },
     Frame({0x1C, 0x01, 0x64, 0x0A, 0x00, 0x00, 0x02}), 50},
    {"SendPresetJoinNull", [](IDefaultPackets* d) { return d->SendPreset(V(1), Null(), V(1), Omitted()); },
     Frame({0x1C, 0x01, 0x64, 0x00, 0x00, 0x00, 0xFF}), 50},
    {"SendPresetJoinEmpty", [](IDefaultPackets* d) { return d->SendPreset(V(1), kEmpty, V(1), kEmpty); },
     Frame({0x1C, 0x01, 0x64, 0x00, 0x00, 0x00, 0xFF}), 50},
    {"SendPresetFade6000", [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(1), V(6000)); },
     Frame({0x1C, 0x01, 0x2C, 0x00, 0x01, 0x00, 0x02}), 50},
    {"SendPresetNineIsBankOne", [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(9), V(0)); },
     Frame({0x1C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02}), 50},
    {"SendPresetSixteen", [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(16), V(0)); },
     Frame({0x1C, 0x01, 0x00, 0x0D, 0x00, 0x01, 0x02}), 50},
    {"SendPresetZeroWrapsSigned", [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(0), V(0)); },
     Frame({0x1C, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0x02}), 50},
    {"SendPresetNumbersAsText",
     [](IDefaultPackets* d) {
       // Text arguments convert as numbers, surrounding spaces included. Area "7" becomes 0x07,
       // join " 3 " the last byte 0x03, and fade "40" the 0x02 in b2: at 100 units for 2000 ms,
       // each unit is 20 ms.
       return d->SendPreset(TextValue(u"7"), TextValue(u" 3 "), TextValue(u"2"), TextValue(u"40"));
     },
     Frame({0x1C, 0x07, 0x02, 0x01, 0x00, 0x00, 0x03}), 50},
    {"RequestCurrentPreset",
     [](IDefaultPackets* d) { return d->RequestCurrentPreset(V(3), V(1), Omitted()); },
     Frame({0x1C, 0x03, 0x00, 0x63, 0x00, 0x00, 0x01}), 50},
    {"RequestCurrentPresetRetryNull",
     [](IDefaultPackets* d) { return d->RequestCurrentPreset(V(3), kEmpty, Null()); },
     Frame({0x1C, 0x03, 0x00, 0x63, 0x00, 0x00, 0xFF}), 50},
    {"RequestCurrentPresetRetryZero",
     [](IDefaultPackets* d) { return d->RequestCurrentPreset(V(3), V(1), V(0)); },
     Frame({0x1C, 0x03, 0x00, 0x63, 0x00, 0x00, 0x01}), 50},
    // Logical levels go out inverted; 255 as 0x01.
    {"SetLogicalLevelAllChannels",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(255), V(0), V(0), V(255)); },
     Frame({0x1C, 0x01, 0x01, 0x79, 0x00, 0x00, 0xFF}), 50},
    {"SetLogicalLevelAllChannelsFade6000",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(4), V(6000), V(-1), V(0)); },
     Frame({0x1C, 0x01, 0xFF, 0x79, 0x2C, 0x01, 0x04}), 50},
    {"SetLogicalLevelChannelOne",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(255), V(0), V(1), V(255)); },
     Frame({0x1C, 0x01, 0x01, 0x80, 0xFF, 0x00, 0xFF}), 50},
    {"SetLogicalLevelChannelFive",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(255), V(0), V(5), V(255)); },
     Frame({0x1C, 0x01, 0x01, 0x80, 0x00, 0x00, 0xFF}), 50},
    {"SetLogicalLevelChannelTwelveHalf",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(2), V(1000), V(12), V(128)); },
     Frame({0x1C, 0x01, 0x7F, 0x83, 0x01, 0x32, 0x02}), 50},
    // The slider fade (100 ms), not the logical fade, when Fade is missing.
    {"SetLogicalLevelDefaultFade",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(255), kEmpty, V(1), V(0)); },
     Frame({0x1C, 0x01, 0xFF, 0x80, 0xFF, 0x05, 0xFF}), 50},
    {"SetLogicalLevelAboveFullIsFull",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(1), V(0), V(2), V(1000)); },
     Frame({0x1C, 0x01, 0x01, 0x81, 0xFF, 0x00, 0x01}), 50},
    // The plain level request always waits 50 ms after it.
    {"RequestLogicalLevelAllChannels",
     [](IDefaultPackets* d) { return d->RequestLogicalLevel(V(3), V(1), V(0), Omitted()); },
     Frame({0x1C, 0x03, 0xFF, 0x61, 0x00, 0x00, 0x01}), kLevelRequestDelay},
    {"RequestLogicalLevelChannelFour",
     [](IDefaultPackets* d) { return d->RequestLogicalLevel(V(3), Null(), V(4), V(0)); },
     Frame({0x1C, 0x03, 0x03, 0x61, 0x00, 0x00, 0xFF}), kLevelRequestDelay},
    // Physical levels are not inverted; 255 goes out as 254.
    {"SetPhysicalLevelFull",
     [](IDefaultPackets* d) { return d->SetPhysicalLevel(V(0x40), V(9), V(400), V(3), V(255)); },
     Frame({0x5C, 0x40, 0x09, 0x92, 0x03, 0xFE, 0x14}), 50},
    {"SetPhysicalLevelOffDefaultFade",
     [](IDefaultPackets* d) { return d->SetPhysicalLevel(V(0x40), V(9), kEmpty, V(3), V(0)); },
     Frame({0x5C, 0x40, 0x09, 0x92, 0x03, 0x00, 0x64}), 50},
    // 40000 as a signed 16-bit value is -25536: -1276 units.
    {"SetPhysicalLevelFadeReadSigned",
     [](IDefaultPackets* d) { return d->SetPhysicalLevel(V(1), V(2), V(40000), V(3), V(4)); },
     Frame({0x5C, 0x01, 0x02, 0x92, 0x03, 0x04, 0x04}), 50},
    {"RequestPhysicalLevel", [](IDefaultPackets* d) { return d->RequestPhysicalLevel(V(0x40), V(9), V(3)); },
     Frame({0x5C, 0x40, 0x09, 0x91, 0x03, 0x00, 0x00}), 50},
};

// Combines the fixture's sender with a FrameCase parameter.
class FrameTableTest : public StandardFramesTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTableTest, SendsTheFrameByteForByte) {
  const FrameCase& c = GetParam();
  // ASSERT stops the test before sent[0] is read when the call fails or sends nothing.
  ASSERT_EQ(c.call(frames_.Get()), S_OK);
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0].bytes, c.frame);
  EXPECT_EQ(sender_.sent[0].delay, c.delay);
}

// Each case's name becomes the test's name suffix, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, FrameTableTest, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame() computes the check byte with ShortFrameChecksum. This test pins the literal value
// instead. Worked: 1C+01+64+0A+00+00+02 = 0x8D, and 0x8D + 0x73 = 0x100, so all eight bytes sum to
// zero modulo 256.
TEST_F(StandardFramesTest, PresetFiveCarriesCheckByte73) {
  frames_->SendPreset(V(1), V(2), V(5), Omitted());
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0].bytes, (Bytes{0x1C, 0x01, 0x64, 0x0A, 0x00, 0x00, 0x02, 0x73}));
}

// ---- Arguments that do not convert ----

struct MismatchCase {
  const char* name;
  std::function<HRESULT(IDefaultPackets*)> call;
};
// Prints the case name in failure messages, as for FrameCase.
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

// Each case breaks one argument and leaves the rest valid. Null is refused for the area and the
// logical channel, while the frame table accepts it for the join.
const MismatchCase kMismatchCases[] = {
    {"AreaNotANumber",
     [](IDefaultPackets* d) { return d->SendPreset(TextValue(u"abc"), V(1), V(1), kEmpty); }},
    {"AreaBeyondAByte", [](IDefaultPackets* d) { return d->SendPreset(V(256), V(1), V(1), kEmpty); }},
    {"AreaNegative", [](IDefaultPackets* d) { return d->SetLogicalLevel(V(-1), V(1), V(0), V(1), V(1)); }},
    {"AreaNull", [](IDefaultPackets* d) { return d->RequestCurrentPreset(Null(), V(1), kEmpty); }},
    {"PresetErrorValue", [](IDefaultPackets* d) { return d->SendPreset(V(1), V(1), Omitted(), kEmpty); }},
    {"JoinNotANumber",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), TextValue(u"all"), V(1), kEmpty); }},
    {"FadeNotANumber",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(1), V(1), TextValue(u"slow")); }},
    {"RetryDelayNotANumber",
     [](IDefaultPackets* d) { return d->RequestLogicalLevel(V(1), V(1), V(1), TextValue(u"x")); }},
    {"LogicalChannelNull",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(1), V(1), V(0), Null(), V(1)); }},
    {"PhysicalValueBeyondAByte",
     [](IDefaultPackets* d) { return d->SetPhysicalLevel(V(1), V(2), V(0), V(3), V(256)); }},
    {"PhysicalFadeNegative",
     [](IDefaultPackets* d) { return d->SetPhysicalLevel(V(1), V(2), V(-20), V(3), V(4)); }},
    {"PhysicalChannelNotANumber",
     [](IDefaultPackets* d) { return d->RequestPhysicalLevel(V(1), V(2), TextValue(u"three")); }},
};

class MismatchTest : public StandardFramesTest, public ::testing::WithParamInterface<MismatchCase> {};

// The mismatch must be found before anything is built, so the sender stays empty.
TEST_P(MismatchTest, SendsNothing) {
  EXPECT_EQ(GetParam().call(frames_.Get()), DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(sender_.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, MismatchTest, ::testing::ValuesIn(kMismatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Through IDispatch, as script calls them ----

HRESULT CallByName(IDispatch* object, const char16_t* name, std::vector<ComVariant> args) {
  // Looks the member up by name, then invokes it as a method with positional arguments only.
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // An unknown name returns the lookup's own failure, not an Invoke result.
  RETURN_IF_FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  // IDispatch::Invoke expects rgvarg in reverse order.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // the last argument first
  // No named arguments: a plain method call.
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // Receives any return value, which the caller discards.
  ComVariant result;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                        nullptr);
}

TEST_F(StandardFramesTest, ScriptCallsWithAnOmittedFadeUseTheDefault) {
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(frames_->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
  // Lookup in lower case succeeds. With three arguments the optional fade takes its default, so
  // the frame equals the one in SendPresetFive.
  EXPECT_EQ(CallByName(dispatch.Get(), u"sendpreset", {V(1), V(2), V(5)}), S_OK);
  // Only area and join: the required preset is missing.
  EXPECT_EQ(CallByName(dispatch.Get(), u"SendPreset", {V(1), V(2)}), DISP_E_BADPARAMCOUNT);
  // "x" cannot be a channel. This call fails before sending, so only the first call reaches the
  // sender.
  EXPECT_EQ(CallByName(dispatch.Get(), u"SetLogicalLevel", {V(1), V(2), V(0), TextValue(u"x"), V(1)}),
            DISP_E_TYPEMISMATCH);
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0].bytes, Frame({0x1C, 0x01, 0x64, 0x0A, 0x00, 0x00, 0x02}));

  // The object reached through IDispatch must also answer for IDefaultPackets.
  ComPtr<IDefaultPackets> packets;
  EXPECT_EQ(dispatch->QueryInterface(IID_PPV_ARGS(&packets)), S_OK);
}

// ---- Defaults from the configuration ----

class ConfiguredDefaultsTest : public StandardFramesTest {
 protected:
  void SetUp() override {
    StandardFramesTest::SetUp();
    // Held in an optional so TearDown can end the folder's life before the base fixture's
    // TearDown.
    temp_.emplace("standard_frames");
    folder_ = temp_->path();
  }
  void TearDown() override {
    temp_.reset();
    StandardFramesTest::TearDown();
  }
  ComPtr<CConfigOb> LoadConfig(const std::string& members) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is closed
    // before Load reads it.
    std::ofstream(folder_ / "Config.xml") << "<root_object Type=\"Object\">\r\n"
                                          << members << "</root_object>";
    ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
    config->SetFolder(platform::FromUtf8(folder_.string()));
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros need a function returning void.
    EXPECT_EQ(config->Load(), S_OK);
    return config;
  }
  std::optional<test_support::TempFolder> temp_;
  std::filesystem::path folder_;
};

// PacketDelay and DefaultSliderFade are set in the file. The logical and physical fades are absent
// and must keep their built-in values.
TEST_F(ConfiguredDefaultsTest, PresentKeysReplaceDefaultsAbsentKeysKeepThem) {
  ComPtr<CConfigOb> config = LoadConfig(
      "\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n"
      "\t<DefaultSliderFade Type=\"Integer\">60</DefaultSliderFade>\r\n");
  frames_->LoadDefaults(config.Get());
  EXPECT_EQ(frames_->FramePacketDelay(), 80);
  EXPECT_EQ(frames_->DefaultSliderFade(), 60);
  EXPECT_EQ(frames_->DefaultLogicalFade(), kDefaultLogicalFade);
  EXPECT_EQ(frames_->DefaultPhysicalFade(), kDefaultPhysicalFade);

  frames_->SetLogicalLevel(V(1), V(1), kEmpty, V(1), V(0));
  frames_->RequestLogicalLevel(V(1), V(1), V(1), Omitted());
  frames_->SendPreset(V(1), V(1), V(1), kEmpty);
  ASSERT_EQ(sender_.sent.size(), 3u);
  // 60 ms at 20 ms a unit gives 3. The built-in 100 ms gives 0x05 in SetLogicalLevelDefaultFade.
  EXPECT_EQ(sender_.sent[0].bytes[5], 3);  // 60 ms
  EXPECT_EQ(sender_.sent[0].delay, 80u);
  // The level request keeps kLevelRequestDelay even though PacketDelay is 80.
  EXPECT_EQ(sender_.sent[1].delay, kLevelRequestDelay);
  EXPECT_EQ(sender_.sent[2].delay, 80u);

  // With no configuration, every value returns to its built-in default.
  frames_->LoadDefaults(nullptr);
  EXPECT_EQ(frames_->FramePacketDelay(), kDefaultFramePacketDelay);
  EXPECT_EQ(frames_->DefaultSliderFade(), kDefaultSliderFade);
}

// ---- Requests that repeat themselves ----

TEST_F(StandardFramesTest, RetryDelaySendsTheMakersRequest) {
  RecordingRetryMaker maker;
  frames_->SetRetryRequestMaker(&maker);
  EXPECT_EQ(frames_->RequestCurrentPreset(V(3), V(1), V(300)), S_OK);
  EXPECT_EQ(frames_->RequestLogicalLevel(V(3), kEmpty, V(0), V(300)), S_OK);
  // Omitted join (kEmpty) and channel 0 both reach the maker as 0xFF, as in the frame table's
  // all-channels request, where channel 0 goes out as 0xFF and channel 4 as 0x03.
  const std::vector<RecordingRetryMaker::Call> expected = {{'p', 3, 1, 0, kRetryRequestTries, 300},
                                                           {'l', 3, 0xFF, 0xFF, kRetryRequestTries, 300}};
  EXPECT_EQ(maker.calls, expected);
  ASSERT_EQ(sender_.sent.size(), 2u);
  // Compared by pointer: the sender gets the maker's packet itself.
  EXPECT_EQ(sender_.sent[0].packet.Get(), maker.answer.Get());
  EXPECT_EQ(sender_.sent[1].packet.Get(), maker.answer.Get());

  // Without a retry delay the maker is not asked.
  frames_->RequestCurrentPreset(V(3), V(1), Omitted());
  // Still two calls: without a retry delay the request went out as a plain frame.
  EXPECT_EQ(maker.calls.size(), 2u);
  // The maker is local and is destroyed when the test ends, so it is detached first.
  frames_->SetRetryRequestMaker(nullptr);
}

TEST_F(StandardFramesTest, WithoutAMakerARetryRequestGoesOutOnce) {
  // With no maker, the retry delay is ignored and the plain frame goes out once. Channel 2 appears
  // as 0x01.
  EXPECT_EQ(frames_->RequestLogicalLevel(V(3), V(1), V(2), V(300)), S_OK);
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0].bytes, Frame({0x1C, 0x03, 0x01, 0x61, 0x00, 0x00, 0x01}));
}

// ---- Without the network handler ----

TEST_F(StandardFramesTest, WithoutSenderNothingGoesAndTheMethodsSucceed) {
  RecordingRetryMaker maker;
  frames_->SetRetryRequestMaker(&maker);
  // With the sender gone, even a retry request does not reach the maker.
  frames_->SetPacketSender(nullptr);
  EXPECT_EQ(frames_->SendPreset(V(1), V(2), V(5), kEmpty), S_OK);
  EXPECT_EQ(frames_->RequestCurrentPreset(V(1), V(2), V(300)), S_OK);
  // The member calls report S_OK when nothing is sent, but BuildAndSend reports S_FALSE.
  EXPECT_EQ(frames_->BuildAndSend(0x1C, 1, 2, 3, 4, 5, 6, 0), S_FALSE);
  EXPECT_TRUE(maker.calls.empty());
  EXPECT_TRUE(sender_.sent.empty());
  frames_->SetRetryRequestMaker(nullptr);
}

TEST_F(StandardFramesTest, BuildAndSendAppendsTheCheckByteAndTakesItsDelay) {
  // Delay 0 takes the frame packet delay, and 7 is used as given. Check byte: 1C+05+00+60+00+00+01
  // = 0x82, and 0x82 + 0x7E = 0x100.
  EXPECT_EQ(frames_->BuildAndSend(0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01, 0), S_OK);
  EXPECT_EQ(frames_->BuildAndSend(0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01, 7), S_OK);
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sent[0].bytes, (Bytes{0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01, 0x7E}));
  EXPECT_EQ(sender_.sent[0].delay, static_cast<DWORD>(kDefaultFramePacketDelay));
  EXPECT_EQ(sender_.sent[1].delay, 7u);
}

}  // namespace
