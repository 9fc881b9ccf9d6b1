/*
 * Reads the panel's command line two ways: ParsePanelCommandLine picks the mode and the panic
 * switch out of one command-line text, and UnknownPanelArgument checks argv word by word for
 * anything outside the known options, which PanelUsageText describes.
 */
#include "kestro/panel_command_line.h"

#include "platform/base/strings.h"

namespace {

bool IsPanelWord(std::u16string_view token, std::u16string_view word) {
  return platform::EqualsNoCase(token, word);
}

}  // namespace

PanelCommandLine ParsePanelCommandLine(std::u16string_view text) {
  PanelCommandLine line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'-' && text[i] != u'/') continue;
    // The token runs to the end of the text, so a word matches only as the line's last word: in
    // "--help" the '-' at 0 gives "-help", no match, and the one at 1 gives "help", kHelp.
    const std::u16string_view token = text.substr(i + 1);
    if (IsPanelWord(token, u"UnregServer")) {
      line.mode = PanelCommandLine::Mode::kUnregServer;
      break;
    }
    if (IsPanelWord(token, u"RegServer")) {
      line.mode = PanelCommandLine::Mode::kRegServer;
      break;
    }
    if (IsPanelWord(token, u"Automation") || IsPanelWord(token, u"Embedding")) {
      line.mode = PanelCommandLine::Mode::kAutomation;
      break;
    }
    if (IsPanelWord(token, u"help")) {
      line.mode = PanelCommandLine::Mode::kHelp;
      break;
    }
    if (IsPanelWord(token, u"version")) {
      line.mode = PanelCommandLine::Mode::kVersion;
      break;
    }
    // panic alone sets no mode; the line's mode stays the default.
    if (IsPanelWord(token, u"panic")) line.panic = true;
  }
  return line;
}

std::optional<std::string> UnknownPanelArgument(int argc, const char* const* argv) {
  static constexpr std::u16string_view kWords[] = {u"UnregServer", u"RegServer", u"Automation", u"Embedding",
                                                   u"panic",       u"help",      u"version"};
  for (int i = 1; i < argc; ++i) {
    // A null entry counts as an empty argument, which is refused below.
    const std::string argument = argv[i] ? argv[i] : "";
    std::u16string_view word;
    const std::u16string text = platform::FromUtf8(argument);
    // "--" strips two signs and '-' or '/' one, so "--panic", "-panic" and "/panic" all pass,
    // while "---panic" leaves "-panic" and is refused.
    if (text.rfind(u"--", 0) == 0) {
      word = std::u16string_view(text).substr(2);
    } else if (!text.empty() && (text[0] == u'-' || text[0] == u'/')) {
      word = std::u16string_view(text).substr(1);
    } else {
      // The first argument that is no option at all is answered as it was given.
      return argument;
    }
    bool known = false;
    for (std::u16string_view candidate : kWords) known = known || IsPanelWord(word, candidate);
    if (!known) return argument;
  }
  return std::nullopt;
}

std::string PanelUsageText() {
  return "Usage: kestro [-panic | -RegServer | -UnregServer | --help | --version]\n"
         "  -panic        start with the built-in error page, without the project's scripts\n"
         "                (the watchdog's start after repeated failures)\n"
         "  -RegServer    register the application's and the objects library's classes\n"
         "  -UnregServer  unregister the application's classes\n"
         "  --version     print the program's version\n"
         "An option counts only as the last word of the line; any other argument is refused (exit\n"
         "code 2).\n"
         "The project is \"<data folder>/Razuroduzi Files\"; the data folder is $LUMIVANE_DATA,\n"
         "else /var/lib/lumivane.\n";
}
