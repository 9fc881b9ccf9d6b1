// The tree, style and style sheets as page script sees them.
#include "page_test_util.h"
#include "platform/html/bindings/node_binding.h"
#include "platform/html/parser/serializer.h"
#include "platform/html/style/inline_style.h"

namespace page_test {
namespace {

using platform::html::Rect;

class ScriptObjectsTest : public PageFixture {};

constexpr char16_t kBoxes[] =
    uR"(<html><head><style>
  .panel { position: absolute; left: 10px; top: 10px; width: 100px; height: 50px; sl-gap: 40 }
  .wide { width: 300px; }
  #b1 { press-color: red }
</style></head>
<body style="margin:0">
<div id="p" class="panel" style="background-color: #00ff00">text</div>
<div id="q" style="position:absolute; left:400px; top:300px; width:20px; height:20px"></div>
<lumivane:button id="b1" state="true" style="text-offsetx: 4px"></lumivane:button>
</body></html>)";

TEST_F(ScriptObjectsTest, ScriptChangesTreeStyleAndReportsTheAreaThatChanged) {
  Load(kBoxes);
  Advance();
  host_.repaints.clear();
  Eval(
      uR"(
    var p = document.getElementById("p");
    p.style.left = "50px";
    p.innerHTML = "<span id='s'>new</span> words";
    p.className = "panel wide";
  )");
  // The tree and the style attribute are what script made them.
  EXPECT_EQ(U8(platform::html::SerializeChildren(*ById(u"p"))), "<span id=\"s\">new</span> words");
  EXPECT_EQ(U8(ById(u"p")->GetAttribute(u"class")), "panel wide");
  EXPECT_EQ(U8(*platform::html::GetInlineStyleProperty(*ById(u"p"), u"left")), "50px");
  EXPECT_EQ(EvalText(u"p.offsetLeft + ',' + p.offsetWidth"), "50,300");
  // Once the script has returned, the host hears of the old and the new box
  // (in one request, however many changes the script made), not the page.
  Advance();
  ASSERT_EQ(host_.repaints.size(), 1u);
  const Rect& area = host_.repaints[0];
  EXPECT_TRUE(area.Contains(Rect{10, 10, 340, 50})) << platform::html::ToString(area);
  EXPECT_FALSE(area.Contains(Rect{0, 0, 800, 480})) << platform::html::ToString(area);
  // Nothing more changed: nothing more to repaint.
  Advance();
  EXPECT_EQ(host_.repaints.size(), 1u);
  EXPECT_EQ(Errors(), "");
}

TEST_F(ScriptObjectsTest, CurrentStyleGivesSpecifiedValuesAndNullWhenUnset) {
  Load(kBoxes);
  struct Case {
    const char16_t* expression;
    const char* expected;
  } cases[] = {
      {u"document.getElementById('p').currentStyle.getAttribute('sl-gap')",
       "40"},  // unknown, from a class rule
      {u"document.getElementById('b1').currentStyle.getAttribute('text-offsetx')", "4px"},  // unknown, inline
      {u"document.getElementById('b1').currentStyle.getAttribute('press-color')", "red"},  // unknown, id rule
      {u"document.getElementById('q').currentStyle.getAttribute('sl-gap')", "null"},       // unknown, unset
      {u"document.getElementById('p').currentStyle.width", "100px"},  // also as a script property
      {u"document.getElementById('p').currentStyle.backgroundColor", "#00ff00"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.expression), c.expected) << U8(c.expression);
}

TEST_F(ScriptObjectsTest, InlineStyleAndStyleAttributeAreOneThing) {
  Load(kBoxes);
  Eval(
      uR"(
    var q = document.getElementById("q");
    q.style.visibility = "hidden";
    q.style.setAttribute("dont_layout", "true");
    q.style.posTop = 12;
  )");
  std::string style = U8(ById(u"q")->GetAttribute(u"style"));
  EXPECT_NE(style.find("visibility: hidden"), std::string::npos) << style;
  EXPECT_NE(style.find("dont_layout: true"), std::string::npos) << style;
  EXPECT_NE(style.find("top: 12px"), std::string::npos) << style;
  // The attribute written directly shows in the style object.
  Eval(uR"(q.setAttribute("style", "left: 7px; PresetNumber: 3"))");
  EXPECT_EQ(EvalText(u"q.style.left + ' ' + q.style.posLeft + ' ' + q.style.getAttribute('PresetNumber', 2)"),
            "7px 7 3");
  // "" removes a property, so the sheets apply again; an unknown one reads null.
  Eval(u"q.style.left = ''");
  EXPECT_EQ(EvalText(u"q.style.left + '|' + q.style.getAttribute('nothing')"), "|null");
}

TEST_F(ScriptObjectsTest, ElementKeepsItsScriptObjectAndItsExpandos) {
  Load(kBoxes);
  Eval(uR"(document.getElementById("p").myValue = 3;)");
  EXPECT_EQ(EvalText(u"document.getElementById('p') === document.all.item('p', 0)"), "true");
  // The script objects go (the heap collects them), the expando stays.
  Eval(u"Duktape.gc(); Duktape.gc();");
  EXPECT_EQ(EvalText(u"document.getElementById('p').myValue"), "3");
}

// An element's style is one object, as an animation's loop reads it at
// each step: a new one per read held memory outside the script heap's
// bound until the heap next collected (hundreds of megabytes in seconds).
TEST_F(ScriptObjectsTest, AnElementsStyleIsOneObject) {
  Load(kBoxes);
  EXPECT_EQ(EvalText(u"(function () { var p = document.getElementById('p'), s = p.style; s.left = '7px';\n"
                     u"return (s === p.style) + ' ' + (p.style === p.style) + ' ' + p.style.left; })()"),
            "true true 7px");
}

TEST_F(ScriptObjectsTest, AnElementLookedUpAndLetGoKeepsNoBinding) {
  Load(kBoxes);
  // Looked up from outside script (as an element behaviour looks up its
  // cells) and let go: the node keeps nothing of it.
  ComPtr<IHTMLDocument3> document3 = ComPtr<IHTMLDocument3>::QueryFrom(page_->DocumentObject());
  ASSERT_TRUE(document3);
  for (const char16_t* id : {u"p", u"q"}) {
    ComPtr<IHTMLElement> found;
    ASSERT_EQ(document3->getElementById(ComBSTR(id), found.AddressOf()), S_OK);
    ASSERT_TRUE(found);
    EXPECT_NE(platform::html::FindBinding(*ById(id)), nullptr);
  }
  EXPECT_EQ(platform::html::FindBinding(*ById(u"q")), nullptr);
  // One with an expando keeps it once its script object has gone.
  Eval(uR"(document.getElementById("p").myValue = 3;)");
  Eval(u"Duktape.gc(); Duktape.gc();");
  EXPECT_NE(platform::html::FindBinding(*ById(u"p")), nullptr);
  EXPECT_EQ(EvalText(u"document.getElementById('p').myValue"), "3");
}

TEST_F(ScriptObjectsTest, InsertAdjacentPutsMarkupAtEachPosition) {
  struct Case {
    const char16_t* where;
    const char* expected;  // the children of the container, as markup
  } cases[] = {
      {u"beforeBegin", "<i>x</i><b id=\"t\">t</b>"},
      {u"afterBegin", "<b id=\"t\"><i>x</i>t</b>"},
      {u"beforeEnd", "<b id=\"t\">t<i>x</i></b>"},
      {u"afterEnd", "<b id=\"t\">t</b><i>x</i>"},
  };
  for (const auto& c : cases) {
    Load(u"<body><div id=\"c\"><b id=\"t\">t</b></div></body>");
    Eval(u"document.getElementById('t').insertAdjacentHTML('" + std::u16string(c.where) + u"', '<i>x</i>')");
    EXPECT_EQ(U8(platform::html::SerializeChildren(*ById(u"c"))), c.expected) << U8(c.where);
  }
  // An element moves to the position; an unknown position is an error.
  Load(u"<body><div id=\"c\"><b id=\"t\">t</b></div><i id=\"m\">m</i></body>");
  Eval(u"document.getElementById('t').insertAdjacentElement('afterBegin', document.getElementById('m'))");
  EXPECT_EQ(U8(platform::html::SerializeChildren(*ById(u"c"))), "<b id=\"t\"><i id=\"m\">m</i>t</b>");
  EXPECT_EQ(EvalText(u"(function(){ try { document.getElementById('t').insertAdjacentHTML('middle', 'x'); "
                     u"return 'no'; } catch (e) { return 'error'; } })()"),
            "error");
}

TEST_F(ScriptObjectsTest, NodesAttributesAndCollections) {
  Load(
      uR"(<body><div id="a" title="hi"><span id="s">one</span><span name="s">two</span></div>
    <img id="i" src="pic.gif"></body>)");
  host_.images.Add("/srv/project/pic.gif", 30, 20);
  struct Case {
    const char16_t* expression;
    const char* expected;
  } cases[] = {
      {u"document.getElementById('s').firstChild.nodeValue", "one"},
      {u"document.getElementById('a').attributes.getNamedItem('title').nodeValue", "hi"},
      {u"document.getElementById('a').attributes.getNamedItem('nope')", "null"},
      {u"document.getElementById('a').getAttribute('title')", "hi"},
      {u"document.getElementById('a').getAttribute('nope')", "null"},
      {u"document.all.length", "7"},
      {u"document.all.item('s').length", "2"},  // one id, one name: both, as a collection
      {u"document.all.item('s', 1).innerText", "two"},
      {u"document.all('a').tagName", "DIV"},
      {u"document.all.a.id", "a"},
      {u"document.all[3].id", "a"},
      {u"document.getElementById('a').children.length", "2"},
      {u"(function(){ var n = 0; var e = new Enumerator(document.all); "
       u"for (; !e.atEnd(); e.moveNext()) n++; return n; })()",
       "7"},
      {u"document.getElementById('i').width + 'x' + document.getElementById('i').height", "30x20"},
      {u"document.createElement('DIV').tagName", "DIV"},
      {u"document.createElement(\"<img id='n' src='x.gif'>\").id", "n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.expression), c.expected) << U8(c.expression) << Errors();
  // nodeValue and className write through.
  Eval(
      u"document.getElementById('s').firstChild.nodeValue = 'uno'; document.getElementById('a').className = "
      u"'k'");
  EXPECT_EQ(U8(ById(u"s")->TextContent()), "uno");
  EXPECT_EQ(U8(ById(u"a")->className()), "k");
}

TEST_F(ScriptObjectsTest, DocumentModesAndSounds) {
  Load(u"<body><embed id=\"b1_sound\" src=\"sounds\\click.wav\" autostart=false></body>");
  EXPECT_EQ(EvalText(u"document.designMode"), "off");
  Eval(u"document.designMode = 'On'");
  EXPECT_EQ(EvalText(u"document.designMode"), "on");
  // The button plays its sound through the document's all collection.
  Eval(u"document.all.item('b1_sound', 0).Play()");
  ASSERT_EQ(host_.sounds.size(), 1u);
  EXPECT_EQ(host_.sounds[0], "/srv/project/sounds/click.wav");
  // Only <img> and <embed> answer their own interfaces.
  ComPtr<IHTMLElement> embed;
  ASSERT_EQ(page_->DocumentObject()->get_body(embed.AddressOf()), S_OK);
  EXPECT_FALSE(ComPtr<IHTMLImgElement>::QueryFrom(embed.Get()));
  EXPECT_FALSE(ComPtr<IHTMLEmbedElement>::QueryFrom(embed.Get()));
}

TEST_F(ScriptObjectsTest, StyleSheetsRulesAndTheirDeclarations) {
  Load(kBoxes);
  EXPECT_EQ(EvalText(u"document.styleSheets.length"), "1");
  EXPECT_EQ(EvalText(u"document.styleSheets(0).rules.length"), "3");
  EXPECT_EQ(EvalText(u"document.styleSheets(0).rules(0).selectorText"), ".panel");
  EXPECT_EQ(EvalText(u"document.styleSheets(0).rules.item(2).style.getAttribute('press-color')"), "red");
  EXPECT_EQ(EvalText(u"document.styleSheets[0].rules[0].style.getAttribute('nothing')"), "null");
  // A rule changed by script restyles the page.
  Eval(u"document.styleSheets(0).rules(0).style.setAttribute('sl-gap', '60')");
  EXPECT_EQ(EvalText(u"document.getElementById('p').currentStyle.getAttribute('sl-gap')"), "60");
}

}  // namespace
}  // namespace page_test
