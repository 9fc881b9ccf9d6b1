// Script errors reach the site with their code, line and source text, and
// C++ failures reach script as errors it can catch.
#include "script_test_util.h"

namespace {

using namespace script_test;

struct ErrorCase {
  const char* name;
  const char16_t* code;
  HRESULT scode;
  ULONG line;  // as reported for text that starts at line 1
  const char16_t* lineText;
  const char16_t* description;  // null: not checked
};

class ReportedErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReportedErrors, ReachTheSiteWithTheirPosition) {
  const ErrorCase& c = GetParam();
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  EXPECT_EQ(e.Run(c.code, /*cookie=*/77, /*startLine=*/1), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  const ReportedError& r = e.site->errors[0];
  EXPECT_EQ(static_cast<uint32_t>(r.scode), static_cast<uint32_t>(c.scode));
  EXPECT_EQ(r.cookie, 77u);
  EXPECT_EQ(r.line, c.line);
  EXPECT_EQ(r.position, 0);  // the runtime does not give columns
  EXPECT_TRUE(r.hasLineText);
  EXPECT_EQ(U8(r.lineText), U8(c.lineText));
  if (c.description) {
    EXPECT_EQ(U8(r.description), U8(c.description));
  }
}

const ErrorCase kErrorCases[] = {
    {"SyntaxError", u"var a = 1;\nvar b = 2;\nvar c = ;\nvar d = 4;", LV_HR(0x800A03EA), 3, u"var c = ;",
     nullptr},
    {"UndefinedName", u"var a = 1;\n\nfunction f() {\n  return missing + 1;\n}\nf();", LV_HR(0x800A1391), 4,
     u"  return missing + 1;", nullptr},
    {"PropertyOfNull", u"var o = null;\no.x = 1;", LV_HR(0x800A138F), 2, u"o.x = 1;", nullptr},
    {"CppFailure", u"Lamp.Level = 1;\nLamp.Fail();", E_ACCESSDENIED, 2, u"Lamp.Fail();", u"Access is denied"},
    {"CppRejectsValue", u"\r\nLamp.Level = 999;", E_INVALIDARG, 2, u"Lamp.Level = 999;", nullptr},
    {"UnknownMethod", u"Lamp.Explode();", LV_HR(0x800A01B6), 1, u"Lamp.Explode();",
     u"Object doesn't support this property or method"},
    {"ThrownError", u"throw new Error('custom');", LV_HR(0x800A139E), 1, u"throw new Error('custom');",
     u"custom"},
    // An error object is placed where it was made.
    {"ThrownNumber", u"\nvar e = new Error('numbered'); e.number = 0x80041234; throw e;", LV_HR(0x80041234),
     2, u"var e = new Error('numbered'); e.number = 0x80041234; throw e;", u"numbered"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReportedErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ScriptErrors, CallingWhatIsNoFunctionIsFunctionExpected) {
  TestEngine e;
  EXPECT_EQ(e.Run(u"var o = {};\no.run();"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].scode, LV_HR(0x800A138A));
  // FIXME: the runtime raises this error without bringing the position up
  // to date, so its line may be an earlier one of the same function.
}

TEST(ScriptErrors, RecursionWithoutEndRunsOutOfStack) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  // In script alone (a tail call, which must not become an endless loop),
  // and through C++.
  EXPECT_EQ(e.Run(u"function down(n) { return down(n + 1); }\ndown(0);"), SCRIPT_E_REPORTED);
  EXPECT_EQ(e.Run(u"function viaCpp(n) { return Lamp.Call(viaCpp, n + 1); }\nviaCpp(0);"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 2u);
  EXPECT_EQ(e.site->errors[0].scode, LV_HR(0x800A001C));
  EXPECT_EQ(e.EvalText(u"1 + 1"), "2");
}

TEST(ScriptErrors, LinesCountFromTheStartingLineAndBlameTheRightBlock) {
  TestEngine e;
  // Text that starts at line 10 of the host's file.
  ASSERT_EQ(e.Run(u"function broken() {\n  return null.x;\n}", /*cookie=*/1, /*startLine=*/10), S_OK);
  // Called from another block: the error is in the first one.
  EXPECT_EQ(e.Run(u"broken();", /*cookie=*/2, /*startLine=*/1), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].cookie, 1u);
  EXPECT_EQ(e.site->errors[0].line, 11u);
  EXPECT_EQ(U8(e.site->errors[0].lineText), "  return null.x;");
}

TEST(ScriptErrors, ErrorInAFunctionTheHostCallsIsReported) {
  TestEngine e;
  ASSERT_EQ(e.Run(u"function Main() {\n  undefinedThing();\n}"), S_OK);
  ComPtr<IDispatchEx> global = e.Global();
  DISPID id;
  ComBSTR name(u"Main");
  ASSERT_EQ(global->GetDispID(name, 0, &id), S_OK);
  DISPPARAMS none{};
  ComVariant result;
  EXCEPINFO ei{};
  EXPECT_EQ(global->InvokeEx(id, 0, DISPATCH_METHOD, &none, &result, &ei, nullptr), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].line, 2u);
}

TEST(ScriptErrors, ACallbackOfOneEngineFailingUnderAnotherIsReportedByItsOwn) {
  TestEngine a, b;
  auto lamp = platform::MakeComObject<Lamp>();
  a.AddItem(u"Lamp", lamp.Get());
  b.AddItem(u"Lamp", lamp.Get());
  // b hands C++ a callback; a's script makes C++ call it.
  ASSERT_EQ(b.Run(u"Lamp.Peer = function(x) {\n  return null[x];\n};"), S_OK);
  EXPECT_EQ(a.EvalText(u"(function() { try { Lamp.Call(Lamp.Peer, 'y'); } catch (x) {"
                       u" return (x.number >>> 0).toString(16); } })()"),
            "80020101");
  ASSERT_EQ(b.site->errors.size(), 1u);
  EXPECT_EQ(b.site->errors[0].line, 2u);
  EXPECT_TRUE(a.site->errors.empty());
  lamp->peer_ = nullptr;
}

TEST(ScriptErrors, SyntaxErrorOfQueuedTextIsReportedByTheParse) {
  TestEngine e(/*connect=*/false);
  EXPECT_EQ(e.Run(u"function ok() {}\nfunction bad( {"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].scode, LV_HR(0x800A03EA));
  // Nothing of it was queued.
  ASSERT_EQ(e.engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  EXPECT_EQ(e.EvalText(u"typeof ok"), "undefined");
}

TEST(ScriptErrors, RuntimeErrorOfQueuedTextIsReportedAtTheStart) {
  TestEngine e(/*connect=*/false);
  EXPECT_EQ(e.Run(u"var before = 1;\nnull.x;\n"), S_OK);
  EXPECT_EQ(e.Run(u"var after = 2;"), S_OK);
  EXPECT_TRUE(e.site->errors.empty());
  EXPECT_EQ(e.engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].line, 2u);
  // Each text runs on its own: the next one still ran.
  EXPECT_EQ(e.EvalText(u"before + after"), "3");
}

TEST(ScriptErrors, ScriptCatchesErrorsOfTheCppItCalls) {
  TestEngine e;
  auto bag = platform::MakeComObject<Expando>();
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Bag", bag.Get());
  e.AddItem(u"Lamp", lamp.Get());
  // The exception record's description and scode become the error's.
  EXPECT_EQ(
      e.EvalText(u"(function() { try { return Bag.Boom; } catch (x) {"
                 u" return x.message + '|' + x.description + '|' + (x.number >>> 0).toString(16); } })()"),
      "the lamp is on fire|the lamp is on fire|80040777");
  // A script function that C++ calls fails: C++ gets the error in its
  // exception record (the site is not told), and its failure reaches the
  // script that called it.
  EXPECT_EQ(e.EvalText(u"(function() { try { Lamp.Call(function(x) { throw new Error('inner ' + x); }, 5); }"
                       u" catch (x) { return (x.number >>> 0).toString(16); } })()"),
            "80020009");
  EXPECT_EQ(U8(lamp->lastCallError), "inner 5");
  // C++ that passes the record on passes the description on.
  EXPECT_EQ(e.EvalText(u"(function() { Bag.fn = function() { throw new Error('from fn'); };"
                       u" try { Bag.fn(); } catch (x) { return x.message; } })()"),
            "from fn");
  EXPECT_TRUE(e.site->errors.empty());
  // JScript's numbers for the language's own errors.
  EXPECT_EQ(e.EvalText(u"(function() { try { nothing.here; } catch (x) { return x.number; } })()"),
            std::to_string(static_cast<int32_t>(0x800A1391)));
}

}  // namespace
