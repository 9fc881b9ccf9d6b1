// The desktop application's command line, one argument at a time.
//
// An argument that starts with '-' (or "--"), or with a '/' when it holds
// no other '/' ("/editor" is a word, "/home/editor/p" is not), is a word,
// compared by prefix without regard to case; the first match of "extract",
// "panic", "standalone", "tablet", "fullscreen", "editor", "nocenter",
// "path" applies, and unknown words are ignored. "path" and "extract" take
// the next argument as their folder, whole, and Qt's own "-platform" takes
// the next argument as its platform's name: a '-' inside a folder's name
// (or at its start) begins no word, so "-path '/srv/my-extract test'"
// opens that folder. Any other argument is an error: a folder without
// "-path", or one with blanks that was not quoted, is not guessed at.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // "path FOLDER": the next argument, enclosing quotes removed. The last
  // "path" wins.
  bool hasProjectPath = false;
  std::u16string projectPath;
  // "extract[RZM2|RZM3|RZM4] FOLDER": unpack a default project into the
  // next argument (a new or empty folder) and end; without one the program
  // ends all the same (exit code 0) and unpacks nothing.
  bool extract = false;
  DWORD extractModel = kModelRZM4;
  bool hasExtractTarget = false;
  std::u16string extractTarget;
  // "-platform NAME" (Qt's own option): the window system's platform plug-in,
  // handed to Qt as it stands.
  bool hasQtPlatform = false;
  std::string qtPlatform;
  // "--help" or "-h" as an argument of its own: print the usage and end.
  bool help = false;
  // "--version" as an argument of its own: print the version and end.
  bool version = false;
  // An argument that is neither a word nor a word's folder: the program
  // says so and ends (exit code 2).
  std::string error;

  // The program starts its window only when no word ends it first.
  bool EndsWithoutWindow() const { return help || version || extract || !error.empty(); }
};

CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments);
// The arguments of main; the program's own path (argv[0]) is none of them.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The arguments of main (without the program's own path) as one
// command-line text, as the panel application reads its words: joined with
// blanks, an argument with a blank or tab in it quoted.
std::u16string CommandLineFromArguments(int argc, const char* const* argv);

// The layout override and the centring flag that the line asks for.
void ApplyCommandLine(const CommandLine& line, CAppSettings* settings);

// The text "--help" prints.
std::string UsageText();

// What the line does before any window: "--help" prints the usage to `out`,
// "--version" the program's version (its version note);
// an argument that is no word is named on `err` (exit code 2); "extract"
// unpacks the default project (its error, if any, goes to `err`). Answers
// the exit code when the program ends here: 0, or 1 when unpacking failed;
// nothing when the program goes on to its window.
std::optional<int> RunEndingWords(const CommandLine& line, std::FILE* out, std::FILE* err);

// Removes quotes that enclose the whole text (one pair).
std::u16string UnquoteSpaces(std::u16string_view text);
