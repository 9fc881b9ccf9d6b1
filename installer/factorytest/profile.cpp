/*
 * Reads and writes the per-user settings as registry values under HKEY_CURRENT_USER, one subkey
 * per section below kProfileKey. Reads give the caller's fallback when the key, the value or the
 * expected type is missing. Writes create the section key when it is absent and report failure as
 * false.
 */
#include "factorytest/profile.h"

#include <optional>

#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace fabrio {
namespace {

std::u16string SectionKey(const std::u16string& section) {
  return std::u16string(kProfileKey) + u"\\" + section;
}

}  // namespace

long GetProfileInt(const std::u16string& section, const std::u16string& entry, long fallback) {
  const std::optional<DWORD> value =
      platform::ReadRegistryDword(HKEY_CURRENT_USER, SectionKey(section).c_str(), entry.c_str());
  // The DWORD goes through int, so a value written from -1 (stored as 0xFFFFFFFF) reads back as
  // -1.
  return value ? static_cast<long>(static_cast<int>(*value)) : fallback;
}

std::u16string GetProfileString(const std::u16string& section, const std::u16string& entry,
                                const std::u16string& fallback) {
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
    return fallback;
  DWORD type = REG_NONE;
  // This first query has no buffer and only learns the type and the size in bytes. A non-text
  // value, such as a REG_DWORD, gives the fallback.
  DWORD size = 0;
  if (RegQueryValueEx(key.Get(), entry.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return fallback;
  }
  // The buffer gets one zeroed character beyond the reported size, so text stored without its
  // terminator still ends in a null. For example, 10 bytes give 6 characters.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (RegQueryValueEx(key.Get(), entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                      &bytes) != ERROR_SUCCESS) {
    return fallback;
  }
  // The text is cut at the first null, which drops the stored terminator and the spare slot.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

bool WriteProfileInt(const std::u16string& section, const std::u16string& entry, long value) {
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD stored = static_cast<DWORD>(value);
  return RegSetValueEx(key.Get(), entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored),
                       sizeof stored) == ERROR_SUCCESS;
}

bool WriteProfileString(const std::u16string& section, const std::u16string& entry,
                        const std::u16string& value) {
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size includes the terminating null, so "abc" is written as 8 bytes.
  return RegSetValueEx(key.Get(), entry.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

}  // namespace fabrio
