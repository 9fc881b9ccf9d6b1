/*
 * Tests of the BSTR cache's XML dump and of the case helpers. A fresh cache and a cleared cache
 * each dump to exact text, and the process-wide accessor is checked. Narrow and wide upper- and
 * lower-case copies are checked, and so is the case-insensitive ordering used as a map comparator.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/bstr_cache.h"
#include "common/string_case.h"

namespace {

// A fresh cache already reports four entries under EmptyBSTRS and none under UsedBSTRS.
TEST(BSTRCacheTest, DumpOfAFreshCache) {
  CBSTRCache cache;
  EXPECT_EQ(cache.Dump(),
            u"<BSTRCacheEntry>\r\n"
            u"\t<EmptyBSTRS numBSTR=\"4\" bytesUsed=\"640\" />\r\n"
            u"\t<UsedBSTRS numBSTR=\"0\" bytesUsed=\"0\" />\r\n"
            u"</BSTRCacheEntry>");
}

TEST(BSTRCacheTest, DumpAfterClear) {
  CBSTRCache cache;
  // Clear frees the empty entries as well, so both counts drop to zero; a second Clear on the
  // emptied cache changes nothing.
  cache.Clear();
  cache.Clear();  // nothing left to free
  EXPECT_EQ(cache.Dump(),
            u"<BSTRCacheEntry>\r\n"
            u"\t<EmptyBSTRS numBSTR=\"0\" bytesUsed=\"0\" />\r\n"
            u"\t<UsedBSTRS numBSTR=\"0\" bytesUsed=\"0\" />\r\n"
            u"</BSTRCacheEntry>");
}

TEST(BSTRCacheTest, ProcessCacheWrappers) {
  EXPECT_NE(DumpBSTRCache().find(u"<BSTRCacheEntry>"), std::u16string::npos);
  // Every call to TheBSTRCache answers the same object.
  EXPECT_EQ(&TheBSTRCache(), &TheBSTRCache());
}

TEST(StringCaseTest, NarrowCopies) {
  struct Case {
    std::string in, upper, lower;
  } cases[] = {
      {"", "", ""},
      {"Preset-12_x", "PRESET-12_X", "preset-12_x"},
      {"caf\xC3\xA9", "CAF\xC3\xA9", "caf\xC3\xA9"},  // bytes of UTF-8 text stay whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUpperCopy(c.in), c.upper) << c.in;
    EXPECT_EQ(ToLowerCopy(c.in), c.lower) << c.in;
  }
  // The copy helpers leave their argument alone: the original keeps its case.
  const std::string original = "Keep";
  ToLowerCopy(original);
  EXPECT_EQ(original, "Keep");
}

// Wide copies map non-ASCII letters whatever the process locale (the tests
// run in the "C" locale, where the C library's wide mapping would not).
TEST(StringCaseTest, WideCopiesMapEveryLetter) {
  struct Case {
    std::u16string in, upper, lower;
  } cases[] = {
      {u"", u"", u""},
      {u"sl-DeviceCode", u"SL-DEVICECODE", u"sl-devicecode"},
      {u"Ärger Über ß", u"ÄRGER ÜBER ß", u"ärger über ß"},
      {u"ΣΑΛΑΤΑ", u"ΣΑΛΑΤΑ", u"σαλατα"},
      {u"Жук 42 – ok", u"ЖУК 42 – OK", u"жук 42 – ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUpperCopy(c.in), c.upper);
    EXPECT_EQ(ToLowerCopy(c.in), c.lower);
  }
}

TEST(StringCaseTest, CaseInsensitiveLessMakesOneKeyOfCaseVariants) {
  CaseInsensitiveLess less;
  EXPECT_FALSE(less(u"Preset", u"preset"));
  EXPECT_FALSE(less(u"preset", u"Preset"));
  // Letters are compared without case: with code units, the capital B would sort before a.
  EXPECT_TRUE(less(u"apple", u"Banana"));  // by letters, not by code units
  EXPECT_FALSE(less(u"Banana", u"apple"));
  // A name that is a prefix of another sorts before the longer one.
  EXPECT_TRUE(less(u"Level", u"levels"));
  // Ö sorts after z here, so it is not ordered as a plain O.
  EXPECT_TRUE(less(u"zebra", u"Österreich"));

  std::map<std::u16string, int, CaseInsensitiveLess> events;
  // The second assignment finds the same key under another spelling and replaces only its value,
  // so one entry remains and any spelling reaches it.
  events[u"LogicalLevel"] = 1;
  events[u"logicallevel"] = 2;
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(events.at(u"LOGICALLEVEL"), 2);
}

}  // namespace
