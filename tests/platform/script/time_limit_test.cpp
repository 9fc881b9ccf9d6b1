// The time limit of a run of script: a run that goes on too long is stopped
// and reported once, with the line it was at, to the engine whose script
// that is; the engine goes on working. Time is a ManualClock that script
// moves through a probe, so nothing here waits for the real limit. The
// runtime looks at the time every so many instructions, maybe right after
// the probe moved it: each loop is on the line of that move, so that the
// line of the stop is known.
#include <string>

#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/script/heap.h"
#include "script_test_util.h"

struct ITimeProbe : IDispatch {};
LV_INTERFACE_ID(ITimeProbe, 0x5C2A7D13, 0x1B2C, 0x4D3E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6);

namespace {

using namespace script_test;

// Pass(ms) moves the test's clock; Wait() is what the thread's event loop
// says when it is about to wait for events (under a message box script
// opened); Call(f) is C++ calling back into script.
class TimeProbe : public platform::DispatchObject<TimeProbe, ITimeProbe> {
 public:
  static platform::DispTable<TimeProbe> DispatchMembers() {
    static const platform::DispMember<TimeProbe> kMembers[] = {
        platform::DispMethod(u"Pass", 1, &TimeProbe::Pass),
        platform::DispMethod(u"Wait", 2, &TimeProbe::Wait),
        platform::DispMethod(u"Call", 3, &TimeProbe::Call),
    };
    return kMembers;
  }
  HRESULT Pass(LONG ms) {
    clock->Advance(static_cast<DWORD>(ms));
    return S_OK;
  }
  HRESULT Wait() {
    platform::NoteScriptThreadWaiting();
    return S_OK;
  }
  HRESULT Call(IDispatch* function) {
    if (!function) return E_POINTER;
    DISPPARAMS none{};
    EXCEPINFO ei{};
    ComVariant result;
    callResult = function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                  &result, &ei, nullptr);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    return callResult;
  }

  platform::ManualClock* clock = nullptr;
  HRESULT callResult = S_OK;
};

// A limit of one second on a clock of the test's, both given back after.
class TimeLimitTest : public testing::Test {
 protected:
  TimeLimitTest() : previousLimit_(platform::GetScriptTimeLimit()), clockScope_(clock_) {
    platform::SetScriptTimeLimit(1000);
    probe_->clock = &clock_;
  }
  ~TimeLimitTest() override { platform::SetScriptTimeLimit(previousLimit_); }

  // An engine that knows the probe as "Probe".
  void AddProbe(TestEngine& e) { e.AddItem(u"Probe", probe_.Get()); }

  platform::ManualClock clock_{5000};
  DWORD previousLimit_;
  platform::ScopedClock clockScope_;
  ComPtr<TimeProbe> probe_ = platform::MakeComObject<TimeProbe>();
};

struct EndlessCase {
  const char* name;
  const char16_t* code;
  ULONG line;  // where the loop is (the text starts at line 1)
  const char* lineText;
};

class EndlessScript : public TimeLimitTest, public testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessScript, IsStoppedOnceItsTimeIsUpAndTheEngineGoesOn) {
  const EndlessCase& c = GetParam();
  TestEngine e;
  AddProbe(e);
  // Twice: the second run has its own time and is stopped again.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(e.Run(c.code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), static_cast<size_t>(run));
    const ReportedError& error = e.site->errors.back();
    EXPECT_EQ(error.scode, platform::kScriptTimedOut);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(U8(error.lineText), c.lineText);
    EXPECT_EQ(e.EvalText(u"1 + 1"), "2");
  }
}

const EndlessCase kEndless[] = {
    {"PlainLoop", u"var before = 1;\nProbe.Pass(1000); while (true) {}", 2,
     "Probe.Pass(1000); while (true) {}"},
    // Catching the stop does not keep the script going.
    {"LoopThatCatches",
     u"var before = 1;\nProbe.Pass(1000); for (;;) { try { while (true) {} } catch (e) {} }", 2,
     "Probe.Pass(1000); for (;;) { try { while (true) {} } catch (e) {} }"},
    {"LoopInAFunction", u"function spin() {\n  Probe.Pass(1000); for (var i = 0; ; ++i) {}\n}\nspin();", 2,
     "  Probe.Pass(1000); for (var i = 0; ; ++i) {}"},
    // C++ that script called calls back into the loop: reported once, at the
    // loop, and the stop goes on through the C++ to the outer script.
    {"LoopInACallbackOfCpp",
     u"Probe.Call(function () {\n  Probe.Pass(1000); while (true) {}\n});\nvar after = 1;", 2,
     "  Probe.Pass(1000); while (true) {}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndlessScript, testing::ValuesIn(kEndless),
                         [](const testing::TestParamInfo<EndlessCase>& info) {
                           return std::string(info.param.name);
                         });

// A loop around calls that take long (each here 50 ms of the test's clock,
// with hardly an instruction between them) is stopped within a second of
// the limit: the time is looked at after so few instructions as the last
// ones took long, and at every call into C++ (a loop around slow built-ins
// ran past 60 s with a limit of 3 s).
TEST_F(TimeLimitTest, ALoopAroundSlowCallsIsStoppedWithinASecondOfTheLimit) {
  TestEngine e;
  AddProbe(e);
  const DWORD start = platform::GetTickCount();
  EXPECT_EQ(e.Run(u"for (var i = 0; ; ++i) Probe.Pass(50);"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors.back().scode, platform::kScriptTimedOut);
  const DWORD spent = platform::GetTickCount() - start;
  EXPECT_GE(spent, 1000u);
  EXPECT_LE(spent, 2000u);
}

// Quick calls are looked after less often than slow ones, but a loop whose
// calls turn slow after many quick ones is still stopped within a second
// of the limit, wherever among the looks the turn falls.
TEST_F(TimeLimitTest, ALoopOfQuickCallsThatTurnSlowIsStoppedWithinASecondOfTheLimit) {
  TestEngine e;
  AddProbe(e);
  size_t runs = 0;
  for (int quick : {4000, 4011, 4022, 4033, 4044, 4055}) {
    SCOPED_TRACE(quick);
    const DWORD start = platform::GetTickCount();
    const std::u16string code = u"for (var i = 0; ; ++i) Probe.Pass(i < " +
                                platform::FromUtf8(std::to_string(quick)) + u" ? 0 : 50);";
    EXPECT_EQ(e.Run(code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), ++runs);
    EXPECT_EQ(e.site->errors.back().scode, platform::kScriptTimedOut);
    const DWORD spent = platform::GetTickCount() - start;
    EXPECT_GE(spent, 1000u);
    EXPECT_LE(spent, 2000u);
  }
}

// A clock on which each look at the time takes a millisecond, once it is
// started: the time a run takes is the work it does between looks.
class LookClock final : public platform::Clock {
 public:
  DWORD TickCount() const override { return ticking_ ? now_.fetch_add(1) + 1 : now_.load(); }
  void Start() { ticking_ = true; }

 private:
  mutable std::atomic<DWORD> now_{5000};
  std::atomic<bool> ticking_{false};
};

// One call of a built-in that works on in C without an instruction or an
// allocation: a regular expression that backtracks (some seven seconds of
// work, ended only by the runtime's own step limit, as another error), or
// one that does so at each place a split looks. The run's time is up in
// the middle of the call, which then fails within a few of its steps, as
// a stop.
TEST_F(TimeLimitTest, ABuiltInThatBacktracksIsStoppedInsideItsCall) {
  const char16_t* const kCalls[] = {
      u"var s = 'a';\nwhile (s.length < 20000) s += s;\n/a*a*a*a*b/.test(s);",
      u"var s = 'a';\nwhile (s.length < 200000) s += s;\ns.split(/a*?b/);",
      u"var s = 'a';\nwhile (s.length < 20000) s += s;\ns.replace(/a*a*a*a*b/, 'x');",
  };
  for (const char16_t* code : kCalls) {
    SCOPED_TRACE(U8(code));
    LookClock looks;
    platform::ScopedClock clock(looks);
    looks.Start();
    TestEngine e;
    EXPECT_EQ(e.Run(code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), 1u);
    EXPECT_EQ(e.site->errors[0].scode, platform::kScriptTimedOut);
    EXPECT_EQ(e.site->errors[0].line, 3u);
    EXPECT_EQ(e.EvalText(u"1 + 1"), "2");
  }
}

// The sort of a large array works in C, comparing strings without an
// instruction or an allocation: a loop around the sort of 200,000 strings
// ran seven seconds past a three-second limit. It looks at the time as it
// goes: the run is stopped inside one call, at its line, and the engine
// goes on. A sort that a try block holds is still stopped.
TEST_F(TimeLimitTest, ASortIsStoppedInsideItsCall) {
  const char16_t* const kSorts[] = {
      u"var n = 0;\nwords.sort();\nn = 1;",
      u"var n = 0;\ntry { words.sort(); } catch (e) {}\nn = 1;",
      u"var n = 0;\nwords.sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });\nn = 1;",
  };
  LookClock looks;
  platform::ScopedClock clock(looks);
  TestEngine e;
  ASSERT_EQ(
      e.Run(u"var words = [];\nfor (var i = 0; i < 100000; ++i) words.push('w' + ((i * 7919) % 100000));"),
      S_OK);
  looks.Start();
  size_t errors = 0;
  for (const char16_t* code : kSorts) {
    SCOPED_TRACE(U8(code));
    EXPECT_EQ(e.Run(code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), ++errors);
    EXPECT_EQ(e.site->errors.back().scode, platform::kScriptTimedOut);
    EXPECT_EQ(e.site->errors.back().line, 2u);
    EXPECT_EQ(e.EvalText(u"n"), "0");
    EXPECT_EQ(e.EvalText(u"words.length"), "100000");
  }
}

// One search of a long pattern in a long text (2 Mi 'a' and a 'b' in 4 Mi
// 'a') held the program for good, whether to find it (indexOf), to split
// at it or to replace it: the search compared the whole pattern at each
// place, in C, and never looked at the time. It costs the text's
// length now and looks at the time as it goes: the run is stopped inside
// the call, at its line, and the engine goes on.
TEST_F(TimeLimitTest, ASearchIsStoppedInsideItsCall) {
  const char16_t* const kSearches[] = {
      u"var n = 0;\nh.indexOf(p);\nn = 1;",
      u"var n = 0;\nh.lastIndexOf(p);\nn = 1;",
      u"var n = 0;\nh.includes(p);\nn = 1;",
      u"var n = 0;\nh.split(p);\nn = 1;",
      u"var n = 0;\nh.replace(p, 'x');\nn = 1;",
      u"var n = 0;\nh.replace(p, function () { return 'x'; });\nn = 1;",
  };
  LookClock looks;
  platform::ScopedClock clock(looks);
  TestEngine e;
  ASSERT_EQ(
      e.Run(u"var h = 'a';\nwhile (h.length < (1 << 22)) h += h;\nvar p = h.substring(0, 1 << 21) + 'b';"),
      S_OK);
  looks.Start();
  size_t errors = 0;
  for (const char16_t* code : kSearches) {
    SCOPED_TRACE(U8(code));
    EXPECT_EQ(e.Run(code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), ++errors);
    EXPECT_EQ(e.site->errors.back().scode, platform::kScriptTimedOut);
    EXPECT_EQ(e.site->errors.back().line, 2u);
    EXPECT_EQ(e.EvalText(u"n"), "0");
  }
}

// The compile of a regular expression works in C: a class of many whole
// ranges under /i (each code point of each range folded), or many
// alternatives (each one moving all the code made so far), held the
// program for seconds to minutes, short as the pattern was. Wherever the
// pattern comes from (the constructor, a literal in source that eval or
// Function compiles, a string that a search makes into one), the compile
// looks at the time as it goes: the run is stopped inside the call, at its
// line, and the engine goes on.
TEST_F(TimeLimitTest, ARegularExpressionsCompileIsStoppedInsideItsCall) {
  // The line of the stop, where the calling script's line is what the
  // error names (the compile of eval's or Function's source names none).
  struct Compile {
    const char16_t* code;
    uint32_t line;
  };
  const Compile kCompiles[] = {
      {u"var n = 0;\nnew RegExp(ranges, 'i');\nn = 1;", 2},
      {u"var n = 0;\nRegExp(ranges, 'i');\nn = 1;", 2},
      {u"var n = 0;\neval('/' + ranges + '/i');\nn = 1;", 0},
      {u"var n = 0;\nnew Function('return /' + ranges + '/i;');\nn = 1;", 0},
      {u"var n = 0;\nnew RegExp(alternatives);\nn = 1;", 2},
      {u"var n = 0;\neval('/' + alternatives + '/');\nn = 1;", 0},
      {u"var n = 0;\n'b'.match(alternatives);\nn = 1;", 2},
      {u"var n = 0;\n'b'.search(alternatives);\nn = 1;", 2},
  };
  // A tenth of a second, each look at the time a millisecond: some 6,400
  // steps of the compile, where the patterns have several times as many.
  platform::SetScriptTimeLimit(100);
  LookClock looks;
  platform::ScopedClock clock(looks);
  TestEngine e;
  ASSERT_EQ(e.Run(u"var ranges = '[';\nfor (var i = 0; i < 100; ++i) ranges += '\\\\u0000-\\\\uffff';\n"
                  u"ranges += ']';\nvar alternatives = Array(1 << 14).join('a|') + 'b';"),
            S_OK);
  looks.Start();
  // Each run below is stopped at the time limit, with n as it was.
  size_t errors = 0;
  auto expectStopped = [&](const std::u16string& code) {
    EXPECT_EQ(e.Run(code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), ++errors);
    EXPECT_EQ(e.site->errors.back().scode, platform::kScriptTimedOut);
    EXPECT_EQ(e.EvalText(u"n"), "0");
  };
  for (const Compile& compile : kCompiles) {
    SCOPED_TRACE(U8(compile.code));
    expectStopped(compile.code);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(e.site->errors.back().line, compile.line);
  }
  // A literal in the source of the run itself: the run's compile is
  // stopped, and reported as the time limit.
  std::u16string alternatives;
  for (int i = 1; i < (1 << 14); ++i) alternatives += u"a|";
  std::u16string ranges;
  for (int i = 0; i < 100; ++i) ranges += u"\\u0000-\\uffff";
  for (const std::u16string& literal : {u"/" + alternatives + u"b/", u"/[" + ranges + u"]/i"})
    expectStopped(u"n = 2;\nvar r = " + literal + u";\n");
  EXPECT_EQ(e.EvalText(u"new RegExp(ranges.substring(0, 14) + ']', 'i').test('\\u00e9')"), "true");
}

// A built-in that makes many objects (JSON.parse) runs out of time, in the
// middle of its work, over a heap of many objects: it gets no more memory,
// and the collections that the refusal starts compact the objects without
// being refused in turn (each refused compaction threw an error: some
// 25 s for 200,000 objects).
TEST_F(TimeLimitTest, AStopOverAHeapOfManyObjectsRefusesOnlyTheBuiltInsMemory) {
  LookClock looks;
  platform::ScopedClock clock(looks);
  TestEngine e;
  ASSERT_EQ(e.Run(u"var keep = [];\nfor (var i = 0; i < 200000; ++i) keep.push({k: i, s: 'abc'});\n"
                  u"var text = JSON.stringify(keep);"),
            S_OK);
  const std::shared_ptr<platform::script::Heap> heap = platform::script::Heap::ExistingForCurrentThread();
  ASSERT_TRUE(heap);
  const size_t refusedBefore = heap->RefusedAllocations();
  looks.Start();
  EXPECT_EQ(e.Run(u"var parsed = 0;\nfor (;;) { JSON.parse(text); ++parsed; }"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_EQ(e.site->errors[0].scode, platform::kScriptTimedOut);
  EXPECT_LT(heap->RefusedAllocations() - refusedBefore, 1000u);
  EXPECT_EQ(e.EvalText(u"keep.length"), "200000");
}

// JSON.parse and JSON.stringify of many objects run out of time inside one
// call: each is stopped there, at its line, without being refused memory
// (the runtime answers each refused allocation with up to ten collections
// of the whole heap: a loop around a round trip of 300,000 objects ran
// seconds past its limit).
TEST_F(TimeLimitTest, AJsonCallIsStoppedInsideItWithoutRefusingItMemory) {
  const char16_t* const kCalls[] = {
      u"var n = 0;\nJSON.parse(text);\nn = 1;",
      u"var n = 0;\nJSON.stringify(keep);\nn = 1;",
      u"var n = 0;\nfor (;;) JSON.parse(JSON.stringify(keep));\nn = 1;",
      u"var n = 0;\ntry { JSON.parse(text); } catch (e) { n = 2; }\nn = 1;",
      u"var n = 0;\ntry { JSON.parse(text); } finally { (function () { n = 3; })(); }\nn = 1;",
  };
  LookClock looks;
  platform::ScopedClock clock(looks);
  TestEngine e;
  ASSERT_EQ(
      e.Run(
          u"var keep = [];\nfor (var i = 0; i < 100000; ++i) keep.push({k: i, s: 'v' + i, n: [i, i + 1]});\n"
          u"var text = JSON.stringify(keep);"),
      S_OK);
  const std::shared_ptr<platform::script::Heap> heap = platform::script::Heap::ExistingForCurrentThread();
  ASSERT_TRUE(heap);
  looks.Start();
  size_t errors = 0;
  for (const char16_t* code : kCalls) {
    SCOPED_TRACE(U8(code));
    const size_t refusedBefore = heap->RefusedAllocations();
    EXPECT_EQ(e.Run(code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), ++errors);
    EXPECT_EQ(e.site->errors.back().scode, platform::kScriptTimedOut);
    EXPECT_EQ(e.site->errors.back().line, 2u);
    EXPECT_EQ(e.EvalText(u"n"), "0");
    EXPECT_EQ(heap->RefusedAllocations() - refusedBefore, 0u);
  }
  EXPECT_EQ(e.EvalText(u"keep.length"), "100000");
}

TEST_F(TimeLimitTest, AFunctionTheHostCallsIsStoppedToo) {
  TestEngine e;
  AddProbe(e);
  ASSERT_EQ(e.Run(u"function Main() {\n  Probe.Pass(1000); while (true) {}\n}"), S_OK);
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
  EXPECT_EQ(e.site->errors[0].scode, platform::kScriptTimedOut);
}

// A clock that, once ticking, moves 10 ms at each look: a close's
// finalizers are timed by the looks they make.
class TenPerLook final : public platform::Clock {
 public:
  DWORD TickCount() const override { return ticking ? now.fetch_add(10) + 10 : now.load(); }
  mutable std::atomic<DWORD> now{5000};
  std::atomic<bool> ticking{false};
};

// How long, by such a clock, the close of an engine takes once it has run
// `code`.
DWORD CloseTime(const char16_t* code) {
  TenPerLook looks;
  platform::ScopedClock clock(looks);
  TestEngine e;
  EXPECT_EQ(e.Run(code), S_OK);
  looks.ticking = true;
  const DWORD start = looks.now;
  EXPECT_EQ(e.engine->Close(), S_OK);
  return looks.now - start;
}

// Script may give its objects finalizers, which the runtime runs when it
// frees them: here at the engine's close, with no run of script under way
// (a page's close, the program's end). One that goes on is stopped at the
// time limit as a run is (with no limit set, at the default one), so that
// a closing page ends. Each look at the time takes 10 ms; the loop would
// end on its own long after the limit.
TEST_F(TimeLimitTest, AFinalizerRunWhenTheEngineClosesIsStoppedAtTheLimit) {
  for (DWORD limit : {1000u, 0u}) {
    SCOPED_TRACE(limit);
    platform::SetScriptTimeLimit(limit);
    const DWORD spent = CloseTime(
        u"var keep = {};\nDuktape.fin(keep, function () { for (var i = 0; i < 3000000; ++i) {} });");
    const DWORD expected = limit ? limit : platform::kDefaultScriptTimeLimitMs;
    EXPECT_GE(spent, expected);
    EXPECT_LE(spent, expected + 100u);
  }
}

// A finalizer whose one call works in C (the compile of a regular
// expression of many alternatives) comes back to no instruction: the
// compile's steps look at the time of such a run too, so that the close
// of a page ends at the limit.
TEST_F(TimeLimitTest, AFinalizersRegularExpressionCompileIsStoppedAtTheLimit) {
  platform::SetScriptTimeLimit(1000);
  const DWORD spent = CloseTime(
      u"var keep = {}, alternatives = Array(1 << 14).join('a|') + 'b';\n"
      u"Duktape.fin(keep, function () { new RegExp(alternatives); });");
  EXPECT_GE(spent, 1000u);
  EXPECT_LE(spent, 1100u);
}

struct FinishCase {
  const char* name;
  DWORD limit;
  const char16_t* code;
  bool stopped;
};

class RunsWithinTheirTime : public TimeLimitTest, public testing::WithParamInterface<FinishCase> {};

// Each loop runs long enough for the runtime to look at the time many times.
TEST_P(RunsWithinTheirTime, EndOrAreStopped) {
  const FinishCase& c = GetParam();
  platform::SetScriptTimeLimit(c.limit);
  TestEngine e;
  AddProbe(e);
  EXPECT_EQ(e.Run(c.code), c.stopped ? SCRIPT_E_REPORTED : S_OK);
  EXPECT_EQ(e.EvalText(u"typeof done"), c.stopped ? "undefined" : "boolean");
  EXPECT_EQ(e.site->errors.size(), c.stopped ? 1u : 0u);
}

const FinishCase kFinish[] = {
    {"JustWithinTheLimit", 1000, u"Probe.Pass(999);\nfor (var i = 0; i < 1000000; ++i) {}\nvar done = true;",
     false},
    {"AtTheLimit", 1000, u"Probe.Pass(1000);\nfor (var i = 0; i < 1000000; ++i) {}\nvar done = true;", true},
    {"NoLimit", 0, u"Probe.Pass(100000000);\nfor (var i = 0; i < 1000000; ++i) {}\nvar done = true;", false},
    // Waiting for events (a message box) starts the time afresh...
    {"WaitingStartsTheTimeAfresh", 1000,
     u"Probe.Pass(900);\nProbe.Wait();\nProbe.Pass(900);\nfor (var i = 0; i < 1000000; ++i) {}\nvar done = "
     u"true;",
     false},
    // ...while time spent in C++ that does not wait counts.
    {"TimeInCppCounts", 1000,
     u"Probe.Pass(900);\nProbe.Pass(900);\nfor (var i = 0; i < 1000000; ++i) {}\nvar done = true;", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunsWithinTheirTime, testing::ValuesIn(kFinish),
                         [](const testing::TestParamInfo<FinishCase>& info) {
                           return std::string(info.param.name);
                         });

// Engines of one thread call each other's functions directly: the stop is
// reported to the engine whose script was looping, at its own line.
TEST_F(TimeLimitTest, ALoopInAnotherEnginesFunctionIsReportedToThatEngine) {
  TestEngine caller, callee;
  AddProbe(callee);
  ASSERT_EQ(callee.Run(u"function spin() {\n  Probe.Pass(1000); while (true) {}\n}", /*cookie=*/7), S_OK);
  caller.AddItem(u"Callee", callee.Global().Get());
  EXPECT_EQ(caller.Run(u"var before = 1;\nCallee.spin();", /*cookie=*/3), SCRIPT_E_REPORTED);
  EXPECT_TRUE(caller.site->errors.empty());
  ASSERT_EQ(callee.site->errors.size(), 1u);
  EXPECT_EQ(callee.site->errors[0].cookie, 7u);
  EXPECT_EQ(callee.site->errors[0].line, 2u);
  EXPECT_EQ(caller.EvalText(u"typeof Callee.spin"), "function");
  EXPECT_EQ(callee.EvalText(u"1 + 1"), "2");
}

TEST(ScriptTimeLimit, IsTenSecondsUnlessSet) {
  EXPECT_EQ(platform::kDefaultScriptTimeLimitMs, 10000u);
  EXPECT_EQ(platform::GetScriptTimeLimit(), platform::kDefaultScriptTimeLimitMs);
}

}  // namespace
