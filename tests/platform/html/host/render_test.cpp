// Offscreen renders of the markup the system's behaviours and editor put
// into pages: a preset gang's generated buttons, a slider gang's slider
// boxes with their track and handle images, buttons with their image cells
// and text cell, and text and images on a page with a background colour
// and image. Checked by element geometry through the object model and by
// pixels at known places.
#include <QImage>

#include "host_test_support.h"

namespace host_test {
namespace {

const QColor kUp(0, 160, 0);
const QColor kDown(0, 0, 200);
const QColor kTrack(60, 60, 60);
const QColor kHandle(255, 128, 0);

std::string N(int n) { return std::to_string(n); }

// One preset button as the preset gang builds it (image form): the outer
// div, then the released and pressed images and the text cell.
std::string PresetButton(const std::string& gang, int preset, int x, int y) {
  const std::string n = N(preset), i = "preset_button_" + gang + "_img_" + n;
  const std::string cellStyle = "PresetNumber:" + n + ";Area:1; gang:" + gang;
  return "<div id=\"preset_button_" + gang + "_" + n +
         "\" class=\"gangbutton\" style=\"position:absolute; left: " + N(x) + "px; top: " + N(y) +
         "px; PresetNumber:" + n + "; background-image: none\">" + "<img id=\"" + i +
         "\" src=\"up.png\" width=\"80px\" height=\"40px\" style=\"" + cellStyle +
         ";left:0px;visibility:inherit;position:absolute;top:0px;\" />" + "<img id=\"" + i +
         "_1\" src=\"down.png\" width=\"80px\" height=\"40px\" style=\"" + cellStyle +
         ";left:0px;visibility:hidden;position:absolute;top:0px;\" />" +
         "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div "
         "id=\"preset_button_text_" +
         gang + "_" + n + "\" style=\"left:0px; width:80px; PresetNumber:" + n + "; Area:1; gang:" + gang +
         ";z-index:999;position:relative;top:-50%\">Preset " + n + "</div></div></div>";
}

// One slider of a vertical slider gang as it is laid out: the slider box
// with the track image and the handle, then the level text.
std::string Slider(const std::string& gang, int channel, int left, int handleTop) {
  const std::string n = N(channel);
  return "<DIV class=verticalslider style=\"BACKGROUND-IMAGE: none; POSITION: absolute; LEFT: " + N(left) +
         "px; TOP: 0px; WIDTH: 30px; HEIGHT: 170px; FLOAT: left\">" + "<img id=\"slider_channel_" + gang +
         "_" + n + "\" src=\"track.png\" width=30 height=170 style=\"position:absolute;left:0;top:0;\" />" +
         "<IMG id=slider_handle_" + gang + "_" + n +
         " style=\"POSITION: absolute; LEFT: 0px; TOP: " + N(handleTop) + "px\" src=\"handle.png\"></DIV>" +
         "<DIV class=leveltext id=slider_text_" + gang + "_" + n +
         " style=\"POSITION: absolute; TOP: 170px; LEFT: " + N(left) +
         "px; WIDTH: 30px; TEXT-ALIGN: center\">100%</DIV>";
}

// A button with the cells the button behaviour generates (image form).
std::string Button(const std::string& id, int left, int top, int textOffset, const std::string& text) {
  return "<lumivane:button id=" + id + " class=korvena_button text=" + text +
         " ATOMICSELECTION=true style=\"position:absolute;left:" + N(left) + "px; top:" + N(top) +
         "px; dont_layout: true; textid: " + id + "_txt\">" + "<img id=\"" + id +
         "_img\" src=\"up.png\" width=\"100px\" height=\"50px\" "
         "style=\"left:0px;visibility:inherit;position:absolute;top:0px;\" />\r\n" +
         "<img id=\"" + id +
         "_img_1\" src=\"down.png\" width=\"100px\" height=\"50px\" "
         "style=\"left:0px;visibility:hidden;position:absolute;top:0px;\" />\r\n" +
         "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div id=\"" + id +
         "_txt\" style=\"left:" + N(textOffset) +
         "px; width:100px;z-index:999;position:relative;top:-50%\">" + text +
         "</div></div>\r\n</lumivane:button>";
}

class RenderTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    WriteImage("up.png", 80, 40, kUp);
    WriteImage("down.png", 80, 40, kDown);
    WriteImage("track.png", 30, 170, kTrack);
    WriteImage("handle.png", 30, 20, kHandle);
  }

  // The vertical centre of what is not `background` inside `area`.
  static int MiddleOfInk(const QImage& image, QColor background, QRect area) {
    QRect ink = BoundsNotOf(image, background, area);
    EXPECT_FALSE(ink.isEmpty()) << "no text in " << area.x() << "," << area.y();
    return ink.top() + ink.height() / 2;
  }
};

TEST_F(RenderTest, PresetGangButtonsSitInTheirCellsWithTheReleasedImageAndCentredText) {
  // One row of three in a gang 300 wide, down-right order, button class
  // 80 x 40: the buttons start at 0, 110 and 220.
  const std::string page = WritePage(
      "gang.html",
      "<html xmlns:lumivane><head><style>"
      "body { margin:0; background-color:#c0c0c0 }"
      ".presetgang { position:absolute; width:300px; height:40px }"
      ".gangbutton { width:80px; height:40px; color:white; font-family:Arial; font-size:12px; "
      "press-color:#ffff00 }"
      "</style></head><body>"
      "<lumivane:presetgang id=pg class=presetgang style=\"left:20px; top:300px; background-image: none; "
      "dont_layout: true\">" +
          PresetButton("pg", 1, 0, 0) + PresetButton("pg", 2, 110, 0) + PresetButton("pg", 3, 220, 0) +
          "</lumivane:presetgang></body></html>");
  ASSERT_EQ(Navigate(page), S_OK);
  struct Row {
    const char16_t* id;
    Box offsets;  // against the offset parent
  } rows[] = {
      {u"pg", {20, 300, 300, 40}},
      {u"preset_button_pg_1", {0, 0, 80, 40}},
      {u"preset_button_pg_2", {110, 0, 80, 40}},
      {u"preset_button_pg_3", {220, 0, 80, 40}},
      {u"preset_button_pg_img_2", {0, 0, 80, 40}},
      {u"preset_button_pg_img_2_1", {0, 0, 80, 40}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U8(row.id));
    Box box = Offsets(row.id);
    EXPECT_EQ(box, row.offsets) << box.left << "," << box.top << " " << box.width << "x" << box.height;
  }
  QImage shot = Render();
  for (int left : {20, 130, 240}) {
    SCOPED_TRACE(left);
    // The released image shows at the button's corners; the pressed one is hidden.
    EXPECT_TRUE(Near(shot.pixelColor(left + 2, 302), kUp)) << Hex(shot.pixelColor(left + 2, 302));
    EXPECT_TRUE(Near(shot.pixelColor(left + 77, 337), kUp)) << Hex(shot.pixelColor(left + 77, 337));
    // The text is centred on the button's middle line.
    EXPECT_NEAR(MiddleOfInk(shot, kUp, QRect(left, 300, 80, 40)), 320, 3);
  }
  // Between the buttons the page shows through.
  EXPECT_TRUE(Near(shot.pixelColor(20 + 95, 320), kPageBackground)) << Hex(shot.pixelColor(115, 320));
  EXPECT_TRUE(Near(shot.pixelColor(20 + 205, 320), kPageBackground));

  // The pressed look as the gang shows it: the images swap and the text
  // takes the press colour that the button's class gives.
  EXPECT_EQ(
      EvalText(u"document.getElementById('preset_button_pg_2').currentStyle.getAttribute('press-color')"),
      "#ffff00");
  EXPECT_EQ(
      EvalText(u"document.getElementById('preset_button_pg_2').currentStyle.getAttribute('PresetNumber')"),
      "2");
  Eval(
      uR"js(
    document.getElementById('preset_button_pg_img_2_1').style.setAttribute('visibility', 'visible');
    document.getElementById('preset_button_pg_img_2').style.setAttribute('visibility', 'hidden');
    document.getElementById('preset_button_text_pg_2').style.setAttribute('color', '#ffff00');
  )js");
  shot = Render();
  EXPECT_TRUE(Near(shot.pixelColor(132, 302), kDown)) << Hex(shot.pixelColor(132, 302));
  EXPECT_TRUE(Near(shot.pixelColor(22, 302), kUp));
  const QRect text = BoundsNotOf(shot, kDown, QRect(130, 300, 80, 40));
  ASSERT_FALSE(text.isEmpty());
  bool yellow = false;
  for (int y = text.top(); y <= text.bottom() && !yellow; ++y) {
    for (int x = text.left(); x <= text.right() && !yellow; ++x)
      yellow = Near(shot.pixelColor(x, y), QColor(255, 255, 0), 40);
  }
  EXPECT_TRUE(yellow);
}

TEST_F(RenderTest, SliderGangBoxesHoldTheTrackAndTheHandleWithLevelTextsBelow) {
  // Vertical, channels 1 to 4, gap 40, the element 200 high, level texts
  // at the bottom: boxes at 0, 40, 80, 120, 30 wide and 170 high, texts at
  // top 170. The second slider's handle has been dragged down to 75.
  const std::string page = WritePage(
      "sliders.html",
      "<html xmlns:lumivane><head><style>"
      "body { margin:0; background-color:#c0c0c0 }"
      ".verticalgang { position:absolute; width:160px; height:200px; sl-handleSize:20px }"
      ".verticalslider { background-image:url(track.png) }"
      ".leveltext { font-family:Arial; font-size:11px; color:#000000 }"
      "</style></head><body>"
      "<lumivane:slidergang id=sg class=verticalgang style=\"left:400px; top:20px; background-image: none; "
      "dont_layout: true; minpos: 20; maxpos: 150; handlesize: 20\">" +
          Slider("sg", 1, 0, 0) + Slider("sg", 2, 40, 75) + Slider("sg", 3, 80, 0) + Slider("sg", 4, 120, 0) +
          "</lumivane:slidergang></body></html>");
  ASSERT_EQ(Navigate(page), S_OK);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k + 1);
    const std::u16string n = U16(N(k + 1));
    EXPECT_EQ(PageBox(u"slider_channel_sg_" + n), (Box{400 + 40 * k, 20, 30, 170}));
    // The handle has its image's own size.
    EXPECT_EQ(Offsets(u"slider_handle_sg_" + n), (Box{0, k == 1 ? 75 : 0, 30, 20}));
    EXPECT_EQ(Offsets(u"slider_text_sg_" + n),
              (Box{40 * k, 170, 30, Offsets(u"slider_text_sg_" + n).height}));
  }
  EXPECT_EQ(EvalText(u"document.getElementById('sg').currentStyle.getAttribute('maxpos')"), "150");
  EXPECT_EQ(EvalText(u"document.getElementById('sg').currentStyle.getAttribute('sl-handleSize')"), "20px");

  QImage shot = Render();
  // Slider 1: handle at the top, track below it.
  EXPECT_TRUE(Near(shot.pixelColor(415, 30), kHandle)) << Hex(shot.pixelColor(415, 30));
  EXPECT_TRUE(Near(shot.pixelColor(415, 120), kTrack)) << Hex(shot.pixelColor(415, 120));
  // Slider 2: track at the top, handle at 75 to 95.
  EXPECT_TRUE(Near(shot.pixelColor(455, 30), kTrack)) << Hex(shot.pixelColor(455, 30));
  EXPECT_TRUE(Near(shot.pixelColor(455, 20 + 85), kHandle)) << Hex(shot.pixelColor(455, 105));
  EXPECT_TRUE(Near(shot.pixelColor(455, 20 + 97), kTrack));
  // Between the sliders the page shows through (the box clears its background).
  EXPECT_TRUE(Near(shot.pixelColor(435, 100), kPageBackground)) << Hex(shot.pixelColor(435, 100));
  // The level texts are centred under their sliders.
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k + 1);
    const QRect ink = BoundsNotOf(shot, kPageBackground, QRect(400 + 40 * k, 190, 30, 30));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.left() + ink.width() / 2.0, 400 + 40 * k + 15, 2.0);
  }

  // A handle made by script knows its image's size as soon as its address
  // is set, as the gang reads it right away.
  EXPECT_EQ(EvalText(u"(function () { var i = document.createElement('IMG'); i.src = 'handle.png'; "
                     u"return i.width + 'x' + i.height; })()"),
            "30x20");
}

TEST_F(RenderTest, ButtonsShowTheirImageCellAndTheirTextCellCentredAndOffset) {
  const std::string page = WritePage(
      "buttons.html",
      "<html xmlns:lumivane><head><style>"
      "body { margin:0; background-color:#c0c0c0 }"
      ".korvena_button { width:100px; height:50px; color:#000080; font-family:Arial; font-size:14px; "
      "font-weight:bold }"
      "</style></head><body>" +
          Button("Button_0001", 20, 20, 0, "Button_0001") + Button("Button_0002", 40, 100, 30, "Go") +
          "</body></html>");
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(Offsets(u"Button_0001"), (Box{20, 20, 100, 50}));
  EXPECT_EQ(Offsets(u"Button_0001_img"), (Box{0, 0, 100, 50}));
  EXPECT_EQ(Offsets(u"Button_0002_txt").left, 30);
  EXPECT_EQ(Offsets(u"Button_0002_txt").width, 100);
  EXPECT_EQ(EvalText(u"document.getElementById('Button_0001').currentStyle.getAttribute('textid')"),
            "Button_0001_txt");

  QImage shot = Render();
  EXPECT_TRUE(Near(shot.pixelColor(22, 22), kUp));
  EXPECT_TRUE(Near(shot.pixelColor(117, 67), kUp));
  EXPECT_TRUE(Near(shot.pixelColor(125, 45), kPageBackground));
  // Text centred on the middle line, starting at the button's left edge or
  // at its offset.
  const QRect first = BoundsNotOf(shot, kUp, QRect(20, 20, 100, 50));
  ASSERT_FALSE(first.isEmpty());
  EXPECT_NEAR(first.top() + first.height() / 2.0, 45, 3.0);
  EXPECT_LE(first.left(), 23);
  const QRect second = BoundsNotOf(shot, kUp, QRect(40, 100, 100, 50));
  ASSERT_FALSE(second.isEmpty());
  EXPECT_GE(second.left(), 70);
  EXPECT_LE(second.left(), 73);
  EXPECT_NEAR(second.top() + second.height() / 2.0, 125, 3.0);
}

TEST_F(RenderTest, TextAndImagesOnAPageWithBackgroundColourAndImage) {
  const QColor tile(200, 220, 240), picture(220, 30, 30);
  WriteImage("img/bg.png", 100, 100, tile);
  WriteImage("img/pic.png", 40, 30, picture);
  // As the editor inserts them: a text block and an image whose address
  // the page wrote with a backslash.
  const std::string page = WritePage(
      "text.html",
      "<html><head><style>.text_line { font-family:Arial; font-size:20px; color:#000000 }</style></head>"
      "<body style=\"margin:0; background-color:#c0c0c0; background-image:url(img/bg.png); "
      "background-repeat:no-repeat\">"
      "<div ATOMICSELECTION=true class=text_line id=Text_0001 style=\"position:absolute;left:200px; "
      "top:200px\" "
      "text=Text_0001>Text_0001</div>"
      "<img ATOMICSELECTION=true id=Image_0001 src=\"img\\pic.png\" style=\"position:absolute;left:300px; "
      "top:300px\"></body></html>");
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(Offsets(u"Image_0001"), (Box{300, 300, 40, 30}));
  Box text = Offsets(u"Text_0001");
  EXPECT_EQ(text.left, 200);
  EXPECT_EQ(text.top, 200);
  QImage shot = Render();
  EXPECT_TRUE(Near(shot.pixelColor(50, 50), tile)) << Hex(shot.pixelColor(50, 50));
  EXPECT_TRUE(Near(shot.pixelColor(150, 150), kPageBackground)) << Hex(shot.pixelColor(150, 150));
  EXPECT_TRUE(Near(shot.pixelColor(320, 315), picture)) << Hex(shot.pixelColor(320, 315));
  const QRect ink = BoundsNotOf(shot, kPageBackground, QRect(200, 200, text.width, text.height));
  EXPECT_FALSE(ink.isEmpty());
  EXPECT_GT(ink.width(), 60);

  // The same background as a saved page carries it: an image element first
  // in the body, stretched over the panel, and the body's own image off.
  const std::string saved = WritePage(
      "saved.html",
      "<html><body style=\"margin:0; background: none no-repeat; background-color:#c0c0c0\">"
      "<img id=BKGND_IMG src=\"img\\bg.png\" style=\"position:absolute; left:0; top:0; width:640px; "
      "height:480px;\" />"
      "<div id=t class=text_line style=\"position:absolute; left:10px; top:10px; color:#ffffff\">Saved</div>"
      "</body></html>");
  ASSERT_EQ(Navigate(saved), S_OK);
  EXPECT_EQ(Offsets(u"BKGND_IMG"), (Box{0, 0, 640, 480}));
  shot = Render();
  EXPECT_TRUE(Near(shot.pixelColor(600, 450), tile)) << Hex(shot.pixelColor(600, 450));
  EXPECT_FALSE(BoundsNotOf(shot, tile, QRect(10, 10, 80, 30)).isEmpty());
}

}  // namespace
}  // namespace host_test
