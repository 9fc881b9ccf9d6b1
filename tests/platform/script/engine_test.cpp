// The engine as a host drives it: states, text, named items, engines that
// see each other, objects from the class registry, and Close.
#include "platform/com/class_registry.h"
#include "script_test_util.h"

namespace {

using namespace script_test;

TEST(ScriptEngine, TextWaitsForTheStartAndRunsInOrder) {
  TestEngine e(/*connect=*/false);
  // With connect false the engine is only initialized, so the text given to Run below is kept and
  // not run until the state becomes connected.
  SCRIPTSTATE state;
  ASSERT_EQ(e.engine->GetScriptState(&state), S_OK);
  EXPECT_EQ(state, SCRIPTSTATE_INITIALIZED);

  EXPECT_EQ(e.Run(u"var log = []; log.push('first');"), S_OK);
  EXPECT_EQ(e.Run(u"log.push('second'); function Main() { return log.join(); }"), S_OK);
  EXPECT_EQ(e.EvalText(u"typeof log"), "undefined");  // expressions run at once, text waits

  // Connecting runs the kept texts in the order they were given, so log holds 'first' and then
  // 'second' before Main is called.
  ASSERT_EQ(e.engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  EXPECT_EQ(e.EvalText(u"Main()"), "first,second");
  // Text given to a started engine runs at once.
  EXPECT_EQ(e.Run(u"log.push('third');"), S_OK);
  EXPECT_EQ(e.EvalText(u"log.length"), "3");
  // The site records each state the engine reports. The Close below appends a closed state to this
  // list.
  EXPECT_EQ(e.site->states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_CONNECTED}));
  EXPECT_GT(e.site->enters, 0);
  // Each time the engine enters script it tells the site, and it tells the site again when it
  // leaves. The counts must match.
  EXPECT_EQ(e.site->enters, e.site->leaves);

  ASSERT_EQ(e.engine->Close(), S_OK);
  ASSERT_EQ(e.engine->GetScriptState(&state), S_OK);
  EXPECT_EQ(state, SCRIPTSTATE_CLOSED);
  EXPECT_EQ(e.site->states.back(), SCRIPTSTATE_CLOSED);
  // Once the engine is closed, parsing and asking for the global object both answer E_UNEXPECTED,
  // not S_OK.
  EXPECT_EQ(e.Run(u"1;"), E_UNEXPECTED);
  ComPtr<IDispatch> global;
  EXPECT_EQ(e.engine->GetScriptDispatch(nullptr, global.AddressOf()), E_UNEXPECTED);
}

TEST(ScriptEngine, HostCallsGlobalFunctionsThroughTheGlobalObject) {
  TestEngine e;
  ASSERT_EQ(e.Run(u"var calls = 0; function Main() { ++calls; return 'done'; }"), S_OK);
  ComPtr<IDispatchEx> global = e.Global();
  ASSERT_TRUE(global);

  // As the host's call helpers do: GetIDsOfNames, then Invoke as a method.
  LPOLESTR name = const_cast<LPOLESTR>(u"Main");
  DISPID id;
  // Only one name is looked up, so only one DISPID is written.
  ASSERT_EQ(global->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  DISPPARAMS none{};
  ComVariant result;
  ASSERT_EQ(
      global->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(Text(result), u"done");
  EXPECT_EQ(e.EvalText(u"calls"), "1");

  // A missing function is not created by the lookup.
  LPOLESTR missing = const_cast<LPOLESTR>(u"NoSuchFunction");
  // The lookup fails with DISP_E_UNKNOWNNAME, and the typeof check after it shows that the lookup
  // added no property.
  EXPECT_EQ(global->GetIDsOfNames(IID_NULL, &missing, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(e.EvalText(u"typeof NoSuchFunction"), "undefined");

  // "eval" of the global object makes objects and arrays (the object XML
  // reader builds script values this way).
  LPOLESTR evalName = const_cast<LPOLESTR>(u"eval");
  ASSERT_EQ(global->GetIDsOfNames(IID_NULL, &evalName, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // IDispatch arguments are stored last first. The text to evaluate, which is the first argument,
  // therefore sits at args[1].
  ComVariant args[2] = {ComVariant(u"unsafe"), ComVariant(u"new Array()")};
  // Two positional arguments and no named ones.
  DISPPARAMS params{args, nullptr, 2, 0};
  ComVariant array;
  ASSERT_EQ(
      global->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &array, nullptr, nullptr),
      S_OK);
  // The new array comes back to C++ as a dispatch object, not as a copied value.
  EXPECT_EQ(array.vt, VT_DISPATCH);
}

TEST(ScriptEngine, NamedItemIsAskedOfTheSiteOnFirstUse) {
  TestEngine e;
  auto lamp = platform::MakeComObject<Lamp>();
  e.AddItem(u"Lamp", lamp.Get());
  // Adding the item does not ask the site for its object.
  EXPECT_TRUE(e.site->itemRequests.empty());

  EXPECT_EQ(e.Run(u"Lamp.Level = 7; Lamp.Level += 1;"), S_OK);
  EXPECT_EQ(e.EvalText(u"Lamp.Level"), "8");
  // Lamp is used three times, yet the site was asked only once. The engine keeps the object after
  // the first request.
  EXPECT_EQ(e.site->itemRequests, std::vector<std::u16string>{u"Lamp"});

  // A name the site does not know is an undefined name when script uses it.
  ASSERT_EQ(e.engine->AddNamedItem(u"Ghost", SCRIPTITEM_ISVISIBLE), S_OK);
  // SCRIPT_E_REPORTED means the error was handed to the site's error handler instead of being
  // returned in detail.
  EXPECT_EQ(e.Run(u"Ghost.Level;"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].scode, LV_HR(0x800A1391));
  EXPECT_EQ(e.site->errors[0].description, u"'Ghost' is undefined");
}

TEST(ScriptEngine, GlobalMembersOfANamedItemAreGlobals) {
  TestEngine e;
  auto bag = platform::MakeComObject<Expando>();
  DISPID id;
  ComBSTR name(u"greeting");
  // fdexNameEnsure creates the member, so members.back() is the one that was just added.
  ASSERT_EQ(bag->GetDispID(name, fdexNameEnsure, &id), S_OK);
  bag->members.back().value = ComVariant(u"hello");
  // With SCRIPTITEM_GLOBALMEMBERS, the bag's members can be reached without the Bag prefix, and so
  // can Bag itself.
  e.AddItem(u"Bag", bag.Get(), SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS);
  EXPECT_EQ(e.EvalText(u"greeting + ' ' + Bag.greeting"), "hello hello");
  // Assigning to the bare name writes through to the bag's member. No script global is created.
  EXPECT_EQ(e.Run(u"greeting = 'bye';"), S_OK);
  EXPECT_EQ(Text(*bag->Find(u"greeting")), u"bye");
}

TEST(ScriptEngine, EnginesExposedToEachOtherShareTheirObjects) {
  TestEngine a, b;
  ComPtr<IDispatch> globalA, globalB;
  ASSERT_EQ(a.engine->GetScriptDispatch(nullptr, globalA.AddressOf()), S_OK);
  ASSERT_EQ(b.engine->GetScriptDispatch(nullptr, globalB.AddressOf()), S_OK);
  // Each engine sees the other's global as a named item, so calls can go either way.
  a.AddItem(u"B", globalB.Get());
  b.AddItem(u"A", globalA.Get());

  ASSERT_EQ(
      a.Run(
          u"var shared = { n: 1 }; function Twice(x) { return 2 * x; } function Shared() { return shared; }"),
      S_OK);
  ASSERT_EQ(b.Run(u"function Ask() { return A.Twice(21); }"), S_OK);
  // b calls a's Twice(21), which gives 42.
  EXPECT_EQ(b.EvalText(u"Ask()"), "42");
  // Two hops: a calls b's Ask, and Ask calls back into a.
  EXPECT_EQ(a.EvalText(u"B.Ask()"), "42");

  // The other engine's global is the script object itself, not a view of a
  // view: a plain object, and objects keep their identity across engines.
  EXPECT_EQ(b.EvalText(u"typeof A"), "object");
  EXPECT_EQ(b.EvalText(u"A.Shared() === A.shared"), "true");
  EXPECT_EQ(b.Run(u"A.shared.n = 5;"), S_OK);
  EXPECT_EQ(a.EvalText(u"shared.n"), "5");
  // Going from a to B and back through A leads to a's own global, not to a wrapper around it.
  EXPECT_EQ(a.EvalText(u"B.A === this"), "true");
}

TEST(ScriptEngine, ActiveXObjectCreatesRegisteredClasses) {
  const CLSID kLampClass = {0x5C2A7D11, 0x1B2C, 0x4D3E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
  platform::ClassEntry entry;
  entry.clsid = kLampClass;
  entry.progId = u"ScriptTest.Lamp.1";
  entry.versionIndependentProgId = u"ScriptTest.Lamp";
  entry.create = platform::CreateInstanceOf<Lamp>;
  // The class is registered before the engine looks it up. It is unregistered at the end so that
  // later tests do not see it.
  ASSERT_EQ(platform::RegisterClass(entry), S_OK);

  TestEngine e;
  EXPECT_EQ(e.EvalText(u"new ActiveXObject('ScriptTest.Lamp').Add(2, 3)"), "5");

  CLSID unused;
  // The expected failure code comes from the same ProgID lookup, not from a fixed number.
  HRESULT notFound = CLSIDFromProgID(u"ScriptTest.NoSuchThing", &unused);
  ASSERT_TRUE(FAILED(notFound));
  EXPECT_EQ(
      e.EvalText(u"(function() { try { new ActiveXObject('ScriptTest.NoSuchThing'); }"
                 u" catch (e) { return e.message + '|' + (e.number >>> 0).toString(16); } })()"),
      "Automation server can't create object|" + [&] {
        char buf[16];
        // Printing the unsigned code with %x gives lowercase hex without leading zeros, the same
        // form as (e.number >>> 0).toString(16).
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(notFound));
        return std::string(buf);
      }());
  platform::UnregisterClass(kLampClass);
}

TEST(ScriptEngine, TheEngineClassIsCreatedThroughTheRegistry) {
  ASSERT_EQ(platform::RegisterScriptEngineClass(), S_OK);
  // Both ProgIDs must lead to the same engine class.
  for (const char16_t* progId : {u"Javascript", u"JScript"}) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_JScript);
    ComPtr<IActiveScript> engine;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IActiveScript,
                               reinterpret_cast<void**>(engine.AddressOf())),
              S_OK);
    ComPtr<IActiveScriptParse> parse;
    // An engine made by the registry must also answer for the parsing interface.
    parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
    EXPECT_TRUE(parse);
    EXPECT_EQ(engine->Close(), S_OK);
  }
}

TEST(ScriptEngine, CloseReleasesWhatTheEngineHeld) {
  auto lamp = platform::MakeComObject<Lamp>();
  // This is the reference count before any engine has touched the lamp.
  const ULONG before = RefCount(lamp.Get());
  ComPtr<IDispatch> function;
  {
    TestEngine e;
    e.AddItem(u"Lamp", lamp.Get());
    ASSERT_EQ(e.Run(u"Lamp.Level = 1;"), S_OK);  // the engine asks the site for it
    // Once the site's reference is dropped, every reference left above the baseline belongs to the
    // engine.
    e.site->items.clear();                       // now only the engine holds it
    ASSERT_EQ(e.Run(u"var keep = [Lamp, Lamp.Self]; function f() { return 1; } Lamp.Peer = f;"), S_OK);
    EXPECT_GT(RefCount(lamp.Get()), before);
    // The script function is moved out of the lamp into the test, so it stays alive after the
    // engine closes for the Invoke at the end.
    function = lamp->peer_;
    lamp->peer_ = nullptr;
    ASSERT_EQ(e.engine->Close(), S_OK);
    // Close drops every reference the engine held to the lamp, including the ones in the keep
    // array.
    EXPECT_EQ(RefCount(lamp.Get()), before);
  }
  // A script function that C++ still holds is disconnected from the closed
  // engine, not left dangling.
  DISPPARAMS none{};
  ComVariant result;
  EXPECT_EQ(function->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            CO_E_OBJNOTCONNECTED);
}

TEST(ScriptEngine, WrongUseAnswersErrors) {
  ComPtr<IActiveScript> engine;
  // The engine is made directly, without the registry, and is given neither a site nor InitNew.
  ASSERT_EQ(platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf())),
            S_OK);
  ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
  ASSERT_TRUE(parse);
  // No InitNew, no site.
  EXPECT_EQ(parse->ParseScriptText(u"1", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(engine->AddNamedItem(u"X", SCRIPTITEM_ISVISIBLE), E_UNEXPECTED);
  EXPECT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), E_UNEXPECTED);
  // A null site is rejected with E_POINTER. A second site after the first is rejected with
  // E_UNEXPECTED.
  EXPECT_EQ(engine->SetScriptSite(nullptr), E_POINTER);
  auto site = platform::MakeComObject<TestSite>();
  EXPECT_EQ(engine->SetScriptSite(site.Get()), S_OK);
  EXPECT_EQ(engine->SetScriptSite(site.Get()), E_UNEXPECTED);
  EXPECT_EQ(engine->AddNamedItem(nullptr, SCRIPTITEM_ISVISIBLE), E_INVALIDARG);
  EXPECT_EQ(parse->InitNew(), S_OK);
  // InitNew succeeds only once.
  EXPECT_EQ(parse->InitNew(), E_UNEXPECTED);
  ComPtr<IDispatch> none;
  // Only the global or a name that was added can be asked for.
  EXPECT_EQ(engine->GetScriptDispatch(u"NotAnItem", none.AddressOf()), E_INVALIDARG);
  // 12345 is not a thread the engine knows.
  EXPECT_EQ(engine->InterruptScriptThread(12345, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(engine->Close(), S_OK);
  // Closing an engine that is already closed still answers S_OK.
  EXPECT_EQ(engine->Close(), S_OK);
}

}  // namespace
