// The slider gang on real pages: its settings and markup, binding to saved
// markup, dragging with the levels counted out of a real objects library's
// pty, levels and presets the network reports, its script interface and
// the global script's ProgramPresetLevel.
#include "runtime/slider_gang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/script/script_test_util.h"
#include "runtime/gang_page_fixture.h"
#include "runtime/runtime_test_util.h"

namespace {

using gang_test::AllChannelsLevel;
using gang_test::Bytes;
using gang_test::Frame;
using gang_test::LevelReport;
using gang_test::PresetRecall;
using platform::html::MouseButton;
using platform::html::Point;
using runtime_test::U16;
using runtime_test::U8;

// A page with one gang `g` (and more markup after it).
std::u16string SliderGangPage(std::u16string_view attributes, std::u16string_view style = u"",
                              std::u16string_view extra = u"") {
  return u"<html xmlns:lumivane><head><style>" + std::u16string(style) +
         u"</style></head><body style=\"margin:0\">\n<lumivane:slidergang id=\"g\" " +
         std::u16string(attributes) + u"></lumivane:slidergang>\n" + std::u16string(extra) +
         u"</body></html>";
}

// Two vertical sliders (channels 1 and 2) at the page's corner: each 30 x
// 170 with a level text below, a handle of 20, so the track runs 150 from
// 20 px down.
constexpr char16_t kTwoSliders[] =
    u"area=\"1\" channelmin=\"1\" channelmax=\"2\" gap=\"40\" showlevels=\"bottom\" requestonload=\"false\" "
    u"style=\"position:absolute; left:0px; top:0px; width:80px; height:200px\"";

class SliderGangTest : public gang_test::GangPageFixture {
 protected:
  CSliderGangBehaviour* Gang(size_t n = 0) { return services_->Slider(n); }
  std::string HandleTop(int channel, const std::string& gang = "g") {
    return Text(U16("document.getElementById('slider_handle_" + gang + "_" + std::to_string(channel) +
                    "').style.top"));
  }
  std::string LevelText(int channel, const std::string& gang = "g") {
    return Text(
        U16("document.getElementById('slider_text_" + gang + "_" + std::to_string(channel) + "').innerText"));
  }
  // A style value of a slider's box (the handle's parent).
  std::string BoxStyle(int channel, const std::string& property) {
    return Text(U16("document.getElementById('slider_handle_g_" + std::to_string(channel) +
                    "').parentNode.style." + property));
  }
  LONG Level(int channel, const std::string& gang = "g") {
    return static_cast<LONG>(std::stol(
        Text(U16("document.getElementById('" + gang + "').Level(" + std::to_string(channel) + ")"))));
  }
  void Down(Point at) { page_->MouseDown(at, MouseButton::kLeft); }
  void Move(Point at) { page_->MouseMove(at); }
  void Up(Point at) { page_->MouseUp(at, MouseButton::kLeft); }
};

// ---- Settings ----

TEST_F(SliderGangTest, SettingsComeFromDefaultsClassAndAttributes) {
  using Mode = CSliderGangBehaviour::AddressMode;
  struct Case {
    const char* name;
    const char16_t* attributes;
    Mode mode;
    LONG area, join, deviceCode, boxNumber, highest, gap;
    bool vertical;
    std::vector<LONG> channels;
  } const kCases[] = {
      // Nothing given: one vertical slider for channel 1 of area 1.
      {"defaults", u"", Mode::kLogical, 1, 255, -1, -1, 254, 0, true, {1}},
      // A class that sets no gap leaves 40; its area without a join leaves
      // every join bit set.
      {"class", u"class=\"plain\"", Mode::kLogical, 1, 255, -1, -1, 254, 40, true, {1}},
      {"class area", u"class=\"zoned\"", Mode::kLogical, 4, -1, -1, -1, 254, 40, true, {1}},
      {"area 0, device", u"area=\"0\" devicecode=\"5\"", Mode::kPhysical, 0, 255, 5, -1, 255, 0, true, {1}},
      {"device only", u"devicecode=\"7\" boxnumber=\"2\"", Mode::kPhysical, -1, -1, 7, 2, 255, 0, true, {1}},
      {"empty address", u"area=\"\" devicecode=\"\"", Mode::kLogical, 1, 255, -1, -1, 254, 0, true, {1}},
      {"capitals", u"orientation=\"HORIZONTAL\"", Mode::kLogical, 1, 255, -1, -1, 254, 0, false, {1}},
      {"trailing blank", u"orientation=\"horizontal \"", Mode::kLogical, 1, 255, -1, -1, 254, 0, true, {1}},
      {"list",
       u"channelmin=\"1\" channelmax=\"2\" channels=\"5|7,9\"",
       Mode::kLogical,
       1,
       255,
       -1,
       -1,
       254,
       0,
       true,
       {5, 7}},
      // The last channel before the first: one entry and no slider.
      {"reversed",
       u"channelmin=\"3\" channelmax=\"1\" channels=\"4\"",
       Mode::kLogical,
       1,
       255,
       -1,
       -1,
       254,
       0,
       true,
       {0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Load(SliderGangPage(
        std::u16string(c.attributes) + u" style=\"position:absolute; width:100px; height:200px\"",
        u".plain { color: black } .zoned { sl-area: 4 }"));
    CSliderGangBehaviour* gang = Gang();
    ASSERT_TRUE(gang);
    EXPECT_EQ(gang->Mode(), c.mode);
    EXPECT_EQ(gang->AreaValue(), c.area);
    EXPECT_EQ(gang->JoinValue(), c.join);
    EXPECT_EQ(gang->DeviceCodeValue(), c.deviceCode);
    EXPECT_EQ(gang->BoxNumberValue(), c.boxNumber);
    EXPECT_EQ(gang->LowestLevel(), 0);
    EXPECT_EQ(gang->HighestLevel(), c.highest);
    EXPECT_EQ(gang->Gap(), c.gap);
    EXPECT_EQ(gang->Vertical(), c.vertical);
    std::vector<LONG> channels;
    for (const SliderChannel& entry : gang->Channels()) channels.push_back(entry.channel);
    EXPECT_EQ(channels, c.channels);
    EXPECT_FALSE(gang->ShowLevels());
    EXPECT_TRUE(gang->RequestOnLoad());
    UnloadPage();
  }
}

// Flags and numbers that do not convert keep their defaults.
TEST_F(SliderGangTest, TextsThatDoNotConvertKeepTheDefaults) {
  Load(
      SliderGangPage(u"retrydelay=\"abc\" allowwipe=\"maybe\" requestonload=\"perhaps\" gap=\"wide\" "
                     u"style=\"position:absolute; width:100px; height:200px\""));
  EXPECT_EQ(Gang()->RetryDelay(), 1000);
  EXPECT_TRUE(Gang()->Wipe());
  EXPECT_TRUE(Gang()->RequestOnLoad());
  EXPECT_EQ(Gang()->Gap(), 40);
  UnloadPage();
  Load(
      SliderGangPage(u"retrydelay=\"250\" allowwipe=\"false\" requestonload=\"0\" "
                     u"style=\"position:absolute; width:100px; height:200px\""));
  EXPECT_EQ(Gang()->RetryDelay(), 250);
  EXPECT_FALSE(Gang()->Wipe());
  EXPECT_FALSE(Gang()->RequestOnLoad());
}

// The slider class's rule names the images: "url(...)" is cut to the
// address it holds, without the quotes CSS allows around it.
TEST_F(SliderGangTest, TheSliderClassNamesTheImages) {
  struct Case {
    const char16_t* style;
    const char* track;
    const char* handle;
  } const kCases[] = {
      {u".s { background-image: url(images/t.gif); sl-handleImg: knob.gif }", "images/t.gif", "knob.gif"},
      {u".s { color: black }", "slider_v.gif", "handle_v.gif"},  // the default url('slider_v.gif')
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.track);
    Load(
        SliderGangPage(u"sliderclass=\"s\" requestonload=\"false\" style=\"position:absolute; width:30px; "
                       u"height:200px\"",
                       c.style));
    EXPECT_EQ(U8(Gang()->TrackImage()), c.track);
    EXPECT_EQ(U8(Gang()->HandleImage()), c.handle);
    EXPECT_EQ(Text(u"document.getElementById('slider_channel_g_1').getAttribute('src')"), c.track);
    UnloadPage();
  }
}

// ---- Markup ----

TEST_F(SliderGangTest, SlidersAndLevelTextsStandWhereTheSettingsPutThem) {
  // Vertical, levels below: boxes along the top, texts under them.
  Load(SliderGangPage(
      u"channelmin=\"1\" channelmax=\"4\" gap=\"40\" showlevels=\"bottom\" requestonload=\"false\" "
      u"style=\"position:absolute; height:200px\""));
  for (int channel = 1; channel <= 4; ++channel) {
    SCOPED_TRACE(channel);
    const std::string left = std::to_string((channel - 1) * 40) + "px";
    EXPECT_EQ(BoxStyle(channel, "left"), left);
    EXPECT_EQ(BoxStyle(channel, "top"), "0px");
    EXPECT_EQ(BoxStyle(channel, "width"), "30px");
    EXPECT_EQ(BoxStyle(channel, "height"), "170px");
    const std::string text =
        "document.getElementById('slider_text_g_" + std::to_string(channel) + "').style.";
    EXPECT_EQ(Text(U16(text + "left")), left);
    EXPECT_EQ(Text(U16(text + "top")), "170px");
    EXPECT_EQ(Text(U16(text + "width")), "30px");
    EXPECT_EQ(Text(U16(text + "textAlign")), "center");
    EXPECT_EQ(LevelText(channel), "100");  // the handle starts at the top
  }
  EXPECT_EQ(Text(u"document.getElementById('g').style.minpos"), "20");
  EXPECT_EQ(Text(u"document.getElementById('g').style.maxpos"), "150");
  EXPECT_EQ(Text(u"document.getElementById('g').style.handlesize"), "20");
  UnloadPage();

  // Levels above: the boxes move down by the text band.
  Load(SliderGangPage(
      u"channelmin=\"1\" channelmax=\"2\" gap=\"40\" showlevels=\"top\" requestonload=\"false\" "
      u"style=\"position:absolute; height:200px\""));
  EXPECT_EQ(BoxStyle(1, "top"), "30px");
  EXPECT_EQ(Text(u"document.getElementById('slider_text_g_1').style.top"), "0px");
  EXPECT_EQ(Gang()->TrackStart(), 50);
  UnloadPage();

  // Horizontal, levels to the right: 240 wide boxes, texts at 245.
  Load(SliderGangPage(
      u"orientation=\"horizontal\" channelmin=\"1\" channelmax=\"2\" gap=\"40\" showlevels=\"right\" "
      u"perc=\"false\" requestonload=\"false\" style=\"position:absolute; width:300px; height:80px\""));
  EXPECT_EQ(BoxStyle(2, "left"), "0px");
  EXPECT_EQ(BoxStyle(2, "top"), "40px");
  EXPECT_EQ(BoxStyle(2, "width"), "240px");
  EXPECT_EQ(BoxStyle(2, "height"), "30px");
  EXPECT_EQ(Text(u"document.getElementById('slider_text_g_2').style.left"), "245px");
  EXPECT_EQ(LevelText(2), "  0");
  UnloadPage();

  // Gap 0: every slider in the same place.
  Load(
      SliderGangPage(u"channelmin=\"1\" channelmax=\"3\" gap=\"0\" requestonload=\"false\" "
                     u"style=\"position:absolute; width:30px; height:200px\""));
  EXPECT_EQ(BoxStyle(3, "left"), "0px");
  EXPECT_EQ(BoxStyle(3, "top"), "0px");
}

// Building the handles lays the page out no more often for a gang of many
// sliders than for one of two: a page of many gangs starts in time
// proportional to its size.
TEST_F(SliderGangTest, BuildingTheHandlesLaysThePageOutOnce) {
  auto passesToStart = [&](int sliders) {
    Load(SliderGangPage(u"channelmin=\"1\" channelmax=\"" + U16(std::to_string(sliders)) +
                        u"\" gap=\"40\" showlevels=\"bottom\" requestonload=\"false\" "
                        u"style=\"position:absolute; height:200px\""));
    const int passes = page_->LayoutPasses();
    EXPECT_EQ(BoxStyle(sliders, "left"), std::to_string((sliders - 1) * 40) + "px");
    UnloadPage();
    return passes;
  };
  EXPECT_EQ(passesToStart(40), passesToStart(2));
}

// Setting up a gang asks for no layout of its own: a page of many gangs is
// laid out as often as a page of one, so its load and its entry into edit
// mode cost what the page does, not gangs times the page.
TEST_F(SliderGangTest, AsManyGangsAsThereAreLayThePageOutNoMoreOften) {
  auto passesToStart = [&](int gangs) {
    std::u16string page = u"<html xmlns:lumivane><body style=\"margin:0\">\n";
    for (int i = 0; i < gangs; ++i) {
      page +=
          u"<lumivane:slidergang id=\"g" + U16(std::to_string(i)) +
          u"\" channelmin=\"1\" channelmax=\"2\" requestonload=\"false\" style=\"position:absolute; left:" +
          U16(std::to_string(i * 90)) + u"px; top:0px; width:80px; height:200px\"></lumivane:slidergang>\n";
    }
    page += u"</body></html>";
    Load(page);
    const int passes = page_->LayoutPasses();
    EXPECT_EQ(Text(u"!!document.getElementById('slider_handle_g" + U16(std::to_string(gangs - 1)) + u"_2')"),
              "true");
    UnloadPage();
    return passes;
  };
  EXPECT_EQ(passesToStart(30), passesToStart(1));
}

// The slider class's size sizes every slider; the first box fixes it.
TEST_F(SliderGangTest, TheSliderClassSizesEverySlider) {
  Load(SliderGangPage(
      u"sliderclass=\"thin\" channelmin=\"1\" channelmax=\"3\" gap=\"25\" requestonload=\"false\" "
      u"style=\"position:absolute; height:200px\"",
      u".thin { width: 20px; height: 150px }"));
  for (int channel = 1; channel <= 3; ++channel) {
    EXPECT_EQ(BoxStyle(channel, "width"), "20px");
    EXPECT_EQ(BoxStyle(channel, "height"), "150px");
    EXPECT_EQ(Text(U16("document.getElementById('slider_handle_g_" + std::to_string(channel) +
                       "').parentNode.className")),
              "thin");
  }
  EXPECT_EQ(Gang()->TrackLength(), 130);
}

// Ids, images and texts are not cut, however long the page makes them.
TEST_F(SliderGangTest, LongIdsAndAddressesAreKeptWhole) {
  const std::u16string id(120, u'x');
  const std::u16string image = u"images/" + std::u16string(1500, u'k') + u".gif";
  Load(u"<html xmlns:lumivane><head><style>.s { background-image: url(" + image +
       u") }</style></head><body><lumivane:slidergang id=\"" + id +
       u"\" sliderclass=\"s\" requestonload=\"false\" style=\"position:absolute; height:200px\">"
       u"</lumivane:slidergang></body></html>");
  EXPECT_EQ(Text(u"document.getElementById('slider_channel_" + id + u"_1').getAttribute('src')"), U8(image));
  EXPECT_EQ(Text(u"!!document.getElementById('slider_handle_" + id + u"_1')"), "true");
}

// ---- Levels from the network ----

// A level report for a channel moves its handle (the top of a vertical
// track is the highest level) and updates its text, in percent or raw.
TEST_F(SliderGangTest, AReportedLevelMovesTheHandleAndItsText) {
  ASSERT_TRUE(started_);
  for (bool percent : {true, false}) {
    SCOPED_TRACE(percent);
    Load(SliderGangPage(std::u16string(kTwoSliders) + (percent ? u"" : u" perc=\"false\"")));
    ASSERT_TRUE(library_.AwaitRegistrations(2));
    Receive(LevelReport(1, 2, 127));
    ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(2) == 127; }));
    // (254 - 127) x 150 / 256 px down the track.
    EXPECT_EQ(HandleTop(2), "74px");
    EXPECT_EQ(Text(u"document.getElementById('slider_handle_g_2').offsetTop"), "74");
    EXPECT_EQ(LevelText(2), percent ? "51" : "127");
    EXPECT_EQ(HandleTop(1), "0px");  // the other slider stays
    EXPECT_EQ(Level(1), 254);
    UnloadPage();
  }
}

// A second gang in another area is the witness that frames have been
// delivered (they go to the handlers one after the other, in order).
TEST_F(SliderGangTest, OnlyLevelsOfTheGangsAddressCount) {
  ASSERT_TRUE(started_);
  Load(SliderGangPage(
      std::u16string(kTwoSliders) + u" join=\"15\"", u"",
      u"<lumivane:slidergang id=\"w\" area=\"9\" requestonload=\"false\" "
      u"style=\"position:absolute; left:200px; width:30px; height:200px\"></lumivane:slidergang>"));
  ASSERT_TRUE(library_.AwaitRegistrations(4));
  Receive(LevelReport(5, 1, 10));        // another area
  Receive(LevelReport(1, 1, 20, 0xF0));  // no join bit in common
  Receive(LevelReport(9, 1, 30));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(1, "w") == 30; }));
  EXPECT_EQ(Level(1), 254);

  Receive(LevelReport(0, 2, 40, 0x01));  // area 0 reaches every area
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(2) == 40; }));
  Receive(AllChannelsLevel(1, 60));  // every channel
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(1) == 60 && Level(2) == 60; }));
  EXPECT_EQ(Level(1, "w"), 30);
}

// ---- Dragging ----

// A drag over one slider for a second: the press sends at once, the moves
// at most once every 100 ms, the release at once; each frame is the
// standard channel level with the network's slider fade.
TEST_F(SliderGangTest, ADragSendsTheLevelsAtTheThrottledRate) {
  ASSERT_TRUE(started_);
  Load(SliderGangPage(kTwoSliders));
  const ULONG before = library_.Queued();
  Down({15, 100});
  EXPECT_EQ(library_.Queued(), before + 1);
  struct Step {
    int moves;     // moves 10 ms apart
    ULONG queued;  // frames queued in all since the press
  } const kSteps[] = {
      {10, 1},   // at 100 ms: the 100 ms have not passed yet
      {1, 2},    // at 110 ms
      {10, 2},   // up to 210 ms
      {1, 3},    // at 220 ms
      {77, 10},  // up to 990 ms: one at 330, 440, ..., 990
  };
  int y = 100;
  for (const Step& step : kSteps) {
    for (int i = 0; i < step.moves; ++i) {
      clock_.Advance(10);
      y = y == 100 ? 130 : 100;
      Move({15, y});
    }
    EXPECT_EQ(library_.Queued(), before + step.queued) << "after " << step.moves << " moves";
  }
  clock_.Advance(10);
  Up({15, 60});  // at 1000 ms
  EXPECT_EQ(library_.Queued(), before + 11);

  // The release's level: the pointer at 60 puts the handle's middle there.
  const LONG released = Level(1);
  EXPECT_EQ(released, 254 - (60 - 20 + 10) * 256 / 150);
  EXPECT_EQ(HandleTop(1), "50px");
  const std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent.back(), Frame({
                             0x1C,                               // logical frame
                             0x01,                               // area
                             static_cast<BYTE>(255 - released),  // level, inverted
                             0x80,                               // channel 1 of its group of four
                             0xFF,                               // the first group
                             0x05,                               // fade 100 ms in 20 ms units
                             0xFF,                               // join
                         }));
  // Nothing is sent while the pointer hovers without a button.
  Move({15, 120});
  EXPECT_EQ(library_.Queued(), before + 11);
}

// Where the pointer is along the track gives the level: the top end of a
// vertical slider is the highest, the bottom 0; a horizontal one runs from
// 0 at the left to the highest at the right. A press alone sends it.
TEST_F(SliderGangTest, ThePointerAlongTheTrackGivesTheLevel) {
  struct Case {
    const char16_t* attributes;
    Point at;
    LONG level;
  } const kCases[] = {
      {u"", {15, 5}, 254},                              // vertical, above the track
      {u"", {15, 195}, 0},                              // vertical, below it
      {u"orientation=\"horizontal\"", {5, 15}, 0},      // horizontal, left end
      {u"orientation=\"horizontal\"", {195, 15}, 254},  // horizontal, right end
      {u"area=\"0\" devicecode=\"3\" boxnumber=\"1\" orientation=\"horizontal\"",
       {195, 15},
       255},  // physical
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(U8(c.attributes));
    Load(
        SliderGangPage(std::u16string(c.attributes) +
                       u" requestonload=\"false\" style=\"position:absolute; left:0px; top:0px; width:200px; "
                       u"height:200px\""));
    const ULONG before = library_.Queued();
    Down(c.at);
    Up(c.at);
    EXPECT_EQ(static_cast<LONG>(Gang()->Channels()[0].level), c.level);
    EXPECT_EQ(library_.Queued(), before + 2);  // the press and the release
    UnloadPage();
  }
}

// With wipe on a drag passes from slider to slider; with wipe off it keeps
// the slider it started on.
TEST_F(SliderGangTest, WipeDecidesWhetherADragPassesToTheNextSlider) {
  for (bool wipe : {true, false}) {
    SCOPED_TRACE(wipe);
    Load(SliderGangPage(
        u"area=\"1\" channelmin=\"1\" channelmax=\"3\" gap=\"40\" requestonload=\"false\" allowwipe=\"" +
        std::u16string(wipe ? u"true" : u"false") +
        u"\" style=\"position:absolute; left:0px; top:0px; width:120px; height:200px\""));
    Down({55, 100});  // the second slider
    Move({95, 40});   // over the third
    Up({95, 40});
    EXPECT_EQ(Level(1), 254);
    if (wipe) {
      EXPECT_EQ(Level(2), 254 - (100 - 20 + 10) * 256 / 180);
      EXPECT_EQ(Level(3), 254 - (40 - 20 + 10) * 256 / 180);
    } else {
      EXPECT_EQ(Level(2), 254 - (40 - 20 + 10) * 256 / 180);
      EXPECT_EQ(Level(3), 254);
    }
    UnloadPage();
  }
}

// While the pointer drags, levels from the network do not move the gang.
TEST_F(SliderGangTest, ALevelDuringADragChangesNothing) {
  ASSERT_TRUE(started_);
  Load(SliderGangPage(
      kTwoSliders, u"",
      u"<lumivane:slidergang id=\"w\" area=\"9\" requestonload=\"false\" "
      u"style=\"position:absolute; left:200px; width:30px; height:200px\"></lumivane:slidergang>"));
  ASSERT_TRUE(library_.AwaitRegistrations(4));
  Down({15, 100});
  const LONG dragged = Level(1);
  Receive(LevelReport(1, 1, 3));
  Receive(LevelReport(9, 1, 30));
  ASSERT_TRUE(AwaitWithLineRunning([&] { return Level(1, "w") == 30; }));
  EXPECT_EQ(Level(1), dragged);
  Up({15, 100});
}

// A slider no longer than its handle has no travel: a drag changes no
// level and sends nothing.
TEST_F(SliderGangTest, ASliderWithoutTravelTakesNoLevel) {
  host_.images.Add("/srv/project/tall.gif", 20, 250);
  Load(
      SliderGangPage(u"area=\"1\" sliderclass=\"s\" requestonload=\"false\" "
                     u"style=\"position:absolute; left:0px; top:0px; width:30px; height:200px\"",
                     u".s { sl-handleImg: tall.gif }"));
  ASSERT_LE(Gang()->TrackLength(), 0);
  const ULONG before = library_.Queued();
  Down({15, 100});
  Move({15, 150});
  Up({15, 150});
  EXPECT_EQ(Level(1), 254);
  EXPECT_EQ(library_.Queued(), before);
  LONG position = 10;
  EXPECT_EQ(Gang()->PositionToLevel(&position), -1);
}

// ---- Level texts ----

TEST(SliderLevelTextTest, PercentFollowsTheTableAndRawLevelsAreAligned) {
  struct Case {
    LONG level;
    LONG percent;
  } const kCases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {127, 51}, {250, 100}, {254, 100}, {255, 100}, {-3, 0}};
  for (const Case& c : kCases) EXPECT_EQ(CSliderGangBehaviour::LevelToPercent(c.level), c.percent) << c.level;
}

TEST_F(SliderGangTest, RawLevelsOfAHorizontalGangTakeThreeCharacters) {
  ASSERT_TRUE(started_);
  Load(
      SliderGangPage(u"orientation=\"horizontal\" perc=\"false\" showlevels=\"left\" requestonload=\"false\" "
                     u"style=\"position:absolute; width:300px; height:40px\""));
  ASSERT_TRUE(library_.AwaitRegistrations(2));
  EXPECT_EQ(LevelText(1), "  0");
  Receive(LevelReport(1, 1, 5));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(1) == 5; }));
  EXPECT_EQ(LevelText(1), "  5");
}

// ---- Script ----

// The address members: texts to numbers (the device code keeps its low
// byte, a text without digits is 0), the mode they choose, and the new
// registration: levels of the new area reach the gang.
TEST_F(SliderGangTest, ScriptChangesTheAddressAndTheRegistration) {
  ASSERT_TRUE(started_);
  Load(SliderGangPage(kTwoSliders));
  ASSERT_TRUE(library_.AwaitRegistrations(2));
  Eval(u"var g = document.getElementById('g');");
  EXPECT_EQ(Text(u"g.area + '/' + g.join + '/' + g.devicecode + '/' + g.boxnumber"), "1/255//");

  Eval(u"g.devicecode = '300'");  // the area still selects logical mode
  EXPECT_EQ(Gang()->DeviceCodeValue(), 44);
  Eval(u"g.area = 'abc'");  // no digits: 0, physical
  EXPECT_EQ(Text(u"g.area + '/' + g.join + '/' + g.devicecode + '/' + g.boxnumber"), "//44/1");
  EXPECT_EQ(Gang()->Mode(), CSliderGangBehaviour::AddressMode::kPhysical);
  Eval(u"g.area = ''");
  EXPECT_EQ(Gang()->AreaValue(), -1);

  Eval(u"g.area = '4'; g.join = ''");
  EXPECT_EQ(Text(u"g.area + '/' + g.join"), "4/255");
  ASSERT_TRUE(library_.AwaitRegistrations(2));
  Receive(LevelReport(1, 1, 9));  // the old area
  Receive(LevelReport(4, 1, 100));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(1) == 100; }));
}

// Level of a channel the gang does not have is 0 (not a value left from
// before), and the call succeeds.
TEST_F(SliderGangTest, TheLevelOfAChannelTheGangLacksIsZero) {
  Load(SliderGangPage(kTwoSliders));
  EXPECT_EQ(Level(2), 254);
  EXPECT_EQ(Level(7), 0);
  BYTE level = 99;
  EXPECT_EQ(Gang()->get_Level(7, &level), S_OK);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(Gang()->get_Level(1, nullptr), E_POINTER);
}

class SliderGangProgramTest : public SliderGangTest {
 protected:
  SliderGangProgramTest() {
    engine_.Run(
        u"var calls = [];\n"
        u"function ProgramPresetLevel(area, join, preset, channel, level) {\n"
        u"  calls.push([area, join, preset, channel, level].join(':'));\n"
        u"}\n");
    library_.App()->SetScript(u"Global", engine_.Global().Get());
  }
  ~SliderGangProgramTest() override { library_.App()->SetScript(u"Global", nullptr); }
  std::string Calls() { return engine_.EvalText(u"calls.join(' ')"); }

  script_test::TestEngine engine_;
};

// ProgramPreset hands every slider's channel and shown level to the global
// script's ProgramPresetLevel, with the gang's area, join and the preset.
TEST_F(SliderGangProgramTest, ProgramPresetCallsTheGlobalScriptForEverySlider) {
  ASSERT_TRUE(started_);
  Load(SliderGangPage(
      u"area=\"3\" join=\"6\" channelmin=\"1\" channelmax=\"3\" gap=\"40\" requestonload=\"false\" "
      u"style=\"position:absolute; left:0px; top:0px; width:120px; height:200px\""));
  Down({55, 199});  // channel 2 to 0
  Up({55, 199});
  EXPECT_EQ(Text(u"document.getElementById('g').ProgramPreset('5 bright')"), "undefined");
  EXPECT_EQ(Calls(), "3:6:5:1:254 3:6:5:2:0 3:6:5:3:254");
  UnloadPage();

  // A physical gang programs nothing.
  Load(
      SliderGangPage(u"devicecode=\"8\" boxnumber=\"1\" requestonload=\"false\" "
                     u"style=\"position:absolute; width:30px; height:200px\""));
  EXPECT_EQ(Gang()->ProgramPreset(ComBSTR(u"5")), S_FALSE);
  EXPECT_EQ(Calls(), "3:6:5:1:254 3:6:5:2:0 3:6:5:3:254");
}

// ---- Saved markup ----

// A page the editor saved holds the sliders' markup: the gang binds to it
// by its ids on first use and works as before; a slider whose handle was
// deleted no longer reacts.
TEST_F(SliderGangProgramTest, ASavedGangBindsToItsMarkup) {
  ASSERT_TRUE(started_);
  Load(
      SliderGangPage(u"area=\"1\" channelmin=\"1\" channelmax=\"3\" gap=\"40\" showlevels=\"bottom\" "
                     u"requestonload=\"false\" style=\"position:absolute; left:0px; top:0px; width:120px; "
                     u"height:200px\""));
  Eval(u"var h = document.getElementById('slider_handle_g_3'); h.parentNode.removeChild(h);");
  const std::u16string saved = U16(Text(u"document.documentElement.outerHTML"));
  UnloadPage();

  Load(saved);
  EXPECT_EQ(Text(u"document.getElementById('g').getElementsByTagName('img').length"), "5");  // nothing added
  EXPECT_EQ(Gang()->Channels().size(), 3u);
  EXPECT_EQ(Gang()->Channels()[0].channel, SliderChannel::kUnbound);
  EXPECT_EQ(Gang()->TrackStart(), 20);
  EXPECT_EQ(Gang()->TrackLength(), 150);

  // Programming binds first: the slider without a handle has no channel.
  EXPECT_EQ(Gang()->ProgramPreset(ComBSTR(u"2")), S_OK);
  EXPECT_EQ(Calls(), "1:255:2:1:254 1:255:2:2:254");
  EXPECT_EQ(Gang()->Channels()[2].channel, 0);

  ASSERT_TRUE(library_.AwaitRegistrations(2));
  Receive(LevelReport(1, 3, 50));
  Receive(LevelReport(1, 2, 0));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(2) == 0; }));
  EXPECT_EQ(HandleTop(2), "148px");  // 254 x 150 / 256 down the track
  EXPECT_EQ(LevelText(2), "0");
  EXPECT_EQ(Gang()->Channels()[2].level, 254);  // channel 3 is gone

  const ULONG before = library_.Queued();
  Down({95, 100});  // over the third slider
  Up({95, 100});
  EXPECT_EQ(library_.Queued(), before);
  Down({55, 100});
  Up({55, 100});
  EXPECT_EQ(library_.Queued(), before + 2);
}

// ---- Level requests ----

// Requests go out one second after they were asked for; asking again
// within the second moves the burst; a preset of the area asks too; an
// unloaded gang asks nothing.
TEST_F(SliderGangTest, LevelRequestsGoOutOneSecondAfterTheLastAsking) {
  ASSERT_TRUE(started_);
  Load(
      SliderGangPage(u"area=\"2\" channelmin=\"1\" channelmax=\"2\" gap=\"40\" retrydelay=\"0\" "
                     u"style=\"position:absolute; width:80px; height:200px\""));  // requests on load
  const ULONG before = library_.Queued();
  Advance(600);
  Eval(u"document.getElementById('g').RequestLevels()");
  Advance(999);
  EXPECT_EQ(library_.Queued(), before);
  Advance(1);
  EXPECT_EQ(library_.Queued(), before + 2);  // one request per slider
  std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], Frame({
                         0x1C,  // logical frame
                         0x02,  // area
                         0x01,  // channel 2
                         0x61,  // level request
                         0x00,  //
                         0x00,  //
                         0xFF,  // join
                     }));

  ASSERT_TRUE(library_.AwaitRegistrations(2));
  Receive(PresetRecall(2, 1));
  ASSERT_TRUE(AwaitWithLineRunning([&] {
    host_.timers.RunDue();
    return library_.Queued() >= before + 4;
  }));

  Eval(u"document.getElementById('g').RequestLevels()");
  const ULONG queued = library_.Queued();
  UnloadPage();
  Advance(2000);
  EXPECT_EQ(library_.Queued(), queued);
}

// A class that gives an area but no join leaves every join bit set: the
// levels go out to every join (255), as the frame's join byte must be.
TEST_F(SliderGangTest, AGangWithoutAJoinSendsToEveryJoin) {
  ASSERT_TRUE(started_);
  Load(
      SliderGangPage(u"class=\"zoned\" requestonload=\"false\" "
                     u"style=\"position:absolute; left:0px; top:0px; width:30px; height:200px\"",
                     u".zoned { sl-area: 4 }"));
  ASSERT_EQ(Gang()->JoinValue(), -1);
  Down({15, 199});
  Up({15, 199});
  const std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Frame({
                         0x1C,  // logical frame
                         0x04,  // area
                         0xFF,  // level 0, inverted
                         0x80,  // channel 1
                         0xFF,  // the first group of four
                         0x05,  // fade 100 ms
                         0xFF,  // every join
                     }));
}

// A physical gang follows the level reports of its own device only.
TEST_F(SliderGangTest, APhysicalGangFollowsItsDevice) {
  ASSERT_TRUE(started_);
  Load(
      SliderGangPage(u"devicecode=\"3\" boxnumber=\"1\" channelmin=\"1\" channelmax=\"2\" gap=\"40\" "
                     u"requestonload=\"false\" style=\"position:absolute; width:80px; height:200px\""));
  ASSERT_EQ(Gang()->Mode(), CSliderGangBehaviour::AddressMode::kPhysical);
  ASSERT_TRUE(library_.AwaitRegistrations(1));
  // Physical level reports: device code, box number, channel, level.
  Receive(Frame({0x5C, 0x04, 0x01, 0x90, 0x01, 0x00, 77}));  // another device
  Receive(Frame({0x5C, 0x03, 0x01, 0x90, 0x02, 0x00, 255}));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Level(2) == 255; }));
  EXPECT_EQ(Level(1), 254);
  EXPECT_EQ(HandleTop(2), "0px");  // the top of a physical track is 255
}

// The pointer is measured from the gang's place on the page, through its
// positioned containers.
TEST_F(SliderGangTest, ThePointerIsMeasuredFromTheGangsPlaceOnThePage) {
  Load(
      u"<html xmlns:lumivane><body style=\"margin:0\">"
      u"<div style=\"position:absolute; left:20px; top:10px; width:400px; height:400px\">"
      u"<lumivane:slidergang id=\"g\" requestonload=\"false\" "
      u"style=\"position:absolute; left:100px; top:50px; width:30px; height:200px\"></lumivane:slidergang>"
      u"</div></body></html>");
  Down({135, 60 + 199});  // the bottom of the track
  Up({135, 60 + 199});
  EXPECT_EQ(Level(1), 0);
  Down({135, 60 + 20 + 90 - 10});  // the handle's middle 90 px down a 180 px track
  Up({135, 60 + 20 + 90 - 10});
  EXPECT_EQ(Level(1), 254 - 128);
}

// On an edited page the gang shows its sliders but neither follows the
// pointer nor registers for levels.
TEST_F(SliderGangTest, AnEditedPageShowsSlidersThatDoNothing) {
  Load(SliderGangPage(kTwoSliders, u"", u"<script>document.designMode = 'on';</script>"));
  EXPECT_EQ(Text(u"!!document.getElementById('slider_handle_g_2')"), "true");
  const ULONG before = library_.Queued();
  Down({15, 100});
  Up({15, 100});
  EXPECT_EQ(Level(1), 254);
  EXPECT_EQ(library_.Queued(), before);
}

}  // namespace
