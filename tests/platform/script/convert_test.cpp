// Values crossing between script and C++, both ways.
#include <cmath>
#include <functional>

#include "platform/com/variant_convert.h"
#include "script_test_util.h"

namespace {

using namespace script_test;

// ---- script -> C++ ----

struct ToCppCase {
  // Used by the naming lambda below as the gtest suffix for the case, so it must be a valid
  // identifier and unique within kToCpp.
  const char* name;
  // Pasted as the argument of Lamp.Echo, so it must be a complete script expression, e.g.
  // "Lamp.Echo(42);".
  const char16_t* expression;
  // The VARIANT type the echoed value must have; check runs only when this matches, so a null
  // check tests the type alone.
  VARTYPE vt;
  std::function<void(const VARIANT&)> check;
};

class ScriptValuesToCpp : public testing::TestWithParam<ToCppCase> {};

TEST_P(ScriptValuesToCpp, ArriveAsTheirVariantType) {
  const ToCppCase& c = GetParam();
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  // Echo keeps its argument in lamp->echoed, which is where the converted value is read back.
  ASSERT_EQ(e.Run(std::u16string(u"Lamp.Echo(") + c.expression + u");"), S_OK);
  EXPECT_EQ(lamp->echoed.vt, c.vt);
  // Guarding on the type keeps check from reading a union member that the VARIANT does not hold.
  if (lamp->echoed.vt == c.vt && c.check) c.check(lamp->echoed);
  // Frees what echoed holds, such as a BSTR or a reference to a script object, while the engine is
  // still alive.
  lamp->echoed.Clear();
}

// 2020-01-02 03:04:05 local time, in days since 1899-12-30.
constexpr double kDate2020 = 43832.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0;

// The integer cases straddle the int32 range: 2147483648 is one past INT32_MAX and arrives as
// VT_R8, -2147483648 fits VT_I4 and -2147483649 does not. -0 also arrives as VT_R8 so its sign
// survives. The expected lowest value is written as -2147483647 - 1 because the literal 2147483648
// is not an int. In the 1899 date case, an OLE date's negative integer part counts days back while
// the fraction still adds time, so 29 Dec 1899 06:00 is -1 day plus 0.25 day, written -1.25.
const ToCppCase kToCpp[] = {
    {"Int32", u"42", VT_I4, [](const VARIANT& v) { EXPECT_EQ(v.lVal, 42); }},
    {"NegativeInt32", u"-7", VT_I4, [](const VARIANT& v) { EXPECT_EQ(v.lVal, -7); }},
    {"BeyondInt32", u"2147483648", VT_R8, [](const VARIANT& v) { EXPECT_EQ(v.dblVal, 2147483648.0); }},
    {"LowestInt32", u"-2147483648", VT_I4, [](const VARIANT& v) { EXPECT_EQ(v.lVal, -2147483647 - 1); }},
    {"BelowInt32", u"-2147483649", VT_R8, [](const VARIANT& v) { EXPECT_EQ(v.dblVal, -2147483649.0); }},
    {"NotANumber", u"NaN", VT_R8, [](const VARIANT& v) { EXPECT_TRUE(std::isnan(v.dblVal)); }},
    {"Fraction", u"1.5", VT_R8, [](const VARIANT& v) { EXPECT_EQ(v.dblVal, 1.5); }},
    {"NegativeZero", u"-0", VT_R8, [](const VARIANT& v) { EXPECT_TRUE(std::signbit(v.dblVal)); }},
    {"Text", u"'abc'", VT_BSTR, [](const VARIANT& v) { EXPECT_EQ(Text(v), u"abc"); }},
    {"EmptyText", u"''", VT_BSTR, [](const VARIANT& v) { EXPECT_EQ(SysStringLen(v.bstrVal), 0u); }},
    {"TextBeyondTheBmp", u"'\\u00e9\\ud83d\\ude00'", VT_BSTR,
     [](const VARIANT& v) { EXPECT_EQ(Text(v), u"\u00e9\U0001F600"); }},
    {"True", u"true", VT_BOOL, [](const VARIANT& v) { EXPECT_EQ(v.boolVal, VARIANT_TRUE); }},
    {"False", u"false", VT_BOOL, [](const VARIANT& v) { EXPECT_EQ(v.boolVal, VARIANT_FALSE); }},
    {"Null", u"null", VT_NULL, nullptr},
    {"Undefined", u"undefined", VT_EMPTY, nullptr},
    {"DateIsAnObject", u"new Date(2020, 0, 2, 3, 4, 5)", VT_DISPATCH, nullptr},
    {"VarDate", u"new Date(2020, 0, 2, 3, 4, 5).getVarDate()", VT_DATE,
     [](const VARIANT& v) { EXPECT_NEAR(v.date, kDate2020, 1e-9); }},
    {"VarDateBefore1899", u"new Date(1899, 11, 29, 6, 0, 0).getVarDate()", VT_DATE,
     [](const VARIANT& v) { EXPECT_NEAR(v.date, -1.25, 1e-9); }},
    {"Array", u"[1, 2]", VT_DISPATCH, nullptr},
    {"Function", u"function() {}", VT_DISPATCH, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ScriptValuesToCpp, testing::ValuesIn(kToCpp),
                         [](const testing::TestParamInfo<ToCppCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- C++ -> script ----

struct ToScriptCase {
  const char* name;
  // Builds a fresh VARIANT for each run, so no case shares ownership of a BSTR or SAFEARRAY.
  std::function<ComVariant()> make;
  const char* seen;  // what the probe function says of it
};

class CppValuesToScript : public testing::TestWithParam<ToScriptCase> {};

// probe reports a Date as date:Y-M-D H:M:S, adding 1 because getMonth counts from 0. It reports a
// VBArray as dimensions:lbound-ubound:elements:first element. Anything else is reported as
// typeof:String(v).
const char16_t kProbe[] =
    u"function probe(v) {"
    u"  if (v instanceof Date) return 'date:' + v.getFullYear() + '-' + (v.getMonth() + 1) + '-' + "
    u"v.getDate() +"
    u"      ' ' + v.getHours() + ':' + v.getMinutes() + ':' + v.getSeconds();"
    u"  if (v instanceof VBArray) return 'vbarray:' + v.dimensions() + ':' + v.lbound() + '-' + v.ubound() + "
    u"':' +"
    u"      v.toArray().join('/') + ':' + v.getItem(v.lbound());"
    u"  return typeof v + ':' + String(v);"
    u"}";

// Looks the function up by name on the engine's global object and calls it with the single
// argument. EXPECT failures do not stop the test, so a failed lookup yields an empty result.
ComVariant CallProbe(TestEngine& e, const VARIANT& argument, const char16_t* function = u"probe") {
  ComPtr<IDispatchEx> global = e.Global();
  DISPID id;
  ComBSTR name(function);
  EXPECT_EQ(global->GetDispID(name, 0, &id), S_OK);
  // A shallow copy with no VariantCopy: the caller's ComVariant keeps ownership, and DISPPARAMS
  // only borrows it for the call.
  VARIANT arg = argument;  // borrowed
  DISPPARAMS params{&arg, nullptr, 1, 0};
  ComVariant result;
  EXPECT_EQ(global->InvokeEx(id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  return result;
}

TEST_P(CppValuesToScript, ArriveAsScriptValues) {
  const ToScriptCase& c = GetParam();
  TestEngine e;
  ASSERT_EQ(e.Run(kProbe), S_OK);
  ComVariant value = c.make();
  EXPECT_EQ(U8(Text(CallProbe(e, value))), c.seen);
}

template <typename F>
ComVariant Make(VARTYPE vt, F fill) {
  ComVariant v;
  v.vt = vt;
  fill(v);
  return v;
}

// The by-reference cases point at these, so they live at namespace scope and outlive every variant
// that refers to them.
LONG g_byRefLong = 7;
ComVariant g_byRefInner(u"inner");

const ToScriptCase kToScript[] = {
    {"Empty", [] { return ComVariant(); }, "undefined:undefined"},
    {"Null", [] { return Make(VT_NULL, [](VARIANT&) {}); }, "object:null"},
    {"I2", [] { return Make(VT_I2, [](VARIANT& v) { v.iVal = -5; }); }, "number:-5"},
    {"UI1", [] { return Make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }); }, "number:200"},
    {"UI4", [] { return Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }); }, "number:4000000000"},
    {"I8", [] { return Make(VT_I8, [](VARIANT& v) { v.llVal = -9000000000LL; }); }, "number:-9000000000"},
    {"R4", [] { return Make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; }); }, "number:1.5"},
    {"Currency", [] { return Make(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 12345; }); }, "number:1.2345"},
    {"Decimal",
     [] {
       ComVariant v;
       DECIMAL d{};
       d.scale = 1;
       d.Lo64 = 25;
       platform::SetVariantDecimal(&v, d);
       return v;
     },
     "number:2.5"},
    {"Bool", [] { return ComVariant(true); }, "boolean:true"},
    {"Text", [] { return ComVariant(u"abc"); }, "string:abc"},
    {"NullText", [] { return Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }); }, "string:"},
    {"MissingArgument", [] { return Make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }); },
     "undefined:undefined"},
    {"ErrorCode", [] { return Make(VT_ERROR, [](VARIANT& v) { v.scode = 5; }); }, "number:5"},
    {"Date", [] { return Make(VT_DATE, [](VARIANT& v) { v.date = kDate2020; }); }, "date:2020-1-2 3:4:5"},
    {"DateBefore1899", [] { return Make(VT_DATE, [](VARIANT& v) { v.date = -1.25; }); },
     "date:1899-12-29 6:0:0"},
    {"ByRefLong", [] { return Make(VT_I4 | VT_BYREF, [](VARIANT& v) { v.plVal = &g_byRefLong; }); },
     "number:7"},
    {"ByRefVariant",
     [] { return Make(VT_VARIANT | VT_BYREF, [](VARIANT& v) { v.pvarVal = &g_byRefInner; }); },
     "string:inner"},
    {"SafeArray",
     [] {
       // Lower bound 1 with three elements holding 10, 20 and 30, so probe reports bounds 1-3 and
       // getItem(lbound) as 10.
       SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 1, 3);
       for (LONG i = 1; i <= 3; ++i) {
         LONG value = i * 10;
         SafeArrayPutElement(a, &i, &value);
       }
       return Make(VT_ARRAY | VT_I4, [a](VARIANT& v) { v.parray = a; });
     },
     "vbarray:1:1-3:10/20/30:10"},
    {"SafeArrayOfVariants",
     [] {
       SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
       LONG i = 0;
       ComVariant first(u"x");
       // SafeArrayPutElement copies the VARIANT, so first and second may be destroyed when this
       // lambda returns.
       SafeArrayPutElement(a, &i, &first);
       i = 1;
       ComVariant second(true);
       SafeArrayPutElement(a, &i, &second);
       return Make(VT_ARRAY | VT_VARIANT, [a](VARIANT& v) { v.parray = a; });
     },
     "vbarray:1:0-1:x/true:x"},
};

INSTANTIATE_TEST_SUITE_P(Table, CppValuesToScript, testing::ValuesIn(kToScript),
                         [](const testing::TestParamInfo<ToScriptCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ValueRoundTrips, DatesArraysAndTextComeBackUnchanged) {
  TestEngine e;
  ASSERT_EQ(e.Run(u"function same(v) { return v; } function length(v) { return v.length; }"
                  u"function varDate(v) { return v.getVarDate(); }"),
            S_OK);

  // A date arrives as a Date object and goes back as a VT_DATE through
  // getVarDate (a Date itself goes back as an object).
  ComVariant date = Make(VT_DATE, [](VARIANT& v) { v.date = kDate2020; });
  // A VT_DATE becomes a script Date object, so passing it straight back returns VT_DISPATCH, not
  // VT_DATE.
  EXPECT_EQ(CallProbe(e, date, u"same").vt, VT_DISPATCH);
  ComVariant back = CallProbe(e, date, u"varDate");
  ASSERT_EQ(back.vt, VT_DATE);
  EXPECT_NEAR(back.date, kDate2020, 1e-9);

  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
  // The array stores its own copy of the BSTR, so the temporary ComBSTR may go away after each
  // call.
  for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(a, &i, ComBSTR(i ? u"two" : u"one").Get());
  ComVariant array = Make(VT_ARRAY | VT_BSTR, [a](VARIANT& v) { v.parray = a; });
  back = CallProbe(e, array, u"same");
  // The SAFEARRAY reaches script as a VBArray and comes back with its element type unchanged.
  ASSERT_EQ(back.vt, VT_ARRAY | VT_BSTR);
  LONG i = 1;
  BSTR element = nullptr;
  // SafeArrayGetElement hands back a copy of the BSTR, which the caller frees two lines below.
  ASSERT_EQ(SafeArrayGetElement(back.parray, &i, &element), S_OK);
  EXPECT_EQ(std::u16string(element), u"two");
  SysFreeString(element);

  // Text keeps its UTF-16 units: a character beyond the BMP is two.
  ComVariant text(u"a\U0001F600");
  // U+1F600 is a surrogate pair, so the script length is 1 + 2 = 3.
  EXPECT_EQ(CallProbe(e, text, u"length").lVal, 3);
  back = CallProbe(e, text, u"same");
  EXPECT_EQ(Text(back), u"a\U0001F600");
}

}  // namespace

// C++ that is handed a script Date may change it in place (the sun-time
// methods set the time of day of the caller's Date).
TEST(ValueRoundTrips, ADateHandedToCppIsTheScriptsOwnObject) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  ASSERT_EQ(e.Run(u"var d = new Date(2020, 0, 2, 3, 4, 5); Lamp.Echo(d);"), S_OK);
  ASSERT_EQ(lamp->echoed.vt, VT_DISPATCH);
  // The Echo argument is the script's own Date, so its methods can be reached through IDispatchEx.
  auto date = ComPtr<IDispatchEx>::QueryFrom(lamp->echoed.pdispVal);
  ASSERT_TRUE(date);
  DISPID setHours = DISPID_UNKNOWN;
  ASSERT_EQ(date->GetDispID(ComBSTR(u"setHours"), fdexNameCaseSensitive, &setHours), S_OK);
  ComVariant hours(6);
  DISPPARAMS params{&hours, nullptr, 1, 0};
  ComVariant result;
  EXPECT_EQ(
      date->InvokeEx(setHours, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
      S_OK);
  // setHours(6) changes only the hour, so the minutes stay at 4; seeing 6:4 through d proves C++
  // changed the very Date that script holds.
  EXPECT_EQ(e.EvalText(u"d.getHours() + ':' + d.getMinutes()"), "6:4");
  lamp->echoed.Clear();
}
