// The helper library's entry points (see reapex/exports.h for what each
// takes and gives), and two entries beside them: the one through which the
// host names the panel application's unit, and the one that replaces the
// services, for tests.
#include "reapex/exports.h"
#include "reapex/services.h"

#define REAPEX_EXPORT extern "C" __attribute__((visibility("default")))

REAPEX_EXPORT std::int32_t CeSetLocalTime(std::uint32_t inputSize, const std::uint8_t* input,
                                          std::uint32_t* outputSize, std::uint8_t** output, void*) {
  return reapex::SetLocalTimeExport(inputSize, input, outputSize, output);
}

REAPEX_EXPORT std::int32_t CeGetFileVersion(std::uint32_t inputSize, const std::uint8_t* input,
                                            std::uint32_t* outputSize, std::uint8_t** output, void*) {
  return reapex::GetFileVersionExport(inputSize, input, outputSize, output);
}

REAPEX_EXPORT std::int32_t CeSetScreenMode(std::uint32_t inputSize, const std::uint8_t* input,
                                           std::uint32_t* outputSize, std::uint8_t** output, void*) {
  return reapex::SetScreenModeExport(inputSize, input, outputSize, output);
}

REAPEX_EXPORT std::int32_t CeRegisterDLL(std::uint32_t inputSize, const std::uint8_t* input, std::uint32_t*,
                                         std::uint8_t**, void*) {
  return reapex::RegisterDllExport(inputSize, input);
}

REAPEX_EXPORT std::int32_t CeLaunchInstaller(std::uint32_t inputSize, const std::uint8_t* input,
                                             std::uint32_t*, std::uint8_t**, void*) {
  return reapex::LaunchInstallerExport(inputSize, input);
}

REAPEX_EXPORT std::int32_t CeReapex(std::uint32_t, const std::uint8_t*, std::uint32_t* outputSize,
                                    std::uint8_t**, void*) {
  return reapex::ReapexExport(outputSize);
}

// The panel application's unit ("" for none): the host that loaded the
// library names it before each call. Not one of the exports the desktop
// calls either.
REAPEX_EXPORT void ReapexUsePanelUnit(const char* unit) { reapex::UsePanelUnit(unit ? unit : ""); }

// The panel's program folder ("" for none: the library's own), as the host
// that loaded the library names it before each call; not an export the
// desktop calls.
REAPEX_EXPORT void ReapexUseProgramFolder(const char* folder) {
  reapex::UseProgramFolder(folder ? folder : "");
}

// Replaces the services the exports use (null: the defaults). Not one of
// the exports the desktop calls: tests reach it with dlsym.
REAPEX_EXPORT void ReapexOverrideServices(const reapex::Services* services) {
  reapex::OverrideServices(services);
}
