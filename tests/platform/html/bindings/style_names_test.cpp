// A style property has two names, its CSS name ("background-color") and its
// script name ("backgroundColor"); every style object takes either, in any
// letter case, for the one property.
#include <gtest/gtest.h>

#include "platform/html/bindings/page_test_util.h"

namespace {

// Adds nothing to PageFixture; the tests use its Load, Eval and EvalText.
class StyleNamesTest : public page_test::PageFixture {};

TEST_F(StyleNamesTest, InlineStyleTakesEitherNameInAnyCase) {
  // The page's own script defines the global d that every later expression uses, so Load must come
  // first.
  Load(
      u"<html><body><div id=\"d\" style=\"background-color: red; WIDTH: 10px\"></div>"
      u"<script>var d = document.getElementById('d');</script></body></html>");
  struct Case {
    const char16_t* expression;
    const char* value;
  } reads[] = {
      {u"d.style.backgroundColor", "red"},
      {u"d.style.getAttribute('background-color')", "red"},
      {u"d.style.getAttribute('BACKGROUND-COLOR')", "red"},
      {u"d.style.getAttribute('BackgroundColor')", "red"},
      {u"d.style.width", "10px"},
      {u"d.style.WIDTH", "10px"},
      {u"d.style.getAttribute('Width')", "10px"},
  };
  // Each expression names background-color or width in another form or case, and all must give the
  // one declaration's value.
  for (const auto& r : reads) EXPECT_EQ(EvalText(r.expression), r.value) << page_test::U8(r.expression);

  // Writes under any name change the one declaration.
  Eval(
      u"d.style.setAttribute('BACKGROUND-COLOR', 'blue'); d.style.WIDTH = '20px';"
      u"d.style.setAttribute('lumivane-Type', 'x')");
  // Known names come back in lower-case CSS form; the unknown lumivane-Type keeps the spelling
  // first written and is appended after the existing declarations.
  EXPECT_EQ(EvalText(u"d.style.cssText"), "background-color: blue; width: 20px; lumivane-Type: x");
  // An unknown name is still matched in any case on read.
  EXPECT_EQ(EvalText(u"d.style.getAttribute('LUMIVANE-TYPE')"), "x");
  // Removal takes any form too: 'BackgroundColor' drops background-color and 'LUMIVANE-type' drops
  // lumivane-Type.
  Eval(u"d.style.removeAttribute('BackgroundColor'); d.style.removeAttribute('LUMIVANE-type')");
  EXPECT_EQ(EvalText(u"d.style.cssText"), "width: 20px");
}

TEST_F(StyleNamesTest, RuleAndCurrentStyleTakeEitherNameInAnyCase) {
  // The rule spells BACKGROUND-COLOR in upper case; currentStyle reaches both values through the
  // class c.
  Load(
      uR"(<html><head><style>
.c { BACKGROUND-COLOR: green; lumivane-type: button-theme }
</style></head><body><div id="d" class="c"></div>
<script>var d = document.getElementById('d');</script></body></html>)");
  struct Case {
    const char16_t* expression;
    const char* value;
  } reads[] = {
      {u"document.styleSheets[0].rules[0].style.backgroundColor", "green"},
      {u"document.styleSheets[0].rules[0].style.getAttribute('background-color')", "green"},
      {u"document.styleSheets[0].rules[0].style.getAttribute('BackgroundColor')", "green"},
      {u"document.styleSheets[0].rules[0].style.getAttribute('Lumivane-Type')", "button-theme"},
      {u"d.currentStyle.backgroundColor", "green"},
      {u"d.currentStyle.getAttribute('BACKGROUND-COLOR')", "green"},
      {u"d.currentStyle.getAttribute('lumivane-type')", "button-theme"},
  };
  for (const auto& r : reads) EXPECT_EQ(EvalText(r.expression), r.value) << page_test::U8(r.expression);

  // A third spelling replaces the value in place, so cssText still holds one background-color,
  // written in CSS form.
  Eval(u"document.styleSheets[0].rules[0].style.setAttribute('Background-Color', 'navy')");
  EXPECT_EQ(EvalText(u"document.styleSheets[0].rules[0].style.cssText"),
            "background-color: navy; lumivane-type: button-theme");  // one declaration, not two
}

}  // namespace
