// The image filter of the "filter" property: pages written for the older
// panels draw images with an alpha channel through
//   filter: progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png', sizingMethod='scale')
// The property's text is kept as written; this reads the loader out of it.
// Other filters of that syntax (other progid filters, alpha(opacity=...))
// are kept as text only and draw nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::html::css {

// How the loader fits its image to the element's box.
enum class AlphaSizing : uint8_t {
  kImage,  // natural size at the box's top-left corner, clipped to the box
  kScale,  // stretched over the whole box
  kCrop,   // natural size, clipped to the box
};

struct AlphaImageLoader {
  std::u16string src;  // the address as written, without its quotes; may be empty
  AlphaSizing sizing = AlphaSizing::kImage;
  bool operator==(const AlphaImageLoader& o) const { return src == o.src && sizing == o.sizing; }
};

// The AlphaImageLoader that a filter text holds (its name in any case,
// with its "progid:" prefix, among other filters or alone): src in single
// or double quotes or bare, sizingMethod "image", "scale" or "crop" in any
// case ("image" when absent or not one of those); other arguments are
// ignored. Nothing when the text holds no such filter or its argument
// list cannot be read (no closing parenthesis, an open quote).
std::optional<AlphaImageLoader> ParseAlphaImageLoader(std::u16string_view filter);

}  // namespace platform::html::css
