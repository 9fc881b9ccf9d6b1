// The spin field's number rules: steps, keys and the auto-repeat of a held
// button.
#include "properties/view/spin_rules.h"

#include <gtest/gtest.h>

#include "platform/base/strings.h"
#include "platform/ui/input.h"

namespace {

using namespace properties::view;
using platform::ToUtf8;
namespace ui = platform::ui;

TEST(SpinRulesTest, KeysStepAndJumpInTheFormTheValueWasWritten) {
  struct Case {
    const char16_t* text;
    int key;
    int minimum, maximum;
    const char* expected;
  } cases[] = {
      {u"0x3E8", ui::VK_UP, 0, 1000, "0x3e8"},    // clamped, rewritten in lower case
      {u"0x3E8", ui::VK_NEXT, 0, 1000, "0x3de"},  // Page Down: -10
      {u"0x3E8", ui::VK_END, 0, 1000, "0x0"},     // End: the minimum
      {u"17", ui::VK_PRIOR, 0, 1000, "27"},       // Page Up: +10
      {u"5", ui::VK_HOME, -50, 40, "40"},         // Home: the maximum, also with a negative minimum
      {u"-20", ui::VK_HOME, -50, 40, "40"},       // (adding the maximum would give 20)
      {u"12", ui::VK_END, -50, 40, "-50"},        // End: the minimum
      {u"abc", ui::VK_DOWN, 3, 9, "3"},           // unreadable text reads as 0, then clamps
      {u"0x", ui::VK_UP, 0, 9, "1"},              // two characters are no hexadecimal prefix
      {u"99999999999999999999", ui::VK_DOWN, 0, 255, "255"},  // saturates, never wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text) + " key " + std::to_string(c.key));
    EXPECT_EQ(ToUtf8(ApplySpinKey(SpinKey(c.key), c.text, c.minimum, c.maximum)), c.expected);
  }
  EXPECT_EQ(SpinKey(ui::VK_TAB).kind, SpinKeyAction::Kind::kCommit);
  EXPECT_EQ(SpinKey(ui::VK_RETURN).kind, SpinKeyAction::Kind::kCommit);
  EXPECT_EQ(SpinKey(ui::VK_ESCAPE).kind, SpinKeyAction::Kind::kCancel);
  EXPECT_EQ(SpinKey('A').kind, SpinKeyAction::Kind::kNone);
}

TEST(SpinRulesTest, AHeldButtonRepeatsWithAGrowingStep) {
  SpinAutoRepeat repeat;
  repeat.Press(true);
  int total = 0;
  for (int i = 0; i < 21; ++i) total += repeat.Tick();
  EXPECT_EQ(total, 21);
  EXPECT_EQ(repeat.StepSize(), 10);
  for (int i = 0; i < 21; ++i) total += repeat.Tick();
  EXPECT_EQ(total, 21 + 210);
  EXPECT_EQ(repeat.StepSize(), 100);
  for (int i = 0; i < 30; ++i) total += repeat.Tick();
  EXPECT_EQ(repeat.StepSize(), 100);  // never beyond
  EXPECT_EQ(repeat.Release(true), 1);
  EXPECT_EQ(repeat.StepSize(), 1);
  repeat.Press(false);
  EXPECT_EQ(repeat.Tick(), -1);
  EXPECT_EQ(repeat.Release(false), 0);  // released outside: no final step
}

}  // namespace
