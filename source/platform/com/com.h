// Everything a module of the system needs to speak COM on this platform.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
