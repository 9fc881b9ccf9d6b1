// The memory limit of the script engines: a script that asks for more than
// the limit fails with "Out of memory", reported to its engine's site like
// any script error, and the engine (and the program) goes on (a string
// doubled in a loop reached 2.6 GB).
#include "platform/kernel/clock.h"
#include "platform/script/script_engine.h"
#include "script_test_util.h"

namespace {

using namespace script_test;

// The scripts run on a clock of the test's that stands still, so that only
// the heap limit can stop them, however slow the build (a sanitizer's) or
// the machine.
class HeapLimitTest : public testing::Test {
 protected:
  HeapLimitTest() : previous_(platform::GetScriptHeapLimit()), clockScope_(clock_) {
    platform::SetScriptHeapLimit(size_t{16} << 20);
  }
  ~HeapLimitTest() override { platform::SetScriptHeapLimit(previous_); }

 private:
  size_t previous_;
  platform::ManualClock clock_{5000};
  platform::ScopedClock clockScope_;
};

TEST_F(HeapLimitTest, AScriptBeyondTheLimitFailsAndTheEngineGoesOn) {
  const struct {
    const char* name;
    const char16_t* code;
  } cases[] = {
      {"a string doubled", u"var s = 'x', a;\nfor (;;) s = s + s;"},
      {"an array grown", u"var s, a = [];\nfor (var i = 0; ; ++i) a.push('item ' + i);"},
      {"caught and tried again",
       u"for (var n = 0; n < 3; ++n) {\n  try { var s = 'x'; for (;;) s += s; } catch (e) {}\n}\nfor (;;) s "
       u"+= s;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine e;
    EXPECT_EQ(e.Run(c.code), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), 1u);
    EXPECT_EQ(e.site->errors.back().scode, LV_HR(0x800A0007));
    EXPECT_EQ(U8(e.site->errors.back().description), "Out of memory");
    // The engine works, and what the failed script held is free again
    // once nothing refers to it.
    EXPECT_EQ(e.EvalText(u"1 + 1"), "2");
    EXPECT_EQ(
        e.EvalText(u"(function () { s = null; a = null; var t = 'y'; for (var i = 0; i < 20; ++i) t += t; "
                   u"return t.length; })()"),
        "1048576");
  }
}

}  // namespace
