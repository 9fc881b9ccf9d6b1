#include "platform/html/css/declarations.h"

#include <gtest/gtest.h>

#include "platform/base/strings.h"

namespace platform::html::css {
namespace {

struct ParseCase {
  const char* what;
  std::u16string_view text;
  std::u16string_view serialised;  // the block written back
};

const ParseCase kParseCases[] = {
    {"order and spelling kept", u"sl-handleSize: 30;PresetNumber:4; dont_layout :true",
     u"sl-handleSize: 30; PresetNumber: 4; dont_layout: true"},
    {"known names written in CSS form", u"BACKGROUND-Image: url('a b.gif'); Z-Index: 3",
     u"background-image: url('a b.gif'); z-index: 3"},
    {"values trimmed and single-spaced", u"  font-family :  Arial,\n\t  sans-serif  ;",
     u"font-family: Arial, sans-serif"},
    {"spaces inside quotes kept", u"text: 'two  words'", u"text: 'two  words'"},
    {"important noted", u"color: red ! IMPORTANT; width: 5px!important",
     u"color: red !important; width: 5px !important"},
    {"comments dropped", u"/* lead */ color: /* mid */ red; /**/ top: 1px", u"color: red; top: 1px"},
    {"colons inside the value", u"filter:progid:Vendor.Image.Loader(src='a.png')",
     u"filter: progid:Vendor.Image.Loader(src='a.png')"},
    {"semicolon inside quotes or parentheses", u"text: 'a;b'; x: f(1;2); y: 3",
     u"text: 'a;b'; x: f(1;2); y: 3"},
    {"no colon skipped", u"color red; top: 1px", u"top: 1px"},
    {"empty value skipped", u"color: ; top: 1px;;", u"top: 1px"},
    {"hack names skipped", u"*zoom: 1; 9x: 2; font size: 3; top: 1px", u"top: 1px"},
    {"stray bang skipped", u"color: red !bogus; top: 1px", u"top: 1px"},
    {"a nested block spoils its declaration only", u"color: red { x: y }; top: 1px", u"top: 1px"},
    {"stray brace skipped", u"color: red }; top: 1px", u"top: 1px"},
    {"open string at the line end skipped", u"text: 'abc\n; top: 1px", u"top: 1px"},
    {"garbage alone gives nothing", u";;: ;:x; {}", u""},
};

TEST(DeclarationBlockTest, ParsesAndWritesBack) {
  for (const auto& c : kParseCases) {
    EXPECT_EQ(DeclarationBlock::Parse(c.text).ToText(), c.serialised) << c.what;
  }
}

TEST(DeclarationBlockTest, UnknownPropertiesKeepTheirValuesExactly) {
  auto block =
      DeclarationBlock::Parse(u"sl-handleImg: url('slider_v.gif'); pr-rows: 2; textid: b1_txt; Area:3");
  EXPECT_EQ(block.GetPropertyValue(u"sl-handleimg"), u"url('slider_v.gif')");
  EXPECT_EQ(block.GetPropertyValue(u"PR-ROWS"), u"2");
  EXPECT_EQ(block.GetPropertyValue(u"textId"), u"b1_txt");
  EXPECT_EQ(block.GetPropertyValue(u"area"), u"3");
  EXPECT_EQ(block.GetPropertyValue(u"pr-cols"), std::nullopt);
  // An unknown name has only the form it was written in.
  EXPECT_EQ(block.GetPropertyValue(u"slHandleImg"), std::nullopt);
}

// An unknown property written in one case is set, expanded and removed
// under any other: its name is kept as first written, its key (lower case)
// is what the cascade is told.
TEST(DeclarationBlockTest, UnknownNamesInAnyCaseAreOneProperty) {
  auto block = DeclarationBlock::Parse(u"TextID: b1_txt; Dont_Layout: true; left: 1px");
  EXPECT_TRUE(block.SetProperty(u"textid", u"b2_txt"));
  EXPECT_TRUE(block.SetProperty(u"DONT_LAYOUT", u"false"));
  EXPECT_EQ(block.ToText(), u"TextID: b2_txt; Dont_Layout: false; left: 1px");
  const auto& expanded = block.Expanded();
  ASSERT_EQ(expanded.size(), 3u);
  EXPECT_EQ(expanded[0].key, u"textid");
  EXPECT_EQ(expanded[1].key, u"dont_layout");
  EXPECT_EQ(expanded[2].id, PropertyId::kLeft);
  EXPECT_TRUE(block.RemoveProperty(u"tExTiD"));
  EXPECT_FALSE(block.RemoveProperty(u"textid"));
  EXPECT_EQ(block.ToText(), u"Dont_Layout: false; left: 1px");
}

TEST(DeclarationBlockTest, BothFormsOfAStandardNameMeetInOneProperty) {
  struct NameCase {
    std::u16string_view name;
    std::optional<std::u16string> value;
  };
  auto block = DeclarationBlock::Parse(
      u"background-image: url(x.gif); z-index: 5; text-align: center; float: left; font-weight: bold");
  const NameCase cases[] = {
      {u"backgroundImage", u"url(x.gif)"},
      {u"BACKGROUND-IMAGE", u"url(x.gif)"},
      {u"backgroundimage", u"url(x.gif)"},
      {u"zIndex", u"5"},
      {u"textAlign", u"center"},
      {u"styleFloat", u"left"},
      {u"cssFloat", u"left"},
      {u"fontWeight", u"bold"},
      {u"fontSize", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(block.GetPropertyValue(c.name), c.value) << ToUtf8(c.name);
}

// Names longer than any the engine knows are names of their own, in any case.
TEST(DeclarationBlockTest, LongNamesAreUnknownProperties) {
  const std::u16string longName = u"background-image-" + std::u16string(60, u'x');
  auto block = DeclarationBlock::Parse(longName + u": 1; background-image: none");
  EXPECT_EQ(LookupProperty(longName), PropertyId::kUnknown);
  EXPECT_EQ(LookupProperty(u""), PropertyId::kUnknown);
  EXPECT_EQ(block.GetPropertyValue(longName), u"1");
  EXPECT_EQ(block.GetPropertyValue(u"BACKGROUND-IMAGE-" + std::u16string(60, u'X')), u"1");
  EXPECT_EQ(block.GetPropertyValue(u"backgroundImage"), u"none");
}

TEST(DeclarationBlockTest, LonghandsAreReadThroughShorthands) {
  auto block = DeclarationBlock::Parse(
      u"background: url(x.gif) no-repeat; margin: 1px 2px; border: 2px solid red; font: bold 12px/14px "
      u"Arial");
  EXPECT_EQ(block.GetPropertyValue(u"backgroundImage"), u"url(x.gif)");
  EXPECT_EQ(block.GetPropertyValue(u"background-repeat"), u"no-repeat");
  EXPECT_EQ(block.GetPropertyValue(u"backgroundColor"), u"transparent");  // reset by the shorthand
  EXPECT_EQ(block.GetPropertyValue(u"background"), u"url(x.gif) no-repeat");
  EXPECT_EQ(block.GetPropertyValue(u"marginLeft"), u"2px");
  EXPECT_EQ(block.GetPropertyValue(u"border-left-color"), u"red");
  EXPECT_EQ(block.GetPropertyValue(u"lineHeight"), u"14px");
  EXPECT_EQ(block.GetPropertyValue(u"fontFamily"), u"Arial");

  // The later declaration wins, an important one wins over a later plain one.
  auto later = DeclarationBlock::Parse(u"background-image: none; background: url(y.gif)");
  EXPECT_EQ(later.GetPropertyValue(u"backgroundImage"), u"url(y.gif)");
  auto important = DeclarationBlock::Parse(u"background-image: none !important; background: url(y.gif)");
  EXPECT_EQ(important.GetPropertyValue(u"backgroundImage"), u"none");
  EXPECT_TRUE(important.IsImportant(u"backgroundImage"));
  // An invalid shorthand sets nothing.
  auto invalid = DeclarationBlock::Parse(u"background-image: none; background: url(y.gif) wobbly");
  EXPECT_EQ(invalid.GetPropertyValue(u"backgroundImage"), u"none");
}

TEST(DeclarationBlockTest, SetReplacesInPlaceOrAppends) {
  auto block = DeclarationBlock::Parse(u"color: red; dont_layout: false; top: 1px");
  EXPECT_TRUE(block.SetProperty(u"Dont_Layout", u"true"));
  EXPECT_TRUE(block.SetProperty(u"backgroundImage", u"none"));
  EXPECT_TRUE(block.SetProperty(u"textid", u"b1_txt"));
  EXPECT_TRUE(block.SetProperty(u"zIndex", u" 4 "));
  EXPECT_EQ(block.ToText(),
            u"color: red; dont_layout: true; top: 1px; background-image: none; textid: b1_txt; z-index: 4");
  EXPECT_EQ(block.GetPropertyValue(u"DONT_LAYOUT"), u"true");
}

TEST(DeclarationBlockTest, SettingEmptyRemovesSoTheSheetAppliesAgain) {
  auto block = DeclarationBlock::Parse(u"color: #ff0000; font-weight: bold; minpos: 3");
  EXPECT_TRUE(block.SetProperty(u"color", u""));
  EXPECT_TRUE(block.SetProperty(u"fontWeight", u"  "));
  EXPECT_TRUE(block.SetProperty(u"visibility", u""));  // was never there
  EXPECT_EQ(block.ToText(), u"minpos: 3");
  EXPECT_EQ(block.GetPropertyValue(u"color"), std::nullopt);
  EXPECT_TRUE(block.RemoveProperty(u"MINPOS"));
  EXPECT_FALSE(block.RemoveProperty(u"minpos"));
  EXPECT_TRUE(block.empty());
}

TEST(DeclarationBlockTest, ShorthandsAndLonghandsStayConsistentWhenChanged) {
  // A longhand set after a shorthand that also sets it must win: appended.
  auto block = DeclarationBlock::Parse(u"background-image: url(a.gif); background: url(b.gif) no-repeat");
  block.SetProperty(u"backgroundImage", u"none");
  EXPECT_EQ(block.GetPropertyValue(u"backgroundImage"), u"none");
  EXPECT_EQ(block.ToText(), u"background: url(b.gif) no-repeat; background-image: none");

  // A shorthand replaces the longhands it sets.
  auto margins = DeclarationBlock::Parse(u"margin-left: 3px; color: red; margin-top: 4px");
  margins.SetProperty(u"margin", u"0px");
  EXPECT_EQ(margins.ToText(), u"color: red; margin: 0px");

  // Removing a longhand splits the shorthand so the other parts keep their values.
  auto split = DeclarationBlock::Parse(u"margin: 1px 2px 3px 4px !important; color: red");
  EXPECT_TRUE(split.RemoveProperty(u"marginTop"));
  EXPECT_EQ(split.GetPropertyValue(u"marginTop"), std::nullopt);
  EXPECT_EQ(split.GetPropertyValue(u"marginLeft"), u"4px");
  EXPECT_TRUE(split.IsImportant(u"marginLeft"));
  EXPECT_EQ(split.ToText(),
            u"margin-right: 2px !important; margin-bottom: 3px !important; margin-left: 4px !important; "
            u"color: red");

  // Removing a shorthand removes its longhands too.
  auto border =
      DeclarationBlock::Parse(u"border-top-width: 1px; border: 1px solid; border-left-color: red; x: 1");
  EXPECT_TRUE(border.RemoveProperty(u"border"));
  EXPECT_EQ(border.ToText(), u"x: 1");
}

TEST(DeclarationBlockTest, ValuesThatWouldNotReadBackAreRefused) {
  auto block = DeclarationBlock::Parse(u"color: red");
  // Each of these would smuggle another declaration or a broken one into
  // the element's style attribute.
  for (std::u16string_view bad :
       {u"blue; background: url(evil.gif)", u"blue }", u"'open", u"f(1", u"red !important", u"a{b}"}) {
    EXPECT_FALSE(block.SetProperty(u"color", bad)) << ToUtf8(bad);
  }
  EXPECT_FALSE(block.SetProperty(u"bad name", u"1"));
  EXPECT_EQ(block.ToText(), u"color: red");
  EXPECT_TRUE(block.SetProperty(u"text", u"'a; b'"));  // quoted: fine
  EXPECT_EQ(DeclarationBlock::Parse(block.ToText()).GetPropertyValue(u"text"), u"'a; b'");
}

// Values as page script may set them (el.style.width = value), among them
// what fuzzing found. A value is taken only when it is one value by the
// CSS tokenizer's rules; then the block written out and read again holds
// exactly it and the declarations that were there, and nothing else.
TEST(DeclarationBlockTest, ScriptValuesAreTakenOnlyAsOneValue) {
  struct Case {
    const char* what;
    std::u16string_view value;
    std::optional<std::u16string_view> stored;  // nothing: refused
  };
  const Case cases[] = {
      {"a line break in quotes ends the string", u"'\n;color:blue;x:'", std::nullopt},
      {"in double quotes too", u"\"a\n;color:blue\"", std::nullopt},
      {"a carriage return", u"'a\r;color:blue'", std::nullopt},
      {"a form feed", u"'a\f;color:blue'", std::nullopt},
      {"an escaped line break continues the string", u"'a\\\nb'", u"'a\\\nb'"},
      {"an open single quote", u"'10px", std::nullopt},
      {"an open double quote", u"\"10px", std::nullopt},
      {"quotes that do not pair", u"'10px\"", std::nullopt},
      {"an escaped quote inside", u"'it\\'s; fine'", u"'it\\'s; fine'"},
      {"a string that only looks like a declaration", u"\"\\\"; color: blue\"", u"\"\\\"; color: blue\""},
      {"a backslash at the end escapes what follows", u"10px\\", std::nullopt},
      {"a backslash before a line break escapes nothing", u"a\\\nb", std::nullopt},
      {"an escape", u"\\31 0px", u"\\31 0px"},
      {"url", u"url(a.png)", u"url(a.png)"},
      {"url with quotes", u"url('a b.png')", u"url('a b.png')"},
      {"url holding a semicolon", u"url(a;b.png)", u"url(a;b.png)"},
      {"url with a blank", u"url(a b.png)", u"url(a b.png)"},
      {"url with a quote inside", u"url(a'b.png)", std::nullopt},
      {"url with a parenthesis inside", u"url(a(b).png)", std::nullopt},
      {"url left open", u"url(a.png", std::nullopt},
      {"quoted url left open", u"url('a.png'", std::nullopt},
      {"url with an escaped line break", u"url(a\\\n.png)", std::nullopt},
      {"url that hides a comment start", u"url(a/*.png)", std::nullopt},
      {"a comment is dropped", u"10px /* note */", u"10px"},
      {"a comment holding a declaration", u"/* ; color: blue */ 10px", u"10px"},
      {"an open comment", u"10px /* ; color: blue", std::nullopt},
      {"a comment start in quotes", u"'/*' 10px", u"'/*' 10px"},
      {"semicolon in parentheses", u"f(1;2)", u"f(1;2)"},
      {"brackets", u"[a] f(b [c])", u"[a] f(b [c])"},
      {"an open parenthesis", u"f(1", std::nullopt},
      {"brackets crossed", u"f(1]", std::nullopt},
      {"a stray closing parenthesis", u"10px)", std::nullopt},
      {"a brace", u"a{b}", std::nullopt},
      {"a semicolon", u"10px; color: blue", std::nullopt},
      {"a priority", u"10px !important", std::nullopt},
      {"a bang", u"10px!ie", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto block = DeclarationBlock::Parse(u"color: red; width: 10px");
    const std::u16string before = block.ToText();
    EXPECT_EQ(block.SetProperty(u"width", c.value), c.stored.has_value()) << ToUtf8(c.value);
    const auto again = DeclarationBlock::Parse(block.ToText());
    if (!c.stored) {
      EXPECT_EQ(block.ToText(), before);
      continue;
    }
    ASSERT_EQ(again.declarations().size(), 2u) << ToUtf8(block.ToText());
    EXPECT_EQ(again.GetPropertyValue(u"color"), u"red");
    EXPECT_EQ(again.GetPropertyValue(u"width"), *c.stored);
  }
}

TEST(DeclarationBlockTest, ExpandedListsLonghandsInOrder) {
  auto block = DeclarationBlock::Parse(u"pr-area: 2; padding: 1px 2px; color: red !important; font: wobbly");
  const auto& e = block.Expanded();
  ASSERT_EQ(e.size(), 6u);  // the invalid font gives nothing
  EXPECT_EQ(e[0].key, u"pr-area");
  EXPECT_EQ(e[1].id, PropertyId::kPaddingTop);
  EXPECT_EQ(e[4].id, PropertyId::kPaddingLeft);
  EXPECT_EQ(e[4].value, u"2px");
  EXPECT_EQ(e[5].id, PropertyId::kColor);
  EXPECT_TRUE(e[5].important);
  block.SetProperty(u"color", u"");
  EXPECT_EQ(block.Expanded().size(), 5u);  // the cache follows changes
}

// What a block reads it writes so that reading it again gives the same
// declarations: comments and escapes hide a colon from the name's end, and
// a string broken by a line break spoils its declaration instead of being
// written out as one that the next read drops.
TEST(DeclarationsTest, WhatIsReadSurvivesAWriteAndARead) {
  const struct {
    const char16_t* text;
    const char16_t* written;
  } cases[] = {
      {u"A/*:\"\n\"", u""},                              // the colon is in an unclosed comment
      {u"A/*:x*/:y", u"A: y"},                           // and in a closed one
      {u"a\\:b: 1", u"a\\:b: 1"},                        // an escaped colon belongs to the name
      {u"a: \"x\ny; b: 2", u"b: 2"},                     // a line break ends a string unclosed
      {u"a: \"x\\\ny\"; b: 2", u"a: \"x\\\ny\"; b: 2"},  // an escaped one continues it
      {u"c: d /* e: f */; g: h", u"c: d; g: h"},
  };
  for (const auto& c : cases) {
    const DeclarationBlock once = DeclarationBlock::Parse(c.text);
    EXPECT_EQ(ToUtf8(once.ToText()), ToUtf8(c.written)) << ToUtf8(c.text);
    EXPECT_EQ(ToUtf8(DeclarationBlock::Parse(once.ToText()).ToText()), ToUtf8(once.ToText()))
        << ToUtf8(c.text);
  }
}

// SetProperty takes a name and value only when the block, written and read
// again, gives them back; it refuses what could not survive.
TEST(DeclarationsTest, SetPropertyTakesOnlyWhatSurvivesAWriteAndARead) {
  const struct {
    const char16_t* name;
    const char16_t* value;
    bool taken;
  } cases[] = {
      {u"a\\:b", u"1", true},  // an escaped colon in the name
      {u"sl-handleSize", u"30", true},
      {u"a\\ b", u"2", true},  // an escaped blank
      {u"a:b", u"1", false},   // a colon that would end the name
      {u"a/*x*/", u"1", false},
      {u"x", u"\"a\nb\"", false},        // a line break in a string
      {u"x", u"a \\!important", false},  // an escaped "!" still makes it important
      // Plain names and values, taken without reading them back.
      {u"visibility", u"hidden", true},
      {u"textid", u"Button_1_txt", true},
      {u"x", u"important", true},
      {u"-x", u"1", true},
      {u"color", u"#ff0000", true},
      {u"x", u"  a   b ", true},
  };
  for (const auto& c : cases) {
    DeclarationBlock block;
    EXPECT_EQ(block.SetProperty(c.name, c.value), c.taken) << ToUtf8(c.name);
    if (!c.taken) {
      EXPECT_TRUE(block.empty()) << ToUtf8(c.name);
      continue;
    }
    const DeclarationBlock again = DeclarationBlock::Parse(block.ToText());
    ASSERT_EQ(again.declarations().size(), 1u) << ToUtf8(block.ToText());
    EXPECT_EQ(again.GetPropertyValue(c.name), block.GetPropertyValue(c.name)) << ToUtf8(c.name);
    EXPECT_FALSE(again.IsImportant(c.name)) << ToUtf8(c.name);
  }
}

}  // namespace
}  // namespace platform::html::css
