/*
 * Implements the registry calls over per-hive key trees held by Hive objects. A predefined root
 * maps through HiveOf to a Hive cached by its file path. Any other handle is an id in a
 * process-wide table that records the hive and the path of names below its root. Every call looks
 * its handle up, then either reads the tree through Hive::Read or alters it through Hive::Change,
 * whose callback sets *changed only when it altered something. Handles hold paths rather than
 * pointers into the tree, so a key removed after it was opened answers ERROR_KEY_DELETED.
 */
#include "platform/registry/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/strings.h"
#include "platform/registry/hive.h"

using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::Value;

namespace {

using Path = std::vector<std::u16string>;

// ---- hives ----

std::string HomeFolder() {
  // $HOME wins when it is set and non-empty; the password database is the fallback, and an empty
  // result leaves the current-user hive without a folder.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

// The hive behind a predefined key; null for the roots that have none.
std::shared_ptr<Hive> HiveOf(HKEY root) {
  std::string folder;
  const char* name = nullptr;
  unsigned mode = 0;
  Hive::Privacy privacy = Hive::Privacy::kAsMade;
  // Read on every call, so pointing it elsewhere selects another cached Hive on the next call
  // rather than moving the one already made.
  const char* shared = std::getenv("LUMIVANE_REGISTRY_DIR");
  if (root == HKEY_CURRENT_USER) {
    name = "current-user.registry";
    // A user's settings are the user's alone, on every save: they hold
    // the panels' pairing codes. The folder too, where it is the user's
    // own; a folder named for both hives keeps its rights, the other
    // hive's readers may need them.
    mode = 0600;
    privacy = Hive::Privacy::kFile;
    if (shared && *shared) {
      folder = shared;
    } else if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
      folder = std::string(config) + "/lumivane";
      privacy = Hive::Privacy::kFileAndFolder;
    } else if (std::string home = HomeFolder(); !home.empty()) {
      folder = home + "/.config/lumivane";
      privacy = Hive::Privacy::kFileAndFolder;
    }
  } else if (root == HKEY_LOCAL_MACHINE) {
    name = "local-machine.registry";
    mode = 0644;
    folder = shared && *shared ? shared : "/var/lib/lumivane";
  }
  // HKEY_CLASSES_ROOT and HKEY_USERS fall through with no name, and a current-user hive with no
  // usable folder has none either; ReadKey and ChangeKey treat both as roots without a store.
  if (!name || folder.empty()) return nullptr;

  // One Hive per file path for the process, shared by every handle to it, and guarded because any
  // thread may call. The mode and privacy given on the first call for a path are the ones kept.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<Hive>> hives;
  std::lock_guard<std::mutex> guard(mu);
  std::shared_ptr<Hive>& hive = hives[folder + "/" + name];
  if (!hive) hive = std::make_shared<Hive>(folder, name, mode, privacy);
  return hive;
}

// ---- handles ----

struct OpenKey {
  std::shared_ptr<Hive> hive;  // null: a root without a store
  // Names from the hive's root down to this key; empty for a predefined root.
  Path path;
};

std::mutex g_handleMu;
std::unordered_map<std::uintptr_t, OpenKey> g_handles;
// Ids only grow, so a closed handle's id is not handed to a later open, and a stale handle answers
// ERROR_INVALID_HANDLE.
std::uintptr_t g_nextHandle = 0x1000;

// The four values the header gives the predefined roots; they are never entered in the table, so
// closing one does nothing.
bool IsPredefined(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000003u;
}

// Copies the entry out so the lock is not held while the hive is read or changed; the copied
// shared_ptr keeps the Hive alive meanwhile.
LONG Lookup(HKEY key, OpenKey* out) {
  if (IsPredefined(key)) {
    *out = OpenKey{HiveOf(key), {}};
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> guard(g_handleMu);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

HKEY NewHandle(OpenKey key) {
  std::lock_guard<std::mutex> guard(g_handleMu);
  std::uintptr_t id = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

// ---- keys ----

constexpr size_t kMaxKeyDepth = 512;

// Empty components are dropped: "Software\Lumivane\" gives {"Software", "Lumivane"}, "\a" gives
// {"a"}, and a null or empty subKey gives no names, which stands for the key itself.
Path Split(LPCWSTR subKey) {
  Path parts;
  if (!subKey) return parts;
  std::u16string_view rest(subKey, platform::WideLength(subKey));
  while (!rest.empty()) {
    size_t sep = rest.find(u'\\');
    if (sep != 0) parts.emplace_back(rest.substr(0, sep));
    if (sep == std::u16string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return parts;
}

Path Concat(const Path& base, const Path& rest) {
  Path full = base;
  full.insert(full.end(), rest.begin(), rest.end());
  return full;
}

template <typename K>
K* Find(K* root, const Path& path, size_t count) {
  K* key = root;
  for (size_t i = 0; key && i < count; ++i) key = key->FindSubkey(path[i]);
  return key;
}

template <typename K>
K* Find(K* root, const Path& path) {
  return Find(root, path, path.size());
}

// Reads through the key's hive; a root without a store reads as empty.
LONG ReadKey(const OpenKey& open, const std::function<LONG(const Key& key)>& read) {
  // A root without a store reads as an empty key: it can be read, but no path below it exists.
  if (!open.hive) {
    static const Key empty;
    return open.path.empty() ? read(empty) : ERROR_FILE_NOT_FOUND;
  }
  return open.hive->Read([&](const Key& root) {
    const Key* key = Find(&root, open.path);
    // The handle's key existed when it was opened but is gone now, as after RegDeleteKey of it
    // through another handle or process.
    return key ? read(*key) : ERROR_KEY_DELETED;
  });
}

LONG ChangeKey(const OpenKey& open, const std::function<LONG(Key& key, bool* changed)>& change) {
  if (!open.hive) return ERROR_ACCESS_DENIED;
  return open.hive->Change([&](Key& root, bool* changed) {
    Key* key = Find(&root, open.path);
    return key ? change(*key, changed) : ERROR_KEY_DELETED;
  });
}

std::u16string_view NameOf(LPCWSTR name) {
  return name ? std::u16string_view(name, platform::WideLength(name)) : std::u16string_view();
}

// *type is set even when the answer is ERROR_MORE_DATA, and with data null only the size is
// reported. Example: a 4-byte value with *dataSize 2 answers ERROR_MORE_DATA and sets *dataSize to
// 4.
LONG CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (type) *type = v.type;
  if (!dataSize) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(v.data.size());
  if (data) {
    if (*dataSize < needed) {
      *dataSize = needed;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), needed);
  }
  *dataSize = needed;
  return ERROR_SUCCESS;
}

// Counts characters. For "abc" needed is 4: *length 3 answers ERROR_MORE_DATA and becomes 4;
// *length 4 copies "abc" plus its NUL and becomes 3. Callers check `length` for null first.
LONG CopyName(std::u16string_view name, LPWSTR buffer, DWORD* length) {
  const auto needed = static_cast<DWORD>(name.size() + 1);
  if (*length < needed) {
    *length = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *length = needed - 1;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM /*access*/, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  if (LONG status = Lookup(key, &base)) return status;
  OpenKey target{base.hive, Concat(base.path, Split(subKey))};
  // Checked relative to the base's key, so a base that was deleted answers ERROR_KEY_DELETED; an
  // empty subKey finds the base itself and yields a second handle to it.
  LONG status = ReadKey(base, [&](const Key& from) {
    Path rest = Split(subKey);
    return Find(&from, rest) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (status == ERROR_SUCCESS) *result = NewHandle(std::move(target));
  return status;
}

LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/, DWORD options,
                    REGSAM /*access*/, void* /*security*/, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  OpenKey base;
  if (LONG status = Lookup(key, &base)) return status;
  const Path rest = Split(subKey);
  OpenKey target{base.hive, Concat(base.path, rest)};
  // A hive file names each key by its whole path, so a key of depth D costs
  // D lines of up to D names: keys go no deeper than the platform's own
  // registry lets them.
  if (target.path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;

  bool created = false;
  // Most calls find the key already there and need not write.
  LONG status = ReadKey(
      base, [&](const Key& from) { return Find(&from, rest) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
  // Another process may make the key between this read and the change; the walk below then finds
  // it, leaving created false and the disposition REG_OPENED_EXISTING_KEY.
  if (status == ERROR_FILE_NOT_FOUND) {
    status = ChangeKey(base, [&](Key& from, bool* changed) {
      Key* k = &from;
      for (const std::u16string& name : rest) {
        Key* next = k->FindSubkey(name);
        if (!next) {
          next = &k->AddSubkey(name);
          created = *changed = true;
        }
        k = next;
      }
      return ERROR_SUCCESS;
    });
    // Roots without a store cannot hold keys; the header promises ERROR_FILE_NOT_FOUND for them,
    // not the ERROR_ACCESS_DENIED that ChangeKey answers.
    if (!base.hive && status == ERROR_ACCESS_DENIED) status = ERROR_FILE_NOT_FOUND;
  }
  if (status != ERROR_SUCCESS) return status;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handleMu);
  // Closing the same handle twice answers ERROR_INVALID_HANDLE the second time.
  return g_handles.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                     DWORD* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LONG status = Lookup(key, &open)) return status;
  return ReadKey(open, [&](const Key& k) {
    const Value* v = k.FindValue(NameOf(valueName));
    return v ? CopyData(*v, type, data, dataSize) : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                   DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LONG status = Lookup(key, &open)) return status;
  Value value{std::u16string(NameOf(valueName)), type,
              std::string(reinterpret_cast<const char*>(data), data ? dataSize : 0)};
  return ChangeKey(open, [&](Key& k, bool* changed) {
    if (Value* old = k.FindValue(value.name)) {
      // The same type and bytes leave *changed false, so nothing is altered. An update in place
      // keeps the value's position, which is what enumeration order follows.
      if (old->type == value.type && old->data == value.data) return ERROR_SUCCESS;
      old->type = value.type;
      old->data = std::move(value.data);
    } else {
      k.SetValue(std::move(value));
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY key, LPCWSTR valueName) {
  OpenKey open;
  if (LONG status = Lookup(key, &open)) return status;
  std::u16string_view name = NameOf(valueName);
  // Reading first means a missing value costs no change; the change checks again because another
  // process may remove the value in between.
  LONG status =
      ReadKey(open, [&](const Key& k) { return k.FindValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
  if (status != ERROR_SUCCESS) return status;
  return ChangeKey(open, [&](Key& k, bool* changed) {
    if (!k.RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKey(HKEY key, LPCWSTR subKey) {
  const Path rest = Split(subKey);
  // An empty or all-separator subKey names no key below `key`, so a handle cannot delete its own
  // key.
  if (rest.empty()) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LONG status = Lookup(key, &open)) return status;
  if (!open.hive) return ERROR_FILE_NOT_FOUND;
  return ChangeKey(open, [&](Key& from, bool* changed) {
    Key* parent = Find(&from, rest, rest.size() - 1);
    Key* target = parent ? parent->FindSubkey(rest.back()) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    // Only leaf keys are deleted; a whole tree goes by deleting its children first, deepest first.
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveSubkey(rest.back());
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* /*reserved*/, LPWSTR keyClass,
                  DWORD* keyClassLength, void* /*lastWriteTime*/) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LONG status = Lookup(key, &open)) return status;
  return ReadKey(open, [&](const Key& k) {
    if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    LONG status = CopyName(k.subkeys[index].name, name, nameLength);
    // Key classes are not kept, so each is reported empty: a terminator when the buffer has room,
    // and a length of 0.
    if (status == ERROR_SUCCESS && keyClassLength) {
      if (keyClass && *keyClassLength) keyClass[0] = 0;
      *keyClassLength = 0;
    }
    return status;
  });
}

LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* /*reserved*/, DWORD* type,
                  BYTE* data, DWORD* dataSize) {
  if (!name || !nameLength || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LONG status = Lookup(key, &open)) return status;
  return ReadKey(open, [&](const Key& k) {
    if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k.values[index];
    // The name is copied before the data. When the name fits and the data does not, the answer is
    // ERROR_MORE_DATA with the name filled in; a name too long leaves the data untouched.
    if (LONG status = CopyName(v.name, name, nameLength)) return status;
    return CopyData(v, type, data, dataSize);
  });
}

LONG RegFlushKey(HKEY key) {
  OpenKey open;
  // Only validates the handle; predefined roots always succeed, even those without a store.
  return Lookup(key, &open);
}
