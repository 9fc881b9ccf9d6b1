// The preset gang on real pages: its grid in both orders and its markup,
// presses that recall presets through a real objects library on a pty, the
// presets the network reports, long clicks, and what an edited page does.
#include "runtime/preset_gang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/build_kind.h"
#include "runtime/gang_page_fixture.h"
#include "runtime/runtime_test_util.h"

namespace {

using gang_test::Bytes;
using gang_test::Frame;
using gang_test::PresetRecall;
using runtime_test::U16;
using runtime_test::U8;

constexpr char16_t kStyle[] =
    u".button { width: 80px; height: 40px; press-color: red; press-weight: bold }\n"
    u".across { pr-orientation: rightdown; pr-rows: 2; pr-cols: 3 }";

std::u16string PresetGangPage(std::u16string_view attributes, std::u16string_view extra = u"") {
  return u"<html xmlns:lumivane><head><style>" + std::u16string(kStyle) +
         u"</style></head><body style=\"margin:0\">\n"
         u"<lumivane:presetgang id=\"p\" " +
         std::u16string(attributes) + u"></lumivane:presetgang>\n" + std::u16string(extra) +
         u"</body></html>";
}

class PresetGangTest : public gang_test::GangPageFixture {
 protected:
  // The inline style value of an element of the page.
  std::string Style(const std::string& id, const std::string& property) {
    return Text(U16("document.getElementById('" + id + "').style." + property));
  }
  bool Exists(const std::string& id) {
    return Text(U16("!!document.getElementById('" + id + "')")) == "true";
  }
  LONG CurrentPreset(const std::string& gang = "p") {
    return static_cast<LONG>(std::stol(Text(U16("document.getElementById('" + gang + "').currentpreset"))));
  }
  // Presses and releases the mouse on the middle of an element.
  void Press(const std::string& id) { page_->MouseDown(Centre(U16(id)), platform::html::MouseButton::kLeft); }
  void Release(const std::string& id) { page_->MouseUp(Centre(U16(id)), platform::html::MouseButton::kLeft); }
  void Release(platform::html::Point at) { page_->MouseUp(at, platform::html::MouseButton::kLeft); }
};

// ---- The grid ----

// Rows 2, columns 3 in a 300 x 80 gang whose button class is 80 x 40: down
// the columns the last column ends at the right edge (pitch 110, taken
// from the first button's class size); across the rows the cells are the
// gang's thirds (100).
TEST_F(PresetGangTest, ButtonsStandWhereTheOrderPutsThem) {
  struct Case {
    const char* settings;
    // left, top of presets 1 to 6
    int place[6][2];
  } const kCases[] = {
      {"rows='2' cols='3'", {{0, 0}, {0, 40}, {110, 0}, {110, 40}, {220, 0}, {220, 40}}},
      {"rows='2' cols='3' orientation='RightDown'",
       {{0, 0}, {100, 0}, {200, 0}, {0, 40}, {100, 40}, {200, 40}}},
      // The attribute overrides the class's order.
      {"class='across' orientation='downright'", {{0, 0}, {0, 40}, {110, 0}, {110, 40}, {220, 0}, {220, 40}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    Load(PresetGangPage(U16(c.settings) +
                        u" requestonload=\"false\" "
                        u"style=\"position:absolute; left:0px; top:0px; width:300px; height:80px\""));
    for (int n = 1; n <= 6; ++n) {
      const std::string button = "preset_button_p_" + std::to_string(n);
      EXPECT_EQ(Style(button, "left"), std::to_string(c.place[n - 1][0]) + "px") << button;
      EXPECT_EQ(Style(button, "top"), std::to_string(c.place[n - 1][1]) + "px") << button;
      EXPECT_EQ(Text(U16("document.getElementById('preset_button_p_img_" + std::to_string(n) + "').width")),
                "80");
      EXPECT_EQ(
          Text(U16("document.getElementById('preset_button_text_p_" + std::to_string(n) + "').innerHTML")),
          "Preset " + std::to_string(n));
    }
    EXPECT_EQ(Style("p", "dont_layout"), "true");
    UnloadPage();
  }
}

// Position lists: a presets list with an empty item leaves that position
// without a button; a names list fills the first positions and the rest
// keep "Preset <n>"; rows of 0 count as one row.
TEST_F(PresetGangTest, PresetAndNameListsFillThePositions) {
  Load(
      PresetGangPage(u"rows=\"0\" cols=\"3\" presets=\"1||3\" requestonload=\"false\" "
                     u"style=\"position:absolute; width:300px; height:40px\""));
  EXPECT_TRUE(Exists("preset_button_p_1"));
  EXPECT_FALSE(Exists("preset_button_p_2"));
  EXPECT_FALSE(Exists("preset_button_p_0"));
  EXPECT_TRUE(Exists("preset_button_p_3"));
  EXPECT_EQ(Text(u"document.getElementById('preset_button_text_p_3').innerHTML"), "Preset 3");
  EXPECT_EQ(Style("preset_button_p_3", "left"), "220px");  // one row of three, down the columns
  UnloadPage();

  Load(
      PresetGangPage(u"rows=\"2\" cols=\"2\" names=\"Up,Down &amp; out\" requestonload=\"false\" "
                     u"style=\"position:absolute; width:200px; height:80px\""));
  const char* const kTexts[] = {"Up", "Down &amp; out", "Preset 3", "Preset 4"};
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(
        Text(U16("document.getElementById('preset_button_text_p_" + std::to_string(n) + "').innerHTML")),
        kTexts[n - 1]);
  }
}

// A page the editor saved keeps its buttons: started again, the gang
// finds dont_layout and adds nothing, and its presses still work.
TEST_F(PresetGangTest, ASavedGangIsNotLaidOutAgain) {
  Load(
      PresetGangPage(u"cols=\"2\" area=\"3\" requestonload=\"false\" style=\"position:absolute; width:160px; "
                     u"height:40px\""));
  const std::u16string saved = U16(Text(u"document.documentElement.outerHTML"));
  const std::string buttons = Text(u"document.getElementById('p').getElementsByTagName('img').length");
  EXPECT_EQ(buttons, "4");
  UnloadPage();

  Load(saved);
  EXPECT_EQ(Text(u"document.getElementById('p').getElementsByTagName('img').length"), buttons);
  const ULONG queued = library_.Queued();
  Press("preset_button_p_img_2");
  Release("preset_button_p_img_2");
  EXPECT_EQ(CurrentPreset(), 2);
  EXPECT_EQ(library_.Queued(), queued + 1);
}

// A press and release on one button recalls that preset in the area with
// the network's default fade, and shows it current at once; a recall that
// the network reports for the area lights its button.
TEST_F(PresetGangTest, APressRecallsThePresetAndTheNetworkMovesTheHighlight) {
  ASSERT_TRUE(started_);
  Load(
      PresetGangPage(u"area=\"2\" cols=\"3\" requestonload=\"false\" "
                     u"style=\"position:absolute; left:0px; top:0px; width:300px; height:40px\""));
  Press("preset_button_p_img_2");
  EXPECT_EQ(Style("preset_button_p_img_2_1", "visibility"), "visible");  // pressed look while down
  Release("preset_button_p_img_2");
  EXPECT_EQ(CurrentPreset(), 2);
  const std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Frame({
                         0x1C,  // logical frame
                         0x02,  // area 2
                         0x64,  // fade 2000 ms in 20 ms units, low byte
                         0x01,  // preset 2: the second of its bank
                         0x00,  // fade, high byte
                         0x00,  // bank 0
                         0xFF,  // join
                     }));

  ASSERT_TRUE(library_.AwaitRegistrations(1));
  Receive(PresetRecall(2, 3));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return CurrentPreset() == 3; }));
  EXPECT_EQ(Style("preset_button_p_img_3_1", "visibility"), "visible");
  EXPECT_EQ(Style("preset_button_p_img_3", "visibility"), "hidden");
  EXPECT_EQ(Style("preset_button_text_p_3", "color"), "red");
  EXPECT_EQ(Style("preset_button_text_p_3", "fontWeight"), "bold");
  // The former current button is released again.
  EXPECT_EQ(Style("preset_button_p_img_2", "visibility"), "visible");
  EXPECT_EQ(Style("preset_button_p_img_2_1", "visibility"), "hidden");
  EXPECT_EQ(Style("preset_button_text_p_2", "color"), "");
}

// A second gang (area 5) is the witness that a frame has been delivered:
// frames go to the handlers one after the other, in order.
TEST_F(PresetGangTest, OnlyPresetsOfTheAreaWithACommonJoinBitCount) {
  ASSERT_TRUE(started_);
  Load(PresetGangPage(
      u"area=\"2\" join=\"15\" cols=\"3\" requestonload=\"false\" "
      u"style=\"position:absolute; width:300px; height:40px\"",
      u"<lumivane:presetgang id=\"w\" area=\"5\" cols=\"3\" requestonload=\"false\" "
      u"style=\"position:absolute; top:100px; width:300px; height:40px\"></lumivane:presetgang>"));
  ASSERT_TRUE(library_.AwaitRegistrations(2));
  Receive(PresetRecall(5, 1));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return CurrentPreset("w") == 1; }));
  EXPECT_EQ(CurrentPreset(), 0);  // another area

  Receive(PresetRecall(2, 2, 0xF0));
  Receive(PresetRecall(5, 2));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return CurrentPreset("w") == 2; }));
  EXPECT_EQ(CurrentPreset(), 0);  // no join bit in common

  Receive(PresetRecall(0, 3, 0x01));  // area 0: every area
  ASSERT_TRUE(gang_test::PumpUntil([&] { return CurrentPreset() == 3 && CurrentPreset("w") == 3; }));
}

// A press that ends elsewhere recalls nothing and gives the button its
// released look back; the gang lets the mouse go.
TEST_F(PresetGangTest, AReleaseElsewhereRecallsNothing) {
  Load(PresetGangPage(
      u"cols=\"3\" requestonload=\"false\" style=\"position:absolute; width:300px; height:40px\"",
      u"<div id=\"away\" style=\"position:absolute; top:200px; width:50px; height:50px\"></div>"));
  const ULONG queued = library_.Queued();
  Press("preset_button_p_img_1");
  Release("preset_button_p_img_3");  // on another button
  Press("preset_button_p_img_2");
  Release("away");  // outside the gang
  EXPECT_EQ(library_.Queued(), queued);
  EXPECT_EQ(CurrentPreset(), 0);
  for (int n : {1, 2}) {
    EXPECT_EQ(Style("preset_button_p_img_" + std::to_string(n), "visibility"), "visible");
    EXPECT_EQ(Style("preset_button_p_img_" + std::to_string(n) + "_1", "visibility"), "hidden");
  }
  // The capture is gone: a click on the other element reaches it.
  Eval(u"var clicked = 0; document.getElementById('away').onclick = function () { clicked++; }");
  Click(Centre(u"away"));
  EXPECT_EQ(Text(u"clicked"), "1");
}

// Held for a second, a button fires the element's onlongclick with the
// member Preset, gives up its pressed look, and its release recalls
// nothing.
TEST_F(PresetGangTest, ALongClickFiresOnlongclickAndRecallsNothing) {
  ASSERT_TRUE(started_);
  Load(
      PresetGangPage(u"cols=\"3\" requestonload=\"false\" onlongclick=\"longs.push(event.Preset)\" "
                     u"style=\"position:absolute; width:300px; height:40px\"",
                     u"<script>var longs = [];</script>"));
  const ULONG queued = library_.Queued();
  Press("preset_button_p_img_2");
  // The library's timers fire once their due has passed.
  clock_.Advance(1000);
  library_.WakeTimers();
  gang_test::Pump();
  EXPECT_EQ(Text(u"longs.length"), "0");
  clock_.Advance(1);
  library_.WakeTimers();
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Text(u"longs.join()") == "2"; }));
  EXPECT_EQ(Style("preset_button_p_img_2_1", "visibility"), "hidden");
  Release("preset_button_p_img_2");
  EXPECT_EQ(library_.Queued(), queued);
  EXPECT_EQ(CurrentPreset(), 0);

  // The next short press counts again.
  Press("preset_button_p_img_2");
  Release("preset_button_p_img_2");
  EXPECT_EQ(CurrentPreset(), 2);
  EXPECT_EQ(library_.Queued(), queued + 1);
}

// A long click whose call is already on its way when the gang is detached
// finds no site and does nothing; the timer itself is stopped by Detach.
TEST_F(PresetGangTest, ALongClickAfterDetachDoesNothing) {
  ASSERT_TRUE(started_);
  Load(
      PresetGangPage(u"cols=\"2\" requestonload=\"false\" onlongclick=\"longs.push(event.Preset)\" "
                     u"style=\"position:absolute; width:200px; height:40px\"",
                     u"<script>var longs = [];</script>"));
  ComPtr<CPresetGangBehaviour> gang(services_->Preset(0));
  ASSERT_TRUE(gang);
  Press("preset_button_p_img_1");
  EXPECT_TRUE(gang->LongClickTimed());
  UnloadPage();
  EXPECT_FALSE(gang->LongClickTimed());
  EXPECT_TRUE(gang->OnLongClickTimer());
  clock_.Advance(2000);
  library_.WakeTimers();
  gang_test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(gang->Detach(), S_OK);  // a second detach is harmless
}

// The request for the area's current preset: at the start (once, with the
// retry delay given), again when script sets the area (not for -1), and on
// demand, which first clears the highlight.
TEST_F(PresetGangTest, RequestsTheCurrentPresetOfTheArea) {
  ASSERT_TRUE(started_);
  const ULONG before = library_.Queued();
  Load(PresetGangPage(
      u"area=\"6\" join=\"3\" cols=\"2\" retrydelay=\"0\" style=\"position:absolute; width:200px; "
      u"height:40px\""));
  EXPECT_EQ(library_.Queued(), before + 1);
  std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Frame({
                         0x1C,  // logical frame
                         0x06,  // area
                         0x00,  //
                         0x63,  // current preset request
                         0x00,  //
                         0x00,  //
                         0x03,  // join
                     }));

  Eval(u"document.getElementById('p').area = '-1'");
  EXPECT_EQ(library_.Queued(), before + 1);
  Eval(u"document.getElementById('p').area = '7'");
  EXPECT_EQ(Text(u"document.getElementById('p').area"), "7");
  EXPECT_EQ(library_.Queued(), before + 2);

  Press("preset_button_p_img_1");
  Release("preset_button_p_img_1");
  EXPECT_EQ(CurrentPreset(), 1);
  Eval(u"document.getElementById('p').RequestCurrentPreset()");
  EXPECT_EQ(CurrentPreset(), 0);
  EXPECT_EQ(Style("preset_button_p_img_1", "visibility"), "visible");
  EXPECT_EQ(library_.Queued(), before + 4);  // the recall and the request

  // A gang that has not started asks nothing.
  ComPtr<IElementBehavior> idle;
  ASSERT_EQ(CreatePresetGangBehaviour(idle.AddressOf()), S_OK);
  auto script = ComPtr<IPresetGangBehaviour>::QueryFrom(idle.Get());
  EXPECT_EQ(script->RequestCurrentPreset(), S_OK);
  EXPECT_EQ(library_.Queued(), before + 4);
  BSTR join = nullptr;
  EXPECT_EQ(script->get_join(&join), S_OK);
  EXPECT_EQ(U8(std::u16string_view(join, SysStringLen(join))), "255");
  SysFreeString(join);
  EXPECT_EQ(script->get_join(nullptr), E_POINTER);
}

// On an edited page the gang lays its buttons out but a press only stops
// the event: no look, no recall.
TEST_F(PresetGangTest, AnEditedPageShowsButtonsThatDoNothing) {
  Load(PresetGangPage(u"cols=\"2\" style=\"position:absolute; width:200px; height:40px\"",
                      u"<script>document.designMode = 'on';</script>"));
  ASSERT_EQ(Text(u"document.designMode"), "on");
  EXPECT_TRUE(Exists("preset_button_p_2"));
  const ULONG queued = library_.Queued();
  Press("preset_button_p_img_2");
  EXPECT_EQ(Style("preset_button_p_img_2_1", "visibility"), "hidden");
  Release("preset_button_p_img_2");
  EXPECT_EQ(library_.Queued(), queued);
  EXPECT_EQ(CurrentPreset(), 0);
}

// Alpha images are drawn with the image filter only on the desktop while
// its OptimiseCE setting is off; with it on, and always on the panel, they
// are plain images.
TEST_F(PresetGangTest, AlphaButtonsFollowTheOptimiseCESettingAndTheBuild) {
  const bool saved = OptimiseCE();
  struct Case {
    BuildKind build;
    bool optimise;
    const char* tag;
  } const cases[] = {
      {BuildKind::kDesktop, false, "DIV"},
      {BuildKind::kDesktop, true, "IMG"},
      {BuildKind::kPanel, false, "IMG"},
      {BuildKind::kPanel, true, "IMG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.build == BuildKind::kPanel ? "panel" : "desktop") << " OptimiseCE "
                                    << c.optimise);
    runtime_test::ScopedBuild build(c.build);
    SetOptimiseCE(c.optimise);
    Load(PresetGangPage(
        u"alpha=\"true\" requestonload=\"false\" style=\"position:absolute; width:80px; height:40px\""));
    EXPECT_EQ(Text(u"document.getElementById('preset_button_p_img_1').tagName"), c.tag);
    EXPECT_EQ(Text(u"document.getElementById('preset_button_p_img_1_1').style.visibility"), "hidden");
    UnloadPage();
  }
  SetOptimiseCE(saved);
}

// ---- The panel's script interface ----

// The script members by name: the desktop's five, or the panel's nine
// under the same interface id, each with its own DISPID.
TEST(PresetGangInterface, MembersAndDispidsFollowTheBuild) {
  struct Case {
    BuildKind build;
    const char16_t* name;
    DISPID id;  // DISPID_UNKNOWN: not a member
  } const cases[] = {
      {BuildKind::kDesktop, u"area", 0x60020000},
      {BuildKind::kDesktop, u"join", 0x60020002},
      {BuildKind::kDesktop, u"currentpreset", 0x60020004},
      {BuildKind::kDesktop, u"RequestCurrentPreset", 0x60020005},
      {BuildKind::kDesktop, u"RecallPreset", 0x60020006},
      {BuildKind::kDesktop, u"orientation", DISPID_UNKNOWN},
      {BuildKind::kDesktop, u"rows", DISPID_UNKNOWN},
      {BuildKind::kPanel, u"orientation", 0x60020000},
      {BuildKind::kPanel, u"presetmin", 0x60020001},
      {BuildKind::kPanel, u"rows", 0x60020002},
      {BuildKind::kPanel, u"cols", 0x60020003},
      {BuildKind::kPanel, u"area", 0x60020004},
      {BuildKind::kPanel, u"join", 0x60020005},
      {BuildKind::kPanel, u"currentpreset", 0x60020006},
      {BuildKind::kPanel, u"RequestCurrentPreset", 0x60020007},
      {BuildKind::kPanel, u"RecallPreset", 0x60020008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.build == BuildKind::kPanel ? "panel " : "desktop ") << U8(c.name));
    runtime_test::ScopedBuild build(c.build);
    ComPtr<IElementBehavior> behavior;
    ASSERT_EQ(CreatePresetGangBehaviour(behavior.AddressOf()), S_OK);
    auto dispatch = ComPtr<IDispatch>::QueryFrom(behavior.Get());
    ASSERT_TRUE(dispatch);
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 0;
    const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (c.id == DISPID_UNKNOWN) {
      EXPECT_TRUE(FAILED(hr)) << hr;
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(id, c.id);
    }
  }
}

// The panel's gang takes area and join but does not tell them; its extra
// setters store their value and leave the buttons as they are. Through the
// interface id the panel hands out its own form of the interface.
TEST_F(PresetGangTest, ThePanelGangSetsButDoesNotReadItsSettings) {
  ASSERT_TRUE(started_);
  runtime_test::ScopedBuild build(BuildKind::kPanel);
  Load(
      PresetGangPage(u"area=\"2\" cols=\"2\" requestonload=\"false\" "
                     u"style=\"position:absolute; left:0px; top:0px; width:200px; height:40px\""));
  ASSERT_TRUE(Exists("preset_button_p_2"));
  Eval(
      u"var g = document.getElementById('p'); g.orientation = 'RightDown'; g.rows = '3'; g.cols = '4'; "
      u"g.presetmin = '20'; g.area = '-1'; g.join = '1'");
  EXPECT_FALSE(Exists("preset_button_p_3"));
  EXPECT_FALSE(Exists("preset_button_p_20"));
  EXPECT_EQ(Text(u"String(document.getElementById('p').currentpreset)"), "0");
  // Area and join as set reach the network; area -1 asked nothing.
  const ULONG before = library_.Queued();
  Eval(u"document.getElementById('p').area = '5'; document.getElementById('p').RecallPreset(2)");
  EXPECT_EQ(library_.Queued(), before + 1);
  std::vector<Bytes> sent = SentFrames();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()[1], 0x05);  // area
  EXPECT_EQ(sent.back()[6], 0x01);  // join

  // No reading of area and join, from script or through the interface.
  ComPtr<IElementBehavior> behavior;
  ASSERT_EQ(CreatePresetGangBehaviour(behavior.AddressOf()), S_OK);
  auto dispatch = ComPtr<IDispatch>::QueryFrom(behavior.Get());
  ASSERT_TRUE(dispatch);
  for (DISPID id : {DISPID_PANELGANG_AREA, DISPID_PANELGANG_JOIN}) {
    DISPPARAMS none{};
    ComVariant result;
    EXPECT_TRUE(
        FAILED(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)));
  }
  auto panel = ComPtr<IPresetGangBehaviourPanel>::QueryFrom(behavior.Get());
  ASSERT_TRUE(panel);
  ComBSTR rows(u"2");
  EXPECT_EQ(panel->put_rows(rows), S_OK);
  LONG current = -1;
  EXPECT_EQ(panel->get_currentpreset(&current), S_OK);
  EXPECT_EQ(current, 0);
  void* asked = nullptr;
  ASSERT_EQ(behavior->QueryInterface(IID_IPresetGangBehaviour, &asked), S_OK);
  EXPECT_EQ(asked, static_cast<void*>(panel.Get()));
  static_cast<IUnknown*>(asked)->Release();
}

// A button class that sizes nothing keeps the cells the grid gives, and
// markup of any length is kept whole: long texts and image addresses.
TEST_F(PresetGangTest, UnsizedButtonsKeepTheirCellsAndLongMarkupIsWhole) {
  const std::u16string name(3000, u'n');
  const std::u16string image = u"images/" + std::u16string(1500, u'u') + u".gif";
  Load(PresetGangPage(u"buttonclass=\"plain\" cols=\"3\" requestonload=\"false\" names=\"" + name +
                          u"\" style=\"position:absolute; left:0px; top:0px; width:300px; height:40px\"",
                      u"<style>.plain { upImage: " + image + u" }</style>"));
  EXPECT_EQ(Text(u"document.getElementById('preset_button_p_img_1').getAttribute('width')"), "100px");
  EXPECT_EQ(Style("preset_button_p_2", "left"), "100px");
  EXPECT_EQ(Text(u"document.getElementById('preset_button_text_p_1').innerHTML"), U8(name));
  EXPECT_EQ(Text(u"document.getElementById('preset_button_p_img_1').getAttribute('src')"), U8(image));
}

}  // namespace
