// The engine's own style sheet: how HTML elements look when the page says
// nothing about them.
#pragma once

#include "platform/html/css/stylesheet.h"

namespace platform::html {

// Parsed once, kept for the life of the process; read-only.
const css::StyleSheet& UserAgentSheet();

}  // namespace platform::html
