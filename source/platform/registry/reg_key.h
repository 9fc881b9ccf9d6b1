// An open registry key held for a scope: closed when its holder goes, so
// that no early return leaks the handle.
//
//   platform::RegKey key;
//   if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return;
//   RegQueryValueEx(key.Get(), ...);
//
// Threads: a holder belongs to one thread at a time, as the handle it holds.
#pragma once

#include <optional>
#include <string_view>

#include "platform/registry/registry.h"

namespace platform {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(RegKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      Close();
      key_ = other.key_;
      other.key_ = nullptr;
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Where RegOpenKeyEx and RegCreateKeyEx put the key; a key still held is
  // closed first.
  PHKEY Out() {
    Close();
    return &key_;
  }
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  void Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// What ReadRegistryDword takes for a number: a REG_DWORD of four bytes, or
// any value of four bytes whatever type it is stored as (for the settings
// that are read as "4 bytes" and no more).
enum class DwordCheck { kTypeAndSize, kSizeOnly };

// The number that value `name` of the open `key` holds; none when the key is
// null, the value missing, not four bytes long, or (by default) not a
// REG_DWORD. The one way a number is read from the registry, so that every
// setting treats a missing or mistyped value alike.
inline std::optional<DWORD> ReadRegistryDword(HKEY key, const char16_t* name,
                                              DwordCheck check = DwordCheck::kTypeAndSize) {
  if (!key) return std::nullopt;
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value || (check == DwordCheck::kTypeAndSize && type != REG_DWORD)) {
    return std::nullopt;
  }
  return value;
}
// The same of `subKey` under `root`, opened only to read it (never made);
// none when it cannot be opened.
inline std::optional<DWORD> ReadRegistryDword(HKEY root, const char16_t* subKey, const char16_t* name,
                                              DwordCheck check = DwordCheck::kTypeAndSize) {
  RegKey open;
  if (RegOpenKeyEx(root, subKey, 0, KEY_QUERY_VALUE, open.Out()) != ERROR_SUCCESS) return std::nullopt;
  return ReadRegistryDword(open.Get(), name, check);
}

// Sets value `name` of `key` under `root`, making the key when it is missing;
// false when that cannot be done.
inline bool WriteRegistryValue(HKEY root, const char16_t* key, const char16_t* name, DWORD type,
                               const void* data, DWORD size) {
  RegKey open;
  if (RegCreateKeyEx(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, open.Out(),
                     nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueEx(open.Get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}
inline bool WriteRegistryDword(HKEY root, const char16_t* key, const char16_t* name, DWORD value) {
  return WriteRegistryValue(root, key, name, REG_DWORD, &value, sizeof value);
}
// A REG_SZ value: the text and its terminating NUL.
inline bool WriteRegistryString(HKEY root, const char16_t* key, const char16_t* name,
                                std::u16string_view text) {
  const std::u16string value(text);
  return WriteRegistryValue(root, key, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

}  // namespace platform
