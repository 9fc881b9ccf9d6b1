#include "platform/kernel/registered_messages.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The table is process-wide, so every test uses names of its own.

TEST(RegisteredMessagesTest, SameNameInAnyCaseGetsTheSameNumberWithTheFirstSpellingKept) {
  const UINT number = RegisterWindowMessage(u"Test_Registered_Case");
  EXPECT_GE(number, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage(u"TEST_REGISTERED_CASE"), number);
  EXPECT_EQ(RegisterWindowMessage(u"test_registered_case"), number);
  EXPECT_EQ(GetClipboardFormatName(number), u"Test_Registered_Case");
  EXPECT_EQ(RegisterWindowMessage(u""), 0u);
  EXPECT_EQ(RegisterClipboardFormat(u""), 0u);
}

TEST(RegisteredMessagesTest, ClipboardFormatsShareTheTable) {
  const UINT format = RegisterClipboardFormat(u"Test Shared Format");
  EXPECT_EQ(RegisterWindowMessage(u"test shared format"), format);
  EXPECT_EQ(GetClipboardFormatName(format), u"Test Shared Format");
  EXPECT_EQ(GetClipboardFormatName(0x0001), u"");  // not a registered number
}

// The rule is what lets separate programs agree, so it is pinned: a change
// would make this build disagree with programs built before it.
TEST(RegisteredMessagesTest, HomeNumbersFollowTheFixedHash) {
  EXPECT_EQ(RegisteredNumberHome(u"Lumivane_Restart_App"), 0xD95Au);
  EXPECT_EQ(RegisteredNumberHome(u"LUMIVANE_RESTART_APP"), 0xD95Au);
  EXPECT_EQ(RegisteredNumberHome(u"HTML Format"), 0xD9DBu);
  EXPECT_EQ(RegisteredNumberHome(u""), 0u);
  EXPECT_EQ(RegisterWindowMessage(u"Test_Home_Number"), RegisteredNumberHome(u"Test_Home_Number"));
}

TEST(RegisteredMessagesTest, ACollisionTakesTheNextFreeNumberAndWraps) {
  // Pairs of names with the same home (found by search).
  struct Case {
    const char16_t* first;
    const char16_t* second;
    UINT home;
    UINT next;
  };
  const Case cases[] = {
      {u"Probe39", u"Probe1902", 0xD325, 0xD326},    // the number above
      {u"Wrap44592", u"Wrap98395", 0xFFFF, 0xC000},  // wraps to the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "home " << std::hex << c.home);
    ASSERT_EQ(RegisteredNumberHome(c.first), c.home);
    ASSERT_EQ(RegisteredNumberHome(c.second), c.home);
    // Free, unless an earlier run of the test in this process took it.
    const std::u16string holder = GetClipboardFormatName(c.next);
    ASSERT_TRUE(holder.empty() || holder == c.second);
    EXPECT_EQ(RegisterWindowMessage(c.first), c.home);
    EXPECT_EQ(RegisterWindowMessage(c.second), c.next);
    // Both keep their numbers afterwards.
    EXPECT_EQ(RegisterWindowMessage(c.second), c.next);
    EXPECT_EQ(RegisterWindowMessage(c.first), c.home);
  }
}

}  // namespace
}  // namespace platform
