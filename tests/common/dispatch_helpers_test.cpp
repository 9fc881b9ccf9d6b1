/*
 * Exercises the dispatch helpers against a live script engine and small C++ dispatch objects. A
 * fixture runs kScript and hands the helpers the script objects obj and arr; each test checks both
 * the helper's return value and what the script or a recording object saw afterwards. Reads are
 * checked for conversion and for leaving outputs untouched on failure, writes for reaching only
 * existing members unless a name is ensured, and calls for argument order, empty optional
 * arguments, the this object and failure paths. Further tests check the DISPPARAMS layout built by
 * CDispParams, a callback from a multithreaded worker into a script on an apartment thread, and
 * how restart requests reach a handler or a registered thread.
 */
#include "common/dispatch_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/com/dispatch_table.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "platform/script/script_engine.h"
#include "support/dispatch_stub.h"
#include "support/script_site.h"

namespace {

using platform::ToUtf8;

// Renders a VARIANT for comparison. A BSTR becomes UTF-8, read up to its stored length. Any other
// type becomes a marker holding the numeric type, so a wrong type shows in the failure message
// instead of passing as text.
std::string Text(const VARIANT& v) {
  if (v.vt != VT_BSTR) return "<vt " + std::to_string(v.vt) + ">";
  return ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
}

// A far bound, reached only when something hangs.
constexpr std::chrono::seconds kBound(20);

// Waits at most kBound for a future. On timeout it records a failure and aborts, because returning
// would lead to joining a thread that may never end. Otherwise it returns the value, and get
// rethrows any exception the producer stored.
template <typename T>
T Await(std::future<T>& future) {
  if (future.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "a thread did not finish";
    std::abort();  // a hung thread cannot be joined; end the run instead of hanging it
  }
  return future.get();
}

// A running engine on the calling thread.
class Engine {
 public:
  // Builds the engine in the order it needs: create it, attach the test site, initialize parsing,
  // connect, then parse the code as visible script so its globals can be reached by later Eval
  // calls. Each step is checked with EXPECT rather than thrown, so a broken step is reported but
  // the later steps still run.
  explicit Engine(const std::u16string& code) {
    EXPECT_EQ(platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine_.AddressOf())),
              S_OK);
    EXPECT_EQ(engine_->SetScriptSite(site_.Get()), S_OK);
    parse_ = ComPtr<IActiveScriptParse>::QueryFrom(engine_);
    EXPECT_TRUE(parse_);
    EXPECT_EQ(parse_->InitNew(), S_OK);
    EXPECT_EQ(engine_->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    EXPECT_EQ(parse_->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE,
                                      nullptr, nullptr),
              S_OK);
  }
  // Close is called explicitly so the engine drops its script state and its hold on the site
  // before the members release their references.
  ~Engine() { engine_->Close(); }

  // Parses the text as an expression and returns its value. On failure the expression text is
  // added to the test message and the result stays empty.
  ComVariant Eval(const std::u16string& expression) {
    ComVariant result;
    EXPECT_EQ(parse_->ParseScriptText(expression.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                      SCRIPTTEXT_ISEXPRESSION, &result, nullptr),
              S_OK)
        << ToUtf8(expression);
    return result;
  }
  std::string EvalText(const std::u16string& expression) {
    // Wrapping the expression in String(...) makes the engine itself do the conversion to text, so
    // Text only has to read a BSTR; for example the number 42 arrives as "42".
    return Text(Eval(u"String(" + expression + u")"));
  }
  // The script object an expression gives.
  ComPtr<IDispatch> Object(const std::u16string& expression) {
    ComVariant v = Eval(expression);
    // A result that is not an object fails the expectation and yields a null pointer, which
    // several helpers under test take as their null-input case.
    EXPECT_EQ(v.vt, VT_DISPATCH) << ToUtf8(expression);
    return v.vt == VT_DISPATCH ? ComPtr<IDispatch>(v.pdispVal) : nullptr;
  }
  const ComPtr<script_test::TestSite>& site() const { return site_; }

 private:
  ComPtr<script_test::TestSite> site_ = platform::MakeComObject<script_test::TestSite>();
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parse_;
};

// Script shared by the fixture. record appends each call's arguments, joined by commas, to log.
// count returns how many arguments arrived, pair shows which of two arguments came first, greet
// reads this.tag, and fail throws. obj holds one member per conversion case, including a member
// named by the digit 2 and big, which does not fit in 32 signed bits.
constexpr const char16_t* kScript =
    uR"(
var log = [];
function record() { log.push(Array.prototype.slice.call(arguments).join(",")); return arguments.length; }
function count() { return arguments.length; }
function pair(a, b) { return String(a) + "|" + String(b); }
function greet(x) { return this.tag + ":" + x; }
function fail() { throw new Error("no"); }
var obj = { n: 12, text: "12", word: "abc", one: 1, zero: 0, yes: true, big: 4000000000, neg: -1,
            child: { x: 1 }, pair: pair, record: record, count: count, 2: "two", tag: "T" };
var arr = [10, 20, 30];
)";

// A collection as C++ modules write them: "Count" and an indexed default
// member, no "length".
class Collection : public platform::DispatchObject<Collection, IDispatch> {
 public:
  // Count has id 1 and Item is the default member (DISPID_VALUE), so a property get on
  // DISPID_VALUE with an index reaches get_Item. With no length member, the length test can only
  // get 2 by way of Count.
  static platform::DispTable<Collection> DispatchMembers() {
    static const platform::DispMember<Collection> kMembers[] = {
        platform::DispProp(u"Count", 1, &Collection::get_Count),
        platform::DispProp(u"Item", DISPID_VALUE, &Collection::get_Item),
    };
    return kMembers;
  }
  HRESULT get_Count(LONG* count) {
    *count = 2;
    return S_OK;
  }
  HRESULT get_Item(LONG index, BSTR* item) {
    // Only indexes 0 and 1 are valid; the index-5 read depends on any other index failing with
    // DISP_E_BADINDEX.
    if (index < 0 || index > 1) return DISP_E_BADINDEX;
    *item = SysAllocString(index == 0 ? u"first" : u"second");
    return S_OK;
  }
};

// An object with IDispatch only, recording the last call it got.
class Recorder : public test_support::DispatchStub<platform::ComObject<IDispatch>> {
 public:
  // One Invoke call as it was received. args keeps rgvarg's order (named arguments first, then the
  // positional ones last-to-first), so tests index it the way DISPPARAMS lays it out.
  struct Call {
    DISPID id = 0;
    LCID lcid = 0;
    WORD flags = 0;
    std::vector<ComVariant> args;  // as the array holds them
    std::vector<DISPID> named;
  };
  std::vector<Call> calls;

  // Knows only the name Value, as id 7, and looks only at the first name; any other name fails
  // with DISP_E_UNKNOWNNAME.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    *ids = std::u16string_view(names[0]) == u"Value" ? 7 : DISPID_UNKNOWN;
    return *ids == 7 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  // Copies every argument and every named id, then writes 42 whenever a result slot is given. It
  // returns S_OK for any id and flags, so tests judge a call only by what was recorded.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    Call call{id, lcid, flags, {}, {}};
    for (UINT i = 0; i < params->cArgs; ++i) call.args.emplace_back(params->rgvarg[i]);
    for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
    calls.push_back(std::move(call));
    if (result) {
      result->vt = VT_I4;
      result->lVal = 42;
    }
    return S_OK;
  }
};

// Members are initialized in declaration order, so engine has already run kScript when obj and arr
// are read from it.
class DispatchHelpersTest : public ::testing::Test {
 protected:
  Engine engine{kScript};
  ComPtr<IDispatch> obj = engine.Object(u"obj");
  ComPtr<IDispatch> arr = engine.Object(u"arr");
};

// ---- Reading members ----

TEST_F(DispatchHelpersTest, TypedReadsConvertOrLeaveTheValueAlone) {
  // One row per member of obj: whether each typed read succeeds, and the value it gives when it
  // does.
  struct Case {
    const char16_t* member;
    bool intOk;
    LONG intValue;
    bool boolOk;
    bool boolValue;
    bool stringOk;
    const char* stringValue;
  };
  const Case cases[] = {
      {u"n", true, 12, true, true, true, "12"},            // a number
      {u"text", true, 12, true, true, true, "12"},         // a text that is a number converts
      {u"word", false, 0, false, false, true, "abc"},      // a text that is no number does not
      {u"one", true, 1, true, true, true, "1"},            // 1 is true
      {u"zero", true, 0, true, false, true, "0"},          // 0 is false
      {u"yes", true, -1, true, true, true, "-1"},          // a boolean converts to -1
      {u"big", false, 0, true, true, true, "4000000000"},  // too big for 32 signed bits
      {u"missing", false, 0, false, false, false, ""},     // no such member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.member));
    // 555 and u"unchanged" are sentinels: a failed read must leave its output alone, and the
    // checks below compare against them.
    LONG i = 555;
    EXPECT_EQ(GetIntPropertyByName(obj, c.member, &i), c.intOk);
    EXPECT_EQ(i, c.intOk ? c.intValue : 555);
    bool b = false;
    EXPECT_EQ(GetBoolPropertyByName(obj, c.member, &b), c.boolOk);
    // Only a successful bool read is compared; b is not checked after a failed one.
    if (c.boolOk) {
      EXPECT_EQ(b, c.boolValue);
    }
    std::u16string s = u"unchanged";
    EXPECT_EQ(GetStringPropertyByName(obj, c.member, &s), c.stringOk);
    EXPECT_EQ(ToUtf8(s), c.stringOk ? c.stringValue : "unchanged");
  }
  // big fits in 32 unsigned bits but not in signed ones, so the unsigned read succeeds. neg (-1)
  // is refused, and u keeps the 4000000000 from the previous read.
  ULONG u = 0;
  EXPECT_TRUE(GetUIntPropertyByName(obj, u"big", &u));
  EXPECT_EQ(u, 4000000000u);
  EXPECT_FALSE(GetUIntPropertyByName(obj, u"neg", &u));
  EXPECT_EQ(u, 4000000000u);
}

TEST_F(DispatchHelpersTest, NamesAreResolvedAsTheObjectDoes) {
  // HasMember hands back the DISPID the object gives for the name, and GetPropertyByDispId reads
  // the same member through that id. A null object or a null name gives false.
  DISPID id = 0;
  EXPECT_TRUE(HasMember(obj, u"n", &id));
  ComVariant v;
  EXPECT_TRUE(GetPropertyByDispId(obj, id, &v));
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_FALSE(HasMember(obj, u"N", &id));  // script names are case-sensitive
  EXPECT_FALSE(HasMember(nullptr, u"n", &id));
  EXPECT_FALSE(GetPropertyByName(obj, nullptr, &v));
}

TEST_F(DispatchHelpersTest, ArrayLengthReadsLengthThenCount) {
  ComPtr<Collection> collection = platform::MakeComObject<Collection>();
  LONG length = -1;
  // arr gives its length, 3, and Collection gives its Count, 2. obj.child has neither member; that
  // failure, like the null object, leaves length at -1.
  EXPECT_TRUE(GetScriptArrayLength(arr, &length));
  EXPECT_EQ(length, 3);
  EXPECT_TRUE(GetScriptArrayLength(collection.Get(), &length));
  EXPECT_EQ(length, 2);
  length = -1;
  EXPECT_FALSE(GetScriptArrayLength(engine.Object(u"obj.child"), &length));
  EXPECT_FALSE(GetScriptArrayLength(nullptr, &length));
  EXPECT_EQ(length, -1);
}

TEST_F(DispatchHelpersTest, ElementsByIndexNameAndItemsByIndex) {
  ComVariant v;
  // GetPropertyByIndexName reads the member whose name is the index as text, so it works on arrays
  // and ordinary objects alike. Index 3 is past the end of arr.
  EXPECT_TRUE(GetPropertyByIndexName(arr, 2, &v));
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 30);
  EXPECT_TRUE(GetPropertyByIndexName(obj, 2, &v));  // the member whose name is the digit 2
  EXPECT_EQ(Text(v), "two");
  EXPECT_FALSE(GetPropertyByIndexName(arr, 3, &v));
  EXPECT_EQ(Text(v), "two");  // a failed read leaves the result alone

  ComPtr<Collection> collection = platform::MakeComObject<Collection>();
  // GetItemByIndex goes through the default member instead, so the collection's get_Item answers;
  // index 5 gets DISP_E_BADINDEX.
  EXPECT_TRUE(GetItemByIndex(collection.Get(), 1, &v));
  EXPECT_EQ(Text(v), "second");
  EXPECT_FALSE(GetItemByIndex(collection.Get(), 5, &v));
}

TEST_F(DispatchHelpersTest, DispatchMembersReplaceTheReferenceOnlyOnceRead) {
  // reference starts as arr so the checks can tell whether the helper replaced it.
  ComPtr<IDispatch> reference = arr;
  EXPECT_TRUE(GetDispatchPropertyByName(obj, u"child", reference));
  LONG x = 0;
  EXPECT_TRUE(GetIntPropertyByName(reference, u"x", &x));
  EXPECT_EQ(x, 1);
  // A member that cannot be read keeps the old reference ...
  EXPECT_FALSE(GetDispatchPropertyByName(obj, u"missing", reference));
  EXPECT_TRUE(reference);
  // ... one that holds no object drops it.
  EXPECT_FALSE(GetDispatchPropertyByName(obj, u"n", reference));
  EXPECT_FALSE(reference);
}

// ---- Writing members ----

TEST_F(DispatchHelpersTest, PutsReachOnlyExistingMembersUnlessEnsured) {
  // An existing member is overwritten. An unknown name is not created, as the in-check confirms.
  EXPECT_TRUE(PutPropertyByName(obj, u"n", ComVariant(LONG{99})));
  EXPECT_EQ(engine.EvalText(u"obj.n"), "99");
  EXPECT_FALSE(PutPropertyByName(obj, u"fresh", ComVariant(LONG{1})));
  EXPECT_EQ(engine.EvalText(u"'fresh' in obj"), "false");

  ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(obj);
  ASSERT_TRUE(ex);
  DISPID id = 0;
  // EnsureDispatchExName creates the member when it is absent and returns an id that the plain put
  // helpers can write to. The capitalized name keeps it apart from the lowercase fresh that was
  // refused above.
  EXPECT_TRUE(EnsureDispatchExName(ex, u"Fresh", &id));
  EXPECT_TRUE(PutStringProperty(obj, id, u"made"));
  EXPECT_EQ(engine.EvalText(u"obj.Fresh"), "made");
  // A put-by-reference of arr stores that same object, so the identity check holds in script.
  EXPECT_TRUE(PutPropertyRefByDispId(obj, id, ComVariant(static_cast<IDispatch*>(arr))));
  EXPECT_EQ(engine.EvalText(u"obj.Fresh === arr"), "true");
}

TEST_F(DispatchHelpersTest, PuttingNothingStoresNothingRatherThanFailing) {
  DISPID id = 0;
  ASSERT_TRUE(HasMember(obj, u"word", &id));
  // An empty VARIANT is stored as undefined rather than refused.
  EXPECT_TRUE(PutVariantProperty(obj, id, ComVariant()));
  EXPECT_EQ(engine.EvalText(u"typeof obj.word"), "undefined");
}

// ---- Calling ----

TEST_F(DispatchHelpersTest, ArgumentsArriveInSourceOrder) {
  ComVariant a(u"a"), b(u"b"), result;
  // pair receives a first and b second, matching the C++ argument order even though DISPPARAMS
  // holds the arguments reversed.
  EXPECT_TRUE(CallMethodByName2(obj, u"pair", a, b, &result));
  EXPECT_EQ(Text(result), "a|b");

  DISPID record = 0;
  ASSERT_TRUE(HasMember(obj, u"record", &record));
  EXPECT_TRUE(CallMethodByDispId(obj, record, ComVariant(LONG{1}), ComVariant(LONG{2}), ComVariant(LONG{3}),
                                 nullptr));
  EXPECT_TRUE(CallMethodByNameN(obj, u"record", ComVariant(LONG{1}), ComVariant(LONG{2}), ComVariant(LONG{3}),
                                ComVariant(LONG{4}), ComVariant(LONG{5})));
  EXPECT_TRUE(InvokeWithTwoArguments(obj, record, a, b, nullptr));
  EXPECT_EQ(CallFunctionObject2(engine.Object(u"pair"), b, a, &result), S_OK);
  EXPECT_EQ(Text(result), "b|a");
  // Each record call adds one entry to log, so the joined log lists the three record calls in
  // order. The CallFunctionObject2 call went to pair, which logs nothing.
  EXPECT_EQ(engine.EvalText(u"log.join(';')"), "1,2,3;1,2,3,4,5;a,b");
}

// Helpers taking one optional argument drop an empty value and call with no arguments, so count
// returns 0. Helpers with a fixed count of two pass both empties, so count returns 2.
TEST_F(DispatchHelpersTest, AnEmptyOptionalArgumentIsNoArgument) {
  const ComVariant empty, one(LONG{1});
  struct Case {
    const char* what;
    std::function<bool(ComVariant*)> call;
    LONG arguments;
  };
  DISPID count = 0;
  ASSERT_TRUE(HasMember(obj, u"count", &count));
  ComPtr<IDispatch> function = engine.Object(u"count");
  const Case cases[] = {
      {"CallMethodByName1, empty", [&](ComVariant* r) { return CallMethodByName1(obj, u"count", empty, r); },
       0},
      {"CallMethodByName1, value", [&](ComVariant* r) { return CallMethodByName1(obj, u"count", one, r); },
       1},
      {"InvokeMethod, empty", [&](ComVariant* r) { return InvokeMethod(empty, obj, count, r); }, 0},
      {"InvokeMethodSafe, value", [&](ComVariant* r) { return InvokeMethodSafe(obj, count, one, r); }, 1},
      {"CallMethodByName0", [&](ComVariant* r) { return CallMethodByName0(obj, u"count", r); }, 0},
      // Fixed counts pass empty arguments as they are.
      {"CallMethodByName2, empties",
       [&](ComVariant* r) { return CallMethodByName2(obj, u"count", empty, empty, r); }, 2},
      {"CallScriptCallback, empty",
       [&](ComVariant* r) { return CallScriptCallback(function, empty, r) == S_OK; }, 0},
      {"CallScriptCallback, value",
       [&](ComVariant* r) { return CallScriptCallback(function, one, r) == S_OK; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComVariant result;
    // Each case must succeed and yield count's result, which is the number of arguments the script
    // saw.
    ASSERT_TRUE(c.call(&result));
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, c.arguments);
  }
  // The zero-argument by-id call takes no result slot, so it is checked only for success.
  EXPECT_TRUE(CallMethodByDispId0(obj, count));
}

TEST_F(DispatchHelpersTest, FunctionObjectsAndTheirThis) {
  ComVariant result;
  // CallFunctionWithThis makes obj the this of greet, so this.tag reads T. CallMemberFunction and
  // CallFunctionObject pass one argument each, which leaves pair's second argument undefined.
  EXPECT_EQ(CallFunctionWithThis(engine.Object(u"greet"), ComVariant(u"x"), &result, obj), S_OK);
  EXPECT_EQ(Text(result), "T:x");
  EXPECT_TRUE(CallMemberFunction(obj, u"pair", ComVariant(u"m"), &result));
  EXPECT_EQ(Text(result), "m|undefined");
  ComPtr<IDispatchEx> pair = ComPtr<IDispatchEx>::QueryFrom(engine.Object(u"pair"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(CallFunctionObject(pair, ComVariant(u"p"), &result), S_OK);
  EXPECT_EQ(Text(result), "p|undefined");
}

TEST_F(DispatchHelpersTest, FailuresAnswerWithoutACall) {
  // Every failure below must leave result as kept: a thrown script error, a target that is not
  // callable, a null object, or a member that is missing or not a function. Null function objects
  // give E_FAIL.
  ComVariant result(u"kept");
  const ComVariant empty;
  EXPECT_TRUE(FAILED(CallScriptCallback(engine.Object(u"fail"), empty, &result)));       // script throws
  EXPECT_TRUE(FAILED(CallScriptCallback(engine.Object(u"obj.child"), empty, &result)));  // not callable
  EXPECT_EQ(CallScriptCallback(nullptr, empty, &result), E_FAIL);
  EXPECT_EQ(CallFunctionObject(nullptr, empty, &result), E_FAIL);
  EXPECT_EQ(CallFunctionObject2(nullptr, empty, empty, &result), E_FAIL);
  EXPECT_EQ(CallFunctionWithThis(nullptr, empty, &result, obj), E_FAIL);
  EXPECT_FALSE(CallMemberFunction(obj, u"n", empty, &result));  // a number is no function
  EXPECT_FALSE(CallMethodByName1(obj, u"missing", empty, &result));
  EXPECT_FALSE(InvokeMethodSafe(nullptr, 1, empty, &result));
  EXPECT_FALSE(CallMethodByDispId(nullptr, 1, empty, empty, empty, &result));
  EXPECT_FALSE(CallMethodByDispIdN(nullptr, 1, empty, empty, empty, empty, empty));
  EXPECT_EQ(Text(result), "kept");
}

TEST(DispatchHelpers, CallsWithoutIDispatchExUseInvokeInTheSystemLocale) {
  // Recorder has no IDispatchEx, so the callback goes through Invoke. The expected call uses the
  // default member DISPID_VALUE as a method, LOCALE_SYSTEM_DEFAULT, and the argument as given.
  ComPtr<Recorder> recorder = platform::MakeComObject<Recorder>();
  ComVariant result;
  EXPECT_EQ(CallScriptCallback(recorder.Get(), ComVariant(u"arg"), &result), S_OK);
  EXPECT_EQ(result.lVal, 42);
  ASSERT_EQ(recorder->calls.size(), 1u);
  const Recorder::Call& call = recorder->calls[0];
  EXPECT_EQ(call.id, DISPID_VALUE);
  EXPECT_EQ(call.lcid, LOCALE_SYSTEM_DEFAULT);
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  ASSERT_EQ(call.args.size(), 1u);
  EXPECT_EQ(Text(call.args[0]), "arg");
}

TEST(DispatchHelpers, CallShapesAsTheCalleeSeesThem) {
  ComPtr<Recorder> recorder = platform::MakeComObject<Recorder>();
  IDispatch* r = recorder.Get();
  // A by-reference argument that points at a local holding 5. The put must hand over a resolved
  // copy holding a plain VT_I4.
  LONG referenced = 5;
  ComVariant byRef;
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &referenced;
  ComPtr<Recorder> other = platform::MakeComObject<Recorder>();  // not the recorder: it keeps what it gets
  ComVariant object(static_cast<IDispatch*>(other.Get()));
  // A null result pointer is accepted; Recorder then writes no 42.
  ASSERT_TRUE(GetItemByIndex(r, 3, nullptr));
  ASSERT_TRUE(PutPropertyByName(r, u"Value", byRef));
  ASSERT_TRUE(PutPropertyRefByDispId(r, 7, object));
  ASSERT_EQ(CallFunctionWithThis(r, ComVariant(u"a"), nullptr, other.Get()), S_OK);
  // Four calls went into one recorder and are checked below in the order they arrived.
  ASSERT_EQ(recorder->calls.size(), 4u);

  const auto& item = recorder->calls[0];  // the index as one VT_I4, a property get
  EXPECT_EQ(item.flags, DISPATCH_PROPERTYGET);
  ASSERT_EQ(item.args.size(), 1u);
  EXPECT_EQ(item.args[0].vt, VT_I4);
  EXPECT_EQ(item.args[0].lVal, 3);

  const auto& put = recorder->calls[1];  // a copy with the reference resolved, named DISPID_PROPERTYPUT
  EXPECT_EQ(put.flags, DISPATCH_PROPERTYPUT);
  ASSERT_EQ(put.args.size(), 1u);
  EXPECT_EQ(put.args[0].vt, VT_I4);
  EXPECT_EQ(put.args[0].lVal, 5);
  EXPECT_EQ(put.named, std::vector<DISPID>{DISPID_PROPERTYPUT});

  const auto& putRef = recorder->calls[2];
  EXPECT_EQ(putRef.flags, DISPATCH_PROPERTYPUTREF);
  EXPECT_EQ(putRef.named, std::vector<DISPID>{DISPID_PROPERTYPUT});

  const auto& withThis = recorder->calls[3];  // the this object named first, then the argument
  EXPECT_EQ(withThis.named, std::vector<DISPID>{DISPID_THIS});
  ASSERT_EQ(withThis.args.size(), 2u);
  EXPECT_EQ(withThis.args[0].vt, VT_DISPATCH);
  EXPECT_EQ(withThis.args[0].pdispVal, other.Get());
  EXPECT_EQ(Text(withThis.args[1]), "a");
}

TEST(DispatchHelpers, AnArgumentThatCannotBeCopiedStopsTheCall) {
  // A VT_BYREF with a null pointer cannot be copied into DISPPARAMS. Both helpers stop before
  // Invoke, and CallScriptCallback returns the same status that CDispParams reports for that
  // argument.
  ComPtr<Recorder> recorder = platform::MakeComObject<Recorder>();
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_I4 | VT_BYREF;  // a reference to nothing
  bad.byref = nullptr;
  EXPECT_FALSE(InvokeMethodSafe(recorder.Get(), 1, bad, nullptr));
  EXPECT_EQ(CallScriptCallback(recorder.Get(), bad, nullptr), CDispParams(bad).Status());
  EXPECT_TRUE(recorder->calls.empty());
}

TEST(DispatchHelpers, CDispParamsLayout) {
  const ComVariant a(u"a"), b(u"b"), x(u"x"), y(u"y");
  // Positional arguments last first.
  CDispParams two(a, b);
  // Two positional arguments and no named ones; rgvarg[0] holds the last argument, b.
  ASSERT_EQ(two.Get()->cArgs, 2u);
  EXPECT_EQ(Text(two.Get()->rgvarg[0]), "b");
  EXPECT_EQ(two.Get()->cNamedArgs, 0u);
  // One named argument, or nothing when it is empty.
  CDispParams named(DISPID_PROPERTYPUT, a);
  EXPECT_EQ(named.Get()->cNamedArgs, 1u);
  EXPECT_EQ(named.Get()->rgdispidNamedArgs[0], DISPID_PROPERTYPUT);
  CDispParams none(DISPID_THIS, ComVariant());
  // With the empty value left out, the count is zero and no array is allocated.
  EXPECT_EQ(none.Get()->cArgs, 0u);
  EXPECT_EQ(none.Get()->rgvarg, nullptr);
  // A copy keeps the named arguments first; extras follow the other's
  // positional arguments in source order.
  CDispParams withThis(static_cast<IDispatch*>(nullptr), a);  // this, then "a"
  // The copy's rgvarg is [this, y, x, a]. Read backwards after the named slot, that gives the
  // source order a, x, y.
  CDispParams copy(*withThis.Get(), {&x, &y});
  ASSERT_EQ(copy.Get()->cArgs, 4u);
  EXPECT_EQ(copy.Get()->cNamedArgs, 1u);
  EXPECT_EQ(copy.Get()->rgdispidNamedArgs[0], DISPID_THIS);
  EXPECT_EQ(copy.Get()->rgvarg[0].vt, VT_DISPATCH);
  EXPECT_EQ(Text(copy.Get()->rgvarg[1]), "y");
  EXPECT_EQ(Text(copy.Get()->rgvarg[2]), "x");
  EXPECT_EQ(Text(copy.Get()->rgvarg[3]), "a");
  // Clear releases the arguments and returns to the empty layout with a null array.
  copy.Clear();
  EXPECT_EQ(copy.Get()->cArgs, 0u);
  EXPECT_EQ(copy.Get()->rgvarg, nullptr);
}

// VariantToBool: numbers are true when non-zero, text is parsed as a boolean, and anything that
// cannot be converted, such as maybe or empty, gives false.
TEST_F(DispatchHelpersTest, Conversions) {
  struct Case {
    const char* what;
    ComVariant value;
    bool expected;
  };
  const Case cases[] = {
      {"VT_BOOL true", ComVariant(true), true}, {"VT_BOOL false", ComVariant(false), false},
      {"number 2", ComVariant(LONG{2}), true},  {"number 0", ComVariant(LONG{0}), false},
      {"text true", ComVariant(u"true"), true}, {"text that is no boolean", ComVariant(u"maybe"), false},
      {"empty", ComVariant(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantToBool(c.value), c.expected) << c.what;

  // DispatchFromVariant gives the same object for VT_DISPATCH and null for anything else.
  EXPECT_EQ(DispatchFromVariant(ComVariant(static_cast<IDispatch*>(obj))).Get(), obj.Get());
  EXPECT_FALSE(DispatchFromVariant(ComVariant(LONG{3})));

  ComPtr<IDispatch> reference = arr;
  ComVariant empty, number(LONG{3}), object(static_cast<IDispatch*>(obj));
  // Unlike GetDispatchPropertyByName, AssignDispatchFromVariant changes the reference only on
  // success. Empty and numbers give E_FAIL and leave arr in place.
  EXPECT_EQ(AssignDispatchFromVariant(&empty, reference), E_FAIL);
  EXPECT_EQ(AssignDispatchFromVariant(&number, reference), E_FAIL);
  EXPECT_EQ(reference.Get(), arr.Get());
  EXPECT_EQ(AssignDispatchFromVariant(&object, reference), S_OK);
  EXPECT_EQ(reference.Get(), obj.Get());
}

// ---- Callbacks across apartments ----

// Records the thread a script calls it from. Agile: it travels to the
// script's thread as itself.
class Probe : public platform::DispatchObject<Probe, IDispatch, IAgileObject> {
 public:
  static platform::DispTable<Probe> DispatchMembers() {
    static const platform::DispMember<Probe> kMembers[] = {platform::DispMethod(u"Here", 1, &Probe::Here)};
    return kMembers;
  }
  // Stores the calling thread's id. thread is atomic because it is written on the apartment thread
  // and read later on the test thread.
  HRESULT Here() {
    thread.store(platform::GetCurrentThreadId());
    return S_OK;
  }
  std::atomic<DWORD> thread{0};
};

// The STA thread runs the engine, registers two script functions in the global interface table,
// and pumps messages. The MTA worker fetches proxies by cookie and calls them, so each call has to
// be marshaled onto the STA and run there. The test thread waits through Await, so a hang aborts
// the run instead of blocking it.
TEST(DispatchHelpers, ScriptCallbackFromAWorkerRunsOnTheApartmentThread) {
  struct Registered {
    DWORD thread, callback, boom;  // the STA thread and the GIT cookies of two functions
  };
  std::promise<Registered> registered;
  std::promise<void> staDone;
  std::thread sta([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    platform::GetMessageQueueFd();  // the queue exists before anyone posts
    {
      Engine engine(
          u"var calls = 0; function cb(p) { ++calls; p.Here(); return 'done ' + calls; }"
          u"function boom() { throw new Error('boom'); }");
      ComPtr<IGlobalInterfaceTable> git;
      EXPECT_EQ(GetGlobalInterfaceTable(git.AddressOf()), S_OK);
      DWORD cookie = 0, boomCookie = 0;
      EXPECT_EQ(git->RegisterInterfaceInGlobal(engine.Object(u"cb"), IID_IDispatch, &cookie), S_OK);
      EXPECT_EQ(git->RegisterInterfaceInGlobal(engine.Object(u"boom"), IID_IDispatch, &boomCookie), S_OK);
      // Published only after both registrations, so the worker never reads a cookie that is not
      // yet registered.
      registered.set_value({platform::GetCurrentThreadId(), cookie, boomCookie});
      platform::MSG msg;
      // Pumping delivers the marshaled calls to the engine; the WM_QUIT posted by the test thread
      // ends the loop.
      while (platform::GetMessage(&msg, nullptr, 0, 0) > 0) {
      }
      // The worker is done: the script saw exactly one call, and a failing
      // callback's error stayed with the caller.
      EXPECT_EQ(engine.EvalText(u"calls"), "1");
      // Cookies are revoked while the engine still exists and before CoUninitialize; the end of
      // this block closes the engine.
      EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
      EXPECT_EQ(git->RevokeInterfaceFromGlobal(boomCookie), S_OK);
    }
    CoUninitialize();
    staDone.set_value();
  });
  std::future<Registered> ready = registered.get_future();
  const Registered cookies = Await(ready);

  ComPtr<Probe> probe = platform::MakeComObject<Probe>();
  std::promise<void> workerDone;
  std::thread worker([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      ComPtr<IGlobalInterfaceTable> git;
      EXPECT_EQ(GetGlobalInterfaceTable(git.AddressOf()), S_OK);
      ComPtr<IDispatch> callback, boom;
      EXPECT_EQ(git->GetInterfaceFromGlobal(cookies.callback, IID_IDispatch,
                                            reinterpret_cast<void**>(callback.AddressOf())),
                S_OK);
      EXPECT_EQ(git->GetInterfaceFromGlobal(cookies.boom, IID_IDispatch,
                                            reinterpret_cast<void**>(boom.AddressOf())),
                S_OK);
      ComVariant result;
      // The probe goes in as the argument, and cb calls p.Here on the STA, so probe->thread should
      // afterwards equal the STA's id.
      EXPECT_EQ(CallScriptCallback(callback, ComVariant(static_cast<IDispatch*>(probe.Get())), &result),
                S_OK);
      EXPECT_EQ(Text(result), "done 1");
      ComVariant untouched(u"untouched");
      // A thrown script error comes back as a failed HRESULT and leaves the result variant as it
      // was.
      EXPECT_TRUE(FAILED(CallScriptCallback(boom, ComVariant(), &untouched)));
      EXPECT_EQ(Text(untouched), "untouched");
    }
    CoUninitialize();
    workerDone.set_value();
  });
  std::future<void> workerFinished = workerDone.get_future();
  // Awaiting before joining means a hung worker aborts the run rather than blocking in join.
  Await(workerFinished);
  worker.join();
  // The id must match the STA thread; the non-zero check shows that Here actually ran.
  EXPECT_EQ(probe->thread.load(), cookies.thread);
  EXPECT_NE(probe->thread.load(), 0u);

  // WM_QUIT makes GetMessage return 0, ending the STA's loop so it can check calls, revoke its
  // cookies and uninitialize.
  EXPECT_TRUE(platform::PostThreadMessage(cookies.thread, platform::WM_QUIT, 0, 0));
  std::future<void> staFinished = staDone.get_future();
  Await(staFinished);
  sta.join();
}

// ---- The restart request ----

class RestartRequestTest : public ::testing::Test {
 protected:
  // Each test ends with no handler, so a handler set in one test, which captures that test's
  // locals by reference, cannot run after them.
  ~RestartRequestTest() override { ClearRestartAppHandler(); }
};

TEST_F(RestartRequestTest, MessageNumbersAreRegisteredByNameInAnyCase) {
  // Registered message numbers follow the name: the same name gives the same number, different
  // names give different numbers, and the empty name gives 0.
  UINT restart = RestartAppMessage();
  EXPECT_GE(restart, platform::kFirstRegisteredMessage);
  EXPECT_EQ(platform::RegisterWindowMessage(u"LUMIVANE_RESTART_APP"), restart);
  UINT other = platform::RegisterWindowMessage(u"Lumivane_Shutdown_Nicely");
  EXPECT_GE(other, platform::kFirstRegisteredMessage);
  EXPECT_NE(other, restart);
  EXPECT_EQ(platform::RegisterWindowMessage(u""), 0u);
}

TEST_F(RestartRequestTest, NobodyRegisteredDropsTheRequest) {
  ClearRestartAppHandler();
  EXPECT_FALSE(RequestRestartApp());
}

TEST_F(RestartRequestTest, ReachesTheRegisteredCallbackOnly) {
  int calls = 0;
  // A registered handler takes the request in place of a posted message. Once it is cleared, a
  // request finds no one and fails.
  SetRestartAppHandler([&] { ++calls; });
  EXPECT_TRUE(RequestRestartApp());
  EXPECT_EQ(calls, 1);
  // Nothing lands in the queue of this (or any other) thread.
  platform::MSG msg;
  EXPECT_FALSE(
      platform::PeekMessage(&msg, nullptr, RestartAppMessage(), RestartAppMessage(), platform::PM_REMOVE));
  ClearRestartAppHandler();
  EXPECT_FALSE(RequestRestartApp());
  EXPECT_EQ(calls, 1);
}

TEST_F(RestartRequestTest, PostsTheRegisteredMessageToTheApplicationThread) {
  // The application's thread: its queue receives the message; a thread that
  // is not registered receives nothing.
  std::promise<DWORD> started;
  std::promise<platform::MSG> received;
  std::thread application([&] {
    // The queue is created before the id is reported, so the request posted to that id cannot
    // arrive before the queue exists.
    platform::GetMessageQueueFd();
    started.set_value(platform::GetCurrentThreadId());
    platform::MSG msg{};
    platform::GetMessage(&msg, nullptr, 0, 0);
    received.set_value(msg);
  });
  std::future<DWORD> ready = started.get_future();
  // RequestRestartApp now posts to this thread id, with both message parameters zero.
  SetRestartAppThread(Await(ready));
  EXPECT_TRUE(RequestRestartApp());
  std::future<platform::MSG> got = received.get_future();
  platform::MSG msg = Await(got);
  application.join();
  EXPECT_EQ(msg.message, RestartAppMessage());
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  platform::MSG own;
  // The requesting thread's own queue stays empty.
  EXPECT_FALSE(platform::PeekMessage(&own, nullptr, 0, 0, platform::PM_REMOVE));

  // The thread has ended with its queue: the request fails and says so.
  EXPECT_FALSE(RequestRestartApp());
}

TEST_F(RestartRequestTest, ACallbackMayReplaceItselfAndRequestsFromWorkersAreSafe) {
  std::atomic<int> first{0}, second{0};
  // The first request runs the handler, which installs a replacement from inside itself. Four
  // threads then request at once, and each one reaches the replacement, giving counts of 1 and 4.
  SetRestartAppHandler([&] {
    ++first;
    SetRestartAppHandler([&] { ++second; });
  });
  EXPECT_TRUE(RequestRestartApp());
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([] { RequestRestartApp(); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 4);
}

}  // namespace
