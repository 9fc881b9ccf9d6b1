// Fonts that render the same on every machine: whatever family a page
// asks for is drawn with one of the bundled DejaVu families (Debian's
// fonts-dejavu-core), at whole pixel sizes, regular or bold, without
// hinting, so offscreen renders match pixel for pixel wherever that package
// is installed.
#pragma once

#include <QFont>
#include <QString>
#include <string_view>

#include "platform/html/paint/font.h"

namespace platform::html {

// "DejaVu Serif" for serif families, "DejaVu Sans Mono" for monospace ones,
// "DejaVu Sans" for everything else, unknown names included. Quotes and
// blanks around the name and its letter case do not matter.
QString BundledFamily(std::u16string_view family);

// The first family of the list decides (every bundled family is always
// there, so the list never falls through); weights from 600 up are bold,
// the rest regular, as the bundled fonts have only those two.
QFont MakeQFont(const FontSpec& spec);

}  // namespace platform::html
