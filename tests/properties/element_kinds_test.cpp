// Which handler each selected element gets, and the body's class rules.
#include <gtest/gtest.h>

#include "element_fixture.h"

namespace {

using namespace property_test;

// Fixture that adds nothing. Each test loads its own markup, and a test whose handler must read
// description rows first puts that resource text into env_.resources.
class ElementKindsTest : public PropertyPageFixture {};

TEST_F(ElementKindsTest, HandlerFollowsTheTagAndTheSliderClass) {
  // One page holds every candidate: the three custom tags, an image, divs with different class
  // lists, a plain div and a span. The table below gives the handler each should get.
  Load(
      u"<html><body>"
      u"<lumivane:button id='b'></lumivane:button><lumivane:slidergang id='sg'></lumivane:slidergang>"
      u"<lumivane:presetgang id='pg'></lumivane:presetgang><img id='i'>"
      u"<div id='d1' class='sliderleveltext'></div><div id='d2' class='mystyle qhslider'></div>"
      u"<div id='d3' class='sliderleveltext slider'></div><div id='d4'></div><span id='s'></span>"
      u"</body></html>");
  // Each case holds the element id, the kindName expected (empty when MakeElementHandler returns
  // no handler) and the group flag passed as the third argument. Only d4 is made with that flag
  // set, and it is the only one to become a Container.
  struct Case {
    const char16_t* id;
    const char* kind;  // "" for none
    bool group;
  } cases[] = {
      {u"b", "Button", false}, {u"sg", "SliderGang", false}, {u"pg", "PresetGang", false},
      {u"i", "Img", false},    {u"d1", "DIV", false},        {u"d2", "Slider", false},
      {u"d3", "DIV", false},   {u"d4", "Container", true},   {u"s", "", false},
  };
  // The class rules show in d1, d2 and d3. A slider class word ('qhslider') alone gives a Slider,
  // but 'sliderleveltext' wins over 'slider', so d3 stays a DIV like d1. The span gets no handler
  // at all.
  for (const Case& c : cases) {
    auto handler = MakeElementHandler(env_.environment, Element(c.id), c.group);
    // A missing handler is compared as the empty kind, and the id is streamed so that a failure
    // names its element.
    EXPECT_EQ(handler ? U8(handler->kindName()) : "", c.kind) << U8(c.id);
    if (handler) {
      // Every handler that is made must name its own element's id as its target text.
      EXPECT_EQ(U8(handler->TargetText()), U8(c.id));
    }
  }
  // The second page replaces the first. The body is reached through the document, not by id, and
  // its handler is made with the two-argument form.
  Load(u"<html><body id='page'></body></html>");
  ComPtr<IHTMLElement> body;
  page_->DocumentObject()->get_body(body.AddressOf());
  EXPECT_EQ(U8(MakeElementHandler(env_.environment, body)->kindName()), "Body");
}

TEST_F(ElementKindsTest, BodyClassesComeFromThemeBehaviourAndStyle) {
  // All three class rows write the same 'class' attribute, so the body's class list is shared
  // between them. The picture row is a style entry instead.
  env_.resources[kResourceBody] = Doc(
      u"<propcategory name='default'>"
      u"  <attributeproperty id='Theme' name='Theme' attname='class' propertytype='class' paramtype='class'/>"
      u"  <attributeproperty id='Behaviour' name='Behaviour' attname='class' propertytype='class' "
      u"paramtype='class'/>"
      u"  <attributeproperty id='Style' name='Style' attname='class' propertytype='class' paramtype='class'/>"
      u"  <attributeproperty id='BackgroundImage' name='Picture' stylename='background-image' "
      u"propertytype='URL'/>"
      u"</propcategory>");
  // Without a class-name source no word has a bucket to be checked against, so the existing 'dark'
  // survives each rebuild.
  env_.environment.classNames = nullptr;  // every word is kept
  Load(u"<html><body id='page' class='dark' style='background-image: url(a.png)'></body></html>");
  ComPtr<IHTMLElement> body;
  page_->DocumentObject()->get_body(body.AddressOf());
  RecordingHost host;
  host.SetHandler(MakeElementHandler(env_.environment, body));
  CPropertyHandlerBase* handler = host.Handler();

  // Applying the 'security' behaviour writes securitylevel="1" when the body has none.
  handler->SetValueById(RowNamed(*handler, u"Behaviour"), u"security");
  handler->ApplyById(RowNamed(*handler, u"Behaviour"));
  EXPECT_EQ(U8(Attribute(u"page", u"securitylevel")), "1");
  body->setAttribute(ComBSTR(u"securitylevel"), ComVariant(u"3"), 0);
  // Applying again after the page set its own level leaves 3, so the default is written only when
  // the attribute is missing.
  handler->ApplyById(RowNamed(*handler, u"Behaviour"));
  EXPECT_EQ(U8(Attribute(u"page", u"securitylevel")), "3");  // an existing level is kept

  // Choosing a theme clears the page's picture.
  handler->SetValueById(RowNamed(*handler, u"Theme"), u"light");
  handler->ApplyById(RowNamed(*handler, u"Theme"));
  // The rebuilt list puts the theme word first, then the behaviour word, then the word that was
  // already there.
  EXPECT_EQ(U8(Attribute(u"page", u"class")), "light security dark");
  ComPtr<IHTMLStyle> style;
  body->get_style(style.AddressOf());
  ComVariant picture;
  style->getAttribute(ComBSTR(u"background-image"), 0, &picture);
  // No string value and an empty string both count as a cleared picture.
  EXPECT_TRUE(picture.vt != VT_BSTR || SysStringLen(picture.bstrVal) == 0);
}

TEST_F(ElementKindsTest, ACloneReadsNoTarget) {
  env_.resources[kResourceButton] = ButtonResource();
  Load(u"<html><body><lumivane:button id='b1' text='Go'></lumivane:button></body></html>");
  auto handler = MakeElementHandler(env_.environment, Element(u"b1"));
  PropertyDescription* text = handler->Description(RowNamed(*handler, u"Text"));
  std::unique_ptr<PropertyDescription> clone = text->Clone();
  // The clone is a plain PropertyDescription even though it comes from a row that reads a button
  // attribute. It keeps only the description's data.
  EXPECT_EQ(typeid(*clone), typeid(PropertyDescription));
  EXPECT_EQ(clone->name(), u"Text");
  std::u16string read;
  // With no target element, reading the stored value fails, while Apply still reports success.
  EXPECT_FALSE(clone->ReadValue(ValueForm::kStored, &read));
  EXPECT_TRUE(clone->Apply());
}

}  // namespace
