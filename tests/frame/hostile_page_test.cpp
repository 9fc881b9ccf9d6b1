// Pages that never stop, run by the program itself (atrivo, started as a
// process on a virtual display, its bus a pseudo-terminal): timers that
// double at every turn, a page that makes itself grow without end, a
// script that loops for ever where no time limit stops it. The program
// goes on (its bus carries what the page sends after the page was
// stopped), and SIGTERM ends it well (exit code 0) while the page is at it.
//
// Before, the timers froze the program at full load and SIGTERM waited
// minutes; the growing page ended the program with std::bad_alloc; the
// endless loop kept SIGTERM waiting for ever.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>

#include "frame/program_on_display.h"
#include "objects/network_test_support.h"
#include "platform/registry/registry.h"

namespace frame_test {
namespace {

using network_test::Bytes;
using network_test::Frame;

// The preset frame of the example project's scene buttons for area 1 (its
// global script's AllOn and AllOff), with the project's fade; `presetByte`
// is the preset less one.
Bytes HostileScenePreset(BYTE presetByte) {
  return Frame({
      0x1C,        // logical frame
      0x01,        // area 1
      0x64,        // fade 2000 ms in 20 ms units, low byte
      presetByte,  // preset
      0x00,        // fade, high byte
      0x00,        // bank 0
      0xFF,        // join
  });
}
const Bytes kHostileAllOn = HostileScenePreset(0);
const Bytes kHostileAllOff = HostileScenePreset(3);

// Each page says it has begun with AllOn and that it is where the test
// wants it with AllOff. The project's engines reach the page once it has
// loaded, so it waits for them.
constexpr char kWaitForTheProject[] = R"(
function whenReady(then) {
  if (typeof Global == 'undefined') { setTimeout(function () { whenReady(then); }, 10); return; }
  Global.AllOn();
  then();
}
)";

struct HostilePage {
  const char* name;
  const char* script;
  // The stored setting lets script run as long as it likes (a page whose
  // making takes long in the sanitizers' builds on a busy machine, too).
  bool noTimeLimit;
};

const HostilePage kPages[] = {
    // Two more timers each time one fires. Once the program has stopped
    // them (they all go, with an error), a timer that the page sets then
    // says, a second later, that the program still runs the page.
    {"TimersThatDouble", R"(
var stopped = false;
function g() {
  try { setTimeout(g, 10); setTimeout(g, 10); } catch (e) {
    if (!stopped) { stopped = true; setTimeout(function () { Global.AllOff(); }, 1000); }
    throw e;
  }
}
whenReady(g);
)",
     false},
    // The page doubled, then text nodes of 8 Mi characters and one, for ever
    // each, where no time limit stops either; the page is at it no longer
    // once AllOff comes. (What grows is not shown: what the page may hold is
    // laid out in a second or so, and many more under the sanitizers.)
    {"APageThatGrows", R"(
var b = document.getElementById('b');
b.style.display = 'none';
b.innerHTML = '<i></i>';
function grow() { setTimeout(growText, 0); for (;;) b.innerHTML += b.innerHTML; }
function growText() {
  setTimeout(done, 0);
  var s = 'x'; while (s.length < (1 << 23)) s += s;
  s += 'x';
  for (;;) b.appendChild(document.createTextNode(s));
}
function done() { b.innerHTML = 'done'; Global.AllOff(); }
whenReady(grow);
)",
     true},
    // A loop that nothing stops but the close.
    {"ALoopWithoutATimeLimit", R"(
whenReady(function () { setTimeout(function () { Global.AllOff(); for (;;) {} }, 0); });
)",
     true},
    // Floats by the ten thousand, which the layout took minutes to place
    // (it takes the first few hundred as floats).
    {"ManyFloats", R"(
whenReady(function () {
  document.getElementById('b').innerHTML = new Array(22501).join(
      '<div style="float:left;width:3px;height:3px"></div><div style="float:right;width:2px;height:5px"></div>');
  setTimeout(function () { Global.AllOff(); }, 500);
});
)",
     true},
    // Floats and inline-blocks nested forty deep with text in each, which
    // the layout took hours for (twice the work at each step).
    {"NestedFloats", R"(
whenReady(function () {
  document.getElementById('b').innerHTML = new Array(41).join(
      '<div style="float:left">a <span style="display:inline-block">b ') + 'x';
  setTimeout(function () { Global.AllOff(); }, 500);
});
)",
     false},
    // A class attribute of half a million names, which style matching
    // compared each with every earlier one. (Each round doubles the names,
    // the new half each with a letter of the round in front.)
    {"ManyClassNames", R"(
whenReady(function () {
  var names = 'c';
  for (var i = 0; i < 19; ++i) {
    var letter = String.fromCharCode(100 + i);
    names = names + ' ' + letter + names.split(' ').join(' ' + letter);
  }
  document.getElementById('b').className = names;
  setTimeout(function () { Global.AllOff(); }, 500);
});
)",
     true},
    // The page's document saved as a value: its walk met ever new
    // collections and styles, for minutes and gigabytes. (Whether the
    // call fails or not, the page goes on.)
    {"PersistTheDocument", R"(
whenReady(function () {
  document.getElementById('b').innerHTML = new Array(301).join('<div><span>x</span> y</div>');
  try { RazurOduzi.Persist('d.xml', document); } catch (e) {}
  try { RazurOduzi.Persist('e.xml', {Page: {Body: document.body}}); } catch (e) {}
  setTimeout(function () { Global.AllOff(); }, 500);
});
)",
     false},
};

class HostilePageTest : public ProgramOnDisplayTest, public testing::WithParamInterface<HostilePage> {
 protected:
  void SetUp() override {
    ProgramOnDisplayTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(line_.Register());
  }

  void WriteStartPage(const HostilePage& page) {
    std::ofstream(project_ + "/Start.html", std::ios::binary | std::ios::trunc)
        << "<html><body><div id=\"b\"><span>grow</span> me</div>\n<script>" << kWaitForTheProject
        << page.script << "</script></body></html>\n";
  }

  network_test::DeviceFarEnd line_;
};

TEST_P(HostilePageTest, TheProgramOutlivesThePageAndEndsWellOnSigterm) {
  const HostilePage& page = GetParam();
  WriteStartPage(page);
  if (page.noTimeLimit) {
    SetDword(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\Options", u"ScriptTimeLimit", 0);
  }
  ASSERT_TRUE(StartProgram());
  auto nothing = [] {};
  // Start-up (the project, its scripts, the page) is slow on a loaded
  // machine; the page then gets to where it is wanted.
  ASSERT_TRUE(line_.Sees(kHostileAllOn, nothing, std::chrono::seconds(120))) << ProgramOutput();
  ASSERT_TRUE(line_.Sees(kHostileAllOff, nothing, std::chrono::seconds(120)))
      << "the program no longer runs the page\n"
      << ProgramOutput();
  ASSERT_TRUE(program_.Signal(SIGTERM));
  // It takes well under a second; the bound is for a machine at its limit.
  ASSERT_TRUE(program_.WaitForEnd(std::chrono::seconds(30))) << "SIGTERM was not served\n" << ProgramOutput();
  const int status = program_.Status();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << ProgramOutput();
  EXPECT_EQ(WEXITSTATUS(status), 0) << ProgramOutput();
}

INSTANTIATE_TEST_SUITE_P(Pages, HostilePageTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<HostilePage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace frame_test
