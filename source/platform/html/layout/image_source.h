// Where layout gets images: the page resolves addresses against its own
// document and loads them; layout asks by element, so it never deals with
// addresses or files itself.
//
// Threads: the document's thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/html/dom/dom.h"
#include "platform/html/paint/image.h"

namespace platform::html {

class ImageSource {
 public:
  virtual ~ImageSource() = default;

  // The image an <img> shows (its src); null while there is none (a
  // missing file, an empty src, not loaded yet). Asked at every layout, so
  // the answer may change: an image that arrives later is laid out then.
  virtual std::shared_ptr<const Image> ImageFor(const Element& img) = 0;

  // The background image of an element: `url` as the style gives it
  // (unquoted, as written), `base` what it is relative to (the href of the
  // linked style sheet that set it; empty for the page itself).
  virtual std::shared_ptr<const Image> BackgroundImage(const Element& element, std::u16string_view url,
                                                       std::u16string_view base) = 0;

  // The image of an element's AlphaImageLoader filter: `src` as the filter
  // gives it, relative to the document as an <img src> is.
  virtual std::shared_ptr<const Image> FilterImage(const Element& element, std::u16string_view src) = 0;
};

}  // namespace platform::html
