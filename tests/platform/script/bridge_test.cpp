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
