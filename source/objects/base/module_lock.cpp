/*
 * A single process-wide atomic counter. Adding or subtracting one to the value fetch returns gives
 * the count after the change, so a lock taken from 0 answers 1.
 */
#include "objects/base/module_lock.h"

#include <atomic>

namespace {

std::atomic<LONG> g_moduleLocks{0};

}  // namespace

LONG LockLibraryModule() { return g_moduleLocks.fetch_add(1) + 1; }

LONG UnlockLibraryModule() { return g_moduleLocks.fetch_sub(1) - 1; }

LONG LibraryModuleLockCount() { return g_moduleLocks.load(); }
