#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/app_settings.h"
#include "platform/base/strings.h"

namespace {

struct LineCase {
  const char* what;
  std::u16string text;
  bool panic = false;
  bool editor = false;
  bool noCenter = false;
  const char16_t* path = nullptr;  // null: no project path
  bool extract = false;
  DWORD model = kModelRZM4;
  const char16_t* target = nullptr;  // null: no target
  bool help = false;
};

TEST(CommandLineTest, Words) {
  const LineCase cases[] = {
      {"nothing", u""},
      {"panic", u"-panic", true},
      {"panic and editor, any order", u"-editor -panic", true, true},
      {"panic and editor, other order", u"/panic /editor", true, true},
      {"standalone", u"-standalone", false, true},
      {"tablet", u"-Tablet", false, true},
      {"fullscreen", u"-FULLSCREEN", false, true},
      {"nocenter", u"-nocenter", false, false, true},
      {"unknown words are ignored", u"-verbose -x /q", false},
      {"words need - or /", u"panic editor", false},
      {"prefix: longer words count", u"-panicking -editors", true, true},
      {"path", u"-path /srv/projects/Lobby", false, false, false, u"/srv/projects/Lobby"},
      {"path in any case after /", u"/PATH /srv/p", false, false, false, u"/srv/p"},
      {"longer word beginning with path", u"-pathname /srv/p", false, false, false, u"/srv/p"},
      {"path after a tab", u"-path\t/srv/p", false, false, false, u"/srv/p"},
      {"path without a blank takes nothing", u"-path", false},
      {"quoted path loses its quotes", u"-path \"/srv/My Projects/Lobby\"", false, false, false,
       u"/srv/My Projects/Lobby"},
      {"quotes stay when a word follows", u"-path \"/srv/My P\" -editor", false, true, false,
       u"\"/srv/My P\" -editor"},
      {"words inside the folder after -", u"-path /srv/old-editor-files", false, true, false,
       u"/srv/old-editor-files"},
      {"folder separators start no word", u"-path /home/panic/standalone/nocenter", false, false, false,
       u"/home/panic/standalone/nocenter"},
      {"an argument of one folder is a word", u"-path /editor", false, true, false, u"/editor"},
      {"last path wins", u"-path /a -path /b", false, false, false, u"/b"},
      {"extract without a target", u"-extract", false, false, false, nullptr, true},
      {"extract RZM2 into a folder", u"-extractRZM2 /tmp/new", false, false, false, nullptr, true, kModelRZM2,
       u"/tmp/new"},
      {"extract rzm3 in lower case", u"-extractrzm3 /tmp/new", false, false, false, nullptr, true, kModelRZM3,
       u"/tmp/new"},
      {"extract RZM4", u"-extractRZM4 /tmp/new", false, false, false, nullptr, true, kModelRZM4, u"/tmp/new"},
      {"extract without a model", u"-extract /tmp/new", false, false, false, nullptr, true, kModelRZM4,
       u"/tmp/new"},
      {"extract with an unknown model", u"-extractRZM7 /tmp/new", false, false, false, nullptr, true,
       kModelRZM4, u"/tmp/new"},
      {"extract target is the rest of the line", u"-extract \"/tmp/a b\" -panic", false, false, false,
       nullptr, true, kModelRZM4, u"\"/tmp/a b\" -panic"},
      {"extract model needs a blank later", u"-extractRZM2", false, false, false, nullptr, true, kModelRZM4},
      {"extract with an empty target", u"-extract \"\"", false, false, false, nullptr, true},
      {"words before extract still count", u"-panic -extract /tmp/x", true, false, false, nullptr, true,
       kModelRZM4, u"/tmp/x"},
      {"help", u"--help", false, false, false, nullptr, false, kModelRZM4, nullptr, true},
      {"help among others", u"-editor -h", false, false, false, nullptr, false, kModelRZM4, nullptr, true},
      {"help only as an argument of its own", u"-path /srv/--help-me", false, false, false,
       u"/srv/--help-me"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + platform::ToUtf8(c.text));
    const CommandLine line = ParseCommandLine(c.text);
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
    EXPECT_EQ(line.EndsWithoutWindow(), c.help || c.extract);
  }
}

TEST(CommandLineTest, LongPathIsKeptWhole) {
  // A folder cut at some fixed length would be another folder.
  const std::u16string folder = u"/srv/" + std::u16string(1500, u'p');
  const CommandLine line = ParseCommandLine(u"-path " + folder);
  EXPECT_EQ(line.projectPath, folder);
}

TEST(CommandLineTest, FromArgumentsLeavesTheProgramOutAndQuotesBlanks) {
  const char* argv[] = {"/opt/panic-tools/atrivo", "-editor", "-path", "/srv/My Projects/Lobby", ""};
  const std::u16string text = CommandLineFromArguments(5, argv);
  EXPECT_EQ(text, u"-editor -path \"/srv/My Projects/Lobby\" \"\"");
  const CommandLine line = ParseCommandLine(CommandLineFromArguments(4, argv));
  EXPECT_FALSE(line.panic);  // the program's own folder is no word
  EXPECT_TRUE(line.editorLayout);
  EXPECT_EQ(line.projectPath, u"/srv/My Projects/Lobby");
}

TEST(CommandLineTest, AppliesLayoutAndCentringToTheSettings) {
  CAppSettings settings;
  settings.Standalone = true;
  ApplyCommandLine(ParseCommandLine(u"-path /srv/p"), &settings);
  EXPECT_FALSE(settings.IsEditorLayout());
  EXPECT_TRUE(settings.CentreWindow());
  ApplyCommandLine(ParseCommandLine(u"-tablet -nocenter"), &settings);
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
