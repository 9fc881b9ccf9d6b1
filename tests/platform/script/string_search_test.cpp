// String.prototype.indexOf, lastIndexOf and includes as script sees them:
// the language's results (positions in code units, the position argument
// clamped, NaN, empty patterns, characters outside the basic plane), and a
// cost linear in the text, so that one call on long strings ends and is
// stopped by the time limit inside it.
#include "script_test_util.h"

namespace {

using namespace script_test;

struct SearchCase {
  const char* name;
  const char16_t* expression;  // evaluated as text
  const char* expected;
};

class StringSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(StringSearch, GivesTheLanguagesResult) {
  const SearchCase& c = GetParam();
  TestEngine e;
  EXPECT_EQ(e.EvalText(c.expression), c.expected);
  EXPECT_TRUE(e.site->errors.empty());
}

const SearchCase kSearches[] = {
    {"IndexOf",
     u"['abcabc'.indexOf('c'), 'abcabc'.indexOf('ca'), 'abcabc'.indexOf('abd'), "
     u"'abc'.indexOf('abcd')].join()",
     "2,2,-1,-1"},
    {"IndexOfFrom",
     u"['abcabc'.indexOf('a', 1), 'abcabc'.indexOf('a', 3), 'abcabc'.indexOf('a', 4), 'abcabc'.indexOf('a', "
     u"-5),"
     u" 'abcabc'.indexOf('a', 99), 'abcabc'.indexOf('a', NaN), 'abcabc'.indexOf('b', '4'), "
     u"'abcabc'.indexOf('b', 1.9)].join()",
     "3,3,-1,0,-1,0,4,1"},
    {"IndexOfEmpty",
     u"[''.indexOf(''), 'abc'.indexOf(''), 'abc'.indexOf('', 2), 'abc'.indexOf('', 9), 'abc'.indexOf('', "
     u"-1)].join()",
     "0,0,2,3,0"},
    {"LastIndexOf",
     u"['abcabc'.lastIndexOf('c'), 'abcabc'.lastIndexOf('ab'), 'abcabc'.lastIndexOf('abd'), "
     u"'ab'.lastIndexOf('abc')].join()",
     "5,3,-1,-1"},
    {"LastIndexOfFrom",
     u"['abcabc'.lastIndexOf('a', 2), 'abcabc'.lastIndexOf('a', 3), 'abcabc'.lastIndexOf('a', 0), "
     u"'abcabc'.lastIndexOf('b', 0),"
     u" 'abcabc'.lastIndexOf('a', -5), 'abcabc'.lastIndexOf('a', 99), 'abcabc'.lastIndexOf('a', NaN),"
     u" 'abcabc'.lastIndexOf('bc', 4), 'abcabc'.lastIndexOf('c', undefined)].join()",
     "0,3,0,-1,0,3,3,4,5"},
    {"LastIndexOfEmpty",
     u"['abc'.lastIndexOf(''), 'abc'.lastIndexOf('', 1), 'abc'.lastIndexOf('', -3), "
     u"''.lastIndexOf('')].join()",
     "3,1,0,0"},
    {"Overlapping",
     u"['aaab'.indexOf('aab'), 'abababc'.indexOf('ababc'), 'aabaa'.lastIndexOf('aa'), "
     u"'aaaa'.lastIndexOf('aa', 1)].join()",
     "1,2,3,1"},
    {"BeyondTheBasicPlane",
     u"(function () { var s = 'x\\ud83d\\ude00y\\u00e9\\ud83d\\ude00\\u20acz';"
     u" return [s.indexOf('\\ude00'), s.indexOf('\\ud83d\\ude00', 2), s.indexOf('\\u00e9'), "
     u"s.indexOf('\\u20acz'),"
     u" s.lastIndexOf('\\ud83d\\ude00'), s.lastIndexOf('\\ud83d', 4), s.lastIndexOf('y', 99), s.indexOf('z', "
     u"8),"
     u" s.indexOf('\\u20ac', 7)].join(); })()",
     "2,5,4,7,5,1,3,8,7"},
    {"Coerced",
     u"[String.prototype.indexOf.call(12345, 34), String.prototype.lastIndexOf.call(true, 'u'), "
     u"'a,b'.indexOf([ 'b' ]),"
     u" 'undefined'.indexOf(), 'null'.lastIndexOf(null)].join()",
     "2,2,2,0,0"},
    {"Includes",
     u"['abc'.includes('bc'), 'abc'.includes('bc', 2), 'abc'.includes(''), 'abc'.includes('d')].join()",
     "true,false,true,false"},
    {"TheMethodsThemselves",
     u"[String.prototype.indexOf.name, String.prototype.indexOf.length, String.prototype.lastIndexOf.length,"
     u" Object.prototype.propertyIsEnumerable.call(String.prototype, 'indexOf')].join()",
     "indexOf,1,1,false"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StringSearch, testing::ValuesIn(kSearches),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                           return std::string(info.param.name);
                         });

// Against a search by the definition, on many short texts of few letters
// (where partial matches abound), at every position.
TEST(StringSearchTest, AgreesWithTheDefinition) {
  TestEngine e;
  ASSERT_EQ(e.Run(u"var letters = ['a', 'b', '\\u00e9', '\\ud83d', '\\ude00'];\n"
                  u"var seed = 7; function next(n) { seed = (seed * 1103515245 + 12345) % 2147483648; return "
                  u"seed % n; }\n"
                  u"function text(n) { var s = ''; for (var i = 0; i < n; ++i) s += "
                  u"letters[next(letters.length)]; return s; }\n"
                  u"function at(s, p, k) { return s.substring(k, k + p.length) === p; }\n"
                  u"var wrong = [];\n"
                  u"for (var round = 0; round < 400; ++round) {\n"
                  u"  var s = text(next(12)), p = text(next(4));\n"
                  u"  for (var from = -1; from <= s.length + 1; ++from) {\n"
                  u"    var first = -1, last = -1, f = Math.min(Math.max(from, 0), s.length);\n"
                  u"    for (var k = f; k <= s.length; ++k) if (at(s, p, k)) { first = k; break; }\n"
                  u"    for (var k = f; k >= 0; --k) if (at(s, p, k)) { last = k; break; }\n"
                  u"    if (s.indexOf(p, from) !== first || s.lastIndexOf(p, from) !== last)\n"
                  u"      wrong.push(escape(s) + '/' + escape(p) + '/' + from);\n"
                  u"  }\n"
                  u"}"),
            S_OK);
  EXPECT_EQ(e.EvalText(u"wrong.slice(0, 5).join(' ')"), "");
}

TEST(StringSearchTest, ErrorsReachTheScript) {
  TestEngine e;
  EXPECT_EQ(e.EvalText(u"(function () { try { String.prototype.indexOf.call(null, 'a'); } catch (x) { return "
                       u"x.name; } })()"),
            "TypeError");
  EXPECT_EQ(e.EvalText(u"(function () { try { 'abc'.includes(/b/); } catch (x) { return x.name; } })()"),
            "TypeError");
  // A regular expression is known by what it is, not by the global RegExp
  // of the moment or by what it inherits from.
  EXPECT_EQ(e.EvalText(u"(function () { var R = RegExp; RegExp = function () {};"
                       u" try { return '/b/'.includes(/b/); } catch (x) { return x.name; }"
                       u" finally { RegExp = R; } })()"),
            "TypeError");
  EXPECT_EQ(e.EvalText(u"'abc'.includes(Object.create(RegExp.prototype,"
                       u" {toString: {value: function () { return 'b'; }}}))"),
            "true");
  EXPECT_EQ(e.EvalText(
                u"(function () { try { 'abc'.indexOf({toString: function () { throw new Error('mine'); }}); }"
                u" catch (x) { return x.message; } })()"),
            "mine");
}

// The search that held the program: a pattern of 2 Mi 'a' and a 'b' in a
// text of 4 Mi 'a'. Both ways it ends, with the right answer.
TEST(StringSearchTest, LongPatternsCostTheTextsLength) {
  TestEngine e;
  ASSERT_EQ(e.Run(u"var h = 'a'; while (h.length < (1 << 22)) h += h;\n"
                  u"var n = h.substring(0, 1 << 21) + 'b', m = 'b' + h.substring(0, 1 << 21);"),
            S_OK);
  EXPECT_EQ(e.EvalText(u"[h.indexOf(n), h.lastIndexOf(n), h.indexOf(m), h.lastIndexOf(m),"
                       u" (h + 'b').indexOf(n), ('b' + h).lastIndexOf(m)].join()"),
            "-1,-1,-1,-1,2097152,0");
}

}  // namespace
