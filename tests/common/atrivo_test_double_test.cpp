/*
 * Tests of the recording application double and of CLogBase. They cover the answers the double
 * gives before configuration, the answers a test configures, the recorded calls with their
 * argument types, and use from several threads at once. Each test makes its own double with
 * MakeComObject and calls it through the IAtrivo pointer from AsAtrivo, as code under test would,
 * while configuring and inspecting it through the concrete pointer. Both pointers reach one
 * object, so configuration through one shows through the other.
 */
#include "atrivo_test_double.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/dispatch_ex_impl.h"
#include "platform/base/strings.h"

namespace {

using common_test::AtrivoTestDouble;

// A script object to hand through the application.
using ScriptObject = platform::ComObject<IDispatchExImplRaw>;

// A failed query is reported as a test failure, but the possibly null pointer is still returned to
// the caller.
ComPtr<IAtrivo> AsAtrivo(const ComPtr<AtrivoTestDouble>& app) {
  ComPtr<IAtrivo> atrivo;
  EXPECT_EQ(S_OK, app->QueryInterface(&atrivo));
  return atrivo;
}

TEST(AtrivoTestDouble, AnswersAsTheDesktopDoesUntilConfigured) {
  auto app = platform::MakeComObject<AtrivoTestDouble>();
  ComPtr<IAtrivo> atrivo = AsAtrivo(app);
  ComPtr<IAgileObject> agile;
  EXPECT_EQ(S_OK, atrivo->QueryInterface(&agile)) << "handed to every thread directly";

  ComPtr<IDispatch> out;
  // Without SetScript an id answers S_OK with a null object; only a missing output pointer fails,
  // with E_POINTER.
  EXPECT_EQ(S_OK, atrivo->GetScript(ComBSTR(u"Global"), &out));
  EXPECT_FALSE(out);
  EXPECT_EQ(E_POINTER, atrivo->GetScript(ComBSTR(u"Global"), nullptr));
  EXPECT_EQ(E_FAIL, atrivo->get_document(&out));
  EXPECT_EQ(S_FALSE, atrivo->get_Version(&out));
  EXPECT_EQ(S_FALSE, atrivo->UnPersist(ComBSTR(u"Schedules"), &out));
  // A null date makes SetLocalTime answer S_FALSE rather than the S_OK the other actions give.
  EXPECT_EQ(S_FALSE, atrivo->SetLocalTime(nullptr));

  LONG loaded = 0;
  EXPECT_EQ(S_OK, atrivo->LoadScript(ComBSTR(u"User"), ComBSTR(u"user.js"), &loaded));
  EXPECT_EQ(1, loaded);

  // Network settings read back what was stored; DHCP counts as on.
  LONG dhcp = 0;
  EXPECT_EQ(S_OK, atrivo->get_DHCP(&dhcp));
  EXPECT_EQ(1, dhcp);
  EXPECT_EQ(S_OK, atrivo->put_IPAddress(ComBSTR(u"10.0.0.5")));
  // A null BSTR is refused with E_INVALIDARG rather than stored as empty text.
  EXPECT_EQ(E_INVALIDARG, atrivo->put_DNS1(nullptr));
  ComBSTR address;
  EXPECT_EQ(S_OK, atrivo->get_IPAddress(&address));
  EXPECT_EQ(u"10.0.0.5", address.Str());
  // A setting never put reads back as empty text with S_OK, not as a failure.
  EXPECT_EQ(S_OK, atrivo->get_DNS2(&address));
  EXPECT_EQ(u"", address.Str());
}

TEST(AtrivoTestDouble, AnswersWhatTheTestConfigured) {
  auto app = platform::MakeComObject<AtrivoTestDouble>();
  ComPtr<IAtrivo> atrivo = AsAtrivo(app);
  auto hidden = platform::MakeComObject<ScriptObject>();
  auto keypad = platform::MakeComObject<ScriptObject>();
  app->SetScript(u" hidden script", hidden.Get());
  app->SetObject("get_Keypad", keypad.Get());
  app->SetProjectPath(u"/tmp/project");
  // Zero differs from the default of 1, so the later LoadScript shows that the configured value
  // reached its output.
  app->SetLoadScriptResult(0);

  ComPtr<IDispatch> script;
  EXPECT_EQ(S_OK, atrivo->GetScript(ComBSTR(u" hidden script"), &script));
  EXPECT_EQ(static_cast<IDispatch*>(hidden.Get()), script.Get());
  EXPECT_EQ(S_OK, atrivo->GetScript(ComBSTR(u"hidden script"), &script));
  EXPECT_FALSE(script) << "ids are exact";
  ComPtr<IDispatch> pad;
  EXPECT_EQ(S_OK, atrivo->get_Keypad(&pad));
  EXPECT_EQ(static_cast<IDispatch*>(keypad.Get()), pad.Get());
  ComBSTR folder;
  EXPECT_EQ(S_OK, atrivo->get_ProjectPath(&folder));
  EXPECT_EQ(u"/tmp/project", folder.Str());
  // The output starts at 1, so an output left untouched would not pass for the configured 0.
  LONG loaded = 1;
  EXPECT_EQ(S_OK, atrivo->LoadScript(ComBSTR(u"x"), ComBSTR(u"x.js"), &loaded));
  EXPECT_EQ(0, loaded);

  // A configured failure leaves the output alone; a success code replaces S_OK.
  app->SetResult("get_ProjectPath", E_ACCESSDENIED);
  // The BSTR starts null, so the null check after the failure shows the path was never written.
  ComBSTR untouched;
  EXPECT_EQ(E_ACCESSDENIED, atrivo->get_ProjectPath(&untouched));
  EXPECT_EQ(nullptr, untouched.Get());
  app->SetResult("Calibrate", S_FALSE);
  EXPECT_EQ(S_FALSE, atrivo->Calibrate(0));

  // Names are checked on configuration: "GetScripts" is no IAtrivo operation, and "GetScript" is
  // one but not among the getters SetObject accepts, so both calls throw.
  EXPECT_THROW(app->SetResult("GetScripts", E_FAIL), std::invalid_argument);
  EXPECT_THROW(app->SetObject("GetScript", nullptr), std::invalid_argument);
}

TEST(AtrivoTestDouble, RecordsEveryCallWithItsArguments) {
  auto app = platform::MakeComObject<AtrivoTestDouble>();
  ComPtr<IAtrivo> atrivo = AsAtrivo(app);
  auto object = platform::MakeComObject<ScriptObject>();

  // Six calls with different argument kinds: text, text with an object, a negative number, a null
  // text, a VARIANT, and no arguments. They are recorded in the order they were made.
  atrivo->Log(ComBSTR(u"Schedule a must wait 5 seconds to run\r\n"));
  atrivo->Persist(ComBSTR(u"State"), object.Get());
  atrivo->Calibrate(-1);
  atrivo->GoToPage(nullptr);
  ComVariant yes(true);
  atrivo->ShowKeyboard(yes);
  atrivo->Restart();

  const auto calls = app->Calls();
  ASSERT_EQ(6u, calls.size());
  EXPECT_EQ("Log", calls[0].method);
  EXPECT_EQ(u"Schedule a must wait 5 seconds to run\r\n", calls[0].Text(0));
  EXPECT_EQ("Persist", calls[1].method);
  EXPECT_EQ(u"State", calls[1].Text(0));
  ASSERT_EQ(VT_DISPATCH, calls[1].args[1].vt);
  // Persist's object is recorded as the very IDispatch pointer passed in.
  EXPECT_EQ(static_cast<IDispatch*>(object.Get()), calls[1].args[1].pdispVal);
  EXPECT_EQ(-1, calls[2].args[0].lVal);
  EXPECT_EQ(VT_NULL, calls[3].args[0].vt) << "a null text is told from an empty one";
  // The VARIANT keeps its own type, VT_BOOL, in the record.
  EXPECT_EQ(VT_BOOL, calls[4].args[0].vt);
  EXPECT_TRUE(calls[5].args.empty());
  EXPECT_EQ(1u, app->CountOf("Restart"));

  app->ClearCalls();
  EXPECT_TRUE(app->Calls().empty());
}

// Four threads each log 200 numbered lines, call GetScript and switch the configured Global script
// between an object and null, so recording, lookups and configuration all run at the same time.
TEST(AtrivoTestDouble, IsCalledFromSeveralThreadsAtOnce) {
  auto app = platform::MakeComObject<AtrivoTestDouble>();
  ComPtr<IAtrivo> atrivo = AsAtrivo(app);
  auto script = platform::MakeComObject<ScriptObject>();
  constexpr int kThreads = 4;
  constexpr int kLines = 200;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        atrivo->Log(ComBSTR(platform::FromUtf8(std::to_string(t) + ":" + std::to_string(i))));
        ComPtr<IDispatch> out;
        atrivo->GetScript(ComBSTR(u"Global"), &out);
        app->SetScript(u"Global", (i % 2) ? script.Get() : nullptr);
      }
    });
  }
  // The wait runs before the joins, so it must see all 800 Log calls made on other threads within
  // its default limit. The joins then let the last GetScript and SetScript calls finish before the
  // counts are read.
  EXPECT_TRUE(app->WaitForCalls("Log", kThreads * kLines));
  for (auto& thread : threads) thread.join();

  const auto lines = app->LogLines();
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
  // Each thread's lines arrive in its own order.
  for (int t = 0; t < kThreads; ++t) {
    // Lines of one thread are picked out by their "t:" prefix. Expected steps 0, 1, 2 and so on,
    // so thread 2's lines must read "2:0", "2:1" in that order, and any reordering within a thread
    // fails.
    int expected = 0;
    const std::u16string prefix = platform::FromUtf8(std::to_string(t) + ":");
    for (const auto& line : lines) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      EXPECT_EQ(prefix + platform::FromUtf8(std::to_string(expected)), line);
      ++expected;
    }
    EXPECT_EQ(kLines, expected);
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), app->CountOf("GetScript"));
  // With a zero limit the wait answers at once; Close was never called, so it reports false.
  EXPECT_FALSE(app->WaitForCalls("Close", 1, std::chrono::milliseconds(0)));
}

// CLogBase's own Log discards the line, while an override reached through a base pointer receives
// it, so Log is dispatched virtually.
TEST(CLogBase, TheBaseDropsLines) {
  CLogBase base;
  base.Log(u"nothing happens");  // and nothing crashes

  struct Collect : CLogBase {
    void Log(const std::u16string& line) override { lines.push_back(line); }
    std::vector<std::u16string> lines;
  } sink;
  CLogBase* asBase = &sink;
  asBase->Log(u"Line 3: unexpected end of file");
  EXPECT_EQ((std::vector<std::u16string>{u"Line 3: unexpected end of file"}), sink.lines);
}

}  // namespace
