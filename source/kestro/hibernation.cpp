#include "kestro/hibernation.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kestro/crash_guard.h"
#include "platform/base/strings.h"
#include "platform/device/doubles/service_doubles.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/registry/reg_key.h"
#include "watchdog/protocol.h"

bool CHibernateMessageFilter::PreTranslateMessage(platform::MSG& msg) {
  if (msg.hwnd || msg.message != WM_HIBERNATE) return false;
  crash_guard::WriteLogLine(crash_guard::ExceptionLogPath(), "Hibernating");
  // Before the end, so that the watchdog sees the flag when it sees the end.
  if (!protocolFolder_.empty()) watchdog_protocol::SetHibernating(protocolFolder_);
  platform::PostQuitMessage(0);
  return false;
}

CRestartRequestFilter::CRestartRequestFilter(std::string protocolFolder)
    : protocolFolder_(std::move(protocolFolder)),
      killApp_(platform::RegisterWindowMessage(u"Lumivane_KillApp")) {}

bool CRestartRequestFilter::PreTranslateMessage(platform::MSG& msg) {
  if (msg.hwnd || msg.message != killApp_) return false;
  crash_guard::WriteLogLine(crash_guard::ExceptionLogPath(),
                            "Asked to end (Lumivane_KillApp): the application is started again");
  if (!protocolFolder_.empty()) watchdog_protocol::SetHibernating(protocolFolder_);
  return false;
}

namespace {

// A value of the key: its type and bytes; false when it is missing.
bool ReadValue(HKEY key, const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  if (RegQueryValueEx(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->assign(size, 0);
  return size == 0 || RegQueryValueEx(key, name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
}

void Note(std::string* problem, const std::string& line) {
  if (problem && problem->empty()) *problem = line;
}

}  // namespace

bool ReadMemoryPressureOptions(platform::device::MemoryPressureOptions* options, std::string* problem) {
  const platform::device::MemoryPressureOptions defaults;
  *options = defaults;
  options->source.clear();
  bool sourceGiven = false;
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMemoryPressureKey, 0, KEY_QUERY_VALUE, key.Out()) == ERROR_SUCCESS) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (ReadValue(key.Get(), u"Watch", &type, &data)) {
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string text(data.size() / sizeof(char16_t), u'\0');
        if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
        text.resize(std::min(text.find(u'\0'), text.size()));
        if (text.empty()) return false;  // no watch
        options->source = platform::ToUtf8(text);
        sourceGiven = true;
      } else {
        Note(problem, "The memory pressure setting Watch is not a text: the default source is watched");
      }
    }
    const struct {
      const char16_t* name;
      unsigned* value;
      unsigned fallback;
    } numbers[] = {{u"StallMs", &options->stallMs, defaults.stallMs},
                   {u"WindowMs", &options->windowMs, defaults.windowMs}};
    for (const auto& number : numbers) {
      if (!ReadValue(key.Get(), number.name, &type, &data)) continue;
      const std::optional<DWORD> value = platform::ReadRegistryDword(key.Get(), number.name);
      if (!value) {
        Note(problem, "The memory pressure setting " + platform::ToUtf8(number.name) + " is not a DWORD");
        continue;
      }
      *number.value = *value;
    }
    std::string trigger, error;
    if (!platform::device::MemoryPressureTrigger(*options, &trigger, &error)) {
      Note(problem, "The memory pressure settings are refused (" + error + "): the defaults are used");
      options->stallMs = defaults.stallMs;
      options->windowMs = defaults.windowMs;
    }
  }
  if (!sourceGiven) {
    // Under the service doubles (a test) the machine's own pressure is not
    // the test's to give: only a source the settings name is watched.
    if (platform::device::ServiceDoublesOn()) return false;
    options->source = platform::device::DefaultMemoryPressureSource();
  }
  return true;
}

bool CHibernationWatch::Start(DWORD uiThread, std::string* problem) {
  platform::device::MemoryPressureOptions options;
  if (!ReadMemoryPressureOptions(&options, problem)) return false;
  std::string error;
  // One request per run: the application ends on the first, so the
  // reports that follow it (pressure goes on while the program ends; a
  // FIFO may be written again and again) would only write "Hibernating"
  // again and again.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  const auto ask = [uiThread, asked] {
    if (!asked->exchange(true)) platform::PostThreadMessage(uiThread, WM_HIBERNATE, 0, 0);
  };
  if (watch_.Start(options, ask, &error)) return true;
  if (problem) *problem = error;
  return false;
}
