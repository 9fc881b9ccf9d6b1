// What the layout engine asks of its host while it lays out: fonts and
// text widths from our font metrics, image sizes from the images layout
// was given, and the viewport. It never draws: painting walks our own box
// tree (painting.h), so the drawing calls here do nothing.
#pragma once

#include <litehtml.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/html/paint/font.h"
#include "platform/html/paint/geometry.h"
#include "platform/html/paint/image.h"

namespace platform::html {

// A font as the layout engine holds it (its handle points at one of these).
// The spec is shared with the boxes whose text is in it, which may outlive
// the font.
struct LiteFont {
  std::shared_ptr<const FontSpec> spec;
  int ascent = 0;
};

class LiteContainer final : public litehtml::document_container {
 public:
  explicit LiteContainer(FontMetrics& metrics) : metrics_(metrics) {}

  void SetViewport(int width, int height) {
    width_ = width;
    height_ = height;
  }

  // Images are named to the engine by keys of ours, never by addresses.
  void SetImage(const std::string& key, std::shared_ptr<const Image> image);
  void ForgetImage(const std::string& key) { images_.erase(key); }

  static const LiteFont* FontOf(litehtml::uint_ptr handle) {
    return reinterpret_cast<const LiteFont*>(handle);
  }

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color,
                 const litehtml::position&) override {}
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return "Times New Roman"; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
  void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
  // Style sheets never reach the engine: our cascade has applied them.
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

 private:
  FontMetrics& metrics_;
  int width_ = 0;
  int height_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Image>> images_;
};

}  // namespace platform::html
