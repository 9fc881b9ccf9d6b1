// The script model's text rules: normalising, taking parameters out of a
// line, putting variables into commands, and matching lines to entries.
#include "factorytest/script_model.h"

#include <gtest/gtest.h>

#include "factorytest/test_text.h"
#include "platform/base/strings.h"

namespace fabrio {
namespace {

TEST(FactoryScriptTextTest, SplitParametersTakesValuesOut) {
  const struct {
    const char16_t* line;
    const char* rest;
    std::map<std::string, std::string> values;
  } cases[] = {
      {u"IP @addr=10.1.2.3 ok", "IP@ADDR=OK", {{"@addr", "10.1.2.3"}}},
      {u"IP @addr=x ok", "IP@ADDR=OK", {{"@addr", "x"}}},  // a template gives the same rest
      {u"armmon> boot", "ARMMON>BOOT", {}},
      {u"@a=1 @b=2", "@A=@B=", {{"@a", "1"}, {"@b", "2"}}},
      {u"@a=1 @A=2", "@A=@A=", {{"@a", "2"}}},    // a repeated name keeps the last value
      {u"x @a= ", "X@A=", {}},                    // no value after the "="
      {u"@a=\t7 end", "@A=7END", {{"@a", "7"}}},  // blanks before the value: as many characters go
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.line));
    ReceivedParameters received;
    EXPECT_EQ(Utf8(SplitParameters(c.line, &received)), c.rest);
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : received) values[Utf8(name)] = Utf8(value);
    EXPECT_EQ(values, c.values);
  }
}

TEST(FactoryScriptTextTest, SubstitutionReplacesWordsAndNeverLooksAtInsertedText) {
  const struct {
    const char16_t* command;
    const char16_t* name;
    const char16_t* value;
    const char* expected;
  } cases[] = {
      {u"echo $IP\n", u"$IP", u"10.0.0.1", "echo  10.0.0.1 \n"},
      {u"ip $IP", u"$IP", u"10.0.0.1", " 10.0.0.1  10.0.0.1 \n"},  // the bare word counts too
      {u"$ip", u"$IP", u"a", " a \n"},
      {u"echo $IPX\n", u"$IP", u"a", "echo $IPX\n"},  // whole words only
      {u"boot\n", u"$IP", u"a", "boot\n"},
      // A value that holds the name as words is put in once, however often.
      {u"echo $X\n", u"$X", u"X X", "echo  X X \n"},
      {u"$X $X", u"$X", u"$X", " $X  $X \n"},
      // Words next to each other and at the very end: the separator after
      // a word that ends the command is the line feed a replacement added.
      {u"IP IP", u"$IP", u"v", " v v \n"},
      {u"IP$IP\n", u"$IP", u"v", " v v \n\n"},
      {u"a IP\n\nIP", u"$IP", u"v", "a v  v \n"},
      {u" $IP$", u"$IP", u"v", "  v \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.command));
    CARMmonStateEntry entry(c.command, u"next", u"", {});
    entry.SubstituteVariable(c.name, c.value);
    EXPECT_EQ(Utf8(entry.GetCommand()), c.expected);
    entry.ResetCommand();
    EXPECT_EQ(Utf8(entry.GetCommand()), Utf8(c.command));
  }
}

TEST(FactoryScriptTextTest, TwoVariablesInOneCommandEndWithTwoLineFeeds) {
  CARMmonStateEntry entry(u"set $A $B\n", u"next", u"", {});
  entry.SubstituteVariable(u"$A", u"1");
  entry.SubstituteVariable(u"$B", u"2");
  EXPECT_EQ(Utf8(entry.GetCommand()), "set  1  2 \n\n");
}

// Values come from the monitor, and a value may name other variables,
// which are put in after it: three values of 300 "$next" words each made
// one command of hundreds of megabytes, built in a time that grew with its
// square, on the engine's thread and under its lock. A command never grows
// past kMaxCommandLength; the one that would is refused.
TEST(FactoryScriptTextTest, ValuesThatNameOtherVariablesCannotGrowACommandWithoutEnd) {
  std::u16string namesB, namesC;
  for (int i = 0; i < 300; ++i) {
    namesB += u"$B";
    namesC += u"$C";
  }
  CARMmonStateEntry entry(u"echo $A\n", u"next", u"", {});
  entry.SubstituteVariable(u"$A", namesB);
  EXPECT_EQ(Utf8(entry.GetCommand()), "echo  " + Utf8(namesB) + " \n");
  try {
    entry.SubstituteVariable(u"$B", namesC);
    ADD_FAILURE() << "a command of " << entry.GetCommand().size() << " characters";
  } catch (const wruntime_error& error) {
    EXPECT_STREQ(error.what(), "The command is longer than 4096 characters once $B is put in");
  }
  // Up to the bound it is built as before.
  CARMmonStateEntry longest(u"$X", u"next", u"", {});
  longest.SubstituteVariable(u"$X", std::u16string(CARMmonStateEntry::kMaxCommandLength - 3, u'x'));
  EXPECT_EQ(longest.GetCommand().size(), CARMmonStateEntry::kMaxCommandLength);
  CARMmonStateEntry over(u"$X", u"next", u"", {});
  EXPECT_THROW(over.SubstituteVariable(u"$X", std::u16string(CARMmonStateEntry::kMaxCommandLength - 2, u'x')),
               wruntime_error);
}

class FactoryStateMatchTest : public ::testing::Test {
 protected:
  static CARMmonStateEntry Next(const char16_t* next) { return CARMmonStateEntry(u"", next, u"", {}); }
  static ParameterTable Declared(const char16_t* name, int type, const char16_t* target) {
    ParameterTable table;
    table[name] = ParameterRow{type, target};
    return table;
  }
  std::u16string Matched(const CARMmonState& state, const char16_t* line) {
    CARMmonStateEntry entry;
    return state.Match(line, &entry, &variables) ? entry.GetNextState() : u"(none)";
  }
  VariableMap variables;
};

TEST_F(FactoryStateMatchTest, ShorterPrefixIsTriedFirst) {
  CARMmonState state(u"s", u"", u"");
  state.AddEntry(CARMmonSimpleMessage(u"ARMmon> "), Next(u"prompt"));
  state.AddEntry(CARMmonSimpleMessage(u"ARM"), Next(u"arm"));
  EXPECT_EQ(Matched(state, u"armmon>boot"), u"arm");
  EXPECT_EQ(Matched(state, u"AR"), u"(none)");  // shorter than every message

  CARMmonState prompt(u"p", u"", u"");
  prompt.AddEntry(CARMmonSimpleMessage(u"ARMmon> "), Next(u"prompt"));
  EXPECT_EQ(Matched(prompt, u"armmon>boot"), u"prompt");
  EXPECT_EQ(Matched(prompt, u"armmon"), u"(none)");
}

TEST_F(FactoryStateMatchTest, SameNormalisedMessageReplacesTheEntry) {
  CARMmonState state(u"s", u"", u"");
  state.AddEntry(CARMmonSimpleMessage(u"ok"), Next(u"first"));
  state.AddEntry(CARMmonSimpleMessage(u" O K"), Next(u"second"));
  EXPECT_EQ(state.EntryCount(), 1u);
  EXPECT_EQ(Matched(state, u"OK"), u"second");
}

TEST_F(FactoryStateMatchTest, ParametrizedMessageStoresTypedValues) {
  CARMmonState state(u"s", u"", u"");
  state.AddEntry(
      CARMmonParametrizedMessage(u"Serial @serial=0 stored", Declared(u"@SERIAL", kIntegerType, u"$S")),
      Next(u"stored"));
  EXPECT_EQ(Matched(state, u"serial @serial=42 stored"), u"stored");
  ASSERT_TRUE(variables.count(u"$s"));
  EXPECT_EQ(Utf8(variables[u"$s"]->GetText()), "42");
  EXPECT_EQ(variables[u"$s"]->GetValue().vt, VT_I4);

  // Equality, not a prefix; and a value the template does not declare fails.
  EXPECT_EQ(Matched(state, u"serial @serial=1 stored now"), u"(none)");
  EXPECT_EQ(Matched(state, u"serial @serial=1 @x=2 stored"), u"(none)");
  // A message that writes '@x=5' keeps it, while a line never does.
  CARMmonState literal(u"l", u"", u"");
  literal.AddEntry(CARMmonSimpleMessage(u"set @x=5"), Next(u"x"));
  EXPECT_EQ(Matched(literal, u"set @x=5"), u"(none)");
}

TEST_F(FactoryStateMatchTest, TemplateParametersMustBeTheDeclaredOnes) {
  EXPECT_NO_THROW(CARMmonParametrizedMessage(u"IP @addr=0.0.0.0", Declared(u"@ADDR", kStringType, u"$A")));
  EXPECT_THROW(CARMmonParametrizedMessage(u"IP @addr=0.0.0.0", Declared(u"@adr", kStringType, u"$A")),
               ARMmonMessageException);
  ParameterTable two = Declared(u"@addr", kStringType, u"$A");
  two[u"@mask"] = ParameterRow{kStringType, u"$M"};
  try {
    CARMmonParametrizedMessage message(u"IP @addr=0.0.0.0", two);
    ADD_FAILURE() << "a second declared parameter was accepted";
  } catch (const ARMmonMessageException& error) {
    EXPECT_STREQ(error.what(), "Parameters don`t match");
  }
}

}  // namespace
}  // namespace fabrio
