// Script objects seen from C++ (IDispatchEx) and C++ objects seen from
// script.
#include "script_test_util.h"

namespace {

using namespace script_test;

ComPtr<IDispatchEx> AsDispatchEx(const VARIANT& v) {
  ComPtr<IDispatchEx> ex;
  EXPECT_EQ(v.vt, VT_DISPATCH);
  if (v.vt == VT_DISPATCH && v.pdispVal)
    v.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.AddressOf()));
  return ex;
}

ComVariant Get(IDispatchEx* object, const char16_t* name, DWORD flags = 0) {
  DISPID id;
  ComBSTR bstr(name);
  ComVariant result;
  EXPECT_EQ(object->GetDispID(bstr, flags, &id), S_OK) << U8(name);
  DISPPARAMS none{};
  EXPECT_EQ(object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK)
      << U8(name);
  return result;
}

std::vector<std::u16string> MemberNames(IDispatchEx* object) {
  std::vector<std::u16string> names;
  DISPID id = DISPID_STARTENUM;
  while (object->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
    ComBSTR name;
    EXPECT_EQ(object->GetMemberName(id, &name), S_OK);
    names.push_back(name.Str());
  }
  return names;
}

TEST(ScriptObjectsFromCpp, ArrayHasLengthIndexedMembersAndEnumerates) {
  TestEngine e;
  ComVariant v = e.Eval(u"[10, 'x', true]");
  ComPtr<IDispatchEx> array = AsDispatchEx(v);
  ASSERT_TRUE(array);
  EXPECT_EQ(Get(array.Get(), u"length").lVal, 3);
  EXPECT_EQ(Get(array.Get(), u"0").lVal, 10);
  EXPECT_EQ(Text(Get(array.Get(), u"1")), u"x");
  EXPECT_EQ(MemberNames(array.Get()), (std::vector<std::u16string>{u"0", u"1", u"2"}));

  // Writing an element through IDispatch, as the object XML reader fills
  // arrays it made.
  DISPID id;
  ComBSTR index(u"3");
  ASSERT_EQ(array->GetDispID(index, fdexNameEnsure | fdexNameCaseSensitive, &id), S_OK);
  ComVariant value(u"added");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(array->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Get(array.Get(), u"length").lVal, 4);
}

TEST(ScriptObjectsFromCpp, FunctionIsCalledThroughDispidValue) {
  TestEngine e;
  ComPtr<IDispatchEx> add = AsDispatchEx(e.Eval(u"(function(a, b) { return (this.base || 0) + a + b; })"));
  ComPtr<IDispatchEx> self = AsDispatchEx(e.Eval(u"({ base: 100 })"));
  ASSERT_TRUE(add && self);

  // Arguments last first, as DISPPARAMS holds them.
  ComVariant args[2] = {ComVariant(2), ComVariant(1)};
  DISPPARAMS plain{args, nullptr, 2, 0};
  ComVariant result;
  ASSERT_EQ(add->InvokeEx(DISPID_VALUE, 0, DISPATCH_METHOD, &plain, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 3);

  // DISPID_THIS names `this`.
  ComVariant withThis[3] = {ComVariant(static_cast<IDispatch*>(self.Get())), ComVariant(2), ComVariant(1)};
  DISPID thisId = DISPID_THIS;
  DISPPARAMS named{withThis, &thisId, 3, 1};
  result.Clear();
  ASSERT_EQ(add->InvokeEx(DISPID_VALUE, 0, DISPATCH_METHOD, &named, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 103);

  // A constructor.
  ComPtr<IDispatchEx> point = AsDispatchEx(e.Eval(u"(function Point(x) { this.x = x; })"));
  ComVariant x(7);
  DISPPARAMS one{&x, nullptr, 1, 0};
  result.Clear();
  ASSERT_EQ(point->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &one, &result, nullptr, nullptr), S_OK);
  ComPtr<IDispatchEx> made = AsDispatchEx(result);
  ASSERT_TRUE(made);
  EXPECT_EQ(Get(made.Get(), u"x").lVal, 7);
}

TEST(ScriptObjectsFromCpp, MemberNamesAndDispids) {
  TestEngine e;
  ComPtr<IDispatchEx> a = AsDispatchEx(e.Eval(u"({ Alpha: 1, beta: 2 })"));
  ComPtr<IDispatchEx> b = AsDispatchEx(e.Eval(u"({ Alpha: 3 })"));
  ASSERT_TRUE(a && b);
  DISPID idA, idB, again;
  ComBSTR alpha(u"Alpha"), lower(u"alpha"), gamma(u"gamma");
  ASSERT_EQ(a->GetDispID(alpha, 0, &idA), S_OK);
  ASSERT_EQ(b->GetDispID(alpha, 0, &idB), S_OK);
  EXPECT_EQ(idA, idB);  // one number per name
  EXPECT_EQ(a->GetDispID(lower, 0, &again), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(a->GetDispID(lower, fdexNameCaseInsensitive, &again), S_OK);
  EXPECT_EQ(again, idA);
  ComBSTR name;
  ASSERT_EQ(a->GetMemberName(again, &name), S_OK);
  EXPECT_EQ(name.Str(), u"Alpha");

  // Views made later, of any object, answer the same number for the name.
  a.Reset();
  ComPtr<IDispatchEx> a2 = AsDispatchEx(e.Eval(u"({ Alpha: 1 })"));
  ASSERT_EQ(a2->GetDispID(alpha, 0, &again), S_OK);
  EXPECT_EQ(again, idA);

  // Ensure makes the member; delete removes it.
  ASSERT_EQ(b->GetDispID(gamma, fdexNameEnsure, &again), S_OK);
  EXPECT_EQ(MemberNames(b.Get()), (std::vector<std::u16string>{u"Alpha", u"gamma"}));
  EXPECT_EQ(b->DeleteMemberByName(gamma, fdexNameCaseSensitive), S_OK);
  EXPECT_EQ(MemberNames(b.Get()), (std::vector<std::u16string>{u"Alpha"}));
  DWORD props = 0;
  EXPECT_EQ(b->GetMemberProperties(idB, grfdexPropCanAll, &props), S_OK);
  EXPECT_TRUE(props & fdexPropCanGet);
  EXPECT_FALSE(props & fdexPropCanCall);
}

TEST(ScriptObjectsFromCpp, ObjectsKeepTheirIdentityBothWays) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  // Script object to C++ and back: the same object.
  EXPECT_EQ(e.EvalText(u"(function() { var o = {}; return Lamp.Echo(o) === o; })()"), "true");
  // C++ object to script and back: the same pointer, and one script value.
  ASSERT_EQ(e.Run(u"Lamp.Echo(Lamp);"), S_OK);
  ASSERT_EQ(lamp->echoed.vt, VT_DISPATCH);
  EXPECT_EQ(lamp->echoed.pdispVal, static_cast<IDispatch*>(static_cast<ILamp*>(lamp.Get())));
  EXPECT_EQ(e.EvalText(u"Lamp.Self === Lamp"), "true");
  lamp->echoed.Clear();
}

TEST(CppObjectsFromScript, PropertiesMethodsAndIndexedMembers) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());

  EXPECT_EQ(e.Run(u"Lamp.Level = 12;"), S_OK);
  EXPECT_EQ(e.EvalText(u"Lamp.Level"), "12");
  EXPECT_EQ(lamp->lastFlags, DISPATCH_PROPERTYGET);
  EXPECT_EQ(e.EvalText(u"Lamp.Add(40, 2)"), "42");
  EXPECT_EQ(lamp->lastFlags, DISPATCH_METHOD);
  EXPECT_EQ(e.Run(u"Lamp.Reset();"), S_OK);
  EXPECT_EQ(lamp->lastFlags, DISPATCH_METHOD);
  EXPECT_EQ(lamp->resets, 1);
  // Parameterised and default members.
  EXPECT_EQ(e.EvalText(u"Lamp.Item(1) + ',' + Lamp(2) + ',' + Lamp.Count + ',' + Lamp.Count()"),
            "green,blue,3,3");
  // A method read as a value is a function bound to its object.
  EXPECT_EQ(e.Run(u"var reset = Lamp.Reset; reset();"), S_OK);
  EXPECT_EQ(lamp->resets, 2);
  EXPECT_EQ(e.EvalText(u"typeof Lamp.Nothing"), "undefined");
  EXPECT_EQ(e.EvalText(u"'Level' in Lamp && !('Nothing' in Lamp)"), "true");
}

TEST(CppObjectsFromScript, ExpandoMembersAreMadeAndListed) {
  TestEngine e;
  auto bag = platform::MakeComObject<Expando>();
  e.AddItem(u"Bag", bag.Get());
  ASSERT_EQ(e.Run(u"Bag.color = 'red'; Bag.count = 3; Bag.nested = { deep: true };"), S_OK);
  ASSERT_EQ(bag->members.size(), 3u);
  EXPECT_EQ(Text(*bag->Find(u"color")), u"red");
  EXPECT_EQ(bag->Find(u"count")->lVal, 3);
  EXPECT_EQ(e.EvalText(u"Bag.color + Bag.count + Bag.nested.deep"), "red3true");

  EXPECT_EQ(e.EvalText(u"(function() { var k = []; for (var n in Bag) k.push(n); return k.join(); })()"),
            "color,count,nested");
  EXPECT_EQ(e.EvalText(u"Object.keys(Bag).length"), "3");
  EXPECT_EQ(e.Run(u"delete Bag.count;"), S_OK);
  EXPECT_EQ(bag->Find(u"count"), nullptr);

  // A member holding a script function is called through the object.
  EXPECT_EQ(e.EvalText(u"(function() { Bag.fn = function() { return 'called'; }; return Bag.fn(); })()"),
            "called");
}

// Each object answers its own calls, however often a name is called and
// on however many objects, and a method stays bound to its object.
TEST(CppObjectsFromScript, RepeatedCallsReachTheirOwnObject) {
  TestEngine e;
  auto one = platform::MakeComObject<Lamp>();
  auto two = platform::MakeComObject<Lamp>();
  e.AddItem(u"One", one.Get());
  e.AddItem(u"Two", two.Get());
  ASSERT_EQ(e.Run(u"for (var i = 0; i < 5; i++) { One.Level = i; Two.Level = 10 * i; One.Reset();"
                  u" if (i % 2) Two.Reset(); }"),
            S_OK);
  EXPECT_EQ(one->resets, 5);
  EXPECT_EQ(two->resets, 2);
  EXPECT_EQ(e.EvalText(u"(function() { var s = []; for (var i = 0; i < 3; i++)"
                       u" { One.Level = i; Two.Level = 100 + i; s.push(One.Add(One.Level, 1), Two.Level); }"
                       u" return s.join(); })()"),
            "1,100,2,101,3,102");
  // `this` does not move a method to another object.
  ASSERT_EQ(e.Run(u"var o = { m: One.Reset }; o.m(); One.Reset.call(Two); var f = One.Reset; f();"), S_OK);
  EXPECT_EQ(one->resets, 8);
  EXPECT_EQ(two->resets, 2);
  // A method called over and over is still its view when read as a value
  // (which refuses an indexed put on a member that takes none), calls by
  // name inside `with` and calls of two names in turn reach their object.
  EXPECT_EQ(e.EvalText(u"(function() { One.Reset(); One.Reset(); var v = One.Reset; One.Reset();"
                       u" try { v[1] = 5; return 'kept'; } catch (x) { return 'refused'; } })()"),
            "refused");
  ASSERT_EQ(e.Run(u"with (Two) { Reset(); Reset(); }"
                  u" for (var i = 0; i < 3; i++) { One.Reset(); One.Level = One.Add(i, 1); Two.Reset(); }"),
            S_OK);
  EXPECT_EQ(one->resets, 14);
  EXPECT_EQ(two->resets, 7);
  EXPECT_EQ(e.EvalText(u"One.Level"), "3");
}

// A member of an open object that goes away is asked for afresh: calling it
// fails as for any unknown name, and once made again the new one is called.
TEST(CppObjectsFromScript, MembersThatGoAndComeBackAreLookedUpAgain) {
  TestEngine e;
  auto bag = platform::MakeComObject<Expando>();
  e.AddItem(u"Bag", bag.Get());
  const std::u16string call =
      u"(function() { try { return Bag.fn(); } catch (x) {"
      u" return (x.number >>> 0).toString(16); } })()";
  EXPECT_EQ(e.EvalText(call), "800a01b6");  // not there yet
  ASSERT_EQ(e.Run(u"Bag.fn = function() { return 'first'; };"), S_OK);
  EXPECT_EQ(e.EvalText(call), "first");
  EXPECT_EQ(e.EvalText(call), "first");
  ASSERT_EQ(e.Run(u"delete Bag.fn;"), S_OK);
  EXPECT_EQ(e.EvalText(call), "800a01b6");
  ASSERT_EQ(e.Run(u"Bag.fn = function() { return 'second'; };"), S_OK);
  EXPECT_EQ(e.EvalText(call), "second");
  // Many arguments, text among them, reach the member in order.
  EXPECT_EQ(e.EvalText(u"(function() { Bag.fn = function() { return [].join.call(arguments, ''); };"
                       u" return Bag.fn('a', 'b', 'c', 'd', 'e', 'f', 'g', 8) + Bag.fn(1, 'x'); })()"),
            "abcdefg81x");
}

// A call that fails raises the same script error the first time and every
// time after.
TEST(CppObjectsFromScript, FailingCallsRaiseTheSameErrorEachTime) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  auto bag = platform::MakeComObject<Expando>();
  e.AddItem(u"Lamp", lamp.Get());
  e.AddItem(u"Bag", bag.Get());
  const struct {
    const char16_t* call;
    const char* expected;
  } cases[] = {
      {u"Lamp.Fail()", "80070005"},      {u"Bag.Boom()", "80040777 the lamp is on fire"},
      {u"Lamp.Nothing()", "800a01b6"},   {u"Lamp.Add(1)", "8002000e"},
      {u"Lamp.Level = 300", "80070057"},
  };
  for (const auto& c : cases) {
    std::u16string script =
        u"(function() { var seen = [];"
        u" for (var i = 0; i < 3; i++) { try { " +
        std::u16string(c.call) +
        u"; seen.push('no error'); } catch (x) {"
        u" seen.push(((x.number >>> 0).toString(16) + ' ' + x.message).trim()); } }"
        u" return seen[0] === seen[1] && seen[1] === seen[2] ? seen[0] : seen.join('|'); })()";
    std::string seen = e.EvalText(script);
    EXPECT_EQ(seen.substr(0, std::string(c.expected).size()), c.expected) << U8(c.call) << ": " << seen;
    EXPECT_EQ(seen.find('|'), std::string::npos) << U8(c.call) << ": " << seen;
  }
}

// The view of an object that script no longer reaches releases it, methods
// handed out included; a method that outlives the view (a script finalizer
// can keep one) fails as disconnected instead of reaching a freed object.
TEST(CppObjectsFromScript, ObjectsScriptLetsGoOfAreReleased) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  auto peer = platform::MakeComObject<Lamp>();
  lamp->peer_ = static_cast<ILamp*>(peer.Get());
  const ULONG before = RefCount(peer.Get());
  e.AddItem(u"Lamp", lamp.Get());
  // (A finalizer runs outside the engine's globals: it keeps the method in
  // an object of the script's own.)
  ASSERT_EQ(e.Run(u"var box = {}; (function() { var p = Lamp.Peer; p.Reset(); p.Reset(); p.Level = 3;"
                  u" var o = { kept: p.Reset }; Duktape.fin(o, function(x) { box.saved = x.kept; }); })();"
                  u" Duktape.gc(); Duktape.gc();"),
            S_OK);
  EXPECT_EQ(peer->resets, 2);
  EXPECT_EQ(RefCount(peer.Get()), before);
  EXPECT_EQ(e.EvalText(u"(function() { try { box.saved(); return 'called'; } catch (x) {"
                       u" return (x.number >>> 0).toString(16); } })()"),
            "800401fd");
  EXPECT_EQ(peer->resets, 2);
  // The object comes back to script as a new view that works.
  EXPECT_EQ(e.EvalText(u"Lamp.Peer.Add(2, 3)"), "5");
  lamp->peer_ = nullptr;
}

// A C++ object that counts how many of its kind are alive.
class CountedObject : public platform::DispatchObject<CountedObject, ILamp> {
 public:
  static platform::DispTable<CountedObject> DispatchMembers() {
    static const platform::DispMember<CountedObject> kMembers[] = {
        platform::DispProp(u"Level", 1, &CountedObject::get_Level),
    };
    return kMembers;
  }
  CountedObject() { ++live; }
  ~CountedObject() override { --live; }
  HRESULT get_Level(LONG* level) {
    *level = 7;
    return S_OK;
  }
  static inline int live = 0;
};

// Every view of a C++ object is held in a cycle of the runtime's own, which
// only a collection frees. A handler called with a new object for each
// event (a frame of the network, say) in a heap that holds much (a page and
// its scripts), which would make the runtime collect only after a great
// many allocations, lets go of those objects all the same: the heap
// collects on a bound of the views it holds.
TEST(CppObjectsFromScript, ObjectsHandedToAHandlerDoNotPileUpInALargeHeap) {
  // What is measured is what stays alive, not time: the large heap is made
  // without a limit that a sanitizer's build on a busy machine could reach.
  ScopedScriptTimeLimit unlimited(0);
  TestEngine e;
  ASSERT_EQ(e.Run(u"var kept = []; for (var i = 0; i < 300000; i++) kept.push({ n: i });"
                  u" function onEvent(p) { return p.Level; }"),
            S_OK);
  ComVariant handler = e.Eval(u"onEvent");
  ASSERT_EQ(handler.vt, VT_DISPATCH);
  constexpr int kEvents = 5000;
  for (int i = 0; i < kEvents; ++i) {
    auto object = platform::MakeComObject<CountedObject>();
    VARIANT argument;
    argument.vt = VT_DISPATCH;
    argument.pdispVal = object.Get();
    DISPPARAMS params{&argument, nullptr, 1, 0};
    ComVariant result;
    ASSERT_EQ(handler.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                                       nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
  }
  EXPECT_LT(CountedObject::live, kEvents / 4);
  // What script still holds stays.
  EXPECT_EQ(e.EvalText(u"kept.length"), "300000");
}

TEST(CppObjectsFromScript, EnumeratorWalksACollection) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  EXPECT_EQ(
      e.EvalText(u"(function() { var out = [];"
                 u" for (var en = new Enumerator(Lamp); !en.atEnd(); en.moveNext()) out.push(en.item());"
                 u" en.moveFirst(); out.push(en.item()); en.moveNext(); en.moveNext(); en.moveNext();"
                 u" out.push(en.atEnd(), typeof en.item()); return out.join(); })()"),
      "red,green,blue,red,true,undefined");
  EXPECT_EQ(e.EvalText(u"new Enumerator().atEnd()"), "true");
  EXPECT_EQ(
      e.EvalText(
          u"(function() { try { new Enumerator({}); } catch (x) { return (x.number >>> 0).toString(16); }"
          u" })()"),
      "800a01c3");
}

}  // namespace
