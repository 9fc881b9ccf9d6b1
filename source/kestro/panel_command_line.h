// The panel application's command line.
//
// Every position after a "-" or "/" starts a word, and a word runs to the
// end of the line; the words are compared whole and without regard to
// case, from left to right. So "-panic" asks for the panic start while
// "-panic -x" does not (its words are "panic -x" and "x"), and an option is
// recognised only when it is the last thing on the line.
//
//   "UnregServer"  unregister the classes; no run           (stops the scan)
//   "RegServer"    register the classes and the objects
//                  library; no run                          (stops the scan)
//   "Automation"   run as an automation server only         (stops the scan)
//   "Embedding"    the same as "Automation"                 (stops the scan)
//   "help"         print the usage ("--help", "-help")      (stops the scan)
//   "version"      print the version ("--version")          (stops the scan)
//   "panic"        the panic start of the watchdog          (the scan goes on)
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PanelCommandLine {
  enum class Mode { kRun, kRegServer, kUnregServer, kAutomation, kHelp, kVersion };
  Mode mode = Mode::kRun;
  bool panic = false;
};

PanelCommandLine ParsePanelCommandLine(std::u16string_view text);

// The first of the program's arguments (argv[1] on) that is not one word:
// "-", "--" or "/" and then one of the words above, in any case ("-h",
// "-panic -x" as one argument and "panic" without its dash are not).
// Such an argument is refused (exit code 2) before anything starts, so
// that a mistyped option never starts the panel, its watchdog with it.
std::optional<std::string> UnknownPanelArgument(int argc, const char* const* argv);

// The usage text of `kestro --help`.
std::string PanelUsageText();
