/*
 * Answers the layout engine's questions about fonts, text widths, image sizes and the viewport.
 * create_font turns a face list and style into a shared FontSpec, asks metrics_ for its measures,
 * and gives the engine a LiteFont pointer as its handle; delete_font frees it, and text_width
 * measures through it. Image sizes come from images stored by key with SetImage, and the client
 * rect and media features report the size given to SetViewport.
 */
#include "platform/html/layout/lite_container.h"

#include "platform/base/strings.h"

namespace platform::html {

namespace {

// "Arial,Helvetica" as the style text gave it (see layout_style.cpp).
std::vector<std::u16string> SplitFamilies(const char* list) {
  std::vector<std::u16string> out;
  // A null list gives no families.
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    // Without a further comma the rest empties and the loop ends, so "Arial, 'Helvetica'" yields
    // "Arial" then "Helvetica".
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '"' || part.front() == '\'')) {
      part.remove_prefix(1);
    }
    while (!part.empty() && (part.back() == ' ' || part.back() == '"' || part.back() == '\'')) {
      part.remove_suffix(1);
    }
    // Parts left empty after trimming, as in ",,", are dropped.
    if (!part.empty()) out.push_back(FromUtf8(part));
  }
  return out;
}

}  // namespace

void LiteContainer::SetImage(const std::string& key, std::shared_ptr<const Image> image) {
  images_[key] = std::move(image);
}

litehtml::uint_ptr LiteContainer::create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                              litehtml::font_style italic, unsigned int decoration,
                                              litehtml::font_metrics* fm) {
  auto spec = std::make_shared<FontSpec>();
  spec->families = SplitFamilies(faceName);
  // A size of zero or less falls back to 16, the same as get_default_font_size.
  spec->pixelSize = size > 0 ? size : 16;
  spec->weight = weight;
  spec->italic = italic == litehtml::fontStyleItalic;
  spec->underline = (decoration & litehtml::font_decoration_underline) != 0;
  spec->lineThrough = (decoration & litehtml::font_decoration_linethrough) != 0;
  auto font = std::make_unique<LiteFont>();
  font->ascent = metrics_.Ascent(*spec);
  if (fm) {
    fm->ascent = font->ascent;
    fm->descent = metrics_.Descent(*spec);
    fm->height = metrics_.LineHeight(*spec);
    // The x-height is taken as half the ascent: an ascent of 14 gives 7.
    fm->x_height = font->ascent / 2;
    fm->draw_spaces = spec->underline || spec->lineThrough;
  }
  font->spec = std::move(spec);
  // The engine owns the handle from here until delete_font turns it back into a unique_ptr and
  // frees it.
  return reinterpret_cast<litehtml::uint_ptr>(font.release());
}

void LiteContainer::delete_font(litehtml::uint_ptr hFont) {
  std::unique_ptr<LiteFont> gone(reinterpret_cast<LiteFont*>(hFont));
}

int LiteContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) {
  // A null handle or text measures 0.
  if (!hFont || !text) return 0;
  return metrics_.TextWidth(*FontOf(hFont)->spec, FromUtf8(text));
}

void LiteContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*,
                                   litehtml::size& sz) {
  sz.width = 0;
  sz.height = 0;
  // A null src is looked up as an empty key; an unknown key or a null image leaves the size at 0
  // by 0.
  auto it = images_.find(src ? src : "");
  if (it == images_.end() || !it->second) return;
  sz.width = it->second->width();
  sz.height = it->second->height();
}

void LiteContainer::get_client_rect(litehtml::position& client) const { client = {0, 0, width_, height_}; }

void LiteContainer::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = media.device_width = width_;
  media.height = media.device_height = height_;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

}  // namespace platform::html
