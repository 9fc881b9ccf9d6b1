// The registry values build B reads and writes: the panel's own settings
// below HKEY_LOCAL_MACHINE\Software\Lumivane\RazurOduzi (read only: the
// key is not created) and the audio values below
// HKEY_CURRENT_USER\ControlPanel\Volume (the key created when missing).
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

namespace build_b {

inline constexpr char16_t kVolumeKey[] = u"ControlPanel\\Volume";
inline constexpr char16_t kVolumeValue[] = u"Volume";
inline constexpr char16_t kTapClickValue[] = u"Screen";

// A DWORD of the panel's settings; nothing when the key or the value is
// missing or the value is no DWORD.
std::optional<DWORD> ReadMachineDword(const char16_t* name);
// A text of the panel's settings; empty when missing or not text.
std::u16string ReadMachineText(const char16_t* name);

// The audio values.
std::optional<DWORD> ReadVolumeDword(const char16_t* name);
bool WriteVolumeDword(const char16_t* name, DWORD value);

}  // namespace build_b
