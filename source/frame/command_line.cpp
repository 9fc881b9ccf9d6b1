#include "frame/command_line.h"

#include "frame/app_settings.h"
#include "frame/cabinet.h"
#include "platform/base/strings.h"
#include "platform/kernel/program_version.h"

namespace {

bool IsLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
         (c > 0x7F && platform::ToLowerChar(c) != platform::ToUpperChar(c));
}

// The word an argument holds: what follows its '-' (or "--"), or its '/'
// when it holds no other '/' (a path of several folders is no word).
bool WordOf(std::u16string_view argument, std::u16string_view* word) {
  if (argument.empty()) return false;
  if (argument[0] == u'-') {
    *word = argument.substr(argument.size() > 1 && argument[1] == u'-' ? 2 : 1);
    return true;
  }
  if (argument[0] == u'/' && argument.find(u'/', 1) == std::u16string_view::npos) {
    *word = argument.substr(1);
    return true;
  }
  return false;
}

// What each word does; the first match in this order applies.
enum class Word { kExtract, kPanic, kStandalone, kTablet, kFullscreen, kEditor, kNoCenter, kPath };
struct WordName {
  std::u16string_view name;
  Word word;
};
constexpr WordName kWords[] = {
    {u"extract", Word::kExtract},       {u"panic", Word::kPanic},
    {u"standalone", Word::kStandalone}, {u"tablet", Word::kTablet},
    {u"fullscreen", Word::kFullscreen}, {u"editor", Word::kEditor},
    {u"nocenter", Word::kNoCenter},     {u"path", Word::kPath},
};

struct ModelName {
  std::u16string_view name;
  DWORD model;
};
constexpr ModelName kModels[] = {{u"RZM3", kModelRZM3}, {u"RZM2", kModelRZM2}, {u"RZM4", kModelRZM4}};

}  // namespace

std::u16string UnquoteSpaces(std::u16string_view text) {
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') text = text.substr(1, text.size() - 2);
  return std::u16string(text);
}

CommandLine ParseCommandLine(const std::vector<std::u16string>& arguments) {
  CommandLine line;
  bool help = false;
  bool version = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == u"--help" || arguments[i] == u"-h") {
      help = true;
      continue;
    }
    if (arguments[i] == u"--version") {
      version = true;
      continue;
    }
    // Qt's own option, with its platform's name as the next argument.
    if (arguments[i] == u"-platform" || arguments[i] == u"--platform") {
      if (i + 1 < arguments.size()) {
        line.hasQtPlatform = true;
        line.qtPlatform = platform::ToUtf8(arguments[++i]);
      } else if (line.error.empty()) {
        line.error = "-platform needs the name of a platform (xcb, wayland, offscreen, ...)";
      }
      continue;
    }
    std::u16string_view word;
    if (!WordOf(arguments[i], &word)) {
      // A folder given without -path, or the second half of one with
      // blanks that was not quoted: guessing which would open the wrong one.
      if (line.error.empty()) line.error = "unexpected argument '" + platform::ToUtf8(arguments[i]) + "'";
      continue;
    }
    const WordName* match = nullptr;
    for (const WordName& known : kWords) {
      if (platform::StartsWithNoCase(word, known.name)) {
        match = &known;
        break;
      }
    }
    if (!match) continue;  // unknown words are ignored
    const std::u16string_view after = word.substr(match->name.size());
    const bool valueFollows = i + 1 < arguments.size();
    switch (match->word) {
      case Word::kExtract: {
        // One project is unpacked, into one folder: a second -extract left
        // the first unpacked into nothing, without a word.
        if (line.extract && line.error.empty())
          line.error = "-extract is given twice: one default project is unpacked at a time";
        line.extract = true;
        // The target is the next argument, unless it is another word: a
        // folder named "-path" was made where "-extract -path X" asked for
        // something else. (A folder whose name begins with '-' is given as
        // "./-name".)
        if (!valueFollows || arguments[i + 1].rfind(u"-", 0) == 0) break;
        // An empty one, or one of blanks alone, names no folder: unpacking
        // into the current folder, or into " ", was never asked for.
        const std::u16string target = UnquoteSpaces(arguments[++i]);
        if (target.find_first_not_of(u" \t") == std::u16string::npos) break;
        line.hasExtractTarget = true;
        line.extractTarget = target;
        if (!after.empty() && IsLetterOrDigit(after[0])) {
          for (const ModelName& model : kModels) {
            if (platform::StartsWithNoCase(after, model.name)) {
              line.extractModel = model.model;
              break;
            }
          }
        }
        break;
      }
      case Word::kPanic:
        line.panic = true;
        break;
      case Word::kStandalone:
      case Word::kTablet:
      case Word::kFullscreen:
      case Word::kEditor:
        line.editorLayout = true;
        break;
      case Word::kNoCenter:
        line.noCenter = true;
        break;
      case Word::kPath:
        // The folder is the next argument, taken whole: a '-' inside it
        // (or at its start) begins no word.
        if (valueFollows) {
          line.hasProjectPath = true;
          line.projectPath = UnquoteSpaces(arguments[++i]);
        }
        break;
    }
  }
  // Asked for help or its version, the program does nothing else.
  if (help || version) {
    line = CommandLine();
    line.help = help;
    line.version = version && !help;
  }
  return line;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::FromUtf8(argv[i] ? argv[i] : ""));
  return ParseCommandLine(arguments);
}

std::u16string CommandLineFromArguments(int argc, const char* const* argv) {
  std::u16string text;
  for (int i = 1; i < argc; ++i) {
    const std::u16string argument = platform::FromUtf8(argv[i] ? argv[i] : "");
    if (!text.empty()) text += u' ';
    const bool quote = argument.empty() || argument.find_first_of(u" \t") != std::u16string::npos;
    if (quote) text += u'"';
    text += argument;
    if (quote) text += u'"';
  }
  return text;
}

void ApplyCommandLine(const CommandLine& line, CAppSettings* settings) {
  // The words can only ask for the editor layout, never for the stand-alone one.
  if (line.editorLayout) settings->SetLayoutOverride(false);
  if (line.noCenter) settings->SetCentreWindow(false);
}

std::string UsageText() {
  return "Usage: atrivo [-path FOLDER] [-editor] [-nocenter] [-panic] [-platform NAME]\n"
         "       atrivo -extract[RZM2|RZM3|RZM4] FOLDER\n"
         "       atrivo --help | --version\n"
         "\n"
         "  -path FOLDER       open the project in FOLDER (the next argument, whatever\n"
         "                     it holds: quote a folder with blanks); without it, the\n"
         "                     project opened last\n"
         "  -editor            the editor layout (menus, page, log pane): the layout the\n"
         "                     program has anyway unless the stored option Standalone\n"
         "                     is \"true\"; -standalone, -tablet and -fullscreen do the\n"
         "                     same (no word chooses the panel's runtime layout)\n"
         "  -nocenter          in the runtime layout, do not centre the window on the\n"
         "                     screen (the editor layout is never centred: it opens\n"
         "                     where it was last)\n"
         "  -panic             start on the error page without running the project\n"
         "  -extract FOLDER    unpack the model's default project (RZM4 when no model\n"
         "                     follows the word) into FOLDER, a new or empty folder,\n"
         "                     then end\n"
         "  -platform NAME     Qt's window system platform (xcb, wayland, offscreen)\n"
         "  --help, -h         show this text\n"
         "  --version          show the program's version\n"
         "\n"
         "Words start with '-' or '/', in any case, and count by their beginning:\n"
         "-pathname counts as -path. Unknown words are ignored; any other argument\n"
         "is an error.\n";
}

std::optional<int> RunEndingWords(const CommandLine& line, std::FILE* out, std::FILE* err) {
  if (line.help) {
    std::fputs(UsageText().c_str(), out);
    return 0;
  }
  if (line.version) {
    std::fprintf(out, "%s\n", platform::VersionLine("atrivo").c_str());
    return 0;
  }
  if (!line.error.empty()) {
    std::fprintf(err,
                 "atrivo: %s (a folder goes after -path, in quotes when it holds blanks; atrivo --help "
                 "lists the words)\n",
                 line.error.c_str());
    return 2;
  }
  if (!line.extract) return std::nullopt;
  if (!line.hasExtractTarget) {
    // Asked to unpack, but into nowhere: nothing was done, which an exit
    // code of 0 would hide.
    std::fputs(
        "atrivo: -extract names no folder to unpack the default project into (atrivo --help lists "
        "the words)\n",
        err);
    return 2;
  }
  std::u16string error;
  if (ExtractDefaultProject(line.extractTarget, line.extractModel, &error)) return 0;
  std::fprintf(err, "atrivo: the default project was not unpacked: %s\n", platform::ToUtf8(error).c_str());
  return 1;
}
