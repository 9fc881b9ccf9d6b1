// The kernel layer in one include.
#pragma once

#include "platform/kernel/clock.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/event.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/kernel/wait_pump.h"
