// The pictures a style sheet names for the buttons and the gangs (upImage,
// downImage, sl-handleImg and a slider class's background) name their files
// from the sheet's folder, as a url() in a sheet does: a page in a subfolder
// of the project, whose link names "../style.css", shows the theme's
// pictures. They were named from the page's folder, so such a page showed
// none of them (in the editor and running alike). Pictures that the page
// names itself (its own <style>, an element's style) stay the page's.
#include <gtest/gtest.h>

#include <string>

#include "runtime/button.h"
#include "runtime/gang_page_fixture.h"
#include "runtime/page_text.h"
#include "runtime/runtime_test_util.h"

namespace {

using runtime_test::U16;
using runtime_test::U8;

TEST(PictureOfSheetTest, RelativePicturesAreNamedFromTheSheetsFolder) {
  const struct {
    const char16_t* sheet;
    const char16_t* picture;
    const char16_t* named;
  } kCases[] = {
      {u"../style.css", u"images/up.png", u"../images/up.png"},
      {u"..\\themes\\style.css", u"up.png", u"..\\themes\\up.png"},
      {u"style.css", u"images/up.png", u"images/up.png"},  // the page's own folder
      {u"", u"images/up.png", u"images/up.png"},           // the page's own style
      {u"../style.css", u"/srv/pictures/up.png", u"/srv/pictures/up.png"},
      {u"../style.css", u"file:///srv/up.png", u"file:///srv/up.png"},
      {u"../style.css", u"C:\\pictures\\up.png", u"C:\\pictures\\up.png"},
      {u"../style.css", u"", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(U8(c.sheet) + " + " + U8(c.picture));
    EXPECT_EQ(U8(PictureOfSheet(c.sheet, c.picture)), U8(c.named));
  }
}

class SheetPicturesTest : public gang_test::GangPageFixture {
 protected:
  SheetPicturesTest() {
    services_->factory()->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
  }

  std::string Source(const std::string& id) {
    return Text(U16("document.getElementById('" + id + "').getAttribute('src')"));
  }
  // The sources of every picture inside the element, in the page's order.
  std::string SourcesIn(const std::string& id) {
    return Text(U16("(function () { var s = [], a = document.getElementById('" + id +
                    "').getElementsByTagName('img');"
                    " for (var i = 0; i < a.length; ++i) s.push(a[i].getAttribute('src'));"
                    " return s.join(' '); })()"));
  }
};

TEST_F(SheetPicturesTest, APageInASubfolderShowsItsSheetsPictures) {
  runtime_test::TempFolder project;
  project.Write("style.css",
                ".btn { position:absolute; width:80px; height:40px;"
                " upImage: images/up.png; downImage: images/down.png }\n"
                ".gang { position:absolute; top:100px; width:300px; height:40px;"
                " pr-buttonclass: pbtn; pr-rows: 1; pr-cols: 2; pr-requestonload: false }\n"
                ".pbtn { upImage: images/pup.png; downImage: images/pdown.png }\n"
                ".sgang { position:absolute; top:200px; width:200px; height:200px;"
                " sl-sliderclass: track; sl-channelmin: 1; sl-channelmax: 1; sl-requestonload: false }\n"
                ".track { width:40px; height:150px; background-image: url('images/track.png');"
                " sl-handleImg: images/handle.png }\n");
  project.Write("Rooms/page.html",
                "<html xmlns:lumivane><head><link rel=\"stylesheet\" href=\"../style.css\">"
                "<style>.own { upImage: mine/up.png }</style></head><body>\n"
                "<lumivane:button id=\"b\" class=\"btn\">B</lumivane:button>\n"
                "<lumivane:button id=\"own\" class=\"btn own\">O</lumivane:button>\n"
                "<lumivane:button id=\"inline\" class=\"btn\" style=\"top:50px; upImage: here/up.png\">"
                "I</lumivane:button>\n"
                "<lumivane:presetgang id=\"p\" class=\"gang\"></lumivane:presetgang>\n"
                "<lumivane:slidergang id=\"s\" class=\"sgang\"></lumivane:slidergang>\n"
                "</body></html>\n");
  std::u16string error;
  page_ = platform::html::Page::Open(host_, U16("file:\\\\" + project.File("Rooms/page.html")), &error);
  ASSERT_TRUE(page_) << U8(error);
  page_->SetViewportSize(800, 480);
  page_->Start();
  Settle();

  // The sheet's pictures, from the sheet's folder.
  EXPECT_EQ(Source("b_img"), "../images/up.png");
  EXPECT_EQ(Source("b_img_1"), "../images/down.png");
  EXPECT_EQ(Source("preset_button_p_img_1"), "../images/pup.png");
  EXPECT_EQ(Source("preset_button_p_img_1_1"), "../images/pdown.png");
  EXPECT_EQ(SourcesIn("s"), "../images/track.png ../images/handle.png");
  // The page's own, from the page's.
  EXPECT_EQ(Source("own_img"), "mine/up.png");
  EXPECT_EQ(Source("own_img_1"), "../images/down.png");
  EXPECT_EQ(Source("inline_img"), "here/up.png");
}

}  // namespace
