// The parameter objects: the spin's reading and clamping, the option list's
// matching rules.
#include <gtest/gtest.h>

#include "properties/property_param.h"
#include "property_test_util.h"

namespace {

using property_test::U8;

TEST(SpinParamTest, ReadsClampsAndWritesBackInTheInputsBase) {
  struct Case {
    const char16_t* input;
    const char16_t* stored;
  } cases[] = {
      {u"1500", u"1200"},                  // clamped to the maximum
      {u"0x20", u"0x20"},                  // hexadecimal in range
      {u"0X5000", u"0x4b0"},               // hexadecimal clamped, written in lower case
      {u"abc", u"0"},                      // no digits
      {u"-7", u"0"},                       // clamped to the minimum
      {u"  42px", u"42px"},                // leading blanks dropped, the pixel unit kept
      {u"1500PX", u"1200px"},              // clamped, the unit written in lower case
      {u"42em", u"42"},                    // any other trailing text dropped
      {u"0x20px", u"0x20"},                // hexadecimal has no unit
      {u"0x", u"0"},                       // too short for hexadecimal: decimal 0
      {u"99999999999999999999", u"1200"},  // no overflow
  };
  for (const Case& c : cases) {
    SpinTypeParam spin;
    spin.minimum = 0;
    spin.maximum = 1200;
    EXPECT_TRUE(spin.SetValue(c.input));
    std::u16string value;
    bool has = false;
    spin.GetValue(&value, ValueForm::kStored, &has);
    EXPECT_TRUE(has);
    EXPECT_EQ(U8(value), U8(c.stored)) << U8(c.input);
  }
}

TEST(SpinParamTest, ANewSpinHoldsZero) {
  SpinTypeParam spin;
  std::u16string value;
  bool has = false;
  spin.GetValue(&value, ValueForm::kStored, &has);
  EXPECT_TRUE(has);
  EXPECT_EQ(value, u"0");
}

TEST(OptionParamTest, MatchesNamesAndValuesByItsRules) {
  OptionTypeParam options;
  options.names = {u"Left", u"Middle"};
  options.values = {u"left", u"centre"};
  options.useValue = true;
  options.matchCase = false;
  std::u16string stored, shown;

  ASSERT_TRUE(options.SetValue(u"Left"));
  options.GetValue(&stored, ValueForm::kStored, nullptr);
  options.GetValue(&shown, ValueForm::kDisplay, nullptr);
  EXPECT_EQ(stored, u"left");
  EXPECT_EQ(shown, u"Left");

  // Matches the name first (letter case ignored) and keeps the typed text.
  ASSERT_TRUE(options.SetValue(u"left"));
  options.GetValue(&shown, ValueForm::kDisplay, nullptr);
  EXPECT_EQ(shown, u"left");

  // A value alone shows its name.
  ASSERT_TRUE(options.SetValue(u"CENTRE"));
  options.GetValue(&stored, ValueForm::kStored, nullptr);
  options.GetValue(&shown, ValueForm::kDisplay, nullptr);
  EXPECT_EQ(stored, u"centre");
  EXPECT_EQ(shown, u"Middle");

  // Only valid options: a stranger is refused and the value is gone.
  EXPECT_FALSE(options.SetValue(u"92"));
  EXPECT_FALSE(options.HasValue());

  // Otherwise anything goes, as value and as text.
  options.onlyValidOptions = false;
  ASSERT_TRUE(options.SetValue(u"#123456"));
  options.GetValue(&stored, ValueForm::kStored, nullptr);
  options.GetValue(&shown, ValueForm::kDisplay, nullptr);
  EXPECT_EQ(stored, u"#123456");
  EXPECT_EQ(shown, u"#123456");
}

TEST(OptionParamTest, TaskListReplacesTheWrittenOptions) {
  property_test::TestEnvironment env;
  env.environment.taskNames = [](std::vector<std::u16string>* names) {
    *names = {u"Morning", u"Night"};
    return true;
  };
  env.resources[7] = property_test::Doc(
      u"<propcategory name='default'><attributeproperty name='Task' paramtype='option'>"
      u"<options optionlist='TASKS'><option name='Written'/></options></attributeproperty></propcategory>");
  auto handler = MakePropertyHandler<CPropertyHandlerBase>(env.environment, 7);
  auto* options = dynamic_cast<OptionTypeParam*>(handler->GetParam(0));
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->names, (std::vector<std::u16string>{u"Morning", u"Night"}));
  EXPECT_EQ(options->values, (std::vector<std::u16string>{u"0", u"1"}));
}

}  // namespace
