/*
 * Keeps a process-wide registry that maps normalised class ids to behaviour factories.
 * RegisterPlugin stores or removes an entry, and FindPlugin strips the "clsid:" scheme from an
 * attribute, normalises the rest the same way and looks it up. Both hold g_lock, so any thread may
 * call them.
 */
#include "platform/html/bindings/plugins.h"

#include <map>
#include <mutex>

#include "platform/base/strings.h"

namespace platform::html {

namespace {

// "{5324647b-...}" and "5324647B-..." alike: upper case, no braces, no
// surrounding blanks.
std::u16string NormalClassId(std::u16string_view id) {
  while (!id.empty() && (id.front() == u' ' || id.front() == u'{')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == u' ' || id.back() == u'}')) id.remove_suffix(1);
  // Only ASCII a–z is raised; e.g. " {ab-c} " becomes "AB-C".
  std::u16string out(id);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

std::mutex g_lock;
std::map<std::u16string, ComPtr<IElementBehaviorFactory>>& Plugins() {
  static std::map<std::u16string, ComPtr<IElementBehaviorFactory>> plugins;
  return plugins;
}

}  // namespace

void RegisterPlugin(std::u16string_view classId, ComPtr<IElementBehaviorFactory> factory) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Registering an id again replaces its factory, and a null factory removes it.
  if (factory) {
    Plugins()[NormalClassId(classId)] = std::move(factory);
  } else {
    Plugins().erase(NormalClassId(classId));
  }
}

ComPtr<IElementBehaviorFactory> FindPlugin(std::u16string_view classIdAttribute) {
  constexpr std::u16string_view kScheme = u"clsid:";
  std::u16string_view text = classIdAttribute;
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  // Leading blanks are skipped and the scheme is matched without regard to case; e.g. "CLSID:{ab}"
  // looks up "AB". The factory is copied out while the lock is held.
  if (text.size() < kScheme.size() || !EqualsNoCase(text.substr(0, kScheme.size()), kScheme)) return nullptr;
  const std::u16string id = NormalClassId(text.substr(kScheme.size()));
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = Plugins().find(id);
  return found == Plugins().end() ? nullptr : found->second;
}

}  // namespace platform::html
