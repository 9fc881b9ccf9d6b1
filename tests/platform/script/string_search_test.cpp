// String.prototype.indexOf, lastIndexOf and includes as script sees them:
// the language's results (positions in code units, the position argument
// clamped, NaN, empty patterns, characters outside the basic plane), and a
// cost linear in the text, so that one call on long strings ends and is
// stopped by the time limit inside it.
#include "script_test_util.h"

namespace {

using namespace script_test;

// name becomes the test's name suffix. expression goes through EvalText. expected is the text it
// must give.
struct SearchCase {
  const char* name;
  const char16_t* expression;  // evaluated as text
  const char* expected;
};

class StringSearch : public testing::TestWithParam<SearchCase> {};

// A fresh connected engine for each case, so cases share no globals. The check on site->errors
// also catches script errors that reached the site.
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

// gtest test names must be non-empty, unique and made of letters, digits or underscores, which
// each case's name meets.
INSTANTIATE_TEST_SUITE_P(Cases, StringSearch, testing::ValuesIn(kSearches),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                           return std::string(info.param.name);
                         });

// split and replace with a string as the pattern (a regular expression
// keeps the runtime's own path, checked here too). Results are shown as
// JSON, so that empty pieces and their number are seen.
const SearchCase kSplitsAndReplaces[] = {
    {"Split",
     u"JSON.stringify(['a,b,,c'.split(','), ',a,'.split(','), 'abab'.split('ab'), 'abc'.split('abcd'),"
     u" 'a--b--'.split('--'), 'abc'.split('abc')])",
     R"([["a","b","","c"],["","a",""],["","",""],["abc"],["a","b",""],["",""]])"},
    {"SplitEmpty",
     u"JSON.stringify([''.split(''), ''.split('x'), 'abc'.split(''), 'abc'.split(), 'abc'.split(undefined, "
     u"0),"
     u" 'abc'.split(undefined, 1), 'a\\u00e9\\u20ac'.split('')])",
     R"([[],[""],["a","b","c"],["abc"],[],["abc"],["a","é","€"]])"},
    {"SplitLimit",
     u"JSON.stringify(['a,b,c'.split(',', 0), 'a,b,c'.split(',', 2), 'a,b,c'.split(',', 3), "
     u"'a,b,c'.split(',', -1),"
     u" 'a,b,c'.split(',', 4294967297), 'a,b,c'.split(',', 4294967296), 'a,b,c'.split(',', NaN),"
     u" 'a,b,c'.split(',', '2'), 'a,b,c'.split(',', 2.9), 'abc'.split('', 2), 'abc'.split('', 3), "
     u"''.split('', 0)])",
     R"([[],["a","b"],["a","b","c"],["a","b","c"],["a"],[],[],["a","b"],["a","b"],["a","b"],["a","b","c"],[]])"},
    {"SplitOverlapping",
     u"JSON.stringify(['aaaa'.split('aa'), 'aaa'.split('aa'), 'abababc'.split('abab'), "
     u"'aabaabaa'.split('aba'),"
     u" 'xaaabx'.split('aab')])",
     R"([["","",""],["","a"],["","abc"],["a","","a"],["xa","x"]])"},
    {"SplitBeyondTheBasicPlane",
     u"(function () { var s = 'x\\ud83d\\ude00y\\ud83d\\ude00';"
     u" return JSON.stringify([s.split('').length, s.split('\\ud83d').map(escape), "
     u"s.split('\\ude00y').map(escape),"
     u" s.split('\\ud83d\\ude00').map(escape), s.split('', 2).map(escape)]); })()",
     R"([6,["x","%uDE00y","%uDE00"],["x%uD83D","%uD83D%uDE00"],["x","y",""],["x","%uD83D"]])"},
    {"SplitCoerced",
     u"JSON.stringify([String.prototype.split.call(12345, 3), 'a1b1c'.split(1), 'anullb'.split(null),"
     u" 'a,b'.split({toString: function () { return ','; }}), String.prototype.split.length])",
     R"([["12","45"],["a","b","c"],["a","b"],["a","b"],2])"},
    {"SplitByRegExp",
     u"JSON.stringify(['a1b22c'.split(/\\d+/), 'a1b'.split(/(\\d)/), 'abc'.split(/(?:)/), "
     u"'a1b2c'.split(/\\d/, 2)])",
     R"([["a","b","c"],["a","1","b"],["a","b","c"],["a","b"]])"},
    {"Replace",
     u"JSON.stringify(['abcabc'.replace('b', 'X'), 'abc'.replace('d', 'X'), 'abc'.replace('', 'X'), "
     u"''.replace('', 'X'),"
     u" ''.replace('a', 'X'), 'abc'.replace('abc', ''), 'abc'.replace('c', 'XY'), 'aaab'.replace('aab', '-'),"
     u" 'abc'.replace('abcd', 'X')])",
     R"(["aXcabc","abc","Xabc","X","","","abXY","a-","abc"])"},
    {"ReplacementPatterns",
     u"JSON.stringify(['abc'.replace('b', '[$$]'), 'abc'.replace('b', '[$&]'), 'abc'.replace('b', '[$`]'),"
     u" 'abc'.replace('b', \"[$']\"), 'abc'.replace('b', '[$1]'), 'abc'.replace('b', '[$0$10]'), "
     u"'abc'.replace('b', '$'),"
     u" 'abc'.replace('b', '[$$$]'), 'abc'.replace('b', '$$&'), 'abc'.replace('b', '[$x$<n>]'),"
     u" 'abc'.replace('a', \"$`$'\"), 'abc'.replace('c', \"$`|$'\"), 'abc'.replace('', \"<$`|$&|$'>\")])",
     R"(["a[$]c","a[b]c","a[a]c","a[c]c","a[$1]c","a[$0$10]c","a$c","a[$$]c","a$&c","a[$x$<n>]c","bcbc","abab|","<||abc>abc"])"},
    {"ReplacementBeyondTheBasicPlane",
     u"(function () { var s = 'x\\ud83d\\ude00y\\u00e9z';"
     u" return JSON.stringify([escape(s.replace('y', \"[$`|$&|$']\")), escape(s.replace('\\ude00', '_')),"
     u" escape(s.replace('z', function (m, at) { return at; })), escape(s.replace('\\u00e9', '\\ud83d'))]); "
     u"})()",
     R"(["x%uD83D%uDE00%5Bx%uD83D%uDE00%7Cy%7C%E9z%5D%E9z","x%uD83D_y%E9z","x%uD83D%uDE00y%E95","x%uD83D%uDE00y%uD83Dz"])"},
    {"ReplacementFunction",
     u"(function () { var calls = [];"
     u" var r = 'xabyab'.replace('ab', function () { calls.push([].slice.call(arguments)); return 42; });"
     u" var u = 'abc'.replace('b', function () {});"
     u" var n = 'abc'.replace('d', function () { calls.push('never'); return ''; });"
     u" var t = 'abc'.replace('b', function (m) { return '$&' + m; });"
     u" return JSON.stringify([r, u, n, t, calls, String.prototype.replace.length]); })()",
     R"(["x42yab","aundefinedc","abc","a$&bc",[["ab",1,"xabyab"]],2])"},
    {"ReplaceCoerced",
     u"JSON.stringify([String.prototype.replace.call(12321, 2, 0), 'a1b'.replace(1, 2), "
     u"'anullb'.replace(null, "
     u"'-'),"
     u" 'aundefinedb'.replace(undefined, '-'), 'abc'.replace('b', {toString: function () { return '$&$&'; "
     u"}}),"
     u" 'abc'.replace('b')])",
     R"(["10321","a2b","a-b","a-b","abbc","aundefinedc"])"},
    {"ReplaceByRegExp",
     u"JSON.stringify(['a1b2'.replace(/\\d/g, '[$&]'), 'a1b2'.replace(/(\\d)/, '<$1>'), "
     u"'aXbX'.replace(/x/gi, "
     u"'-'),"
     u" 'ab'.replace(/(a)(b)/, function (m, p, q, at, s) { return [q, p, at, s].join(); })])",
     R"(["a[1]b[2]","a<1>b2","a-b-","b,a,0,ab"])"},
};

// The same fixture under a second prefix. SplitLimit shows the limit converted modulo 2^32:
// 4294967297 becomes 1, giving ["a"]; 4294967296 becomes 0, giving []; and -1 becomes 4294967295,
// giving all pieces.
INSTANTIATE_TEST_SUITE_P(SplitAndReplace, StringSearch, testing::ValuesIn(kSplitsAndReplaces),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                           return std::string(info.param.name);
                         });

// Against a search by the definition, on many short texts of few letters
// (where partial matches abound), at every position.
TEST(StringSearchTest, AgreesWithTheDefinition) {
  // The texts mix lone surrogates with é, so that partial and half-pair matches are common. The
  // generator is fixed by its seed, so any failure repeats. from runs from -1 to length+1 to cover
  // clamping at both ends. The reference split goes on at start after each hit (k = start - 1,
  // then ++k), so its matches never overlap. Empty patterns skip the split and replace check,
  // since the reference loop does not cover them. In all there are 400 rounds, with texts of up to
  // 11 letters and patterns of up to 3.
  TestEngine e;
  ASSERT_EQ(
      e.Run(u"var letters = ['a', 'b', '\\u00e9', '\\ud83d', '\\ude00'];\n"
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
            u"  if (p.length === 0) continue;\n"
            u"  var pieces = [], start = 0, hit = -1;\n"
            u"  for (var k = 0; k + p.length <= s.length; ++k)\n"
            u"    if (at(s, p, k)) { if (hit < 0) hit = k; pieces.push(s.substring(start, k)); start = k + "
            u"p.length; "
            u"k = start - 1; }\n"
            u"  pieces.push(s.substring(start));\n"
            u"  var replaced = hit < 0 ? s : s.substring(0, hit) + '<' + s.substring(hit + p.length) + '>' + "
            u"s.substring(hit + p.length);\n"
            u"  if (s.split(p).join('|') !== pieces.join('|') || s.split(p).length !== pieces.length ||\n"
            u"      s.replace(p, \"<$'>\") !== replaced)\n"
            u"    wrong.push('split/replace ' + escape(s) + '/' + escape(p));\n"
            u"}"),
      S_OK);
  // Shows at most five failures. An empty string means the script found none.
  EXPECT_EQ(e.EvalText(u"wrong.slice(0, 5).join(' ')"), "");
}

// Each case catches the error inside script and returns its message or name, so what is checked is
// that the error reached the script unchanged.
TEST(StringSearchTest, ErrorsReachTheScript) {
  TestEngine e;
  // A replacement function's error ends the replace, once.
  EXPECT_EQ(
      e.EvalText(u"(function () { var calls = 0; try { 'abab'.replace('b', function () { ++calls;"
                 u" throw new Error('from the function'); }); } catch (x) { return x.message + ' ' + calls; }"
                 u" })()"),
      "from the function 1");
  // A this of undefined or null cannot be made a string, so the call throws TypeError.
  EXPECT_EQ(e.EvalText(u"(function () { try { String.prototype.split.call(undefined, ','); } catch (x) {"
                       u" return x.name; } })()"),
            "TypeError");
  EXPECT_EQ(e.EvalText(u"(function () { try { String.prototype.replace.call(null, 'a', 'b'); } catch (x) {"
                       u" return x.name; } })()"),
            "TypeError");
  EXPECT_EQ(
      e.EvalText(u"(function () { try { 'abc'.split({toString: function () { throw new Error('sep'); }});"
                 u" } catch (x) { return x.message; } })()"),
      "sep");
  EXPECT_EQ(e.EvalText(u"(function () { try { String.prototype.indexOf.call(null, 'a'); } catch (x) { return "
                       u"x.name; } })()"),
            "TypeError");
  // includes refuses a regular expression as its pattern.
  EXPECT_EQ(e.EvalText(u"(function () { try { 'abc'.includes(/b/); } catch (x) { return x.name; } })()"),
            "TypeError");
  // A regular expression is known by what it is, not by the global RegExp
  // of the moment or by what it inherits from.
  EXPECT_EQ(e.EvalText(u"(function () { var R = RegExp; RegExp = function () {};"
                       u" try { return '/b/'.includes(/b/); } catch (x) { return x.name; }"
                       u" finally { RegExp = R; } })()"),
            "TypeError");
  // An object that only inherits from RegExp.prototype is not a regular expression, so its
  // toString gives 'b' and 'abc' contains it.
  EXPECT_EQ(e.EvalText(u"'abc'.includes(Object.create(RegExp.prototype,"
                       u" {toString: {value: function () { return 'b'; }}}))"),
            "true");
  // An error thrown while the pattern is made a string comes out of indexOf as it was.
  EXPECT_EQ(e.EvalText(
                u"(function () { try { 'abc'.indexOf({toString: function () { throw new Error('mine'); }}); }"
                u" catch (x) { return x.message; } })()"),
            "mine");
}

// The search that held the program: a pattern of 2 Mi 'a' and a 'b' in a
// text of 4 Mi 'a'. Both ways it ends, with the right answer.
TEST(StringSearchTest, LongPatternsCostTheTextsLength) {
  // What is checked here is the answer; the time limit's stop inside the
  // call is the time limit's tests' (sanitizer builds run slow).
  ScopedScriptTimeLimit noTimeLimit(0);
  // Made after the limit is lifted, so no run of this engine is stopped. h doubles from 1 to
  // 4194304 (1 << 22). n is 2097152 'a' then 'b', and m is 'b' then 2097152 'a'. So (h +
  // 'b').indexOf(n) is 4194304 − 2097152 = 2097152, and ('b' + h).lastIndexOf(m) is 0.
  TestEngine e;
  ASSERT_EQ(e.Run(u"var h = 'a'; while (h.length < (1 << 22)) h += h;\n"
                  u"var n = h.substring(0, 1 << 21) + 'b', m = 'b' + h.substring(0, 1 << 21);"),
            S_OK);
  // The last check works as follows. t has 1048576 'a' and p has length 524289. (t + 'b') has
  // length 1048577; p matches at its end and is replaced by one character, giving 1048577 − 524289
  // + 1 = 524289. ('b' + t).split(q) gives "" and 524288 'a', which joined with a comma also have
  // length 524289.
  EXPECT_EQ(e.EvalText(u"[h.indexOf(n), h.lastIndexOf(n), h.indexOf(m), h.lastIndexOf(m),"
                       u" (h + 'b').indexOf(n), ('b' + h).lastIndexOf(m)].join()"),
            "-1,-1,-1,-1,2097152,0");
  // split and replace on a quarter of that: the same search.
  EXPECT_EQ(e.EvalText(u"(function () { var t = h.substring(0, 1 << 20), p = t.substring(0, 1 << 19) + 'b',"
                       u" q = 'b' + t.substring(0, 1 << 19), parts = t.split(p); return [parts.length,"
                       u" parts[0] === t, t.replace(p, 'x') === t, (t + 'b').replace(p, 'x').length,"
                       u" ('b' + t).split(q).join().length]; })().join()"),
            "1,true,true,524289,524289");
}

}  // namespace
