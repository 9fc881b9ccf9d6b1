#include "frame/keyboard.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "frame/app_settings.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"

extern char** environ;

namespace {

constexpr const char16_t* kProgramValue = u"KeyboardProgram";
constexpr const char16_t* kArgumentsValue = u"KeyboardArguments";

// The strings of a REG_MULTI_SZ value; none when it is missing or of
// another type.
std::vector<std::u16string> ReadMultiString(const char16_t* key, const char16_t* name) {
  std::vector<std::u16string> out;
  platform::RegKey open;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_READ, open.Out()) != ERROR_SUCCESS) return out;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueEx(open.Get(), name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ && size >= sizeof(char16_t)) {
    std::u16string data(size / sizeof(char16_t), u'\0');
    if (RegQueryValueEx(open.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS) {
      data.resize(size / sizeof(char16_t));
      size_t start = 0;
      while (start < data.size()) {
        const size_t end = data.find(u'\0', start);
        const size_t stop = end == std::u16string::npos ? data.size() : end;
        // An empty string ends the list.
        if (stop == start) break;
        out.emplace_back(data, start, stop - start);
        start = stop + 1;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<KeyboardCommand> ReadKeyboardCommand() {
  KeyboardCommand command;
  command.program = ReadRegistryText(HKEY_CURRENT_USER, kAppOptionsKey, kProgramValue, u"");
  if (command.program.empty()) return std::nullopt;
  command.arguments = ReadMultiString(kAppOptionsKey, kArgumentsValue);
  return command;
}

COnScreenKeyboard::COnScreenKeyboard(LogFunction log) : log_(std::move(log)) {}

COnScreenKeyboard::~COnScreenKeyboard() { Reap(); }

void COnScreenKeyboard::Reap() {
  // Collects the keyboards that ended, so none is left as a zombie.
  if (pid_ != 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = 0;
  }
  for (auto it = ending_.begin(); it != ending_.end();) {
    int status = 0;
    const pid_t done = waitpid(*it, &status, WNOHANG);
    if (done == *it || (done < 0 && errno == ECHILD)) {
      it = ending_.erase(it);
    } else {
      ++it;
    }
  }
}

bool COnScreenKeyboard::IsRunning() {
  Reap();
  return pid_ != 0;
}

pid_t COnScreenKeyboard::ProcessId() { return IsRunning() ? pid_ : 0; }

HRESULT COnScreenKeyboard::ShowKeyboard(VARIANT_BOOL show) {
  const bool wanted = show == VARIANT_TRUE;
  if (IsRunning()) {
    if (!wanted) {
      // The whole group: a keyboard started through a wrapper ends with it.
      kill(-pid_, SIGTERM);
      ending_.push_back(pid_);
      pid_ = 0;
      Reap();
    }
    return S_OK;
  }
  if (!wanted) return S_OK;
  const std::optional<KeyboardCommand> command = ReadKeyboardCommand();
  if (command) Start(*command);
  return S_OK;
}

bool COnScreenKeyboard::Start(const KeyboardCommand& command) {
  std::vector<std::string> args;
  args.push_back(platform::ToUtf8(command.program));
  for (const std::u16string& argument : command.arguments) args.push_back(platform::ToUtf8(argument));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The keyboard gets none of the application's files or sockets.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group: a Ctrl+C meant for the application does not end it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = 0;
  // A name without a slash is looked up in PATH; a path is taken as it is.
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    if (log_) log_(platform::FormatW(u"Couldn't open keyboard .  %d\r\n", error));
    return false;
  }
  pid_ = pid;
  return true;
}
