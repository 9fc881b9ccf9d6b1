/*
 * Checks ParseAlphaImageLoader against a table of filter texts. Each text is paired with the
 * loader it should yield, or with nullopt when no loader should be found. The one test walks the
 * table in order under a SCOPED_TRACE of each case's label. It first compares whether a loader was
 * found at all, and only then compares its source and sizing.
 */
#include "platform/html/css/filters.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/base/strings.h"

namespace platform::html::css {
namespace {

// One row of the table: what labels a failure, and an empty expected means that parsing this
// filter must fail.
struct LoaderCase {
  const char* what;
  std::u16string_view filter;
  std::optional<AlphaImageLoader> expected;
};

// Sizing defaults to kImage. The table expects that value both when sizingMethod is absent and
// when it names an unknown method such as 'stretch'.
AlphaImageLoader Loader(std::u16string src, AlphaSizing sizing = AlphaSizing::kImage) {
  return AlphaImageLoader{std::move(src), sizing};
}

// The rows show the rules the parser keeps. The progid prefix and the exact loader name are
// required, but they match in any letter case. Arguments may come in any order, and unknown ones
// are skipped. Quotes keep blanks and commas. An unclosed list, an open quote, a missing equals
// sign or a stray token after a value rejects the whole filter.
const LoaderCase kLoaderCases[] = {
    {"single quotes", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png')", Loader(u"up.png")},
    {"double quotes", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src=\"up.png\")",
     Loader(u"up.png")},
    {"bare, blanks around", u"progid:DXImageTransform.Microsoft.AlphaImageLoader( src = img/up.png )",
     Loader(u"img/up.png")},
    {"blanks and a comma inside quotes kept",
     u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='my pics/a,b.png')",
     Loader(u"my pics/a,b.png")},
    {"backslashes are path separators",
     u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='images\\up.png')", Loader(u"images\\up.png")},
    {"scale", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='a.png', sizingMethod='scale')",
     Loader(u"a.png", AlphaSizing::kScale)},
    {"crop first, names and values in any case",
     u"PROGID:dximagetransform.microsoft.alphaimageloader(SizingMethod=\"CROP\",SRC='a.png')",
     Loader(u"a.png", AlphaSizing::kCrop)},
    {"unknown sizing is image",
     u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='a.png', sizingMethod='stretch')",
     Loader(u"a.png")},
    {"other arguments ignored",
     u"progid:DXImageTransform.Microsoft.AlphaImageLoader(enabled=true, src='a.png')", Loader(u"a.png")},
    {"empty source", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='')", Loader(u"")},
    {"among other filters",
     u"alpha(opacity=50) progid:DXImageTransform.Microsoft.AlphaImageLoader (src='a.png') "
     u"progid:DXImageTransform.Microsoft.Shadow(color='gray')",
     Loader(u"a.png")},
    {"old opacity filter", u"alpha(opacity=50)", std::nullopt},
    {"another progid filter", u"progid:DXImageTransform.Microsoft.Alpha(opacity=50)", std::nullopt},
    {"no progid prefix", u"DXImageTransform.Microsoft.AlphaImageLoader(src='a.png')", std::nullopt},
    {"a longer name", u"progid:DXImageTransform.Microsoft.AlphaImageLoaderEx(src='a.png')", std::nullopt},
    {"no argument list", u"progid:DXImageTransform.Microsoft.AlphaImageLoader", std::nullopt},
    {"no closing parenthesis", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='a.png'",
     std::nullopt},
    {"open quote", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='a.png)", std::nullopt},
    {"no equals sign", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src 'a.png')", std::nullopt},
    {"garbage after a value", u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='a' 'b')",
     std::nullopt},
    {"empty", u"", std::nullopt},
};

TEST(AlphaImageLoaderTest, ReadsTheLoaderOutOfFilterText) {
  for (const LoaderCase& c : kLoaderCases) {
    SCOPED_TRACE(c.what);
    const std::optional<AlphaImageLoader> loader = ParseAlphaImageLoader(c.filter);
    // An ASSERT that fails here leaves the whole test, so the rows after a found-or-not mismatch
    // go unchecked.
    ASSERT_EQ(loader.has_value(), c.expected.has_value());
    if (!loader) continue;
    EXPECT_EQ(ToUtf8(loader->src), ToUtf8(c.expected->src));
    EXPECT_EQ(loader->sizing, c.expected->sizing);
  }
}

}  // namespace
}  // namespace platform::html::css
