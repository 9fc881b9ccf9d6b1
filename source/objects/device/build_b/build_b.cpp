#include "objects/device/build_b/build_b.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "common/xml_write_helper_file.h"
#include "objects/base/class_registration.h"
#include "objects/device/build_b/backlight_power.h"
#include "objects/device/build_b/board_members.h"
#include "objects/device/build_b/global_b.h"
#include "platform/kernel/local_bus.h"

namespace build_b {

namespace {

struct ServiceSlot {
  std::mutex mutex;  // guards services
  std::shared_ptr<const Services> services = std::make_shared<const Services>();
};

ServiceSlot& Slot() {
  // Never destroyed: objects of the build may outlive static destruction.
  static ServiceSlot* slot = new ServiceSlot;
  return *slot;
}

}  // namespace

Services LinuxServices() {
  Services services;
  services.board = std::make_shared<platform::device::CBoardDriver>();
  services.mixer = MixerFromSettings();
  const char* command = std::getenv("LUMIVANE_REBOOT_COMMAND");
  services.reboot = std::make_shared<platform::device::LinuxRebootService>(command ? command : "");
  // To the panel application this library runs in, alone: another program
  // of the user on the bus (the desktop application on the same PC) is no
  // party to the network's requests.
  services.broadcast = [](std::u16string_view name) {
    platform::PostMessageToProcess(::getpid(), name, 0, 0);
  };
  services.powerUpDevices = [] { PowerUpDevicesFromSettings(); };
  return services;
}

HRESULT Start(Services services) {
  {
    ServiceSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.services = std::make_shared<const Services>(std::move(services));
  }
  HRESULT result = S_OK;
  for (HRESULT hr : {RegisterGlobalBClass(), RegisterRelayBClass(), RegisterAudioSwitchingBClass()}) {
    if (SUCCEEDED(result)) result = hr;
  }
  return result;
}

std::shared_ptr<const Services> CurrentServices() {
  ServiceSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.services;
}

}  // namespace build_b

HRESULT StartObjectsBuildB() {
  // Every object XML file of the library is saved in the panel's form.
  SetDefaultXmlSaveForm(XmlSaveForm::kPanel);
  return build_b::Start(build_b::LinuxServices());
}
