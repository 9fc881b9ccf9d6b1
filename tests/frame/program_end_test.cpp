// How the real program ends: a close that a page asks for is the program's
// own end (exit code 0), and a stop asked for while it starts is served as
// the close it asks for, not by the signal's default action.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "frame/program_on_display.h"

namespace frame_test {
namespace {

class ProgramEndTest : public ProgramOnDisplayTest {
 protected:
  // The status of the program once it ended by itself within the bound.
  void ExpectEndedWell(const char* what) {
    ASSERT_TRUE(program_.WaitForEnd(std::chrono::seconds(60))) << what << ": the program did not end\n"
                                                               << ProgramOutput();
    const int status = program_.Status();
    ASSERT_TRUE(WIFEXITED(status)) << what << ": ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << ProgramOutput();
    EXPECT_EQ(WEXITSTATUS(status), 0) << what << "\n" << ProgramOutput();
  }
};

// RazurOduzi.Close() from a page's handler closes the program as its Exit
// command does, and the program says it ended well (it ended with 1).
TEST_F(ProgramEndTest, ACloseAskedForByAPageEndsTheProgramWell) {
  std::ofstream(project_ + "/Start.html", std::ios::trunc)
      << "<html><body>closing<script>\n"
         "function whenReady() {\n"
         "  if (typeof RazurOduzi == 'undefined') { setTimeout(whenReady, 10); return; }\n"
         "  setTimeout(function () { RazurOduzi.Close(); }, 50);\n"
         "}\n"
         "whenReady();\n"
         "</script></body></html>\n";
  ASSERT_TRUE(StartProgram());
  ExpectEndedWell("RazurOduzi.Close()");
}

// SIGTERM that comes while the program starts (here sent before it could
// run a line of its own: it starts with the signal blocked, as a launcher
// may start it, so the signal waits in it) closes it as a stop does, with
// exit code 0; before, it was either left waiting for ever or, sent in the
// first second, ended the program by the signal's default action.
TEST_F(ProgramEndTest, ASigtermWhileTheProgramStartsEndsItWell) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_TRUE(StartProgram(&blocked));
  ASSERT_EQ(::kill(program_.Pid(), SIGTERM), 0);
  ExpectEndedWell("SIGTERM at the start");
}

}  // namespace
}  // namespace frame_test
