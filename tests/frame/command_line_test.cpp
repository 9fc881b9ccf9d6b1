/*
 * Tests the command-line parser. ParseCommandLine takes either a list of UTF-16 arguments or argc
 * and argv with the program's path first, and returns a CommandLine of flags, an optional project
 * folder, a Qt platform name, an extract request and an error text. Describe flattens each result
 * into one string in a fixed order, so each row of a table of cases is checked with a single
 * comparison. The other tests cover how CommandLineFromArguments quotes its output, how
 * ApplyCommandLine writes into CAppSettings, and whether UsageText lists every option.
 */
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/app_settings.h"
#include "platform/base/strings.h"

namespace {

// What a parsed line asks for, in a few words ("panic; editor; path /srv/p",
// "extract RZM2 into /tmp/new", "error: unexpected argument 'x'"), so that
// a table of cases reads at a glance.
std::string Describe(const CommandLine& line) {
  // The parts are added in a fixed order, not in argument order, so "-editor -panic" and "/panic
  // /editor" both read "panic; editor".
  std::vector<std::string> parts;
  if (line.help) parts.push_back("help");
  if (line.version) parts.push_back("version");
  if (line.panic) parts.push_back("panic");
  if (line.editorLayout) parts.push_back("editor");
  if (line.noCenter) parts.push_back("nocenter");
  if (line.hasProjectPath) parts.push_back("path " + platform::ToUtf8(line.projectPath));
  if (line.hasQtPlatform) parts.push_back("platform " + line.qtPlatform);
  if (line.extract) {
    // Only kModelRZM2 and kModelRZM3 get their own names; every other value reads "RZM4". The
    // table therefore expects "RZM4" both for a bare -extract and for -extractRZM7.
    const char* model = line.extractModel == kModelRZM2   ? "RZM2"
                        : line.extractModel == kModelRZM3 ? "RZM3"
                                                          : "RZM4";
    // Without a target the model is dropped from the text, so "-extractRZM2" alone and "-extract"
    // alone both read "extract into nothing".
    parts.push_back(line.hasExtractTarget
                        ? std::string("extract ") + model + " into " + platform::ToUtf8(line.extractTarget)
                        : "extract into nothing");
  }
  // The error comes last, after whatever was parsed before it. "path /srv/my; error: unexpected
  // argument 'project'" shows that the folder parsed before the failure is kept.
  if (!line.error.empty()) parts.push_back("error: " + line.error);
  std::string text;
  // The "; " goes only between parts, so a line that asks for nothing, such as an empty argument
  // list, gives "".
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// Each argument is one thing: a word, or the folder that follows -path or
// -extract, taken whole whatever it holds.
TEST(CommandLineTest, Words) {
  // The arguments leave out the program's own path, which only the argc and argv overload expects.
  const struct {
    const char* what;
    std::vector<std::u16string> arguments;
    const char* asks;  // Describe's words
  } cases[] = {
      {"nothing", {}, ""},
      {"panic", {u"-panic"}, "panic"},
      {"panic and editor, any order", {u"-editor", u"-panic"}, "panic; editor"},
      {"panic and editor, other order", {u"/panic", u"/editor"}, "panic; editor"},
      {"standalone", {u"-standalone"}, "editor"},
      {"tablet", {u"-Tablet"}, "editor"},
      {"fullscreen, after two dashes", {u"--FULLSCREEN"}, "editor"},
      {"nocenter", {u"-nocenter"}, "nocenter"},
      {"unknown words are ignored", {u"-verbose", u"-x", u"/q", u"-"}, ""},
      {"prefix: longer words count", {u"-panicking", u"-editors"}, "panic; editor"},
      {"path", {u"-path", u"/srv/projects/Lobby"}, "path /srv/projects/Lobby"},
      {"path in any case after /", {u"/PATH", u"/srv/p"}, "path /srv/p"},
      {"longer word beginning with path", {u"-pathname", u"/srv/p"}, "path /srv/p"},
      {"path without a folder takes nothing", {u"-path"}, ""},
      {"a folder with blanks", {u"-path", u"/srv/My Projects/Lobby"}, "path /srv/My Projects/Lobby"},
      {"quotes that enclose the folder go", {u"-path", u"\"/srv/My P\""}, "path /srv/My P"},
      {"a word after the folder", {u"-path", u"/srv/My P", u"-editor"}, "editor; path /srv/My P"},
      {"a word inside the folder is none",
       {u"-path", u"/srv/old-editor-files"},
       "path /srv/old-editor-files"},
      {"extract inside the folder is none", {u"-path", u"/srv/my-extract test"}, "path /srv/my-extract test"},
      {"a folder ending in -panic", {u"-path", u"/srv/Lobby-panic"}, "path /srv/Lobby-panic"},
      {"a folder that looks like a word", {u"-path", u"-editor"}, "path -editor"},
      {"a folder named like help", {u"-path", u"--help"}, "path --help"},
      {"folder separators start no word", {u"-path", u"/home/panic/editor"}, "path /home/panic/editor"},
      {"last path wins", {u"-path", u"/a", u"-path", u"/b"}, "path /b"},
      {"extract without a target", {u"-extract"}, "extract into nothing"},
      {"extract RZM2 into a folder", {u"-extractRZM2", u"/tmp/new"}, "extract RZM2 into /tmp/new"},
      {"extract rzm3 in lower case", {u"-extractrzm3", u"/tmp/new"}, "extract RZM3 into /tmp/new"},
      {"extract RZM4", {u"-extractRZM4", u"/tmp/new"}, "extract RZM4 into /tmp/new"},
      {"extract without a model", {u"-extract", u"/tmp/new"}, "extract RZM4 into /tmp/new"},
      {"extract with an unknown model", {u"-extractRZM7", u"/tmp/new"}, "extract RZM4 into /tmp/new"},
      {"extract into a folder with blanks",
       {u"-extract", u"/tmp/a b", u"-panic"},
       "panic; extract RZM4 into /tmp/a b"},
      {"extract model without a target", {u"-extractRZM2"}, "extract into nothing"},
      {"extract with an empty target", {u"-extract", u""}, "extract into nothing"},
      // Another word after extract is no folder (a folder "-path" was made),
      // nor are blanks alone (a folder " " was made), and one extract is
      // all (the first was left unpacked into nothing).
      {"extract before another word",
       {u"-extract", u"-path", u"/srv/x"},
       "path /srv/x; extract into nothing"},
      {"extract before panic", {u"-extract", u"-panic"}, "panic; extract into nothing"},
      {"extract into blanks", {u"-extract", u" "}, "extract into nothing"},
      {"extract into blanks and a tab", {u"-extractRZM2", u" \t "}, "extract into nothing"},
      {"a folder below one named like a word", {u"-extract", u"./-path"}, "extract RZM4 into ./-path"},
      {"extract twice",
       {u"-extract", u"/a", u"-extract", u"/b"},
       "extract RZM4 into /b; error: -extract is given twice: one default project is unpacked at a time"},
      {"words before extract still count",
       {u"-panic", u"-extract", u"/tmp/x"},
       "panic; extract RZM4 into /tmp/x"},
      {"help", {u"--help"}, "help"},
      {"help among others", {u"-editor", u"-h", u"stray"}, "help"},
      {"help only as an argument of its own", {u"-path", u"/srv/--help-me"}, "path /srv/--help-me"},
      {"version", {u"--version"}, "version"},
      {"version among others", {u"-path", u"/srv/p", u"--version"}, "version"},
      {"help before version", {u"--version", u"--help"}, "help"},
      {"-version is a word, unknown", {u"-version"}, ""},
      // Qt's own option, whose platform name is no folder and no word.
      {"Qt's platform", {u"-platform", u"offscreen", u"-editor"}, "editor; platform offscreen"},
      {"Qt's platform after two dashes", {u"--platform", u"xcb"}, "platform xcb"},
      {"a platform without its name",
       {u"-platform"},
       "error: -platform needs the name of a platform (xcb, wayland, offscreen, ...)"},
      {"a folder without -path",
       {u"/srv/projects/Lobby"},
       "error: unexpected argument '/srv/projects/Lobby'"},
      {"a folder with blanks, unquoted",
       {u"-path", u"/srv/my", u"project"},
       "path /srv/my; error: unexpected argument 'project'"},
      {"words need - or /", {u"panic"}, "error: unexpected argument 'panic'"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(Describe(line), c.asks) << c.what;
    // This rule is checked for every case, not only for the help, version, extract and error rows:
    // no window is opened exactly when one of those four is set.
    EXPECT_EQ(line.EndsWithoutWindow(), line.help || line.version || line.extract || !line.error.empty())
        << c.what;
  }
}

// The folder is "/srv/" followed by 1500 'p' characters, 1505 in all, and it must come back
// unchanged.
TEST(CommandLineTest, LongPathIsKeptWhole) {
  // A folder cut at some fixed length would be another folder.
  const std::u16string folder = u"/srv/" + std::u16string(1500, u'p');
  const CommandLine line = ParseCommandLine({u"-path", folder});
  EXPECT_EQ(line.projectPath, folder);
}

TEST(CommandLineTest, TheProgramsOwnPathIsNoArgument) {
  // The program's folder contains "panic". If the first element were parsed, it would turn on
  // panic, so the false result shows it is skipped.
  const char* argv[] = {"/opt/panic-tools/atrivo", "-editor", "-path", "/srv/My Projects/Lobby"};
  const CommandLine line = ParseCommandLine(4, argv);
  EXPECT_FALSE(line.panic);  // the program's own folder is no word
  EXPECT_TRUE(line.editorLayout);
  EXPECT_EQ(line.projectPath, u"/srv/My Projects/Lobby");
  EXPECT_EQ(line.error, "");
}

TEST(CommandLineTest, FromArgumentsQuotesBlanks) {
  // The first element is dropped. "-panic" has no blank and stays bare, while the folder with
  // blanks and the empty last argument are each put in double quotes.
  const char* argv[] = {"/opt/panic-tools/kestro", "-panic", "/srv/My Projects/Lobby", ""};
  EXPECT_EQ(CommandLineFromArguments(4, argv), u"-panic \"/srv/My Projects/Lobby\" \"\"");
}

TEST(CommandLineTest, AppliesLayoutAndCentringToTheSettings) {
  CAppSettings settings;
  // Standalone is set beforehand. The next apply, whose line has no layout word, must still leave
  // the editor layout off.
  settings.Standalone = true;
  ApplyCommandLine(ParseCommandLine({u"-path", u"/srv/p"}), &settings);
  EXPECT_FALSE(settings.IsEditorLayout());
  EXPECT_TRUE(settings.CentreWindow());
  // A second apply on the same settings turns the layout on through -tablet and centring off
  // through -nocenter.
  ApplyCommandLine(ParseCommandLine({u"-tablet", u"-nocenter"}), &settings);
  EXPECT_TRUE(settings.IsEditorLayout());
  EXPECT_FALSE(settings.CentreWindow());
}

TEST(CommandLineTest, UsageNamesEveryWord) {
  const std::string usage = UsageText();
  for (const char* word : {"-path", "-editor", "-standalone", "-tablet", "-fullscreen", "-nocenter", "-panic",
                           "-extract", "-platform", "--help", "--version"}) {
    // This is a plain substring search, so it only checks that each option appears somewhere in
    // the usage text.
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
