// The utility's settings: the per-user profile under the registry key
// "Software\Lumivane\Fabrio", one subkey per section ("Options",
// "Variables"), numbers as REG_DWORD and texts as REG_SZ.
#pragma once

#include <string>

namespace fabrio {

inline constexpr char16_t kProfileKey[] = u"Software\\Lumivane\\Fabrio";

// The stored number, or `fallback` when there is none (or it is not a
// number).
long GetProfileInt(const std::u16string& section, const std::u16string& entry, long fallback);
// The stored text, or `fallback` when there is none.
std::u16string GetProfileString(const std::u16string& section, const std::u16string& entry,
                                const std::u16string& fallback);
// False when the value cannot be written.
bool WriteProfileInt(const std::u16string& section, const std::u16string& entry, long value);
bool WriteProfileString(const std::u16string& section, const std::u16string& entry,
                        const std::u16string& value);

}  // namespace fabrio
