/*
 * Reads and writes build B's registry values under two keys. Settings are read from the
 * local-machine key, and the volume and tap-click values are read from and written to the current
 * user's volume key. A missing key, a missing value or a wrong type reads as no value (nullopt) or
 * as empty text. Only a write to the volume key creates that key.
 */
#include "objects/device/build_b/registry_values.h"

#include <algorithm>
#include <vector>

#include "objects/base/settings_keys.h"
#include "platform/registry/reg_key.h"

namespace build_b {

std::optional<DWORD> ReadMachineDword(const char16_t* name) {
  return platform::ReadRegistryDword(HKEY_LOCAL_MACHINE, kRazurOduziKey, name);
}

std::u16string ReadMachineText(const char16_t* name) {
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRazurOduziKey, 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS)
    return {};
  // The buffer holds 1024 UTF-16 units (2048 bytes). A longer value makes the query fail, so it
  // reads as empty text.
  std::vector<char16_t> buffer(1024);
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
  if (RegQueryValueEx(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  // For example, "hw:0" stored with its terminator reports 10 bytes, which is five units; the
  // trailing null is stripped below, leaving four.
  std::u16string text(buffer.data(), std::min<size_t>(size / sizeof(char16_t), buffer.size()));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::optional<DWORD> ReadVolumeDword(const char16_t* name) {
  return platform::ReadRegistryDword(HKEY_CURRENT_USER, kVolumeKey, name);
}

bool WriteVolumeDword(const char16_t* name, DWORD value) {
  platform::RegKey key;
  // Opens the key, or creates it when missing, with write access only; a failure answers false and
  // writes nothing.
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kVolumeKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                     nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueEx(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace build_b
