// The registry key under which the library's settings live: the current
// user's on the desktop, the local machine's on a panel.
#pragma once

inline constexpr const char16_t* kRazurOduziKey = u"Software\\Lumivane\\RazurOduzi\\";
