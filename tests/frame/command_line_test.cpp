#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/app_settings.h"
#include "platform/base/strings.h"

namespace {

struct LineCase {
  const char* what;
  std::vector<std::u16string> arguments;
  bool panic = false;
  bool editor = false;
  bool noCenter = false;
  const char16_t* path = nullptr;  // null: no project path
  bool extract = false;
  DWORD model = kModelRZM4;
  const char16_t* target = nullptr;  // null: no target
  bool help = false;
  const char* error = nullptr;  // what the error names; null: none
};

// Each argument is one thing: a word, or the folder that follows -path or
// -extract, taken whole whatever it holds.
TEST(CommandLineTest, Words) {
  const LineCase cases[] = {
      {"nothing", {}},
      {"panic", {u"-panic"}, true},
      {"panic and editor, any order", {u"-editor", u"-panic"}, true, true},
      {"panic and editor, other order", {u"/panic", u"/editor"}, true, true},
      {"standalone", {u"-standalone"}, false, true},
      {"tablet", {u"-Tablet"}, false, true},
      {"fullscreen", {u"--FULLSCREEN"}, false, true},
      {"nocenter", {u"-nocenter"}, false, false, true},
      {"unknown words are ignored", {u"-verbose", u"-x", u"/q"}},
      {"prefix: longer words count", {u"-panicking", u"-editors"}, true, true},
      {"path", {u"-path", u"/srv/projects/Lobby"}, false, false, false, u"/srv/projects/Lobby"},
      {"path in any case after /", {u"/PATH", u"/srv/p"}, false, false, false, u"/srv/p"},
      {"longer word beginning with path", {u"-pathname", u"/srv/p"}, false, false, false, u"/srv/p"},
      {"path without a folder takes nothing", {u"-path"}},
      {"a folder with blanks",
       {u"-path", u"/srv/My Projects/Lobby"},
       false,
       false,
       false,
       u"/srv/My Projects/Lobby"},
      {"quotes that enclose the folder go", {u"-path", u"\"/srv/My P\""}, false, false, false, u"/srv/My P"},
      {"a word after the folder", {u"-path", u"/srv/My P", u"-editor"}, false, true, false, u"/srv/My P"},
      {"a word inside the folder is none",
       {u"-path", u"/srv/old-editor-files"},
       false,
       false,
       false,
       u"/srv/old-editor-files"},
      {"extract inside the folder is none",
       {u"-path", u"/srv/my-extract test"},
       false,
       false,
       false,
       u"/srv/my-extract test"},
      {"a folder ending in -panic",
       {u"-path", u"/srv/Lobby-panic"},
       false,
       false,
       false,
       u"/srv/Lobby-panic"},
      {"a folder that looks like a word", {u"-path", u"-editor"}, false, false, false, u"-editor"},
      {"folder separators start no word",
       {u"-path", u"/home/panic/standalone/nocenter"},
       false,
       false,
       false,
       u"/home/panic/standalone/nocenter"},
      {"last path wins", {u"-path", u"/a", u"-path", u"/b"}, false, false, false, u"/b"},
      {"extract without a target", {u"-extract"}, false, false, false, nullptr, true},
      {"extract RZM2 into a folder",
       {u"-extractRZM2", u"/tmp/new"},
       false,
       false,
       false,
       nullptr,
       true,
       kModelRZM2,
       u"/tmp/new"},
      {"extract rzm3 in lower case",
       {u"-extractrzm3", u"/tmp/new"},
       false,
       false,
       false,
       nullptr,
       true,
       kModelRZM3,
       u"/tmp/new"},
      {"extract RZM4",
       {u"-extractRZM4", u"/tmp/new"},
       false,
       false,
       false,
       nullptr,
       true,
       kModelRZM4,
       u"/tmp/new"},
      {"extract without a model",
       {u"-extract", u"/tmp/new"},
       false,
       false,
       false,
       nullptr,
       true,
       kModelRZM4,
       u"/tmp/new"},
      {"extract with an unknown model",
       {u"-extractRZM7", u"/tmp/new"},
       false,
       false,
       false,
       nullptr,
       true,
       kModelRZM4,
       u"/tmp/new"},
      {"extract target with blanks and a word after",
       {u"-extract", u"/tmp/a b", u"-panic"},
       true,
       false,
       false,
       nullptr,
       true,
       kModelRZM4,
       u"/tmp/a b"},
      {"extract model without a target", {u"-extractRZM2"}, false, false, false, nullptr, true, kModelRZM4},
      {"extract with an empty target", {u"-extract", u""}, false, false, false, nullptr, true},
      {"words before extract still count",
       {u"-panic", u"-extract", u"/tmp/x"},
       true,
       false,
       false,
       nullptr,
       true,
       kModelRZM4,
       u"/tmp/x"},
      {"help", {u"--help"}, false, false, false, nullptr, false, kModelRZM4, nullptr, true},
      {"help among others",
       {u"-editor", u"-h"},
       false,
       false,
       false,
       nullptr,
       false,
       kModelRZM4,
       nullptr,
       true},
      {"help only as an argument of its own",
       {u"-path", u"/srv/--help-me"},
       false,
       false,
       false,
       u"/srv/--help-me"},
      {"a folder without -path",
       {u"/srv/projects/Lobby"},
       false,
       false,
       false,
       nullptr,
       false,
       kModelRZM4,
       nullptr,
       false,
       "/srv/projects/Lobby"},
      {"a folder with blanks, unquoted",
       {u"-path", u"/srv/my", u"project"},
       false,
       false,
       false,
       u"/srv/my",
       false,
       kModelRZM4,
       nullptr,
       false,
       "project"},
      {"words need - or /",
       {u"panic"},
       false,
       false,
       false,
       nullptr,
       false,
       kModelRZM4,
       nullptr,
       false,
       "panic"},
  };
  for (const LineCase& c : cases) {
    std::string text;
    for (const std::u16string& argument : c.arguments) text += " [" + platform::ToUtf8(argument) + "]";
    SCOPED_TRACE(std::string(c.what) + ":" + text);
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.panic, c.panic);
    EXPECT_EQ(line.editorLayout, c.editor);
    EXPECT_EQ(line.noCenter, c.noCenter);
    EXPECT_EQ(line.hasProjectPath, c.path != nullptr);
    if (c.path) {
      EXPECT_EQ(platform::ToUtf8(line.projectPath), platform::ToUtf8(c.path));
    }
    EXPECT_EQ(line.extract, c.extract);
    if (c.extract) {
      EXPECT_EQ(line.extractModel, c.model);
    }
    EXPECT_EQ(line.hasExtractTarget, c.target != nullptr);
    if (c.target) {
      EXPECT_EQ(platform::ToUtf8(line.extractTarget), platform::ToUtf8(c.target));
    }
    EXPECT_EQ(line.help, c.help);
    if (c.error) {
      EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    } else {
      EXPECT_EQ(line.error, "");
    }
    EXPECT_EQ(line.EndsWithoutWindow(), c.help || c.extract || c.error);
  }
}

TEST(CommandLineTest, LongPathIsKeptWhole) {
  // A folder cut at some fixed length would be another folder.
  const std::u16string folder = u"/srv/" + std::u16string(1500, u'p');
  const CommandLine line = ParseCommandLine({u"-path", folder});
  EXPECT_EQ(line.projectPath, folder);
}

TEST(CommandLineTest, TheProgramsOwnPathIsNoArgument) {
  const char* argv[] = {"/opt/panic-tools/atrivo", "-editor", "-path", "/srv/My Projects/Lobby"};
  const CommandLine line = ParseCommandLine(4, argv);
  EXPECT_FALSE(line.panic);  // the program's own folder is no word
  EXPECT_TRUE(line.editorLayout);
  EXPECT_EQ(line.projectPath, u"/srv/My Projects/Lobby");
  EXPECT_EQ(line.error, "");
}

TEST(CommandLineTest, FromArgumentsQuotesBlanks) {
  const char* argv[] = {"/opt/panic-tools/kestro", "-panic", "/srv/My Projects/Lobby", ""};
  EXPECT_EQ(CommandLineFromArguments(4, argv), u"-panic \"/srv/My Projects/Lobby\" \"\"");
}

TEST(CommandLineTest, AppliesLayoutAndCentringToTheSettings) {
  CAppSettings settings;
  settings.Standalone = true;
  ApplyCommandLine(ParseCommandLine({u"-path", u"/srv/p"}), &settings);
  EXPECT_FALSE(settings.IsEditorLayout());
  EXPECT_TRUE(settings.CentreWindow());
  ApplyCommandLine(ParseCommandLine({u"-tablet", u"-nocenter"}), &settings);
  EXPECT_TRUE(settings.IsEditorLayout());
  EXPECT_FALSE(settings.CentreWindow());
}

TEST(CommandLineTest, UsageNamesEveryWord) {
  const std::string usage = UsageText();
  for (const char* word : {"-path", "-editor", "-standalone", "-tablet", "-fullscreen", "-nocenter", "-panic",
                           "-extract", "--help"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
