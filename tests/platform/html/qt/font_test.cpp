#include <QFontInfo>

#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_fonts.h"
#include "qt_test_support.h"

namespace qt_test {
namespace {

using namespace platform::html;

TEST(QtFontsTest, EveryFamilyMapsToABundledOneThatIsInstalled) {
  struct Case {
    std::u16string requested;
    const char* bundled;
  };
  const Case cases[] = {
      {u"Times New Roman", "DejaVu Serif"},
      {u"times", "DejaVu Serif"},
      {u"Georgia", "DejaVu Serif"},
      {u" 'serif' ", "DejaVu Serif"},
      {u"Courier New", "DejaVu Sans Mono"},
      {u"monospace", "DejaVu Sans Mono"},
      {u"Arial", "DejaVu Sans"},
      {u"\"Verdana\"", "DejaVu Sans"},
      {u"Tahoma", "DejaVu Sans"},
      {u"sans-serif", "DejaVu Sans"},
      {u"No Such Font", "DejaVu Sans"},
      {u"", "DejaVu Sans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.requested.data(), c.requested.size()).toStdString());
    EXPECT_EQ(BundledFamily(c.requested).toStdString(), c.bundled);
    FontSpec spec;
    spec.families = {c.requested};
    // fonts-dejavu-core is installed: the family really is that one.
    EXPECT_EQ(QFontInfo(MakeQFont(spec)).family().toStdString(), c.bundled);
  }
}

TEST(QtFontMetricsTest, ArialMeasuresAsDejaVuSans) {
  QtFontMetrics metrics;
  const std::u16string text = u"The quick brown fox 0123";
  for (int size : {10, 13, 16, 24}) {
    SCOPED_TRACE(size);
    FontSpec arial{{u"Arial"}, size, 400, false, false, false};
    FontSpec dejavu{{u"DejaVu Sans"}, size, 400, false, false, false};
    EXPECT_EQ(metrics.TextWidth(arial, text), metrics.TextWidth(dejavu, text));
    EXPECT_EQ(metrics.Ascent(arial), metrics.Ascent(dejavu));
    EXPECT_EQ(metrics.Descent(arial), metrics.Descent(dejavu));
    EXPECT_EQ(metrics.LineHeight(arial), metrics.LineHeight(dejavu));
    EXPECT_GT(metrics.Ascent(arial), size / 2);
    EXPECT_GT(metrics.Descent(arial), 0);
    EXPECT_GE(metrics.LineHeight(arial), metrics.Ascent(arial) + metrics.Descent(arial));
  }
}

TEST(QtFontMetricsTest, WeightsFamiliesAndEmptyText) {
  QtFontMetrics metrics;
  const std::u16string text = u"Weight and width";
  FontSpec regular{{u"Verdana"}, 16, 400, false, false, false};
  FontSpec medium = regular, semibold = regular, bold = regular;
  medium.weight = 500;
  semibold.weight = 600;
  bold.weight = 700;
  EXPECT_EQ(metrics.TextWidth(medium, text), metrics.TextWidth(regular, text)) << "only regular and bold";
  EXPECT_EQ(metrics.TextWidth(semibold, text), metrics.TextWidth(bold, text));
  EXPECT_GT(metrics.TextWidth(bold, text), metrics.TextWidth(regular, text));

  FontSpec mono{{u"Courier New"}, 16, 400, false, false, false};
  EXPECT_EQ(metrics.TextWidth(mono, u"iiii"), metrics.TextWidth(mono, u"MMMM"));
  EXPECT_NE(metrics.TextWidth(regular, u"iiii"), metrics.TextWidth(regular, u"MMMM"));
  EXPECT_EQ(metrics.TextWidth(regular, u""), 0);
}

// A page measures the same words again and again ("Button" on each of a
// thousand buttons); Qt shapes each text once per font, and a font that
// differs only where Qt cannot tell (a weight of 500 is regular) shares
// the measures.
TEST(QtFontMetricsTest, EachTextIsMeasuredOncePerFont) {
  QtFontMetrics metrics;
  FontSpec regular{{u"DejaVu Sans"}, 13, 400, false, false, false};
  FontSpec medium = regular, bold = regular;
  medium.weight = 500;
  bold.weight = 700;
  const int width = metrics.TextWidth(regular, u"Button");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(metrics.TextWidth(regular, u"Button"), width);
  EXPECT_EQ(metrics.TextWidth(medium, u"Button"), width);
  EXPECT_EQ(metrics.measured(), 1u);
  EXPECT_GT(metrics.TextWidth(bold, u"Button"), width);
  EXPECT_GT(metrics.TextWidth(regular, u"Button 2"), width);
  EXPECT_EQ(metrics.measured(), 3u);
}

// A page whose long texts keep changing (a status line script rewrites)
// must not keep every text it showed: past a bound of characters a font's
// widths start again, and a text too long to keep is measured each time.
TEST(QtFontMetricsTest, LongTextsThatKeepChangingAreNotAllKept) {
  QtFontMetrics metrics;
  FontSpec regular{{u"DejaVu Sans"}, 13, 400, false, false, false};
  const int button = metrics.TextWidth(regular, u"Button");
  for (int i = 0; i < 100; ++i) {
    std::u16string text(10000, u'x');
    for (char c : std::to_string(i)) text.push_back(static_cast<char16_t>(c));
    ASSERT_GT(metrics.TextWidth(regular, text), button);
  }
  EXPECT_EQ(metrics.measured(), 101u);
  EXPECT_EQ(metrics.TextWidth(regular, u"Button"), button);
  EXPECT_EQ(metrics.measured(), 102u);  // measured again: the widths started again

  const std::u16string huge(100000, u'x');
  const int width = metrics.TextWidth(regular, huge);
  EXPECT_EQ(metrics.TextWidth(regular, huge), width);
  EXPECT_EQ(metrics.measured(), 104u);
  EXPECT_EQ(metrics.TextWidth(regular, u"Button"), button);
  EXPECT_EQ(metrics.measured(), 104u);  // the huge text made nothing start again
}

}  // namespace
}  // namespace qt_test
