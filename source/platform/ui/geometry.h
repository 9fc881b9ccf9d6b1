// The window layer's geometry: points, sizes and rectangles in whole
// pixels, as windows report and take them (Window::geometry, the layout
// of a frame). They are Qt's own value types; code above the layer uses
// them as values only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
