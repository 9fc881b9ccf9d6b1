// Build A's start-up and the points where build A joins the library.
//
// The build-A shared object calls ObrixBuildAStart when it is loaded, after
// the module has attached, and ObrixBuildAStop before it is unloaded. The
// start makes build A's platform services, once per process (the reboot
// after the registry's hives are flushed: the command in the environment
// variable LUMIVANE_REBOOT_COMMAND, else the kernel's, the /etc/localtime link
// for the time zone, the system clock), makes the panel's file form the
// form every object XML file of the library is saved in (Config, Schedules,
// PublicHolidays, Users, Security: UTF-16LE with its byte-order mark and
// the XML declaration, SetDefaultXmlSaveForm), and puts build A's creation
// function in place of the Global class's: it makes the library's Global
// as before and then sets up build A's ports on its network handler
// (BuildANetworkHandlerCreated), as the handler's set-up does on the panel.
//
// Hooks:
// - BuildANetworkHandlerCreated: build A's ports and reset window on the
//   handler (port_setup.h), the auxiliary port opened. Ports whose handler
//   has been torn down since are closed first.
// - BuildANetworkStopping: closes the handler's auxiliary port; for a
//   caller that tears the handler down.
// - BuildALocaleChanged: the device time zone (device_time_zone.h) of the
//   locale's time-zone name; the start makes it the scheduler's locale hook
//   (SetLocaleZoneHook), so the locale setter calls it once the locale has
//   been read.
// Before ObrixBuildAStart (or after ObrixBuildAStop) the hooks do nothing.
//
// Threads: the start and stop on the loading thread; the hooks on any
// thread, one at a time (they share a lock).
#pragma once

#include <string>

#include "objects/link/network_handler.h"

extern "C" {
// Idempotent; the first failure (S_OK when none).
HRESULT ObrixBuildAStart();
// Closes every auxiliary port, gives the Global class its library creation
// function and the files their desktop form back, and lets go of the
// services.
void ObrixBuildAStop();
}

void BuildANetworkHandlerCreated(CNetworkHandler* handler);
void BuildANetworkStopping(CNetworkHandler* handler);
void BuildALocaleChanged(const std::u16string& timeZoneName);
