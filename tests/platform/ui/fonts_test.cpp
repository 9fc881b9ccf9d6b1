// The machine's fonts and the fixed-pitch font of a text view.
#include "platform/ui/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>

#include "platform/base/strings.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/text_view.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

// The match ignores case. A listed name also counts when it is the family followed by a blank and
// a bracketed foundry. Longer or shorter families, and a bracket without the blank, do not match.
TEST(FontFamilyNameTest, AListedNameIsTheFamilyOrOneFoundrysMakeOfIt) {
  const struct {
    const char* name;
    std::u16string_view listed;
    bool is;
  } kCases[] = {
      {"the family itself", u"DejaVu Sans Mono", true},
      {"in another case", u"dejavu sans MONO", true},
      {"one foundry's make", u"DejaVu Sans Mono [Foundry]", true},
      {"a longer family that begins with the name", u"DejaVu Sans Mono Wide", false},
      {"a bracket without its blank", u"DejaVu Sans Mono[Foundry]", false},
      {"a shorter family", u"DejaVu Sans", false},
      {"another family", u"Liberation Mono", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFontFamily(c.listed, u"DejaVu Sans Mono"), c.is);
  }
}

// The text view is created inside the frame and destroyed before it.
class FixedPitchFontTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(frame_.Create(u"frame", 0, 0, 300, 200));
    ASSERT_TRUE(view_.Create(frame_));
  }
  void TearDown() override {
    view_.Destroy();
    frame_.Destroy();
    UiTest::TearDown();
  }
  TopLevelWindow frame_;
  TextView view_;
};

TEST_F(FixedPitchFontTest, TheFamilyAskedForOrTheSystemsFixedFont) {
  std::u16string fixed;
  // The first installed family that reports a fixed pitch is used, so the test does not depend on
  // any one font being present.
  for (const InstalledFontFamily& family : InstalledFontFamilies()) {
    if (family.fixedPitch) {
      fixed = family.name;
      break;
    }
  }
  ASSERT_FALSE(fixed.empty()) << "no fixed-pitch family installed";

  view_.SetFixedPitchFont(fixed, 12);
  const QFont font = view_.Font();
  EXPECT_EQ(platform::ToUtf8(FromQString(font.family())), platform::ToUtf8(fixed));
  // The size passed is taken as pixels, not points, as the resolved pixel size shows.
  EXPECT_EQ(QFontInfo(font).pixelSize(), 12);
  EXPECT_TRUE(font.fixedPitch());
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_FALSE(font.italic());
  EXPECT_FALSE(font.underline());
  EXPECT_FALSE(font.strikeOut());
  // Only the antialias bit of the style strategy is checked, so other strategy flags may be set as
  // well.
  EXPECT_EQ(font.styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);

  // An empty family name falls back to the system's fixed font, and the requested size is still
  // applied.
  view_.SetFixedPitchFont(u"", 15);
  EXPECT_EQ(view_.Font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_EQ(QFontInfo(view_.Font()).pixelSize(), 15);
}

}  // namespace
}  // namespace ui_test
