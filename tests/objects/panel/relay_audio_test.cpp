/*
 * Checks the Relay and AudioSwitching script objects in two ways: from a script engine on a
 * single-threaded apartment thread, which creates them by ProgID, and through their COM methods
 * directly. The relay reports zero relays and answers S_FALSE to every switch request. Audio
 * settings are accepted without error and read back as empty. Both objects keep members a script
 * adds and match names without regard to case.
 */
#include "objects/panel/relay_audio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objects/global/module.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"

namespace {

using apartment_test::StaThread;

// A page's engine on a single-threaded apartment thread, with both classes
// creatable.
class RelayAudioScript : public testing::Test {
 protected:
  // The module is attached and both classes registered before the engine is made, so new
  // ActiveXObject can find them. The engine is created on sta_ and, in TearDown, destroyed there
  // too.
  void SetUp() override {
    ASSERT_EQ(CMyComModule::Instance().Attach(), S_OK);
    ASSERT_EQ(RegisterRelayClass(), S_OK);
    ASSERT_EQ(RegisterAudioSwitchingClass(), S_OK);
    sta_.Run([this] { engine_ = std::make_unique<script_test::TestEngine>(); });
  }
  void TearDown() override {
    sta_.Run([this] { engine_.reset(); });
  }

  // Run and Eval pass their work to sta_, so the engine is only ever used on its own thread.
  HRESULT Run(const std::u16string& code) {
    return sta_.Run([&] { return engine_->Run(code); });
  }
  std::string Eval(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }

  StaThread sta_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(RelayAudioScript, RelayReportsNoRelaysUnderEitherProgId) {
  ASSERT_EQ(Run(u"var relay = new ActiveXObject('Lumivane.Relay');\n"
                u"var relay1 = new ActiveXObject('Lumivane.Relay.1');"),
            S_OK);
  EXPECT_EQ(Eval(u"relay.Count"), "0");
  EXPECT_EQ(Eval(u"typeof relay1.count"), "number");  // declared names match without regard to case
}

TEST_F(RelayAudioScript, AudioSettingsAreIgnoredWithoutAnError) {
  ASSERT_EQ(Run(u"var audio = new ActiveXObject('Lumivane.AudioSwitching');\n"
                u"audio.Line = 1; audio.Intercom = true; audio.Volume = 80; audio.TapClick = 1;"),
            S_OK);
  // The puts succeeded, but reads give undefined, so the values were not kept.
  EXPECT_EQ(Eval(u"audio.Volume"), "undefined");
  EXPECT_EQ(Eval(u"audio.TapClick"), "undefined");
}

TEST_F(RelayAudioScript, NewMembersAreKeptOnBothObjects) {
  ASSERT_EQ(Run(u"var relay = new ActiveXObject('Lumivane.Relay');\n"
                u"var audio = new ActiveXObject('Lumivane.AudioSwitching.1');\n"
                u"relay.Room = 'hall'; audio.Zone = 4;"),
            S_OK);
  // Room and ROOM reach the same added member, and audio.zone reads the Zone set on the other
  // object.
  EXPECT_EQ(Eval(u"relay.Room + ':' + relay.ROOM + ':' + audio.zone"), "hall:hall:4");
  EXPECT_EQ(Eval(u"relay.Count"), "0");  // a declared member is not shadowed
}

// Indexes 0, 1, 7 and -1 all answer S_FALSE.
TEST(RelayObject, SwitchingAnyRelayAnswersSFalse) {
  ComPtr<CRelay> relay = platform::MakeComObject<CRelay>();
  for (LONG index : {0, 1, 7, -1}) {
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BOOL;  // the value: last first
    args[0].boolVal = VARIANT_TRUE;
    VariantInit(&args[1]);
    args[1].vt = VT_I4;
    args[1].lVal = index;
    DISPID named = DISPID_PROPERTYPUT;
    // Two arguments with one of them named DISPID_PROPERTYPUT, the layout COM uses for an indexed
    // property put; args holds them in reverse, so args[1] is the index.
    DISPPARAMS params{args, &named, 2, 1};
    EXPECT_EQ(relay->Invoke(DISPID_RELAY_RELAY, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr),
              S_FALSE)
        << index;
  }
  ComVariant count;
  EXPECT_EQ(relay->get_Count(&count), S_OK);
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 0);
  // A null out pointer gives E_POINTER.
  EXPECT_EQ(relay->get_Count(nullptr), E_POINTER);
}

// Each read returns S_FALSE and leaves VT_EMPTY, even when the caller's variant held a string or a
// number.
TEST(AudioSwitchingObject, ReadsClearWhateverTheCallerPassed) {
  ComPtr<CAudioSwitching> audio = platform::MakeComObject<CAudioSwitching>();
  ComVariant value(ComBSTR(u"left over"));
  EXPECT_EQ(audio->get_Volume(&value), S_FALSE);
  EXPECT_EQ(value.vt, VT_EMPTY);
  ComVariant click(LONG{5});
  EXPECT_EQ(audio->get_TapClick(&click), S_FALSE);
  EXPECT_EQ(click.vt, VT_EMPTY);
}

}  // namespace
