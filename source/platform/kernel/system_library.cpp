/*
 * Opens the library once at construction (RTLD_NOW resolves its symbols before dlopen returns,
 * RTLD_LOCAL keeps them from later libraries) and reports a failed open there; Symbol and Complete
 * then just test the handle.
 */
#include "platform/kernel/system_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform {

SystemLibrary::SystemLibrary(const char* soname, const char* who) : soname_(soname), who_(who) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "%s: %s could not be loaded: %s\n", who, soname, why ? why : "");
  }
}

void* SystemLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

bool SystemLibrary::Complete(bool complete) const {
  // A failed open was already reported by the constructor, so only a missing function is reported
  // here.
  if (!complete && handle_) {
    std::fprintf(stderr, "%s: %s lacks a function it needs\n", who_.c_str(), soname_.c_str());
  }
  return complete && handle_;
}

}  // namespace platform
