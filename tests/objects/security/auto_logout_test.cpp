#include "objects/security/auto_logout.h"

#include <gtest/gtest.h>

#include <string>

#include "common/common_test_util.h"
#include "common/object_xml_test_util.h"
#include "objects/base/config.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "objects/security/security.h"
#include "objects/timers/schedule_thread.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"

namespace {

using common_test::WaitUntil;
using objects_test::kSecond;
using objects_test::SchedulerGlobal;
using objxml_test::TempFolder;

// A timer fires once the tick has passed its due, hence the extra 1 ms
// where a countdown is meant to run out.
class AutoLogoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("Users.xml", "<root_object Type=\"Array\"><bob>2222</bob></root_object>");
    ASSERT_TRUE(scheduler_.Start());
    security_ = platform::MakeComObject<CSecurityOb>();
    security_->Load(folder_.Folder());
  }
  void TearDown() override {
    // The schedule thread goes first: nothing may fire into a freed object.
    scheduler_.Stop();
    security_ = nullptr;
  }

  void LoginBob() {
    LONG result = 0;
    security_->Login(ComBSTR(u"2222"), &result);
    ASSERT_EQ(result, 1);
  }
  // Moves the clock, then waits for two whole passes of the schedule
  // thread, so that whatever came due has fired.
  void Advance(DWORD ms) {
    clock_.Advance(ms);
    const size_t passes = scheduler_.ThreadObject().PassCount();
    ASSERT_TRUE(WaitUntil([&] {
      scheduler_.Wake();
      return scheduler_.ThreadObject().PassCount() >= passes + 2;
    }));
  }
  bool LoggedOut() const { return security_->CurrentUserName() == u"guest"; }
  size_t AutoLogouts() const {
    size_t n = 0;
    for (const std::u16string& name : global_.Names()) n += name == u"AutoLogout";
    return n;
  }

  platform::ManualClock clock_{0x100};
  CTimerScheduler scheduler_{&clock_};
  SchedulerGlobal global_{&scheduler_};
  TempFolder folder_;
  ComPtr<CSecurityOb> security_;
};

TEST_F(AutoLogoutTest, LogsOutTheDelayAfterTheLastTouch) {
  ASSERT_EQ(security_->put_AutoLogout(60), S_OK);
  LoginBob();
  security_->RestartAutoLogout();  // a touch at 0 s
  Advance(20 * kSecond);
  security_->RestartAutoLogout();  // 20 s
  Advance(30 * kSecond);
  security_->RestartAutoLogout();  // 50 s
  Advance(59 * kSecond);           // 109 s
  EXPECT_FALSE(LoggedOut());
  EXPECT_EQ(AutoLogouts(), 0u);

  Advance(1 * kSecond + 1);  // just past 110 s
  EXPECT_TRUE(LoggedOut());
  const std::vector<std::u16string> names = global_.Names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], u"UserChanged");
  EXPECT_EQ(names.back(), u"AutoLogout");

  // Stopped: no second auto-logout without a touch.
  Advance(120 * kSecond);
  EXPECT_EQ(AutoLogouts(), 1u);
  EXPECT_EQ(security_->AutoLogoutState().Timer()->Enabled(), 0);
}

TEST_F(AutoLogoutTest, ArmingAgainReplacesTheCountdown) {
  // Armed twice without a stop between: only the later countdown counts.
  security_->put_AutoLogout(60);
  LoginBob();
  Advance(50 * kSecond);
  security_->put_AutoLogout(60);
  Advance(10 * kSecond + 1);  // just past 60 s: the first arming's time
  EXPECT_FALSE(LoggedOut());
  EXPECT_EQ(AutoLogouts(), 0u);
  Advance(50 * kSecond);  // just past 110 s
  EXPECT_TRUE(LoggedOut());
  EXPECT_EQ(AutoLogouts(), 1u);
}

TEST_F(AutoLogoutTest, AnUnsavedDelayLastsUntilTheFirstAutoLogout) {
  std::remove(folder_.File("Users.xml").c_str());
  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  ULONG delay = 0;
  ASSERT_TRUE(PutUIntPropertyByName(config.Get(), u"AutoLogoff_Delay", 30));
  security_->SetConfig(config.Get());
  security_->Load(folder_.Folder());
  LONG saved = 0;
  security_->get_AutoLogout(&saved);
  EXPECT_EQ(saved, 30);

  security_->put_AutoLogout(10);
  security_->get_AutoLogout(&saved);
  EXPECT_EQ(saved, 30);
  Advance(10 * kSecond + 1);
  EXPECT_EQ(AutoLogouts(), 1u);
  EXPECT_EQ(security_->AutoLogoutState().ActiveDelay(), 30);

  // Saved: the configuration holds it, and the users (unchanged) are not
  // written.
  security_->put_AutoLogout(10);
  security_->SaveSettings();
  security_->get_AutoLogout(&saved);
  EXPECT_EQ(saved, 10);
  ASSERT_TRUE(config->GetLong(u"AutoLogoff_Delay", &delay));
  EXPECT_EQ(delay, 10u);
  EXPECT_FALSE(folder_.Exists("Users.xml"));
  security_->SetConfig(nullptr);
}

TEST_F(AutoLogoutTest, PausedExpiriesDoNothingAndResumeStartsAfresh) {
  security_->put_AutoLogout(30);
  LoginBob();
  security_->PauseAutoLogout();
  Advance(30 * kSecond + 1);
  EXPECT_FALSE(LoggedOut());
  Advance(5 * kSecond);
  security_->ResumeAutoLogout();  // a full countdown from 35 s
  Advance(25 * kSecond);          // 60 s: the paused timer's next round
  EXPECT_FALSE(LoggedOut());
  Advance(5 * kSecond + 1);  // just past 65 s
  EXPECT_TRUE(LoggedOut());
}

TEST_F(AutoLogoutTest, ZeroDelayStopsTheCountdown) {
  security_->put_AutoLogout(30);
  LoginBob();
  Advance(10 * kSecond);
  security_->put_AutoLogout(0);
  security_->RestartAutoLogout();
  Advance(60 * kSecond);
  EXPECT_FALSE(LoggedOut());
  // Negative delays are no delays; huge ones are capped, not wrapped.
  security_->put_AutoLogout(-5);
  security_->RestartAutoLogout();
  Advance(60 * kSecond);
  EXPECT_FALSE(LoggedOut());
  security_->put_AutoLogout(0x7FFFFFFF);
  EXPECT_EQ(security_->AutoLogoutState().ActiveDelay(), AutoLogout::kMaxDelaySeconds);
  EXPECT_GT(security_->AutoLogoutState().Timer()->Period(), 0);
}

TEST_F(AutoLogoutTest, AnAutoLogoutOfGuestStillTellsThePages) {
  security_->put_AutoLogout(5);
  Advance(5 * kSecond + 1);
  EXPECT_EQ(global_.Names(), (std::vector<std::u16string>{u"UserChanged", u"AutoLogout"}));
}

TEST(AutoLogoutDelay, RegistryThenConfiguration) {
  network_test::RegistryFolder registry;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi", 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD value = 120;
  ASSERT_EQ(
      RegSetValueEx(key, u"AutoLogoff", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
      ERROR_SUCCESS);
  RegCloseKey(key);

  AutoLogout autoLogout([] {});
  autoLogout.Load(nullptr);
  EXPECT_EQ(autoLogout.SavedDelay(), 120);

  // The configuration wins, 0 included.
  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  ASSERT_TRUE(PutUIntPropertyByName(config.Get(), u"AutoLogoff_Delay", 0));
  autoLogout.Load(config.Get());
  EXPECT_EQ(autoLogout.SavedDelay(), 0);

  // Reset without the key: 30.
  autoLogout.Reset(platform::MakeComObject<CConfigOb>().Get());
  EXPECT_EQ(autoLogout.SavedDelay(), 30);
  EXPECT_EQ(autoLogout.ActiveDelay(), 30);
}

}  // namespace
