#include "frame/command_line.h"

#include "frame/app_settings.h"
#include "frame/cabinet.h"
#include "platform/base/strings.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool IsLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
         (c > 0x7F && platform::ToLowerChar(c) != platform::ToUpperChar(c));
}

size_t FindBlank(std::u16string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (IsBlank(text[i])) return i;
  }
  return std::u16string_view::npos;
}

// A '/' starts a word only where an argument starts with it and the
// argument is not a path of several folders.
bool SlashStartsWord(std::u16string_view text, size_t slash) {
  if (slash > 0 && !IsBlank(text[slash - 1])) return false;
  for (size_t i = slash + 1; i < text.size() && !IsBlank(text[i]); ++i) {
    if (text[i] == u'/') return false;
  }
  return true;
}

bool IsHelpRequest(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::u16string_view argument = text.substr(i, end - i);
    if (argument == u"--help" || argument == u"-h") return true;
    i = end;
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

CommandLine ParseCommandLine(std::u16string_view text) {
  CommandLine line;
  if (IsHelpRequest(text)) {
    line.help = true;
    return line;
  }
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c != u'-' && !(c == u'/' && SlashStartsWord(text, i))) {
      ++i;
      continue;
    }
    const size_t start = i + 1;
    const WordName* match = nullptr;
    for (const WordName& word : kWords) {
      if (platform::StartsWithNoCase(text.substr(start), word.name)) {
        match = &word;
        break;
      }
    }
    if (!match) {
      ++i;
      continue;
    }
    const size_t after = start + match->name.size();
    switch (match->word) {
      case Word::kExtract: {
        line.extract = true;
        const size_t blank = FindBlank(text, after);
        if (after < text.size() && IsLetterOrDigit(text[after]) && blank != std::u16string_view::npos) {
          for (const ModelName& model : kModels) {
            if (platform::StartsWithNoCase(text.substr(after), model.name)) {
              line.extractModel = model.model;
              break;
            }
          }
        }
        if (blank != std::u16string_view::npos) {
          const std::u16string_view target = text.substr(blank + 1);
          // An empty target (a blank at the end of the line) names no folder:
          // unpacking into the current folder was never asked for.
          if (!UnquoteSpaces(target).empty()) {
            line.hasExtractTarget = true;
            line.extractTarget = std::u16string(target);
            return line;  // the program ends here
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
      case Word::kPath: {
        const size_t blank = FindBlank(text, after);
        if (blank != std::u16string_view::npos) {
          line.hasProjectPath = true;
          line.projectPath = UnquoteSpaces(text.substr(blank + 1));
        }
        break;
      }
    }
    i = after;
  }
  return line;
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
  return "Usage: atrivo [-path FOLDER] [-editor] [-nocenter] [-panic]\n"
         "       atrivo -extract[RZM2|RZM3|RZM4] FOLDER\n"
         "       atrivo --help\n"
         "\n"
         "  -path FOLDER       open the project in FOLDER; the folder is the rest of\n"
         "                     the line, so put it last\n"
         "  -editor            show the editor (also -standalone, -tablet, -fullscreen)\n"
         "  -nocenter          do not centre the window on the screen\n"
         "  -panic             start on the error page without running the project\n"
         "  -extract FOLDER    unpack the model's default project (RZM4 when no model\n"
         "                     follows the word) into FOLDER, then end\n"
         "  --help, -h         show this text\n"
         "\n"
         "Words are recognised after any '-', inside folder names too, and by\n"
         "their beginning: -pathname counts as -path.\n";
}

std::optional<int> RunEndingWords(const CommandLine& line, std::FILE* out, std::FILE* err) {
  if (line.help) {
    std::fputs(UsageText().c_str(), out);
    return 0;
  }
  if (!line.extract) return std::nullopt;
  if (!line.hasExtractTarget) return 0;  // asked to unpack, but into nowhere
  std::u16string error;
  if (ExtractDefaultProject(line.extractTarget, line.extractModel, &error)) return 0;
  std::fprintf(err, "atrivo: the default project was not unpacked: %s\n", platform::ToUtf8(error).c_str());
  return 1;
}
