// The Global root object with the recording application and a real project
// folder: what it forwards with and without an application, what it loads
// from the project, how it hands the current-Global place to a newer Global,
// and the whole road from a received frame to a page script's filtered
// handler through the read-only view, with every thread joined at teardown.
#include "objects/global/global.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/atrivo_test_double.h"
#include "objects/global/module.h"
#include "objects/link/serial_line.h"
#include "objects/network_test_support.h"
#include "objects/project_test_support.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using common_test::AtrivoTestDouble;
using network_test::RegistryFolder;
using objects_test::kAreaFiveLevel;
using objects_test::kAreaOneLevel;
using objects_test::ProjectFolder;
using test_support::WaitUntil;

std::string Config(const std::string& members) {
  return "<root_object Type=\"Object\">\r\n" + members + "</root_object>";
}
constexpr char kTwoUsersXml[] =
    "<root_object Type=\"Array\"><admin>1111</admin><bob>2222</bob></root_object>";
// Hobart's locale with daylight saving.
constexpr char kDaylightSavingLocaleXml[] =
    "<root_object Type=\"Object\"><city>Hobart</city><lat>-42.88</lat><long>147.33</long>"
    "<timezone>Tasmania Standard Time</timezone><UseDaylightSaving>true</UseDaylightSaving></root_object>";

ComPtr<CGlobal> NewGlobal() { return platform::MakeComObject<CGlobal>(); }

void DestroyGlobal(const ComPtr<CGlobal>& global) { EXPECT_EQ(global->Destroy(), S_OK); }

// ---- Without an application ----
//
// A Global opens the user's settings: each test keeps the registry's hives
// in a folder of its own (RegistryFolder), as the fixture below does.

// Every forwarding member answers without calling anything: actions S_OK,
// values and network settings S_FALSE with an empty result.
TEST(GlobalTest, ForwardingMembersWithoutAnApplication) {
  RegistryFolder registry;
  ComPtr<CGlobal> global = NewGlobal();
  struct Case {
    const char* member;
    HRESULT expected;
    std::function<HRESULT(CGlobal&)> call;
  };
  ComBSTR text(u"x");
  const Case kCases[] = {
      {"Log", S_OK, [&](CGlobal& g) { return g.Log(text.Get()); }},
      {"LoadScript", S_OK,
       [&](CGlobal& g) {
         LONG r = -1;
         HRESULT hr = g.LoadScript(text, text, &r);
         EXPECT_EQ(r, 0);
         return hr;
       }},
      {"RemoveScript", S_OK, [&](CGlobal& g) { return g.RemoveScript(text.Get()); }},
      {"Persist", S_OK, [&](CGlobal& g) { return g.Persist(text, nullptr); }},
      {"UnPersist", S_OK,
       [&](CGlobal& g) {
         ComPtr<IDispatch> o;
         return g.UnPersist(text, &o);
       }},
      {"Calibrate", S_OK, [](CGlobal& g) { return g.Calibrate(); }},
      {"Restart", S_OK, [](CGlobal& g) { return g.Restart(); }},
      {"GoToPage", S_OK, [&](CGlobal& g) { return g.GoToPage(text); }},
      {"Close", S_OK, [](CGlobal& g) { return g.Close(); }},
      {"ShowKeyboard", S_OK, [](CGlobal& g) { return g.ShowKeyboard(ComVariant(static_cast<LONG>(1))); }},
      {"CommitIPSettings", S_OK,
       [](CGlobal& g) {
         LONG r = -1;
         HRESULT hr = g.CommitIPSettings(&r);
         EXPECT_EQ(r, 0);
         return hr;
       }},
      {"Version", S_FALSE,
       [](CGlobal& g) {
         ComPtr<IDispatch> o;
         HRESULT hr = g.get_Version(&o);
         EXPECT_FALSE(o);
         return hr;
       }},
      {"IPAddress get", S_FALSE,
       [](CGlobal& g) {
         ComBSTR v;
         HRESULT hr = g.get_IPAddress(&v);
         EXPECT_EQ(v.Get(), nullptr);
         return hr;
       }},
      {"DNS2 put", S_FALSE, [&](CGlobal& g) { return g.put_DNS2(text); }},
      {"DHCP get", S_FALSE,
       [](CGlobal& g) {
         LONG v = 7;
         HRESULT hr = g.get_DHCP(&v);
         EXPECT_EQ(v, 0);
         return hr;
       }},
      {"SetLocalTime", S_FALSE, [](CGlobal& g) { return g.SetLocalTime(nullptr); }},
      {"document", S_FALSE,
       [](CGlobal& g) {
         ComPtr<IDispatch> o;
         return g.get_document(&o);
       }},
      {"Keypad", S_FALSE,
       [](CGlobal& g) {
         ComPtr<IDispatch> o;
         return g.get_Keypad(&o);
       }},
      {"Messenger", S_FALSE,
       [](CGlobal& g) {
         ComPtr<IDispatch> o;
         return g.get_Messenger(&o);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(c.call(*global), c.expected);
  }
  ComPtr<IUnknown> app;
  EXPECT_EQ(global->GetApplication(&app), S_OK);
  EXPECT_FALSE(app);
  DestroyGlobal(global);
}

TEST(GlobalTest, SetApplicationRefusesAnObjectThatIsNoApplication) {
  RegistryFolder registry;
  ComPtr<CGlobal> global = NewGlobal();
  auto notAnApp = platform::MakeComObject<script_test::Expando>();
  EXPECT_EQ(global->SetApplication(notAnApp->Identity()), E_NOINTERFACE);
  EXPECT_EQ(global->SetApplication(nullptr), E_NOINTERFACE);
  ComPtr<IUnknown> app;
  EXPECT_EQ(global->GetApplication(&app), S_OK);
  EXPECT_FALSE(app);
  EXPECT_TRUE(global->ProjectFolder().empty());
  DestroyGlobal(global);
}

// ---- With an application and a project ----

class GlobalProjectTest : public testing::Test {
 protected:
  void SetUp() override {
    app_ = platform::MakeComObject<AtrivoTestDouble>();
    app_->SetProjectPath(project_.Path());
    project_.Write("Users.xml", kTwoUsersXml);
  }
  void TearDown() override {
    if (global_) DestroyGlobal(global_);
  }
  HRESULT SetApplication() {
    global_ = NewGlobal();
    return global_->SetApplication(app_->Identity());
  }
  LONG PacketDelay() {
    LONG delay = -1;
    EXPECT_EQ(global_->get_PacketDelay(&delay), S_OK);
    return delay;
  }

  RegistryFolder registry_;
  ProjectFolder project_;
  ComPtr<AtrivoTestDouble> app_;
  ComPtr<CGlobal> global_;
};

TEST_F(GlobalProjectTest, LoadsConfigurationUsersAndLocale) {
  project_.Write("Config.xml", Config("<PacketDelay Type=\"Integer\">80</PacketDelay>"
                                      "<StartPage>main.htm</StartPage><locale>Hobart</locale>"));
  project_.Write("Hobart.xml", kDaylightSavingLocaleXml);
  ASSERT_EQ(SetApplication(), S_OK);

  EXPECT_EQ(PacketDelay(), 80);
  EXPECT_EQ(global_->StartPage(), u"main.htm");
  EXPECT_EQ(global_->ProjectFolder(), project_.Path());
  EXPECT_EQ(global_->Locale().Get().city, u"Hobart");
  EXPECT_TRUE(app_->LogLines().empty());
  LONG loggedIn = -1;
  ASSERT_EQ(global_->Security()->Login(ComBSTR(u"2222"), &loggedIn), S_OK);
  EXPECT_EQ(loggedIn, 1);
  EXPECT_EQ(global_->Security()->CurrentUserName(), u"bob");
}

// A missing or empty delay is 50 ms; a missing locale is reported once and
// the rest of the project still loads.
TEST_F(GlobalProjectTest, DefaultsAndMissingLocale) {
  struct Case {
    const char* what;
    std::string config;
  };
  const Case kCases[] = {
      {"no key", Config("")},
      {"empty key", Config("<PacketDelay></PacketDelay>")},
      {"no number", Config("<PacketDelay>soon</PacketDelay>")},
      {"locale without a file", Config("<locale>Nowhere</locale>")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    project_.Write("Config.xml", c.config);
    app_->ClearCalls();
    ASSERT_EQ(SetApplication(), S_OK);
    EXPECT_EQ(PacketDelay(), 50);
    ASSERT_EQ(app_->LogLines().size(), 1u);
    EXPECT_EQ(app_->LogLines()[0], u"Schedules not loaded. Missing or invalid locale file.");
    LONG loggedIn = -1;
    global_->Security()->Login(ComBSTR(u"1111"), &loggedIn);
    EXPECT_EQ(loggedIn, 1);
    DestroyGlobal(global_);
    global_.Reset();
  }
}

TEST_F(GlobalProjectTest, ForwardsToTheApplication) {
  ASSERT_EQ(SetApplication(), S_OK);
  app_->ClearCalls();

  EXPECT_EQ(global_->Calibrate(), S_OK);
  ASSERT_EQ(app_->CallsOf("Calibrate").size(), 1u);
  EXPECT_EQ(app_->CallsOf("Calibrate")[0].args[0].lVal, -1);

  EXPECT_EQ(global_->ShowKeyboard(ComVariant(static_cast<LONG>(2))), S_OK);
  ASSERT_EQ(app_->CallsOf("ShowKeyboard").size(), 1u);
  EXPECT_EQ(app_->CallsOf("ShowKeyboard")[0].args[0].vt, VT_BOOL);
  EXPECT_EQ(app_->CallsOf("ShowKeyboard")[0].args[0].boolVal, VARIANT_TRUE);

  LONG applied = -1;
  EXPECT_EQ(global_->CommitIPSettings(&applied), S_OK);
  EXPECT_EQ(applied, 1);
  app_->SetResult("CommitIPSettings", S_FALSE);
  EXPECT_EQ(global_->CommitIPSettings(&applied), S_OK);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(global_->CommitIPSettings(nullptr), E_POINTER);

  ASSERT_EQ(global_->put_Gateway(ComBSTR(u"10.0.0.1")), S_OK);
  ComBSTR gateway;
  EXPECT_EQ(global_->get_Gateway(&gateway), S_OK);
  EXPECT_EQ(std::u16string(gateway.Get()), u"10.0.0.1");

  // The application has no keypad: no object, S_FALSE.
  ComPtr<IDispatch> keypad;
  EXPECT_EQ(global_->get_Keypad(&keypad), S_FALSE);
  EXPECT_FALSE(keypad);

  ComBSTR serial;
  EXPECT_EQ(global_->get_SerialNumber(&serial), S_OK);
  EXPECT_EQ(std::u16string(serial.Get()), u"XXXXXXXX");
}

// Reading a standard-frame method as a property gives a function value.
TEST_F(GlobalProjectTest, StandardFrameMethodsReadAsFunctions) {
  ASSERT_EQ(SetApplication(), S_OK);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR name = const_cast<LPOLESTR>(u"SendPreset");
  ASSERT_EQ(global_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_SENDPRESET);
  DISPPARAMS none{};
  ComVariant value;
  ASSERT_EQ(global_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_DISPATCH);
  EXPECT_NE(value.pdispVal, nullptr);
}

// Calls member `name` of `object` with the arguments in source order.
HRESULT InvokeByName(IDispatch* object, const char16_t* name, WORD flags, std::vector<ComVariant> args,
                     ComVariant* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names = const_cast<LPOLESTR>(name);
  RETURN_IF_FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, 0, &id));
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

// Pages get the network handler as a view and the security object as it is;
// a script a page loads is loaded under its ID and removed when the pages go.
TEST_F(GlobalProjectTest, ReadOnlyViewWrapsAndRecordsPageScripts) {
  ASSERT_EQ(SetApplication(), S_OK);
  ComPtr<IDispatch> view;
  ASSERT_EQ(global_->get_ReadOnly(&view), S_OK);

  ComVariant handler;
  ASSERT_EQ(InvokeByName(view.Get(), u"NetworkHandler", DISPATCH_PROPERTYGET, {}, &handler), S_OK);
  ASSERT_EQ(handler.vt, VT_DISPATCH);
  EXPECT_TRUE(ComPtr<IDestroy>::QueryFrom(handler.pdispVal));  // a view
  EXPECT_NE(ComPtr<IUnknown>::QueryFrom(handler.pdispVal).Get(), global_->NetworkHandler()->Identity());

  ComVariant security;
  ASSERT_EQ(InvokeByName(view.Get(), u"Security", DISPATCH_PROPERTYGET, {}, &security), S_OK);
  ASSERT_EQ(security.vt, VT_DISPATCH);
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(security.pdispVal).Get(), global_->Security()->Identity());

  ComVariant loaded;
  ASSERT_EQ(InvokeByName(view.Get(), u"LoadScript", DISPATCH_METHOD,
                         {ComVariant(ComBSTR(u"clock")), ComVariant(ComBSTR(u"clock.js"))}, &loaded),
            S_OK);
  ASSERT_EQ(app_->CallsOf("LoadScript").size(), 1u);
  EXPECT_EQ(app_->CallsOf("LoadScript")[0].Text(0), u"clock");
  EXPECT_EQ(app_->CallsOf("LoadScript")[0].Text(1), u"clock.js");
  EXPECT_EQ(app_->CountOf("RemoveScript"), 0u);

  ComPtr<IDataContext> context = ComPtr<IDataContext>::QueryFrom(view.Get());
  ASSERT_EQ(context->DestroyDependantObjects(), S_OK);
  ASSERT_EQ(app_->CallsOf("RemoveScript").size(), 1u);
  EXPECT_EQ(app_->CallsOf("RemoveScript")[0].Text(0), u"clock");
  ComPtr<IDestroy>::QueryFrom(handler.pdispVal)->Destroy();
  ComPtr<IDestroy>::QueryFrom(view.Get())->Destroy();
}

// A newer Global takes the current place; destroying the older one later
// leaves the newer one current.
TEST(GlobalTest, OldGlobalNeverClearsANewerOne) {
  RegistryFolder registry;
  ComPtr<CGlobal> first = NewGlobal();
  ComPtr<CGlobal> second = NewGlobal();
  {
    GlobalHold hold;
    EXPECT_EQ(hold.Get(), static_cast<IGlobalLink*>(second.Get()));
  }
  DestroyGlobal(first);
  first.Reset();
  {
    GlobalHold hold;
    EXPECT_EQ(hold.Get(), static_cast<IGlobalLink*>(second.Get()));
    EXPECT_TRUE(CMyComModule::Instance().ThreadPool());
  }
  DestroyGlobal(second);
  GlobalHold none;
  EXPECT_FALSE(none);
}

// ---- The whole road ----

using FarEnd = network_test::DeviceFarEnd;

TEST_F(GlobalProjectTest, FrameReachesAPageHandlerWithAnAreaFilter) {
  FarEnd far;
  ASSERT_TRUE(far.Register());
  project_.Write("Config.xml", Config(""));
  ASSERT_EQ(SetApplication(), S_OK);
  ASSERT_EQ(global_->Start(), S_OK);
  ASSERT_EQ(app_->CountOf("Calibrate"), 1u);
  EXPECT_EQ(app_->CallsOf("Calibrate")[0].args[0].lVal, 0);
  ASSERT_TRUE(global_->NetworkHandler()->Port()->Line().IsOpen());

  ComPtr<IDispatch> view;
  ASSERT_EQ(global_->get_ReadOnly(&view), S_OK);
  StaThread sta;
  std::unique_ptr<script_test::TestEngine> engine;
  sta.Run([&] {
    engine = std::make_unique<script_test::TestEngine>();
    engine->AddItem(u"RazurOduzi", view.Get());
  });
  ASSERT_EQ(sta.Run([&] {
    return engine->Run(
        u"var seen = [];\n"
        u"var id = RazurOduzi.RegisterForEvent('LogicalLevel', {Area: 1},\n"
        u"    function (p) { seen.push(p.Area + '/' + p.Channel); });\n"
        u"RazurOduzi.Log('registered ' + (id >= 0));\n");
  }),
            S_OK);
  ASSERT_TRUE(app_->WaitForCalls("Log", 1));
  EXPECT_EQ(app_->LogLines().back(), u"registered true");
  // The registration is applied by the event thread; the other handler is
  // the backlight controller's "Reset" listener.
  ASSERT_TRUE(WaitUntil([&] { return global_->Events().HandlerCount() == 2; }));

  ASSERT_TRUE(far.Write(kAreaFiveLevel));
  ASSERT_TRUE(far.Write(kAreaOneLevel));
  ASSERT_TRUE(WaitUntil([&] { return sta.Run([&] { return engine->EvalText(u"seen.length"); }) != "0"; }));
  // The area 5 frame came first and was filtered out: one call, for area 1.
  EXPECT_EQ(sta.Run([&] { return engine->EvalText(u"seen.join()"); }), "1/3");

  // The pages go, then the project: every thread of Global is joined.
  ComPtr<IDataContext> context = ComPtr<IDataContext>::QueryFrom(view.Get());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->DestroyDependantObjects(), S_OK);
  EXPECT_EQ(ComPtr<IDestroy>::QueryFrom(view.Get())->Destroy(), S_OK);
  DestroyGlobal(global_);
  EXPECT_EQ(global_->Events().HandlerCount(), 0u);
  EXPECT_FALSE(CMyComModule::Instance().ThreadPool());
  sta.Run([&] { engine.reset(); });
  context.Reset();
  view.Reset();
  global_.Reset();
}

}  // namespace
