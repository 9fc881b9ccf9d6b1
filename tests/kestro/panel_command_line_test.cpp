/*
 * Tests the panel's command-line reading two ways: ParsePanelCommandLine turns one whole line into
 * a mode and a panic flag, and UnknownPanelArgument checks an argv array and names an argument
 * that is not one whole known word. Each test walks a table of cases, with a trace so that a
 * failing row is named.
 */
#include "kestro/panel_command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Mode = PanelCommandLine::Mode;

// One row for the line parser: the whole line, then the mode and panic flag it must give.
struct CommandLineCase {
  const char16_t* text;
  Mode mode;
  bool panic;
};

TEST(PanelCommandLineTest, WordsAreWholeCaseFreeAndRunToTheEndOfTheLine) {
  // Among these rows, the last word decides between a registration mode and panic: "-RegServer
  // -panic" runs with panic, while "-panic /RegServer" registers and drops the panic.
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
    // SCOPED_TRACE takes narrow text; each char16_t is copied into a char, which reads right
    // because every case here is plain ASCII.
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.panic, c.panic);
  }
}

// Each argument is one word, whole, after "-", "--" or "/"; any other is
// refused before anything starts.
TEST(PanelCommandLineTest, AnArgumentThatIsNoWordIsNamed) {
  // One row: the arguments after the program name, and the one expected back as unknown, or
  // nullopt when all are accepted.
  const struct {
    std::vector<const char*> arguments;
    std::optional<std::string> unknown;
  } cases[] = {
      {{}, std::nullopt},
      {{"-panic"}, std::nullopt},
      {{"/PANIC"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"-Help"}, std::nullopt},
      {{"-RegServer"}, std::nullopt},
      {{"/unregserver"}, std::nullopt},
      {{"-Embedding"}, std::nullopt},
      {{"-panic", "-RegServer"}, std::nullopt},
      {{"-h"}, "-h"},
      {{"panic"}, "panic"},
      {{"-panicky"}, "-panicky"},
      {{"-panic", "-x"}, "-x"},
      {{"-panic -x"}, "-panic -x"},
      {{"---panic"}, "---panic"},
      {{"-"}, "-"},
      {{""}, ""},
      {{"/var/lib/panic"}, "/var/lib/panic"},
  };
  for (const auto& c : cases) {
    // The program name leads, as in a real argv; the empty row expects nullopt, so argv[0] itself
    // is never reported.
    std::vector<const char*> argv = {"kestro"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(UnknownPanelArgument(static_cast<int>(argv.size()), argv.data()), c.unknown);
  }
}

}  // namespace
