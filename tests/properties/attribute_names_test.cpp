// The attribute-name registry.
#include "properties/attribute_names.h"

#include <gtest/gtest.h>

namespace {

// Name lookup ignores case, so the two spellings of theme give the same number, and the built-in
// names keep fixed numbers.
TEST(AttributeNamesTest, BuiltInNamesKeepTheirNumbersInAnyCase) {
  EXPECT_EQ(GetAttributeId(u"theme"), 13);
  EXPECT_EQ(GetAttributeId(u"THEME"), 13);
  EXPECT_EQ(GetAttributeId(u"Addressing"), 42);
  EXPECT_EQ(GetAttributeId(u"BoxNumber"), 44);
}

// A name no resource has gets a new number from 46 up, kept when the name is asked for again in
// any case; the next new name gets first + 1.
TEST(AttributeNamesTest, NewNamesStartAfterTheGapAndStayTheSame) {
  const int first = GetAttributeId(u"SomeNameNoResourceHas");
  EXPECT_GE(first, 46);
  EXPECT_EQ(GetAttributeId(u"somenamenoresourcehas"), first);
  EXPECT_EQ(GetAttributeId(u"AnotherNewName"), first + 1);
}

}  // namespace
