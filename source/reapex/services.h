// What the helper library's exports act on, replaceable as a whole: the
// clock, the display, the program folder, the application it stops and how
// long it gives it to close. Tests replace them through the library's
// ReapexOverrideServices entry; a panel runs the defaults.
//
// Threads: any thread; an export takes a copy of the services when it
// starts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/device/clock_service.h"

namespace reapex {

// The display controller's timing words LCCR0 to LCCR4.
using DisplayTiming = std::array<std::uint32_t, 5>;

class DisplayService {
 public:
  virtual ~DisplayService() = default;
  // False, with the reason, when the settings were not written.
  virtual bool SetTiming(const DisplayTiming& timing, std::string* error) = 0;
};

// A board without a display controller of its own: the settings are
// recorded in a file (one line "LCCR0=0x... LCCR1=0x... ..."), written
// through a temporary file and renamed over the old one.
class RecordingDisplayService : public DisplayService {
 public:
  explicit RecordingDisplayService(std::string path) : path_(std::move(path)) {}
  bool SetTiming(const DisplayTiming& timing, std::string* error) override;

 private:
  std::string path_;
};

// The file name of the recorded display settings in the data folder.
inline constexpr char kScreenModeFile[] = "ScreenMode";

struct Services {
  // Null: the system's clock (platform/device/clock_service.h).
  platform::device::ClockService* clock = nullptr;
  // Null: the recording stub, in the data folder's kScreenModeFile.
  DisplayService* display = nullptr;
  // The folder the installer unpacks into and the libraries it registers
  // live in; empty: the one the host named (UseProgramFolder), else the
  // folder the library itself was loaded from.
  std::string programFolder;
  // The panel application's program name, matched exactly; empty: kestro.
  std::string applicationProgram;
  // How long the application gets to close on the shutdown message (or,
  // with a unit, once the manager has taken the stop).
  int closeWaitMs = 1000;
  // The service manager's unit of the panel application
  // ("watchdog.service"): the stop asks the manager to stop it. Empty: the
  // unit the host named (UsePanelUnit); when it named none either, the
  // stop ends the application itself.
  std::string panelUnit;
};

// Replaces the services (null: back to the defaults). The objects pointed
// to must outlive every call made until they are replaced again.
void OverrideServices(const Services* services);

// The services an export uses now, defaults filled in except the clock and
// the display (null still means the default).
Services CurrentServices();

// The panel application's unit as the host that loaded the library names
// it ("" for none); it stands until the host names another.
void UsePanelUnit(const std::string& unit);
// The panel's program folder as the host that loaded the library names it
// ("" for none); it stands until the host names another.
void UseProgramFolder(const std::string& folder);

// The folder the library was loaded from (without a trailing slash); empty
// when it cannot be told.
std::string OwnLibraryFolder();

}  // namespace reapex
