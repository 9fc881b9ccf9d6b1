// The button behaviour on real pages: the cells it builds, its looks while
// pressed and toggled, the events it fires on the element, the long click,
// its script members, and a press that reaches the lighting network through
// the element's onclick and comes out of the port's pseudo-terminal.
#include "runtime/button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/atrivo_test_double.h"
#include "common/dispatch_helpers.h"
#include "objects/base/data_context.h"
#include "objects/global/global.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/html/bindings/behaviors.h"
#include "platform/html/bindings/behaviour_services.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/dom/work_counts.h"
#include "runtime/behaviour_factory.h"
#include "runtime/build_kind.h"
#include "runtime/page_text.h"
#include "runtime/runtime_test_util.h"

namespace {

using page_test::PageFixture;
using platform::html::MouseButton;
using platform::html::Point;

using Services = page_test::BehaviourServices<CBehaviourFactory>;

constexpr const char16_t* kSheet =
    u".btn { upImage: up.gif; downImage: down.gif; press-color: red; press-weight: bold; }";
constexpr const char16_t* kBox = u"position:absolute; left:10px; top:10px; width:120px; height:40px";

// A page with the button behaviour, a log for the page's handlers, and the
// look of the cells read back through page script.
class ButtonTest : public PageFixture {
 protected:
  ButtonTest() {
    factory_ = platform::MakeComObject<CBehaviourFactory>();
    factory_->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
    host_.services = static_cast<IServiceProvider*>(platform::MakeComObject<Services>(page_, factory_).Get());
  }
  // The page (and with it every behaviour) goes before the host.
  ~ButtonTest() override {
    SetOptimiseCE(true);
    page_.reset();
  }

  // A page of one style sheet and `body`, with a script log.
  void LoadBody(std::u16string_view body, std::u16string_view sheet = kSheet) {
    Load(u"<html xmlns:lumivane><head><style>" + std::u16string(sheet) +
         u"</style></head><body style=\"margin:0\"><script>var log = [];</script>" + std::u16string(body) +
         u"</body></html>");
    ASSERT_EQ(Errors(), "");
  }
  std::string Log() {
    std::string log = EvalText(u"log.join(' ')");
    Eval(u"log = []");
    return log;
  }
  std::string Attr(std::u16string_view id, std::u16string_view name) {
    return EvalText(u"document.getElementById('" + std::u16string(id) + u"').getAttribute('" +
                    std::u16string(name) + u"')");
  }
  std::string Style(std::u16string_view id, std::u16string_view name) {
    return EvalText(u"document.getElementById('" + std::u16string(id) + u"').style." + std::u16string(name));
  }
  std::string Html(std::u16string_view id) {
    return EvalText(u"document.getElementById('" + std::u16string(id) + u"').innerHTML");
  }
  // The visibility of the normal and the pressed image: "inherit/hidden".
  std::string Images(std::u16string_view id = u"b1") {
    return Style(std::u16string(id) + u"_img", u"visibility") + "/" +
           Style(std::u16string(id) + u"_img_1", u"visibility");
  }
  void Down(std::u16string_view id) { page_->MouseDown(Centre(id), MouseButton::kLeft); }
  void Up(std::u16string_view id) { page_->MouseUp(Centre(id), MouseButton::kLeft); }

  ComPtr<CBehaviourFactory> factory_;
};

std::u16string Button(std::u16string_view attributes, std::u16string_view content = u"Label") {
  return u"<lumivane:button id=\"b1\" class=\"btn\" style=\"" + std::u16string(kBox) + u"\" " +
         std::u16string(attributes) + u">" + std::u16string(content) + u"</lumivane:button>";
}

// ---- The cells ----

TEST_F(ButtonTest, ImageFormCells) {
  LoadBody(Button(u"sound=\"click.wav\""));
  // The normal image, the pressed image at the same place, the text cell.
  EXPECT_EQ(Attr(u"b1_img", u"src"), "up.gif");
  EXPECT_EQ(Attr(u"b1_img", u"width"), "120px");
  EXPECT_EQ(Attr(u"b1_img", u"height"), "40px");
  EXPECT_EQ(Attr(u"b1_img_1", u"src"), "down.gif");
  EXPECT_EQ(Images(), "inherit/hidden");
  EXPECT_EQ(Style(u"b1_img_1", u"position"), "absolute");
  EXPECT_EQ(Html(u"b1_txt"), "Label");
  EXPECT_EQ(Style(u"b1_txt", u"width"), "120px");
  EXPECT_EQ(Style(u"b1_txt", u"left"), "0px");
  EXPECT_EQ(EvalText(u"document.getElementById('b1_txt').parentElement.style.top"), "50%");
  EXPECT_EQ(Attr(u"b1_sound", u"src"), "click.wav");
  EXPECT_EQ(EvalText(u"document.getElementById('b1_sound').tagName"), "EMBED");
  // The element remembers that it is laid out, and where its text is.
  EXPECT_EQ(Style(u"b1", u"dont_layout"), "true");
  EXPECT_EQ(Style(u"b1", u"textid"), "b1_txt");
  EXPECT_EQ(Style(u"b1", u"text"), "Label");
  EXPECT_EQ(Style(u"b1", u"overflow"), "hidden");
  EXPECT_EQ(Style(u"b1", u"backgroundImage"), "none");
}

TEST_F(ButtonTest, AlphaFormWhenOptimiseCEIsOff) {
  SetOptimiseCE(false);
  LoadBody(Button(u"alpha=\"true\" style=\"text-offsetx: 7px\""),
           u".btn { downImage: down.png; text-offsetx: 7px; }");
  // Filter cells instead of images; with no up image the first is hidden.
  EXPECT_EQ(EvalText(u"document.getElementById('b1_img').tagName"), "DIV");
  EXPECT_EQ(Style(u"b1_img", u"visibility"), "hidden");
  EXPECT_NE(Attr(u"b1_img_1", u"style").find("AlphaImageLoader(src='down.png')"), std::string::npos)
      << Attr(u"b1_img_1", u"style");
  EXPECT_EQ(Style(u"b1_img_1", u"bottom"), "40px");
  EXPECT_EQ(Style(u"b1_txt", u"left"), "7px");
  EXPECT_EQ(Html(u"b1_txt"), "Label");
  // A press shows the pressed cell; the empty up image is never shown.
  Down(u"b1");
  EXPECT_EQ(Images(), "hidden/inherit");
  Up(u"b1");
  EXPECT_EQ(Images(), "hidden/hidden");
}

// The panel has no alpha form: alpha images are plain images there, with
// OptimiseCE on or off.
TEST_F(ButtonTest, OptimiseCEAndThePanelKeepTheImageFormForAlpha) {
  struct Case {
    BuildKind build;
    bool optimise;
  } const cases[] = {{BuildKind::kDesktop, true}, {BuildKind::kPanel, true}, {BuildKind::kPanel, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.build == BuildKind::kPanel ? "panel" : "desktop") << " OptimiseCE "
                                    << c.optimise);
    runtime_test::ScopedBuild build(c.build);
    SetOptimiseCE(c.optimise);
    LoadBody(Button(u"alpha=\"true\""));
    EXPECT_EQ(EvalText(u"document.getElementById('b1_img').tagName"), "IMG");
    EXPECT_EQ(Attr(u"b1_img_1", u"src"), "down.gif");
    EXPECT_EQ(Images(), "inherit/hidden");
  }
}

// The panel's registration lists the button class under its ProgIDs; the
// desktop's does not.
TEST(ButtonClass, IsRegisteredOnlyByThePanel) {
  const CLSID& clsid = GetBehaviourClassInfo(BehaviourClass::kLvButton).clsid;
  platform::UnregisterClass(clsid);
  {
    runtime_test::ScopedBuild build(BuildKind::kDesktop);
    EXPECT_EQ(AddButtonClassForBuild(), S_FALSE);
    CLSID found{};
    EXPECT_NE(CLSIDFromProgID(u"Lumivane.LvButton.1", &found), S_OK);
  }
  runtime_test::ScopedBuild build(BuildKind::kPanel);
  ASSERT_EQ(AddButtonClassForBuild(), S_OK);
  for (const char16_t* progId : {u"Lumivane.LvButton.1", u"Lumivane.LvButton"}) {
    SCOPED_TRACE(platform::ToUtf8(progId));
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK);
    EXPECT_EQ(platform::GuidToString(found), u"{5665533E-C2C4-441E-B5C8-6B9029692E46}");
  }
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(clsid, &progId), S_OK);
  EXPECT_EQ(platform::ToUtf8(progId), "Lumivane.LvButton.1");
  CoTaskMemFree(progId);
  // The class object makes real buttons, with their script interface.
  ComPtr<ILvButtonBehaviour> button;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ILvButtonBehaviour,
                             reinterpret_cast<void**>(button.AddressOf())),
            S_OK);
  ASSERT_TRUE(button);
  EXPECT_TRUE(ComPtr<IElementBehavior>::QueryFrom(button.Get()));
  EXPECT_EQ(platform::UnregisterClass(clsid), S_OK);
}

// Cells are sized by the element's width and height as written.
TEST_F(ButtonTest, CellSizes) {
  struct Case {
    const char16_t* style;
    const char* width;
    const char* height;
  };
  const Case kCases[] = {
      {u"position:absolute; width:50%; height:30px", "50px", "30px"},
      {u"position:absolute", "0px", "0px"},  // no width: "auto"
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(runtime_test::U8(c.style));
    LoadBody(u"<lumivane:button id=\"b1\" class=\"btn\" style=\"" + std::u16string(c.style) +
             u"\">x</lumivane:button>");
    EXPECT_EQ(Attr(u"b1_img", u"width"), c.width);
    EXPECT_EQ(Attr(u"b1_img", u"height"), c.height);
  }
}

// URLs and texts of any length go into the cells whole.
TEST_F(ButtonTest, LongUrlsAndTextsAreNotCut) {
  const std::u16string url = u"images/" + std::u16string(3000, u'u') + u".gif";
  const std::u16string text = std::u16string(2000, u't');
  LoadBody(Button(u"sound=\"" + url + u"\"", text), u".btn { upImage: " + url + u"; }");
  EXPECT_EQ(Attr(u"b1_img", u"src"), runtime_test::U8(url));
  EXPECT_EQ(Attr(u"b1_sound", u"src"), runtime_test::U8(url));
  EXPECT_EQ(Html(u"b1_txt"), runtime_test::U8(text));
}

TEST_F(ButtonTest, TextCellShowsContentOrOnText) {
  struct Case {
    const char16_t* attributes;
    const char16_t* content;
    const char* shown;
  };
  const Case kCases[] = {
      {u"", u"Label", "Label"},                          // content, no text property
      {u"", u"", ""},                                    // a push button without ontext shows nothing
      {u"ontext=\"On\"", u"", "On"},                     // else the on text
      {u"toggle=\"true\" offtext=\"Off\"", u"", "Off"},  // a toggle shows the text of its state
      {u"toggle=\"true\" state=\"true\" ontext=\"On\" offtext=\"Off\"", u"x", "On"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(runtime_test::U8(c.attributes));
    LoadBody(Button(c.attributes, c.content));
    EXPECT_EQ(Html(u"b1_txt"), c.shown);
  }
}

// A button without an id gets the first free one of its page, the same
// one every time the page is shown.
TEST_F(ButtonTest, ButtonsWithoutIdGetTheFirstFreeIdOfTheirPage) {
  for (int shown = 0; shown < 2; ++shown) {
    LoadBody(u"<div id=\"lv__1\"></div><lumivane:button class=\"btn\">Go</lumivane:button>");
    const std::string given = EvalText(u"document.getElementsByTagName('lumivane:button')[0].id");
    EXPECT_EQ(given, "lv__2");
    EXPECT_EQ(Html(runtime_test::U16(given) + u"_txt"), "Go");
  }
}

// The cells take the size the button has once it has its id: a rule for
// the id it is given wins over its class.
TEST_F(ButtonTest, CellsOfAButtonWithoutIdTakeTheSizeOfItsNewId) {
  LoadBody(u"<lumivane:button class=\"btn\" style=\"position:absolute\">Go</lumivane:button>",
           std::u16string(kSheet) + u" .btn { width: 50px; height: 30px } #lv__1 { width: 90px }");
  EXPECT_EQ(Attr(u"lv__1_img", u"width"), "90px");
  EXPECT_EQ(Attr(u"lv__1_img", u"height"), "30px");
}

// Building a button works out the cascade of its style as the page gave
// it, for its settings and its size, and that of the style it ends with,
// for its look; the styles its writes pass through on the way are never
// asked for.
TEST_F(ButtonTest, BuildingAButtonCascadesOnlyTheStylesItReads) {
  auto cascadesFor = [&](int buttons) {
    std::u16string body;
    for (int i = 0; i < buttons; ++i) {
      const std::u16string n = platform::FromUtf8(std::to_string(i));
      body += u"<lumivane:button id=\"b" + n + u"\" class=\"btn\" style=\"position:absolute; left:" + n +
              u"px; top:10px; width:70px; height:40px\">Button " + n + u"</lumivane:button>\n";
    }
    LoadBody(body);
    EXPECT_EQ(Html(u"b" + platform::FromUtf8(std::to_string(buttons - 1)) + u"_txt"),
              "Button " + std::to_string(buttons - 1));
    const size_t made = page_->core().styles().counts().cascadesMade;
    page_.reset();
    return made;
  };
  const size_t few = cascadesFor(5);
  const size_t more = cascadesFor(15);
  EXPECT_LE(more - few, 10u * 2) << few << " cascades for 5 buttons, " << more << " for 15";
}

// A page that supplies its own cells keeps its content; the behaviour still
// switches the cells' visibility, text and colour.
TEST_F(ButtonTest, DontLayoutUsesTheCellsOfThePage) {
  LoadBody(
      u"<lumivane:button id=\"b1\" class=\"btn\" toggle=\"true\" ontext=\"On\" offtext=\"Off\" "
      u"dont_layout=\"true\" style=\"" +
      std::u16string(kBox) +
      u"\"><img id=\"b1_img\" src=\"mine.gif\" style=\"position:absolute\"><img id=\"b1_img_1\" "
      u"src=\"mine2.gif\" style=\"position:absolute; visibility:hidden\"><div id=\"b1_txt\">Mine</div>"
      u"</lumivane:button>");
  EXPECT_EQ(EvalText(u"document.getElementById('b1').getElementsByTagName('img').length"), "2");
  EXPECT_EQ(Html(u"b1_txt"), "Off");  // the off state's text
  Click(Centre(u"b1_txt"));
  EXPECT_EQ(Images(), "hidden/inherit");
  EXPECT_EQ(Html(u"b1_txt"), "On");
  EXPECT_EQ(Style(u"b1_txt", u"color"), "red");
}

// A saved page holds the cells and the markers of the first layout: loaded
// again, it gets no second set, and the text comes from the text cell.
TEST_F(ButtonTest, SecondLayoutGeneratesNothing) {
  LoadBody(Button(u"ontext=\"On\""));
  const std::u16string saved = runtime_test::U16(EvalText(u"document.getElementById('b1').outerHTML"));
  LoadBody(saved);
  EXPECT_EQ(EvalText(u"document.getElementById('b1').getElementsByTagName('img').length"), "2");
  EXPECT_EQ(Html(u"b1_txt"), "Label");
  Down(u"b1");
  EXPECT_EQ(Images(), "hidden/inherit");
  Up(u"b1");
  EXPECT_EQ(Images(), "inherit/hidden");
  EXPECT_EQ(EvalText(u"document.getElementById('b1').buttontext"), "Label");
}

// ---- Looks, clicks and events ----

TEST_F(ButtonTest, PressShowsThePressedLookUntilRelease) {
  LoadBody(Button(u"sound=\"click.wav\" onclick=\"log.push('click')\""));
  Down(u"b1");
  EXPECT_EQ(Images(), "hidden/inherit");
  EXPECT_EQ(Style(u"b1_txt", u"color"), "red");
  EXPECT_EQ(Style(u"b1_txt", u"fontWeight"), "bold");
  Up(u"b1");
  EXPECT_EQ(Images(), "inherit/hidden");
  EXPECT_EQ(Style(u"b1_txt", u"color"), "");
  EXPECT_EQ(Style(u"b1_txt", u"fontWeight"), "");
  // The click ran the element's handler and played the sound; a push button
  // fires no onchange.
  EXPECT_EQ(Log(), "click");
  ASSERT_EQ(host_.sounds.size(), 1u);
  EXPECT_EQ(host_.sounds[0], "/srv/project/click.wav");
}

TEST_F(ButtonTest, PressElsewhereIsNoPress) {
  LoadBody(Button(u"", u"<b>Bold</b> text") +
           u"<div id=\"other\" style=\"position:absolute; left:300px; top:10px; width:50px; height:50px\">"
           u"</div>");
  page_->MouseDown(Centre(u"other"), MouseButton::kLeft);
  EXPECT_EQ(Images(), "inherit/hidden");
  page_->MouseUp(Centre(u"other"), MouseButton::kLeft);
  // An element without an id inside the text is not the button's own.
  Eval(u"var bold = document.getElementById('b1_txt').firstChild; bold.id = '';");
  auto* bold = page_->document().GetElementById(u"b1_txt")->firstChild();
  ASSERT_TRUE(bold && bold->IsElement());
  auto box = page_->Layout()->BorderBox(*bold->AsElement());
  ASSERT_TRUE(box.has_value());
  page_->MouseDown(Point{box->x + 1, box->y + 1}, MouseButton::kLeft);
  EXPECT_EQ(Images(), "inherit/hidden");
  page_->MouseUp(Point{box->x + 1, box->y + 1}, MouseButton::kLeft);
}

TEST_F(ButtonTest, ToggleFlipsStateLookAndFiresOnchange) {
  LoadBody(
      Button(u"toggle=\"true\" ontext=\"On\" offtext=\"Off\" "
             u"onchange=\"log.push('change:' + this.state)\""));
  EXPECT_EQ(Images(), "inherit/hidden");
  EXPECT_EQ(Html(u"b1_txt"), "Off");
  Click(Centre(u"b1"));
  EXPECT_EQ(Log(), "change:true");
  EXPECT_EQ(Images(), "hidden/inherit");
  EXPECT_EQ(Html(u"b1_txt"), "On");
  EXPECT_EQ(Style(u"b1_txt", u"color"), "red");  // the on look
  Click(Centre(u"b1"));
  EXPECT_EQ(Log(), "change:false");
  EXPECT_EQ(Images(), "inherit/hidden");
  EXPECT_EQ(Html(u"b1_txt"), "Off");
  // Script that sets the state changes the look and fires nothing.
  Eval(u"document.getElementById('b1').state = true");
  EXPECT_EQ(Images(), "hidden/inherit");
  EXPECT_EQ(Log(), "");
  // Toggle from script fires as a click does.
  Eval(u"document.getElementById('b1').Toggle()");
  EXPECT_EQ(Log(), "change:false");
}

TEST_F(ButtonTest, EqualOnAndOffTextsKeepTheBuiltText) {
  LoadBody(Button(u"toggle=\"true\" ontext=\"Same\" offtext=\"SAME\""));
  EXPECT_EQ(Html(u"b1_txt"), "Label");
  Click(Centre(u"b1"));
  EXPECT_EQ(Html(u"b1_txt"), "Label");
}

TEST_F(ButtonTest, HiddenButtonKeepsItsLook) {
  LoadBody(Button(u"toggle=\"true\""));
  Eval(
      u"document.getElementById('b1').style.visibility = 'hidden'; document.getElementById('b1').state = "
      u"true");
  EXPECT_EQ(Style(u"b1_img_1", u"visibility"), "hidden");
  Eval(u"document.getElementById('b1').style.visibility = ''; document.getElementById('b1').state = true");
  EXPECT_EQ(Images(), "hidden/inherit");
}

// ---- The long click ----

TEST_F(ButtonTest, HeldButtonFiresOnlongclickOnceAndSwallowsTheClick) {
  LoadBody(
      Button(u"toggle=\"true\" sound=\"click.wav\" onlongclick=\"log.push('long')\" "
             u"onchange=\"log.push('change')\""));
  Down(u"b1");
  Advance(999);
  EXPECT_EQ(Log(), "");
  Advance(1);
  EXPECT_EQ(Log(), "long");
  Advance(5000);
  EXPECT_EQ(Log(), "");
  Up(u"b1");
  // The click after the long click neither plays nor toggles.
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(host_.sounds.empty());
  EXPECT_EQ(EvalText(u"document.getElementById('b1').state"), "false");
  // The next press starts afresh: released early, it is a click.
  Down(u"b1");
  Advance(999);
  Up(u"b1");
  Advance(5000);
  EXPECT_EQ(Log(), "change");
  EXPECT_EQ(host_.sounds.size(), 1u);
}

TEST_F(ButtonTest, WithoutOnlongclickNoTimerRuns) {
  LoadBody(Button(u"onclick=\"log.push('click')\""));
  const size_t before = host_.timers.pending();
  Down(u"b1");
  EXPECT_EQ(host_.timers.pending(), before);
  Advance(2000);
  Up(u"b1");
  EXPECT_EQ(Log(), "click");
}

// A press still held when the button is detached never reaches it later.
TEST_F(ButtonTest, DetachStopsAPendingLongClick) {
  LoadBody(u"<div id=\"d\" class=\"btn\" style=\"" + std::u16string(kBox) +
           u"\" onlongclick=\"log.push('long')\">Held</div>");
  Eval(u"var cookie = document.getElementById('d').addBehavior('button')");
  ASSERT_EQ(Html(u"d_txt"), "Held");
  const size_t before = host_.timers.pending();
  Down(u"d");
  ASSERT_EQ(host_.timers.pending(), before + 1);
  ASSERT_EQ(EvalText(u"document.getElementById('d').removeBehavior(cookie)"), "true");
  EXPECT_EQ(host_.timers.pending(), before);
  Advance(2000);
  Up(u"d");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Errors(), "");
}

// ---- Script members ----

TEST_F(ButtonTest, StateFromScript) {
  LoadBody(Button(u"toggle=\"true\""));
  struct Case {
    const char16_t* value;
    const char* state;
  };
  const Case kCases[] = {
      {u"'TRUE'", "true"}, {u"'False'", "false"}, {u"1", "true"},
      {u"'1'", "true"},    {u"'maybe'", "false"}, {u"0", "false"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(runtime_test::U8(c.value));
    Eval(u"document.getElementById('b1').state = " + std::u16string(c.value));
    EXPECT_EQ(EvalText(u"document.getElementById('b1').state"), c.state);
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(ButtonTest, PushButtonIgnoresStateAndToggle) {
  LoadBody(Button(u"onchange=\"log.push('change')\""));
  Eval(u"var b = document.getElementById('b1'); b.state = true; b.Toggle();");
  EXPECT_EQ(EvalText(u"b.state"), "false");
  EXPECT_EQ(Log(), "");
}

TEST_F(ButtonTest, TextsFromScript) {
  LoadBody(Button(u"", u"Old<span id=\"keep\"></span>"));
  EXPECT_EQ(EvalText(u"document.getElementById('b1').buttontext"), "Old<span id=\"keep\"></span>");
  // Plain text replaces the first text node and keeps the rest of the cell.
  Eval(u"document.getElementById('b1').buttontext = 'New'");
  EXPECT_EQ(Html(u"b1_txt"), "New<span id=\"keep\"></span>");
  // Markup and ampersands go in as HTML.
  Eval(u"document.getElementById('b1').buttontext = 'Tom & Jerry'");
  EXPECT_EQ(Html(u"b1_txt"), "Tom &amp; Jerry");
  Eval(u"document.getElementById('b1').buttontext = '<b>Bold</b>'");
  EXPECT_EQ(EvalText(u"document.getElementById('b1_txt').firstChild.tagName"), "B");
  // The same text in other letters changes nothing.
  Eval(u"document.getElementById('b1').buttontext = '<B>BOLD</B>'");
  EXPECT_EQ(EvalText(u"document.getElementById('b1').buttontext"), "<b>Bold</b>");
  EXPECT_EQ(Html(u"b1_txt"), "<b>Bold</b>");
  Eval(u"document.getElementById('b1').ontext = 42");
  EXPECT_EQ(EvalText(u"document.getElementById('b1').ontext"), "42");
}

// A text with an entity is markup: the cell shows the character the entity
// stands for; an entity escaped once more shows as the entity's text.
TEST_F(ButtonTest, TextsWithEntitiesShowWhatTheEntitiesStandFor) {
  struct Case {
    const char16_t* text;  // set as buttontext
    const char* shown;
  };
  const Case kCases[] = {
      {u"Tom &amp; Jerry", "Tom & Jerry"},
      {u"R&amp;amp;D", "R&amp;D"},
      {u"&lt;b&gt;", "<b>"},
  };
  LoadBody(Button(u""));
  for (const Case& c : kCases) {
    SCOPED_TRACE(runtime_test::U8(c.text));
    Eval(u"document.getElementById('b1').buttontext = '" + std::u16string(c.text) + u"'");
    EXPECT_EQ(EvalText(u"document.getElementById('b1_txt').innerText"), c.shown);
  }
}

// A toggle whose on text is bold and whose off text is plain shows the
// plain text again: the bold element is no text node to change.
TEST_F(ButtonTest, PlainTextAfterMarkupReplacesTheMarkup) {
  LoadBody(Button(u"toggle=\"true\" ontext=\"&lt;b&gt;On&lt;/b&gt;\" offtext=\"Off\""));
  Click(Centre(u"b1"));
  EXPECT_EQ(Html(u"b1_txt"), "<b>On</b>");
  Click(Centre(u"b1"));
  EXPECT_EQ(Html(u"b1_txt"), "Off");
}

TEST_F(ButtonTest, StateBeforeLoadingEndsIsTheAttribute) {
  LoadBody(u"");
  for (const auto& [attribute, expected] :
       std::vector<std::pair<std::u16string, std::string>>{{u"state=\"true\"", "true"}, {u"", "false"}}) {
    SCOPED_TRACE(runtime_test::U8(attribute));
    auto button = platform::MakeComObject<CLvButtonBehaviour>();
    ASSERT_EQ(button->FinalConstruct(), S_OK);
    Eval(u"document.body.insertAdjacentHTML('beforeEnd', '<div id=\"early\" " + attribute + u"></div>')");
    auto site = platform::MakeComObject<platform::html::BehaviorSite>(
        ComPtr<platform::html::Element>(page_->document().GetElementById(u"early")));
    ASSERT_EQ(button->Init(site.Get()), S_OK);
    ComVariant state;
    ASSERT_EQ(button->get_state(&state), S_OK);
    ASSERT_EQ(state.vt, VT_BOOL);
    EXPECT_EQ(state.boolVal == VARIANT_TRUE ? "true" : "false", expected);
    button->Detach();
    site->Disconnect();
    Eval(u"document.body.removeChild(document.getElementById('early'))");
  }
}

// ---- When the button builds ----

class ButtonBuildTest : public ButtonTest {
 protected:
  // A page that has not started (readyState "loading"), with a button
  // attached by hand the way the page engine attaches one.
  void Open(std::u16string_view body) {
    page_ = platform::html::Page::FromText(
        host_,
        u"<html><body><div id=\"b1\" class=\"btn\">Late</div>" + std::u16string(body) + u"</body></html>",
        u"/srv/project/page.html");
    page_->SetViewportSize(800, 480);
    button_ = platform::MakeComObject<CLvButtonBehaviour>();
    ASSERT_EQ(button_->FinalConstruct(), S_OK);
    site_ = platform::MakeComObject<platform::html::BehaviorSite>(
        ComPtr<platform::html::Element>(page_->document().GetElementById(u"b1")));
    site_->SetBehavior(button_.Get());
    ASSERT_EQ(button_->Init(site_.Get()), S_OK);
    button_->Notify(BEHAVIOREVENT_CONTENTREADY, nullptr);
  }
  void TearDown() override {
    if (button_) button_->Detach();
    if (site_) site_->Disconnect();
  }
  bool Built() { return page_->document().GetElementById(u"b1_txt") != nullptr; }

  ComPtr<CLvButtonBehaviour> button_;
  ComPtr<platform::html::BehaviorSite> site_;
};

TEST_F(ButtonBuildTest, WaitsForTheDocumentToComplete) {
  Open(u"");
  ASSERT_EQ(page_->readyState(), u"loading");
  button_->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
  EXPECT_FALSE(Built());
  page_->Start();
  ASSERT_EQ(page_->readyState(), u"complete");
  EXPECT_TRUE(Built());
  EXPECT_EQ(Html(u"b1_txt"), "Late");
}

// The button writes its own style once as it builds: its text, its marks as
// laid out, its text cell and its overflow, in that order, after what the
// page gave it.
TEST_F(ButtonBuildTest, WritesItsStyleOnceInOrder) {
  struct Count final : platform::html::ChangeRecorder {
    void ChildrenWillChange(platform::html::Node&) override {}
    void AttributesWillChange(platform::html::Element& element) override {
      if (element.GetAttribute(u"id") == u"b1") ++writes;
    }
    void TextWillChange(platform::html::CharacterData&) override {}
    int writes = 0;
  } count;
  Open(u"");
  page_->document().GetElementById(u"b1")->SetAttribute(u"style", u"position:absolute; width:80px");
  button_->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
  page_->document().SetRecorder(&count);
  page_->Start();
  page_->document().SetRecorder(nullptr);
  ASSERT_TRUE(Built());
  EXPECT_EQ(count.writes, 1);
  EXPECT_EQ(runtime_test::U8(page_->document().GetElementById(u"b1")->GetAttribute(u"style")),
            "position: absolute; width: 80px; text: Late; background-image: none; dont_layout: true; "
            "textid: b1_txt; overflow: hidden");
}

// In the page editor the button builds at once, ends the editor's undo
// unit, and never plays, toggles or fires.
TEST_F(ButtonBuildTest, DesignModeBuildsAtOnceAndIgnoresTheMouse) {
  Open(u"");
  ASSERT_EQ(page_->DocumentObject()->put_designMode(ComBSTR(u"on")), S_OK);
  page_->document().GetElementById(u"b1")->SetAttribute(u"toggle", u"true");
  page_->document().GetElementById(u"b1")->SetAttribute(u"sound", u"click.wav");
  page_->document().GetElementById(u"b1")->SetAttribute(u"style",
                                                        u"position:absolute; width:80px; height:30px");
  button_->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
  EXPECT_TRUE(Built());
  page_->Start();
  Eval(
      u"var log = []; document.getElementById('b1').attachEvent('onchange', function () { log.push('c'); "
      u"});");
  Click(Centre(u"b1"));
  ComVariant state;
  ASSERT_EQ(button_->get_state(&state), S_OK);
  EXPECT_EQ(state.boolVal, VARIANT_FALSE);
  EXPECT_EQ(Images(), "inherit/hidden");
  EXPECT_EQ(EvalText(u"log.length"), "0");
  EXPECT_TRUE(host_.sounds.empty());
}

// ---- The road to the network ----

using network_test::Bytes;
using network_test::Frame;

// A real Global on a pseudo-terminal as window.external and RazurOduzi, the
// page's thread a single-threaded apartment.
class ButtonNetworkTest : public ButtonTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    apartment_ = true;
    ASSERT_TRUE(far_.Register());
    project_.Write("Config.xml", "<root_object Type=\"Object\"></root_object>");
    project_.Write("Users.xml", "<root_object Type=\"Array\"><admin>1111</admin></root_object>");
    app_ = platform::MakeComObject<common_test::AtrivoTestDouble>();
    app_->SetProjectPath(runtime_test::U16(project_.path()));
    global_ = platform::MakeComObject<CGlobal>();
    ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
    ASSERT_EQ(global_->Start(), S_OK);
    ASSERT_EQ(global_->get_ReadOnly(&view_), S_OK);
    host_.external = view_;
  }
  void TearDown() override {
    page_.reset();
    host_.external = nullptr;
    if (auto context = ComPtr<IDataContext>::QueryFrom(view_.Get())) context->DestroyDependantObjects();
    if (auto destroy = ComPtr<IDestroy>::QueryFrom(view_.Get())) destroy->Destroy();
    view_.Reset();
    if (global_) global_->Destroy();
    global_.Reset();
    app_.Reset();
    if (apartment_) CoUninitialize();
  }

  // What the main frame does for every page: RazurOduzi in its script.
  void ExposeRazurOduzi() {
    auto script = ComPtr<IDispatchEx>::QueryFrom(Script().Get());
    ASSERT_TRUE(script);
    DISPID id = 0;
    ASSERT_TRUE(EnsureDispatchExName(script.Get(), u"RazurOduzi", &id));
    ASSERT_TRUE(PutVariantProperty(script.Get(), id, ComVariant(view_.Get())));
  }

  // Waits for the frame on the line, letting the port's clock run and the
  // apartment serve its calls meanwhile.
  bool Sees(const Bytes& frame) {
    return far_.Sees(frame, [&] {
      clock_.Advance(20);
      platform::MSG msg;
      while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      }
    });
  }

  bool apartment_ = false;
  network_test::RegistryFolder registry_;
  network_test::DeviceFarEnd far_;
  runtime_test::TempFolder project_;
  ComPtr<common_test::AtrivoTestDouble> app_;
  ComPtr<CGlobal> global_;
  ComPtr<IDispatch> view_;
};

TEST_F(ButtonNetworkTest, PressSendsTheOnclickFrame) {
  LoadBody(
      u"<lumivane:button id=\"b1\" class=\"btn\" style=\"position:absolute; left:10px; top:10px; "
      u"width:100px; "
      u"height:40px\" onclick=\"RazurOduzi.NetworkHandler.SendPacket([0x1c, 2, 0, 0x60, 0x80, 0, 1])\">"
      u"Area 2</lumivane:button>"
      u"<lumivane:button id=\"b2\" class=\"btn\" style=\"position:absolute; left:10px; top:100px; "
      u"width:100px; "
      u"height:40px\" onclick=\"window.external.NetworkHandler.SendPacket([0x1c, 3, 0, 0x60, 0x40, 0, 1])\">"
      u"Area 3</lumivane:button>");
  ExposeRazurOduzi();
  Click(Centre(u"b1"));
  EXPECT_TRUE(Sees(Frame({0x1C, 0x02, 0x00, 0x60, 0x80, 0x00, 0x01})));
  Click(Centre(u"b2"));
  EXPECT_TRUE(Sees(Frame({0x1C, 0x03, 0x00, 0x60, 0x40, 0x00, 0x01})));
  EXPECT_EQ(Errors(), "");
}

// Building a page's buttons costs the same for each button however many
// the page has: each button looks its cells up by id, reads its style and
// listens to the document, and none of that may look through the whole
// page or through every listener (a page of 4000 buttons took 45 s, of
// 1000 1.3 s). The steps are counted: four times the buttons take four
// times the steps, where a look through the page per button took sixteen.
TEST_F(ButtonTest, SettingUpButtonsTakesStepsInProportionToTheirNumber) {
  using platform::html::ThreadWorkCounts;
  using platform::html::WorkCounts;
  auto buildPage = [&](int buttons) {
    std::u16string body;
    for (int i = 0; i < buttons; ++i) {
      const std::u16string n = platform::FromUtf8(std::to_string(i));
      body += u"<lumivane:button id=\"b" + n + u"\" class=\"btn\" style=\"position:absolute; left:" + n +
              u"px; top:10px; width:70px; height:40px\">Button " + n + u"</lumivane:button>\n";
    }
    const WorkCounts before = ThreadWorkCounts();
    LoadBody(body);
    Advance();
    EXPECT_EQ(EvalText(u"document.getElementById('b" + platform::FromUtf8(std::to_string(buttons - 1)) +
                       u"_txt').innerHTML"),
              "Button " + std::to_string(buttons - 1));
    const WorkCounts& after = ThreadWorkCounts();
    const WorkCounts spent{after.nodesVisited - before.nodesVisited,
                           after.listenersExamined - before.listenersExamined,
                           after.valuesExamined - before.valuesExamined};
    page_.reset();
    return spent;
  };
  const WorkCounts small = buildPage(300);
  const WorkCounts large = buildPage(1200);
  EXPECT_LE(large.nodesVisited, 5 * small.nodesVisited)
      << "nodes visited: " << small.nodesVisited << " for 300 buttons, " << large.nodesVisited << " for 1200";
  EXPECT_LE(large.listenersExamined, 5 * small.listenersExamined)
      << "listeners examined: " << small.listenersExamined << " for 300 buttons, " << large.listenersExamined
      << " for 1200";
  EXPECT_LE(large.valuesExamined, 5 * small.valuesExamined)
      << "values examined: " << small.valuesExamined << " for 300 buttons, " << large.valuesExamined
      << " for 1200";
}

// A button reads its dozen and more settings, its size and its text cell
// through a few cascaded style objects, not one per setting.
TEST_F(ButtonTest, AButtonReadsItsSettingsThroughFewStyleObjects) {
  using platform::html::ThreadWorkCounts;
  std::u16string body;
  constexpr int kButtons = 10;
  for (int i = 0; i < kButtons; ++i) {
    const std::u16string n = platform::FromUtf8(std::to_string(i));
    body += u"<lumivane:button id=\"b" + n + u"\" class=\"btn\" style=\"position:absolute; left:" + n +
            u"px; top:10px; width:70px; height:40px\">Button " + n + u"</lumivane:button>\n";
  }
  const uint64_t before = ThreadWorkCounts().currentStylesMade;
  LoadBody(body);
  Advance();
  const uint64_t made = ThreadWorkCounts().currentStylesMade - before;
  EXPECT_EQ(EvalText(u"document.getElementById('b9_txt').innerHTML"), "Button 9");
  // The settings, the size, the text cell's id and the visibility.
  EXPECT_LE(made, 4u * kButtons) << made << " style objects for " << kButtons << " buttons";
}

}  // namespace
