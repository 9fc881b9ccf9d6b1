// The library's lock count: every live COM object of the library and every
// server lock counts in it, so that the library is not unloaded while one
// of them lives (the module's DllCanUnloadNow answers S_FALSE then).
//
// Kept beneath the module (objects/global/module.h) so that every object
// of the library can count in it without reaching up to the module.
//
// Threads: any thread.
#pragma once

#include "platform/com/automation.h"

// Raise and lower the count; each answers the count after the change.
LONG LockLibraryModule();
LONG UnlockLibraryModule();
LONG LibraryModuleLockCount();

// A member of every COM object of the library: the count is raised for the
// object's life.
class CModuleObjectLock {
 public:
  CModuleObjectLock() { LockLibraryModule(); }
  ~CModuleObjectLock() { UnlockLibraryModule(); }
  CModuleObjectLock(const CModuleObjectLock&) = delete;
  CModuleObjectLock& operator=(const CModuleObjectLock&) = delete;
};
