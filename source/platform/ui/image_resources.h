// Images carried inside the program (icons, tool bar strips, button
// bitmaps), found by resource number as the system's bitmap and icon
// resources are.
//
// A module registers a factory per number, usually from a static object;
// the image is made on first load (painting needs the Application) and
// kept.
//
//   static const ImageResourceRegistration kAppIcon(203, [] { return PaintAppIcon(); });
//   QImage icon = LoadImageResource(203);
//
// Threads: any thread; loading makes the image on the calling thread.
#pragma once

#include <QImage>
#include <functional>

#include "platform/base/types.h"

namespace platform::ui {

using ImageFactory = std::function<QImage()>;

// Adds the resource, replacing one of the same number (and the image made
// from it).
void AddImageResource(UINT id, ImageFactory factory);
void RemoveImageResource(UINT id);
// The image; a null image when there is no such resource.
QImage LoadImageResource(UINT id);
// Image `index` (from 0) of resource `id` taken as a strip of square
// images side by side, each as wide as the strip is high; a null image
// when there is no such resource or no such image in it.
QImage LoadStripImage(UINT id, int index);

struct ImageResourceRegistration {
  ImageResourceRegistration(UINT id, ImageFactory factory) { AddImageResource(id, std::move(factory)); }
};

}  // namespace platform::ui
