// The desktop application's command line.
//
// Words begin right after a '-' anywhere in the text (inside a folder name
// too) or after a '/' that starts an argument, and are compared by prefix
// without regard to case; the first match of "extract", "panic",
// "standalone", "tablet", "fullscreen", "editor", "nocenter", "path"
// applies and the scan goes on right after the word. Unknown words are
// ignored. On Linux a '/' inside a path is a folder separator, so it starts
// a word only at the beginning of an argument that holds no other '/'
// ("/editor" is a word, "/home/editor/p" is not).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

class CAppSettings;

// Model numbers of the default projects.
inline constexpr DWORD kModelRZM2 = 100;
inline constexpr DWORD kModelRZM3 = 160;
inline constexpr DWORD kModelRZM4 = 170;

struct CommandLine {
  // "panic": no project check, no scripts, no memory watch, the error page.
  bool panic = false;
  // "standalone", "tablet", "fullscreen", "editor": the editor layout.
  bool editorLayout = false;
  // "nocenter": the frame is not centred on the screen.
  bool noCenter = false;
  // "path": the text after the blank that follows the word, to the end of
  // the line, enclosing quotes removed. The last "path" with a folder wins.
  bool hasProjectPath = false;
  std::u16string projectPath;
  // "extract[RZM2|RZM3|RZM4] target": unpack a default project and end. The
  // scan stops at a target, since the program ends there; without a target
  // the program ends all the same (exit code 0) and unpacks nothing.
  bool extract = false;
  DWORD extractModel = kModelRZM4;
  bool hasExtractTarget = false;
  std::u16string extractTarget;
  // "--help" or "-h" as an argument of its own: print the usage and end.
  bool help = false;

  // The program starts its window only when no word ends it first.
  bool EndsWithoutWindow() const { return help || extract; }
};

CommandLine ParseCommandLine(std::u16string_view text);

// The arguments of main (without the program's own path, whose folders
// would otherwise read as words) as one command-line text: joined with
// blanks, an argument with a blank or tab in it quoted.
std::u16string CommandLineFromArguments(int argc, const char* const* argv);

// The layout override and the centring flag that the line asks for.
void ApplyCommandLine(const CommandLine& line, CAppSettings* settings);

// The text "--help" prints.
std::string UsageText();

// What the line does before any window: "--help" prints the usage to `out`;
// "extract" unpacks the default project (its error, if any, goes to `err`).
// Answers the exit code when the program ends here: 0, or 1 when unpacking
// failed; nothing when the program goes on to its window.
std::optional<int> RunEndingWords(const CommandLine& line, std::FILE* out, std::FILE* err);

// Removes quotes that enclose the whole text (one pair).
std::u16string UnquoteSpaces(std::u16string_view text);
