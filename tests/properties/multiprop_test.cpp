// The compound click scripts: split into argument rows by their patterns,
// put together again by their formats through the property host.
#include <gtest/gtest.h>

#include "element_fixture.h"

namespace {

using namespace property_test;

class MultiPropTest : public PropertyPageFixture {
 protected:
  // Every case here uses the button, so its description resource is registered before any page is
  // loaded.
  MultiPropTest() { env_.resources[kResourceButton] = ButtonResource(); }

  // A button with the behaviour and click script, its handler in a
  // window-less host.
  CPropertyHandlerBase* Show(const std::u16string& behaviour, const std::u16string& script) {
    // The script goes inside a double-quoted onclick, so a script with double quotes must write
    // them as &quot;, as the page-link case does.
    Load(u"<html><body><lumivane:button id='b1' class='" + behaviour + u"' onclick=\"" + script +
         u"\"></lumivane:button></body></html>");
    host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
    host_.SelectRow(0);
    return host_.Handler();
  }
  std::string Row(std::u16string_view name) {
    CPropertyHandlerBase* handler = host_.Handler();
    // Reads a row's display text by name, going through IndexOfId before GetDisplayValue.
    return U8(handler->GetDisplayValue(handler->IndexOfId(RowNamed(*handler, name)), ValueForm::kDisplay));
  }
  // Edits one row as the pane does when its editor ends.
  void Commit(std::u16string_view name, const std::u16string& text) {
    const int row = RowNamed(*host_.Handler(), name);
    ASSERT_GE(row, 0) << U8(name);
    host_.CommitEdit(row, false, &text);
  }

  RecordingHost host_;
};

// Each case gives the behaviour and its starting script, some rows as parsed, the row edited with
// the text typed, the onclick expected after the rebuild, and what the edited row shows then.
TEST_F(MultiPropTest, EveryCompoundRoundTrips) {
  struct Case {
    const char16_t* behaviour;
    const char16_t* script;
    std::vector<std::pair<const char16_t*, const char16_t*>> shown;
    const char16_t* row;
    const char16_t* typed;
    const char16_t* rebuilt;
    const char16_t* shownAfter;
  } cases[] = {
      {u"programpreset",
       u"Global.ProgramPreset(0x0A, 12, 3)",
       {{u"Area", u"0xa"}, {u"Join", u"12"}, {u"Preset", u"3"}},  // a spin writes hexadecimal in lower case
       u"Join",
       u"20",
       u"Global.ProgramPreset(0x0A,20,3)",
       u"20"},
      {u"sendorbel",
       u"RazurOduzi.NetworkHandler.SendPacket([0x1c, 1, 2, 3, 4, 5, 0xFF])",
       {{u"Packet Type", u"Logical"}, {u"Byte 1", u"1"}, {u"Byte 6", u"0xff"}},
       u"Packet Type",
       u"Physical",
       u"RazurOduzi.NetworkHandler.SendPacket([0x5c,1,2,3,4,5,0xFF])",
       u"Physical"},
      {u"taskblah",
       u"TaskRunner.StopTask(4)",
       {{u"Task Action", u"Stop Task"}, {u"Task ID", u"4"}},
       u"Task Action",
       u"PauseTask",
       u"TaskRunner.PauseTask(4)",
       u"Pause Task"},
      {u"swap_page",
       u"RazurOduzi.GoToPage(&quot;p2.html&quot;)",
       {{u"FName", u"p2.html"}},
       u"FName",
       u"/srv/project/other.html",
       u"RazurOduzi.GoToPage(\"other.html\")",
       u"other.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.behaviour));
    Show(c.behaviour, c.script);
    for (const auto& [row, value] : c.shown) EXPECT_EQ(Row(row), U8(value)) << U8(row);
    Commit(c.row, c.typed);
    // The element was rebuilt with the new script, and the new handler
    // reads the arguments back from it.
    EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), U8(c.rebuilt));
    ASSERT_FALSE(env_.selected.empty());
    EXPECT_EQ(U8(env_.selected.back()), "b1");
    host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
    EXPECT_EQ(U8(host_.Handler()->GetDisplayValue(RowNamed(*host_.Handler(), c.row), ValueForm::kDisplay)),
              U8(c.shownAfter));
  }
}

TEST_F(MultiPropTest, AValueNoOptionHoldsIsReadThroughTheHostEachTime) {
  // 92 matches no Packet Type option. The row still shows it, but the parameter holds no value, so
  // the text is read through the host each time.
  Show(u"sendorbel", u"RazurOduzi.NetworkHandler.SendPacket([92,1,2,3,4,5,6])");
  EXPECT_EQ(Row(u"Packet Type"), "92");
  auto* description = host_.Handler()->Description(RowNamed(*host_.Handler(), u"Packet Type"));
  EXPECT_FALSE(description->param()->HasValue());
}

TEST_F(MultiPropTest, AScriptNoPatternMatchesLeavesTheDefaults) {
  // alert(1) matches no pattern, so the rows keep their defaults (Area shows 0). Committing Join
  // fills the format with a blank for each part that was never parsed.
  Show(u"programpreset", u"alert(1)");
  EXPECT_EQ(Row(u"Area"), "0");
  Commit(u"Join", u"7");
  EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), "Global.ProgramPreset( ,7, )");
}

TEST_F(MultiPropTest, HostRebuildsFromPartsWithBlanksForMissingOnes) {
  MultiPropParam param;
  // Configure takes "pattern|format", the part names separated by blanks, and the compound's name.
  // RawValue puts each part into its $n by position, and a part never set leaves an empty slot,
  // hence the two blanks before "px".
  param.Configure(u"(\\d+) (\\d+)|$1 $2px", u"first second", u"pair");
  param.SetPart(u"first", u"10");
  param.SetPart(u"second", u"20");
  EXPECT_EQ(U8(param.RawValue()), "10 20px");
  MultiPropParam missing;
  missing.Configure(u"(\\d+) (\\d+)|$1 $2px", u"first second", u"pair");
  missing.SetPart(u"first", u"10");
  EXPECT_EQ(U8(missing.RawValue()), "10  px");
}

TEST_F(MultiPropTest, LeavingAClickBehaviourClearsItsScript) {
  CPropertyHandlerBase* handler = Show(u"programpreset", u"Global.ProgramPreset(1,2,3)");
  const int behaviour = RowNamed(*handler, u"Behaviour");
  // The same behaviour in capitals keeps the script.
  std::u16string same = u"PROGRAMPRESET";
  // Behaviour names are compared without regard to case, so the capitals keep the script.
  host_.CommitEdit(behaviour, false, &same);
  EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), "Global.ProgramPreset(1,2,3)");
  Show(u"programpreset", u"Global.ProgramPreset(1,2,3)");
  std::u16string other = u"plain";
  // A behaviour other than the click one removes onclick altogether, so the attribute reads as no
  // string.
  host_.CommitEdit(RowNamed(*host_.Handler(), u"Behaviour"), false, &other);
  EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), "<null>");
}

}  // namespace
