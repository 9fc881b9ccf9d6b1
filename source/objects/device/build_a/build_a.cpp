#include "objects/device/build_a/build_a.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "common/xml_write_helper_file.h"
#include "objects/base/class_registration.h"
#include "objects/device/build_a/device_time_zone.h"
#include "objects/device/build_a/port_setup.h"
#include "objects/events/global_link.h"
#include "objects/global/global.h"
#include "objects/scheduler/scheduler.h"
#include "platform/base/strings.h"
#include "platform/device/reboot.h"
#include "platform/device/time_zone.h"

namespace {

// The reboot's command: the one in LUMIVANE_REBOOT_COMMAND when it is set
// (a service manager's "systemctl reboot", or a test's stand-in), else
// none, and the kernel restarts the board; as build B's.
std::string BuildARebootCommand() {
  const char* command = std::getenv("LUMIVANE_REBOOT_COMMAND");
  return command ? command : "";
}

struct BuildAState {
  platform::device::LinuxRebootService reboot{BuildARebootCommand()};
  platform::device::LinuxTimeZoneService zones;
  BuildATimeZone timeZone{&zones};
  // The library's own creation function of the Global class.
  LibraryClassCreator libraryGlobal = nullptr;
  // Each handler is held until its ports are closed, so that a port never
  // hands a frame to a handler that is gone.
  struct HandlerPorts {
    ComPtr<CNetworkHandler> handler;
    std::unique_ptr<BuildAPorts> ports;
  };
  std::map<CNetworkHandler*, HandlerPorts> ports;
};

std::mutex g_buildAMutex;
std::unique_ptr<BuildAState> g_buildA;  // guarded by g_buildAMutex

// Ports whose handler has been torn down (it answers no port any more).
void CloseTornDownPortsLocked() {
  for (auto it = g_buildA->ports.begin(); it != g_buildA->ports.end();) {
    if (it->second.handler->FindPort(CNetworkHandler::kNetworkPortBit)) {
      ++it;
      continue;
    }
    it->second.ports->Close();
    it = g_buildA->ports.erase(it);
  }
}

// The Global class of build A: the library's Global, then build A's ports
// on its network handler.
HRESULT CreateGlobalA(IUnknown* outer, REFIID riid, void** ppv) {
  LibraryClassCreator create = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_buildAMutex);
    if (g_buildA) create = g_buildA->libraryGlobal;
  }
  if (!create) return CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT hr = create(outer, riid, ppv);
  if (FAILED(hr) || outer || !ppv || !*ppv) return hr;
  ComPtr<IGlobal> global = ComPtr<IGlobal>::QueryFrom(static_cast<IUnknown*>(*ppv));
  ComPtr<INetworkHandler> handler;
  if (global && SUCCEEDED(global->get_NetworkHandler(handler.AddressOf())) && handler) {
    BuildANetworkHandlerCreated(dynamic_cast<CNetworkHandler*>(handler.Get()));
  }
  return hr;
}

}  // namespace

HRESULT ObrixBuildAStart() {
  std::lock_guard<std::mutex> lock(g_buildAMutex);
  if (g_buildA) return S_OK;
  auto state = std::make_unique<BuildAState>();
  state->libraryGlobal = LibraryClassCreatorOf(LibraryClass::kGlobal);
  if (!state->libraryGlobal) return CLASS_E_CLASSNOTAVAILABLE;
  g_buildA = std::move(state);
  SetDefaultXmlSaveForm(XmlSaveForm::kPanel);
  // The locale's time zone becomes the system's.
  SetLocaleZoneHook(&BuildALocaleChanged);
  return AddLibraryClass(LibraryClass::kGlobal, &CreateGlobalA);
}

void ObrixBuildAStop() {
  std::unique_ptr<BuildAState> state;
  {
    std::lock_guard<std::mutex> lock(g_buildAMutex);
    if (!g_buildA) return;
    for (auto& [handler, entry] : g_buildA->ports) entry.ports->Close();
    g_buildA->ports.clear();
    state = std::move(g_buildA);
  }
  SetLocaleZoneHook(nullptr);
  AddLibraryClass(LibraryClass::kGlobal, state->libraryGlobal);
  SetDefaultXmlSaveForm(XmlSaveForm::kDesktop);
}

void BuildANetworkHandlerCreated(CNetworkHandler* handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(g_buildAMutex);
  if (!g_buildA) return;
  CloseTornDownPortsLocked();
  if (g_buildA->ports.count(handler)) return;
  BuildAResetServices services;
  services.reboot = &g_buildA->reboot;
  auto ports = std::make_unique<BuildAPorts>(handler, ReadBuildAPortNumbers(), std::move(services));
  if (FAILED(ports->OpenAuxiliaryPort())) LogToGlobal(u"The auxiliary port could not be opened");
  g_buildA->ports.emplace(handler,
                          BuildAState::HandlerPorts{ComPtr<CNetworkHandler>(handler), std::move(ports)});
}

void BuildANetworkStopping(CNetworkHandler* handler) {
  std::lock_guard<std::mutex> lock(g_buildAMutex);
  if (!g_buildA) return;
  auto it = g_buildA->ports.find(handler);
  if (it == g_buildA->ports.end()) return;
  it->second.ports->Close();
  g_buildA->ports.erase(it);
}

void BuildALocaleChanged(const std::u16string& timeZoneName) {
  std::lock_guard<std::mutex> lock(g_buildAMutex);
  if (!g_buildA) return;
  std::string error;
  g_buildA->timeZone.ApplyTimeZone(timeZoneName, &error);
  if (!error.empty()) LogToGlobal(u"Time zone: " + platform::FromUtf8(error));
}
