/*
 * Keeps one process-wide shell factory behind a mutex: setting swaps the new one in and returns
 * the previous; reading returns a copy taken under the lock.
 */
#include "frame/desktop_shell.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

DesktopShellFactory& Factory() {
  static DesktopShellFactory factory;
  return factory;
}

}  // namespace

DesktopShellFactory SetDesktopShellFactory(DesktopShellFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  std::swap(Factory(), factory);
  return factory;
}

DesktopShellFactory CurrentDesktopShellFactory() {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  return Factory();
}
