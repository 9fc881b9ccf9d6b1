// Stopping script that does not end: from another thread, and by closing
// the engine from inside its own script.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "script_test_util.h"

struct IScriptProbe : IDispatch {};
LV_INTERFACE_ID(IScriptProbe, 0x5C2A7D12, 0x1B2C, 0x4D3E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6);

namespace {

using namespace script_test;

// Script calls Started() when it is about to loop; CloseEngine() closes the
// engine that runs the script.
class Probe : public platform::DispatchObject<Probe, IScriptProbe> {
 public:
  static platform::DispTable<Probe> DispatchMembers() {
    static const platform::DispMember<Probe> kMembers[] = {
        platform::DispMethod(u"Started", 1, &Probe::Started),
        platform::DispMethod(u"CloseEngine", 2, &Probe::CloseEngine),
    };
    return kMembers;
  }
  HRESULT Started() {
    std::lock_guard<std::mutex> lock(mutex);
    ++starts;
    changed.notify_all();
    return S_OK;
  }
  HRESULT CloseEngine() { return engine ? engine->Close() : E_UNEXPECTED; }

  // Waits until the script has started its loop (true) or its run has
  // ended without starting it (false). No time limit: what the script does
  // before its loop may take a slow or busy machine any time, and a run
  // that never comes to it ends by itself and says so.
  bool WaitForStartOrEnd() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return starts > 0 || runEnded; });
    return starts > 0;
  }
  void RunEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    runEnded = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int starts = 0;
  bool runEnded = false;
  IActiveScript* engine = nullptr;
};

// Runs `code` in `e` while another thread calls `stop` once the script has
// called Probe.Started(); the run's result.
template <typename Stop>
HRESULT RunAndStopOnStart(TestEngine& e, Probe& probe, const std::u16string& code, Stop stop) {
  std::thread worker([&] {
    if (probe.WaitForStartOrEnd()) stop();
  });
  const HRESULT hr = e.Run(code);
  probe.RunEnded();
  worker.join();
  return hr;
}

struct LoopCase {
  const char* name;
  const char16_t* code;
};

class LoopingScript : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopingScript, IsStoppedFromAnotherThread) {
  TestEngine e;
  auto probe = platform::MakeComObject<Probe>();
  e.AddItem(u"Probe", probe.Get());
  IActiveScript* engine = e.engine.Get();

  const HRESULT hr = RunAndStopOnStart(e, *probe, GetParam().code, [&] {
    EXCEPINFO quiet{};
    EXPECT_EQ(engine->InterruptScriptThread(SCRIPTTHREADID_ALL, &quiet, SCRIPTINTERRUPT_RAISEEXCEPTION),
              S_OK);
  });
  EXPECT_EQ(hr, E_ABORT);
  EXPECT_EQ(probe->starts, 1);
  // A plain stop is not a script error.
  EXPECT_TRUE(e.site->errors.empty());
  // The engine goes on working.
  EXPECT_EQ(e.EvalText(u"1 + 1"), "2");
}

const LoopCase kLoops[] = {
    {"PlainLoop", u"Probe.Started(); while (true) {}"},
    // Catching the stop does not keep the script going.
    {"LoopThatCatches", u"Probe.Started(); for (;;) { try { while (true) {} } catch (e) {} }"},
    {"LoopInAFunction", u"function spin(n) { while (n >= 0) n = n + 1; }\nProbe.Started();\nspin(0);"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoopingScript, testing::ValuesIn(kLoops),
                         [](const testing::TestParamInfo<LoopCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Interrupt, AStopWithAReasonIsReported) {
  TestEngine e;
  auto probe = platform::MakeComObject<Probe>();
  e.AddItem(u"Probe", probe.Get());
  IActiveScript* engine = e.engine.Get();
  EXPECT_EQ(RunAndStopOnStart(e, *probe, u"Probe.Started();\nwhile (true) {}",
                              [&] {
                                EXCEPINFO why{};
                                why.scode = E_ABORT;
                                why.bstrDescription = SysAllocString(u"shutting down");
                                EXPECT_EQ(engine->InterruptScriptThread(SCRIPTTHREADID_ALL, &why,
                                                                        SCRIPTINTERRUPT_RAISEEXCEPTION),
                                          S_OK);
                                SysFreeString(why.bstrDescription);
                              }),
            SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].scode, E_ABORT);
  EXPECT_EQ(U8(e.site->errors[0].description), "shutting down");
}

TEST(Interrupt, WhenNothingRunsItChangesNothing) {
  TestEngine e;
  SCRIPTTHREADSTATE state;
  ASSERT_EQ(e.engine->GetScriptThreadState(SCRIPTTHREADID_BASE, &state), S_OK);
  EXPECT_EQ(state, SCRIPTTHREADSTATE_NOTINSCRIPT);
  EXPECT_EQ(e.engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0), S_OK);
  EXPECT_EQ(e.Run(u"var i = 0; while (i < 300000) ++i;"), S_OK);
  EXPECT_EQ(e.EvalText(u"i"), "300000");
}

// The program asked to close (a signal handler holds every script): the
// run under way stops, quietly, wherever it is (a loop, a sort), so does a
// run that begins while the hold lasts, and runs go on once it is let go.
TEST(Interrupt, HoldingAllScriptsStopsEveryRunUntilReleased) {
  const char16_t* const kLoops[] = {
      u"Probe.Started(); while (true) {}",
      u"var words = []; for (var i = 0; i < 300000; ++i) words.push('w' + (i * 7919) % 300000);\n"
      u"Probe.Started(); for (;;) words.sort();",
  };
  // Only the hold stops them: no time limit that a slow machine (or a
  // sanitizer) could reach first while the words are made.
  ScopedScriptTimeLimit noTimeLimit(0);
  for (const char16_t* code : kLoops) {
    SCOPED_TRACE(U8(code));
    TestEngine e;
    auto probe = platform::MakeComObject<Probe>();
    e.AddItem(u"Probe", probe.Get());
    EXPECT_EQ(RunAndStopOnStart(e, *probe, code, [] { platform::HoldAllScripts(); }), E_ABORT);
    ASSERT_TRUE(platform::ScriptsHeld()) << "the script never came to its loop";
    EXPECT_EQ(e.Run(u"var done = false; for (var j = 0; j < 300000; ++j) {}\ndone = true;"), E_ABORT);
    platform::ReleaseScriptHold();
    EXPECT_EQ(e.EvalText(u"typeof done === 'undefined' || !done"), "true");
    EXPECT_EQ(e.Run(u"var done = false; for (var j = 0; j < 300000; ++j) {}\ndone = true;"), S_OK);
    EXPECT_EQ(e.EvalText(u"done"), "true");
    EXPECT_TRUE(e.site->errors.empty());
  }
}

TEST(Interrupt, ClosingTheEngineFromItsOwnScriptStopsIt) {
  TestEngine e;
  auto probe = platform::MakeComObject<Probe>();
  probe->engine = e.engine.Get();
  e.AddItem(u"Probe", probe.Get());
  EXPECT_EQ(e.Run(u"Probe.CloseEngine(); while (true) {}"), E_ABORT);
  SCRIPTSTATE state;
  ASSERT_EQ(e.engine->GetScriptState(&state), S_OK);
  EXPECT_EQ(state, SCRIPTSTATE_CLOSED);
  EXPECT_EQ(e.site->states.back(), SCRIPTSTATE_CLOSED);
  EXPECT_TRUE(e.site->errors.empty());
}

}  // namespace
