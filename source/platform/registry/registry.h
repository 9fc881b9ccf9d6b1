// The registry the system keeps its settings in: a hierarchical store of keys
// and typed values, with the usual function shapes so the system's code reads
// as written. Global namespace, like the system's own calls.
//
// Store: one file per hive (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE), written
// whole and atomically on every change, so a value that has been set is on
// disk when the call returns and a crash never leaves a broken file. Several
// processes may share a hive: writers serialise on an advisory lock and each
// call sees what other processes wrote (the file is re-read when it changed).
// Folder: $LUMIVANE_REGISTRY_DIR for both hives; otherwise the current-user
// hive under $XDG_CONFIG_HOME/lumivane (or ~/.config/lumivane) and the
// local-machine hive under /var/lib/lumivane. The variable is read on every
// call, so a program (or a test) may point it elsewhere at any time.
//
// Differences from the platform the system was written for:
// - access rights (REGSAM) are accepted and not enforced, as on the panel's
//   platform; a change fails with ERROR_ACCESS_DENIED when the hive's file or
//   folder cannot be written.
// - HKEY_CLASSES_ROOT and HKEY_USERS exist as handles only: classes live in
//   the class registry (platform/com/class_registry.h); opening or creating
//   keys under them answers ERROR_FILE_NOT_FOUND, RegFlushKey answers success.
// - empty components of a key path are ignored ("Software\Lumivane\" is
//   "Software\Lumivane").
// - no volatile keys, no security descriptors, no key classes, no last-write
//   times (a FILETIME pointer given to RegEnumKeyEx is left untouched).
//
// Thread-safe: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define LV_PREDEFINED_HKEY(value) (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(value)))
#define HKEY_CLASSES_ROOT LV_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER LV_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE LV_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS LV_PREDEFINED_HKEY(0x80000003u)

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights (accepted, not enforced).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results (the platform's values: callers pass them on as numbers).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_KEY_DELETED = 1018;

// Opens an existing key below `key` (an empty or null subKey opens `key`
// again). ERROR_FILE_NOT_FOUND when it does not exist; *result is then null.
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);

// Opens the key, creating it and any missing parents first. `keyClass` and
// `security` are ignored; options must be REG_OPTION_NON_VOLATILE.
// *disposition (optional) tells whether the key was created.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                    void* security, PHKEY result, DWORD* disposition);

// Closing a predefined key does nothing and succeeds.
LONG RegCloseKey(HKEY key);

// Reads a value (null or empty name: the key's default value). `type`, `data`
// and `dataSize` are optional, except that `data` needs `dataSize`. When
// *dataSize is too small for the data, the answer is ERROR_MORE_DATA with
// *dataSize set to the size needed (in bytes) and *type set; with `data`
// null, *dataSize receives the size. Strings are UTF-16 with their
// terminator, as they were stored.
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);

// Stores the bytes as given, with the type given (any type number is kept).
// Strings are UTF-16; their size includes the terminator.
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

LONG RegDeleteValue(HKEY key, LPCWSTR valueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);

// Enumeration. Subkeys come in case-insensitive name order, values in the
// order they were first set. `nameLength` is in characters: on entry the
// buffer's size including the terminator; on success the name's length
// without it; on ERROR_MORE_DATA the size needed including the terminator.
// ERROR_NO_MORE_ITEMS past the end. RegEnumValue's data arguments behave as
// RegQueryValueEx's; when the name fits but the data does not, the answer
// is ERROR_MORE_DATA with the name filled in.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                  DWORD* keyClassLength, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                  BYTE* data, DWORD* dataSize);

// Every change is on disk when its call returns, so this only checks the key.
LONG RegFlushKey(HKEY key);

namespace platform {

// Where the registry reports a hive file it cannot read, one line of UTF-8
// text each: which file, which line of it and why, and what became of it
// ("registry: /home/u/.config/lumivane/current-user.registry line 3:
// malformed value line; moved it to ...corrupt and started the hive
// empty"). The application points it at its own log; until then, and after
// it is set to null, the lines go to standard error, and the last few of
// them are kept for the next log that is set, which gets them at once. The function is called
// on the thread whose registry call met the file, with no lock of the
// registry held, so it may itself use the registry. Any thread may set it.
using RegistryLogFunction = std::function<void(const std::string& line)>;
void SetRegistryLog(RegistryLogFunction log);

// What the registry met the last time a call could not read or save a
// hive's file (a file it may not open, a folder it cannot make, a full or
// read-only disk), for whoever must tell the user that a setting was not
// kept. `count` goes up by one at every such call in the process, so a
// caller that compares it before and after some work knows whether any save
// of that work failed; `text` names the file and the system's reason
// ("/home/u/.config/lumivane/current-user.registry could not be saved
// (Read-only file system)"). The log (SetRegistryLog) hears of each such
// file once for as long as it stays so.
struct RegistryFileFailure {
  unsigned long long count = 0;
  std::string text;
};
RegistryFileFailure LastRegistryFileFailure();

}  // namespace platform
