// The camera control as a plug-in of the page engine: pages that embed
// its class id get a CCamvixCtrl. The desktop application and the panel
// application both link it in and register it once at start-up.
#pragma once

#include "camera/mjpg_connection.h"

namespace camera {

// Registers the camera control with the page engine for every page made
// from now on; the connection's timing may be shortened (tests).
void RegisterCameraPlugin(const CMJPGConnection::Options& options = CMJPGConnection::Options());

}  // namespace camera
