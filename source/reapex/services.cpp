/*
 * Holds the services the exports use behind one lock: a whole override set by tests, and the unit
 * and folder the host names. CurrentServices copies these under the lock, then fills each empty
 * field in turn: the host's unit and folder first, then the library's own folder, the program name
 * "kestro", and a negative wait raised to zero.
 */
#include "reapex/services.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files/files.h"

namespace reapex {

namespace {

std::mutex g_servicesLock;
bool g_overridden = false;
Services g_services;
std::string g_hostPanelUnit;
std::string g_hostProgramFolder;

}  // namespace

bool RecordingDisplayService::SetTiming(const DisplayTiming& timing, std::string* error) {
  std::string line;
  for (std::size_t i = 0; i < timing.size(); ++i) {
    char word[48];
    // Each timing word becomes one field, for example timing[0] = 0x12 gives "LCCR0=0x00000012";
    // every field after the first gets a leading space.
    std::snprintf(word, sizeof word, "%sLCCR%zu=0x%08X", i ? " " : "", i, static_cast<unsigned>(timing[i]));
    line += word;
  }
  line += "\n";
  const std::error_code failure = platform::AtomicWriteFile(path_, line, 0644);
  // The reason is optional: a null error still gets the right result.
  if (failure && error) *error = "cannot write \"" + path_ + "\": " + failure.message();
  return !failure;
}

void OverrideServices(const Services* services) {
  std::lock_guard<std::mutex> hold(g_servicesLock);
  // Null clears the flag and puts default Services back.
  g_overridden = services != nullptr;
  g_services = services ? *services : Services();
}

Services CurrentServices() {
  Services services;
  {
    std::lock_guard<std::mutex> hold(g_servicesLock);
    if (g_overridden) services = g_services;
    // The host's unit and folder fill only the fields that the override left empty.
    if (services.panelUnit.empty()) services.panelUnit = g_hostPanelUnit;
    if (services.programFolder.empty()) services.programFolder = g_hostProgramFolder;
  }
  // Resolved outside the lock, since it calls dladdr and realpath.
  if (services.programFolder.empty()) services.programFolder = OwnLibraryFolder();
  if (services.applicationProgram.empty()) services.applicationProgram = "kestro";
  if (services.closeWaitMs < 0) services.closeWaitMs = 0;
  return services;
}

void UsePanelUnit(const std::string& unit) {
  std::lock_guard<std::mutex> hold(g_servicesLock);
  g_hostPanelUnit = unit;
}

void UseProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_servicesLock);
  g_hostProgramFolder = folder;
}

std::string OwnLibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnLibraryFolder), &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return {};
  std::string path = resolved;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A library at "/lib.so" gives "/".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace reapex
