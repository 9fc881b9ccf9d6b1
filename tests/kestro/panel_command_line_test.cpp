#include "kestro/panel_command_line.h"

#include <gtest/gtest.h>

namespace {

using Mode = PanelCommandLine::Mode;

struct CommandLineCase {
  const char16_t* text;
  Mode mode;
  bool panic;
};

TEST(PanelCommandLineTest, WordsAreWholeCaseFreeAndRunToTheEndOfTheLine) {
  const CommandLineCase cases[] = {
      {u"", Mode::kRun, false},
      {u"-panic", Mode::kRun, true},
      {u"/PANIC", Mode::kRun, true},
      // The first word is "panic -x", the second "x": no panic.
      {u"-panic -x", Mode::kRun, false},
      {u"-x -panic", Mode::kRun, true},
      {u"-panicky", Mode::kRun, false},
      {u"panic", Mode::kRun, false},
      {u"/REGSERVER", Mode::kRegServer, false},
      {u"-RegServer", Mode::kRegServer, false},
      {u"-RegServer -panic", Mode::kRun, true},
      {u"-unregserver", Mode::kUnregServer, false},
      {u"-Automation", Mode::kAutomation, false},
      {u"/Embedding", Mode::kAutomation, false},
      {u"--help", Mode::kHelp, false},
      {u"-help", Mode::kHelp, false},
      // A registration word stops the scan: a later panic is not read.
      {u"-x /RegServer", Mode::kRegServer, false},
      {u"-panic /RegServer", Mode::kRegServer, false},
      // A "/" inside a path starts a word too.
      {u"/var/lib/panic", Mode::kRun, true},
      {u"/var/panic/lib", Mode::kRun, false},
  };
  for (const CommandLineCase& c : cases) {
    const PanelCommandLine line = ParsePanelCommandLine(c.text);
    const std::u16string text(c.text);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.panic, c.panic);
  }
}

}  // namespace
