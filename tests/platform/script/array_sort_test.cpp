// Array.prototype.sort as script sees it: the order the language gives,
// with undefined values and holes at the end, for arrays and array-likes,
// and a compare function that is inconsistent, throws or is no function.
#include "script_test_util.h"

namespace {

using namespace script_test;

struct SortCase {
  const char* name;
  const char16_t* expression;  // evaluated as text after the sort
  const char* expected;
};

class ArraySort : public testing::TestWithParam<SortCase> {};

TEST_P(ArraySort, GivesTheLanguagesOrder) {
  const SortCase& c = GetParam();
  TestEngine e;
  EXPECT_EQ(e.EvalText(c.expression), c.expected);
  EXPECT_TRUE(e.site->errors.empty());
}

const SortCase kSorts[] = {
    // Without a compare function, as strings.
    {"NumbersAsText", u"[10, 9, 1, 100, -1].sort().join()", "-1,1,10,100,9"},
    {"CodeUnitOrder", u"['b', 'B', 'a', '\\u00e9', 'Z', '\\ud83d\\ude00', '\\uffff'].sort().join(' ')",
     "B Z a b \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF"},
    {"PrefixFirst", u"['ab', 'a', 'abc', ''].sort().join('|')", "|a|ab|abc"},
    {"ObjectsByTheirText",
     u"[{toString: function () { return 'b'; }}, {toString: function () { return 'a'; }}].sort().join()",
     "a,b"},
    // Undefined after every value, holes after those; the length stays.
    {"UndefinedAndHoles",
     u"(function () { var a = [3, undefined, , 1, , undefined, 2]; a.sort();"
     u" return a.join() + '/' + a.length + '/' + (5 in a) + (6 in a) + (4 in a); })()",
     "1,2,3,,,,/7/falsefalsetrue"},
    // With a compare function: its order, stable for equal keys.
    {"Numeric", u"[10, 9, 1, 100, -1].sort(function (a, b) { return a - b; }).join()", "-1,1,9,10,100"},
    {"Stable",
     u"[['b', 1], ['a', 2], ['b', 3], ['a', 4], ['b', 5]].sort(function (x, y) {"
     u" return x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0; }).join(' ')",
     "a,2 a,4 b,1 b,3 b,5"},
    {"NaNIsEqual", u"[3, 1, 2].sort(function () { return NaN; }).join()", "3,1,2"},
    // An array-like object, with its holes, sorted in place and returned.
    {"ArrayLike",
     u"(function () { var o = {0: 'c', 2: 'a', 3: 'b', length: 5};"
     u" var r = Array.prototype.sort.call(o);"
     u" return (r === o) + ':' + o[0] + o[1] + o[2] + (3 in o) + o.length; })()",
     "true:abcfalse5"},
    {"Empty", u"[].sort().length", "0"},
    {"TheMethodItself",
     u"Array.prototype.sort.name + Array.prototype.sort.length +"
     u" Object.prototype.propertyIsEnumerable.call(Array.prototype, 'sort')",
     "sort1false"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArraySort, testing::ValuesIn(kSorts),
                         [](const testing::TestParamInfo<SortCase>& info) {
                           return std::string(info.param.name);
                         });

// A compare function that answers at random is no strict order: the sort
// still ends, with every element once.
TEST(ArraySortTest, AnInconsistentCompareFunctionGivesSomeOrderOfTheSameElements) {
  TestEngine e;
  ASSERT_EQ(e.Run(u"var a = []; for (var i = 0; i < 5000; ++i) a.push(i);\n"
                  u"a.sort(function () { return Math.random() - 0.5; });\n"
                  u"var seen = {}; var all = a.length === 5000;\n"
                  u"for (var i = 0; i < a.length; ++i) { if (seen[a[i]]) all = false; seen[a[i]] = true; }"),
            S_OK);
  EXPECT_EQ(e.EvalText(u"all"), "true");
}

TEST(ArraySortTest, ErrorsReachTheScript) {
  TestEngine e;
  // What the compare function throws, and a compare value that is no function.
  EXPECT_EQ(e.EvalText(u"(function () { try { [2, 1].sort(function () { throw new Error('mine'); }); }"
                       u" catch (x) { return x.message; } })()"),
            "mine");
  EXPECT_EQ(e.EvalText(u"(function () { try { [2, 1].sort(5); } catch (x) { return x.name; } })()"),
            "TypeError");
  EXPECT_EQ(e.EvalText(u"(function () { try { Array.prototype.sort.call({length: 0x80000000}); }"
                       u" catch (x) { return x.name; } })()"),
            "RangeError");
  // A frozen array cannot be written.
  EXPECT_EQ(
      e.EvalText(u"(function () { try { Object.freeze([2, 1]).sort(); } catch (x) { return x.name; } })()"),
      "TypeError");
}

}  // namespace
