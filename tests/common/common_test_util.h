// Bounded polling for the common and objects tests.
#pragma once

#include "support/wait_until.h"

namespace common_test {
using test_support::kLongWaitMs;
using test_support::WaitUntil;
}  // namespace common_test
