// Text resources: found by type and number, widened byte by byte, with the
// terminating NUL counted in the string.
#include "runtime/text_resources.h"

#include <gtest/gtest.h>

#include "runtime_test_util.h"

namespace {

using runtime_test::U8;

// Filled while the program starts, as a module's texts are.
const TextResourceRegistration kStartUpPage(RT_HTML, 1, "<html>panic</html>");

std::u16string Units(const ComBSTR& text) { return std::u16string(text.View()); }

TEST(LoadTextResource, WidensEachByteAndCountsTheClosingNul) {
  ASSERT_TRUE(AddTextResource(u"XML", 32803, "hello"));
  ComBSTR text = LoadTextResource(u"XML", 32803);
  ASSERT_TRUE(text.Get());
  ASSERT_EQ(text.Length(), 6u);
  EXPECT_EQ(Units(text), std::u16string(u"hello\0", 6));

  // Bytes above 0x7F keep their value: no code page.
  ASSERT_TRUE(AddTextResource(u"SCRIPT", 7, "caf\xE9\x80"));
  EXPECT_EQ(Units(LoadTextResource(u"SCRIPT", 7)), std::u16string(u"caf\u00E9\u0080\0", 6));
}

TEST(LoadTextResource, MissingOrEmptyIsNull) {
  ASSERT_TRUE(AddTextResource(u"XML", 40001, ""));
  EXPECT_EQ(LoadTextResource(u"XML", 40001).Get(), nullptr);
  EXPECT_EQ(LoadTextResource(u"XML", 40002).Get(), nullptr);
  EXPECT_EQ(LoadTextResource(u"NOSUCHTYPE", 1).Get(), nullptr);
  // Numbers are 16 bits.
  EXPECT_FALSE(AddTextResource(u"XML", 65536, "text"));
  EXPECT_EQ(LoadTextResource(u"XML", 65536).Get(), nullptr);
}

TEST(LoadTextResource, TypesByNameIgnoreCaseAndNumberedTypesAreTheirOwn) {
  ASSERT_TRUE(AddTextResource(u"Script", 9, "by name"));
  EXPECT_EQ(U8(LoadTextResource(u"SCRIPT", 9).View()), std::string("by name\0", 8));
  EXPECT_EQ(LoadTextResource(RT_HTML, 9).Get(), nullptr);
  EXPECT_EQ(U8(LoadTextResource(RT_HTML, 1).View()), std::string("<html>panic</html>\0", 19));
}

TEST(LoadTextResource, AddingAgainReplacesAndRemovingForgets) {
  ASSERT_TRUE(AddTextResource(u"XML", 50001, "first"));
  ASSERT_TRUE(AddTextResource(u"XML", 50001, "second"));
  EXPECT_EQ(U8(LoadTextResource(u"XML", 50001).View()), std::string("second\0", 7));
  RemoveTextResource(u"XML", 50001);
  EXPECT_EQ(LoadTextResource(u"XML", 50001).Get(), nullptr);
}

}  // namespace
