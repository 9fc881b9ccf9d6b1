// The display and stored forms of values: pixels, CSS urls, files relative
// to the page or the project, HTML escaping and Booleans; and the key rule
// of a Boolean row.
#include <gtest/gtest.h>

#include "property_test_util.h"

namespace {

using property_test::Doc;
using property_test::RowNamed;
using property_test::U8;

// The fixture holds one description resource with a row of each value kind, and a div handler
// built over it.
class ConversionsTest : public ::testing::Test {
 protected:
  ConversionsTest() {
    env_.resources[kResourceDiv] =
        Doc(u"<propcategory name='default'>"
            u"  <attributeproperty name='Width' stylename='width' propertytype='pixels'/>"
            u"  <attributeproperty name='X' stylename='left' propertytype='pixels' paramtype='spin'>"
            u"    <spin min='0' max='1200'/></attributeproperty>"
            u"  <attributeproperty name='Picture' stylename='background-image' propertytype='URL' "
            u"paramtype='file' escape='false'>"
            u"    <filetype relative='page'/></attributeproperty>"
            u"  <attributeproperty name='PageFile' attname='pf' propertytype='file' paramtype='file'>"
            u"    <filetype relative='page'/></attributeproperty>"
            u"  <attributeproperty name='ProjectFile' attname='jf' propertytype='file' paramtype='file'>"
            u"    <filetype relative='project'/></attributeproperty>"
            u"  <attributeproperty name='AbsoluteFile' attname='af' propertytype='file' paramtype='file'/>"
            u"  <attributeproperty name='Caption' attname='caption'/>"
            u"  <attributeproperty name='Script' attname='onclick' escape='false'/>"
            u"  <attributeproperty name='Flag' attname='flag' propertytype='bool' recreate='false'/>"
            u"</propcategory>");
    // The resource has to be in env_ before this line, because the handler is built over
    // env_.environment.
    handler_ = MakePropertyHandler<CDivPropertyHandler>(env_.environment, nullptr);
  }

  // env_ is declared before handler_, so it is destroyed after the handler that was built over it.
  property_test::TestEnvironment env_;
  std::unique_ptr<CDivPropertyHandler> handler_;
};

TEST_F(ConversionsTest, StoredAndDisplayForms) {
  // Each case gives a row, the text as typed, the stored form ToStored should give, and what the
  // row shows after that text is set.
  struct Case {
    const char16_t* row;
    const char16_t* typed;
    const char16_t* stored;
    const char16_t* shown;
  } cases[] = {
      {u"Width", u"20", u"20px", u"20"},
      {u"Width", u"20px", u"20px", u"20"},
      {u"Width", u"", u"px", u""},
      {u"X", u"300", u"300px", u"300"},  // through a spin field: the unit stays
      {u"X", u"1500", u"1500px", u"1200"},
      {u"Picture", u"/srv/project/images/a.png", u"url(../images/a.png)", u"../images/a.png"},
      {u"Picture", u"url('x.png')", u"url('x.png')", u"x.png"},
      {u"Picture", u"", u"", u""},
      {u"PageFile", u"/srv/project/pages/sub/b.html", u"sub/b.html", u"sub/b.html"},
      {u"PageFile", u"C:\\elsewhere\\b.html", u"", u""},  // no relative path to another drive
      {u"ProjectFile", u"/srv/project/pages/b.html", u"pages/b.html", u"pages/b.html"},
      {u"AbsoluteFile", u"media/c.wav", u"/srv/project/media/c.wav", u"/srv/project/media/c.wav"},
      {u"Caption", u"Tom & \"Jerry\"\r\nnext", u"Tom &amp; &quot;Jerry&quot;<br>next",
       u"Tom & \"Jerry\"\r\nnext"},
      {u"Caption", u"a &amp; b", u"a &amp; b", u"a & b"},
      {u"Script", u"go(\"x\") && y", u"go(\"x\") && y", u"go(\"x\") && y"},
      {u"Flag", u"-1", u"-1", u"True"},
      {u"Flag", u"0", u"0", u"False"},
      {u"Flag", u"maybe", u"maybe", u"maybe"},
  };
  // Some traces: Width with "" stores "px", because the unit is added even to an empty value. X
  // with 1500 stores "1500px" but shows 1200, the spin's max. Picture's absolute path is made
  // relative to /srv/project/pages and wrapped in url(). AbsoluteFile's "media/c.wav" is resolved
  // against /srv/project. Caption's CRLF becomes <br>.
  for (const Case& c : cases) {
    // RowNamed gives -1 for a name with no row, and the ASSERT stops the test there.
    const int row = RowNamed(*handler_, c.row);
    ASSERT_GE(row, 0) << U8(c.row);
    // The row's id is set to its own index, so the ById calls below can use the row index as the
    // id.
    handler_->AssignId(row, row);
    // ToStored is checked on its own, before any value is set, so a wrong stored form is reported
    // apart from a wrong display form.
    EXPECT_EQ(U8(handler_->ToStored(row, c.typed)), U8(c.stored)) << U8(c.row) << " " << U8(c.typed);
    // A zero result means the value was refused, and the display check below would then be
    // meaningless.
    ASSERT_NE(handler_->SetValueById(row, c.typed), 0);
    EXPECT_EQ(U8(handler_->GetDisplayValue(row, ValueForm::kDisplay)), U8(c.shown))
        << U8(c.row) << " " << U8(c.typed);
    // What a spin keeps is the stored form of what it shows, unit and all.
    PropertyParam* param = handler_->GetParam(row);
    // Rows with a spin get this extra check; param may be null for a row that has no parameter.
    if (param && param->Kind() == ParamKind::kSpin) {
      std::u16string kept;
      bool has = false;
      param->GetValue(&kept, ValueForm::kStored, &has);
      EXPECT_EQ(U8(kept), U8(handler_->ToStored(row, c.shown))) << U8(c.row) << " " << U8(c.typed);
    }
  }
}

// Toggling turns a true value ("True" or "-1") into False, and any other value, including empty
// and "false", into True.
TEST_F(ConversionsTest, ABooleanRowTogglesOnSpaceEnterAndClick) {
  const int row = RowNamed(*handler_, u"Flag");
  handler_->AssignId(row, row);
  struct Case {
    const char16_t* before;
    int key;
    const char16_t* after;
  } cases[] = {
      {u"True", 32, u"False"},
      {u"-1", 13, u"False"},
      {u"false", 1, u"True"},
      {u"", 32, u"True"},
  };
  // Each case sets its own starting value first, so no case depends on the one before it. 32 and
  // 13 are the space and enter character codes.
  for (const Case& c : cases) {
    handler_->SetValueById(row, c.before);
    EXPECT_EQ(handler_->OnKey(row, c.key), 3);  // taken and refreshed, no rebuild (recreate off)
    EXPECT_EQ(U8(handler_->GetDisplayValue(row, ValueForm::kDisplay)), U8(c.after)) << U8(c.before);
  }
  // A key that does not toggle is not taken, and OnKey gives 0.
  EXPECT_EQ(handler_->OnKey(row, u'a'), 0);
}

}  // namespace
