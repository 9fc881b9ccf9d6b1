// The helper library's exports: the calls the desktop makes on a panel
// (through the device link's invoke), with the byte layouts they take and
// give.
//
// Every export has one signature:
//
//   int32_t Export(uint32_t inputSize, const uint8_t* input,
//                  uint32_t* outputSize, uint8_t** output, void* stream)
//
// An output buffer is allocated with calloc and belongs to the caller, who
// releases it with free (exactly one export gives one: CeGetFileVersion).
// `stream` is never used. Integers in inputs and outputs are little-endian.
//
//   CeSetLocalTime     16 bytes, a SYSTEMTIME (year, month, day of week, day,
//                      hour, minute, second, milliseconds: eight u16) of
//                      the panel's local time; or 20 bytes, the desktop's
//                      UTC time as a SYSTEMTIME and its offset from UTC
//                      (clock_input.h); nonzero when the clock was set, 0
//                      for another size
//   CeGetFileVersion   a UTF-16 path ending in a zero unit; the file's
//                      version note as 16 bytes (file version low, file
//                      version high, product version low, product version
//                      high: four u32), or no output; result 0
//   CeSetScreenMode    exactly 20 bytes, the display controller's timing
//                      words LCCR0 to LCCR4 (five u32); no output; result 0
//   CeRegisterDLL      a UTF-16 path (zero-terminated) of a library in the
//                      program folder; its DllRegisterServer's result, or 0
//   CeLaunchInstaller  a UTF-16 path (zero-terminated) of an installer
//                      archive (tar); 1 when it was unpacked into the
//                      program folder, else 0
//   CeReapex           no input; stops the panel application
//                      (panel_application.h says which process it is):
//                      with the application's unit named (a panel under
//                      systemd), the service manager stops the unit, and
//                      the application gets closeWaitMs to end; else the
//                      application alone is asked on the local bus to close
//                      and, still running after closeWaitMs, the watchdog
//                      is told the end is wanted and the application
//                      killed. Result 0 when it was stopped (or did not
//                      run), 1 when it could not be (the manager refused,
//                      or it could not be ended)
//
// The three exports that take a path take it only from an input of an even
// size with a zero unit inside it; anything else is refused as a whole.
#pragma once

#include <cstdint>

namespace reapex {

using ExportFunction = std::int32_t (*)(std::uint32_t inputSize, const std::uint8_t* input,
                                        std::uint32_t* outputSize, std::uint8_t** output, void* stream);

// The export names, as the desktop asks for them.
inline constexpr const char* kExportNames[] = {"CeSetLocalTime", "CeGetFileVersion",  "CeSetScreenMode",
                                               "CeRegisterDLL",  "CeLaunchInstaller", "CeReapex"};

// The entry beside the exports through which the host names the panel
// application's unit: void ReapexUsePanelUnit(const char* unit), "" for
// none.
inline constexpr char kPanelUnitEntryName[] = "ReapexUsePanelUnit";
// The entry through which the host names the panel's program folder (where
// the installer unpacks), when the library is not installed in it:
// void ReapexUseProgramFolder(const char* folder), "" for none.
inline constexpr char kProgramFolderEntryName[] = "ReapexUseProgramFolder";

// The library's file name as it is built and installed.
inline constexpr char kLibraryFileName[] = "libreapex.so";

std::int32_t SetLocalTimeExport(std::uint32_t inputSize, const std::uint8_t* input, std::uint32_t* outputSize,
                                std::uint8_t** output);
std::int32_t GetFileVersionExport(std::uint32_t inputSize, const std::uint8_t* input,
                                  std::uint32_t* outputSize, std::uint8_t** output);
std::int32_t SetScreenModeExport(std::uint32_t inputSize, const std::uint8_t* input,
                                 std::uint32_t* outputSize, std::uint8_t** output);
std::int32_t RegisterDllExport(std::uint32_t inputSize, const std::uint8_t* input);
std::int32_t LaunchInstallerExport(std::uint32_t inputSize, const std::uint8_t* input);
std::int32_t ReapexExport(std::uint32_t* outputSize);

}  // namespace reapex
