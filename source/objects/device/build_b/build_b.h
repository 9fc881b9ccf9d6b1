// Device build B of the objects library: the library for the panel whose
// CPU module carries the board driver (serial number, box number, three
// relays, the audio source switch), a mixer for its volume, the screen's
// and the audio codec's power devices, and one serial network port.
//
// The build is the whole library with these members changed (everything
// else behaves as in the library):
//
//   Global         SerialNumber from the board ("%010d"), BoxNumber read
//                  from and written to the board, the box number taken from
//                  the board when Global is made; the network port from the
//                  local-machine value "Port0" (5 when missing); the
//                  network reset actions: a confirmed close posts
//                  "Lumivane_KillApp" to the application, a reset while
//                  armed reboots
//   Relay          three relays on the board
//   AudioSwitching Line/Intercom on the board, Volume on the mixer and in
//                  the registry, TapClick in the registry
//
// Its start-up replaces the creation functions of the three classes (the
// library's way of making a class creatable) and keeps the services they
// use. Repeated calls do no harm; a later call's services replace the
// earlier ones for the objects made from then on.
//
//   StartObjectsBuildB(LinuxBuildBServices());   // the library's start
//
// Registry, below HKEY_LOCAL_MACHINE\Software\Lumivane\RazurOduzi:
//   "Port0"          REG_DWORD, the network port's number (5 when missing)
//   "MixerCard"      text, the ALSA card of the volume ("default" when missing)
//   "MixerElement"   text, its simple-mixer element ("Master" when missing)
//   "Codec_Device"   text, the sysfs folder of the audio codec's device,
//                    kept at full power (none when missing)
// and below HKEY_CURRENT_USER\ControlPanel\Volume (created when missing):
//   "Volume"         REG_DWORD, the volume last set, both channels
//   "Screen"         REG_DWORD, 1 when a touch clicks
//
// Threads: the start-up on the thread that loads the library, before any
// object of the build is made; the services from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "objects/link/decoders.h"
#include "platform/com/hresult.h"
#include "platform/device/board_driver.h"
#include "platform/device/mixer.h"
#include "platform/device/reboot.h"

namespace build_b {

struct Services {
  // Null: no board driver (every request fails).
  std::shared_ptr<platform::device::IBoardDriver> board;
  // Null: no mixer (the volume cannot be set or read).
  std::shared_ptr<platform::device::Mixer> mixer;
  // Null: no reboot.
  std::shared_ptr<platform::device::RebootService> reboot;
  // Sends the registered message `name` to the panel application this
  // library runs in (LinuxServices: no other program of the bus).
  std::function<void(std::u16string_view name)> broadcast;
  // Brings the screen's and the codec's power devices to full power; run
  // as each Global's backlight is made.
  std::function<void()> powerUpDevices;
  // The reset window's timer; null: the schedule thread's.
  OneShotTimerFactory resetTimers;
};

// The panel's own: the board driver on its default node, the ALSA mixer
// named by the registry, the reboot (the command in the environment
// variable LUMIVANE_REBOOT_COMMAND, else the kernel's), the local message
// bus and the sysfs power devices.
Services LinuxServices();

// Makes the build's classes creatable with `services`. The first failure
// is answered.
HRESULT Start(Services services);

// The services of the last start; empty ones before any.
std::shared_ptr<const Services> CurrentServices();

}  // namespace build_b

// The build's start-up entry, called when the library starts: the panel's
// form for every object XML file the library saves (Config, Schedules,
// PublicHolidays, Users, Security; SetDefaultXmlSaveForm), then Start with
// the panel's own services.
HRESULT StartObjectsBuildB();
