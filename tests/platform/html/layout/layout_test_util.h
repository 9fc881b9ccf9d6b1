// A page parsed from text and laid out with the fixed-width test font, so
// that geometry is exact: at 16 px every character is 8 px wide and a line
// is 16 px high (ascent 12).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/base/strings.h"
#include "platform/html/dom/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/paint/font.h"
#include "platform/html/paint/geometry.h"
#include "platform/html/paint/image.h"
#include "platform/html/parser/parser.h"
#include "platform/html/style/style_resolver.h"

namespace platform::html {
inline void PrintTo(const Rect& r, std::ostream* os) { *os << ToString(r); }
}  // namespace platform::html

namespace platform::html::test {

// Images by the address the page wrote (src, url(...) or a filter's src);
// anything else is missing.
class TestImages final : public ImageSource {
 public:
  void Add(std::u16string_view address, std::shared_ptr<const Image> image) {
    images_[std::u16string(address)] = std::move(image);
  }
  void Add(std::u16string_view address, int width, int height) {
    Add(address, std::make_shared<SizedImage>(width, height));
  }
  void Remove(std::u16string_view address) { images_.erase(std::u16string(address)); }

  std::shared_ptr<const Image> ImageFor(const Element& img) override {
    return Find(img.GetAttribute(u"src"));
  }
  std::shared_ptr<const Image> BackgroundImage(const Element&, std::u16string_view url,
                                               std::u16string_view) override {
    return Find(url);
  }
  std::shared_ptr<const Image> FilterImage(const Element&, std::u16string_view src) override {
    return Find(src);
  }

 private:
  std::shared_ptr<const Image> Find(std::u16string_view address) const {
    auto it = images_.find(std::u16string(address));
    return it == images_.end() ? nullptr : it->second;
  }
  std::map<std::u16string, std::shared_ptr<const Image>> images_;
};

inline std::u16string U16(std::string_view utf8) { return FromUtf8(utf8); }

class LayoutPage {
 public:
  explicit LayoutPage(std::string_view html, int width = 800, int height = 600)
      : doc_(ParseDocument(U16(html), u"")), styles_(doc_), layout_(doc_, styles_, metrics_, images_) {
    layout_.SetViewport(width, height);
  }
  // Images must be added before the first Relayout that should see them.
  LayoutPage(std::string_view html, const std::function<void(TestImages&)>& images, int width = 800,
             int height = 600)
      : LayoutPage(html, width, height) {
    images(images_);
  }
  ~LayoutPage() { doc_->Clear(); }
  LayoutPage(const LayoutPage&) = delete;
  LayoutPage& operator=(const LayoutPage&) = delete;

  // What the page core does after a change: the styles are worked out anew
  // and the page laid out again.
  Rect Relayout() {
    styles_.Invalidate();
    return layout_.Update();
  }

  Document& doc() { return *doc_; }
  PageLayout& layout() { return layout_; }
  TestImages& images() { return images_; }
  StyleResolver& styles() { return styles_; }

  Element* Get(std::u16string_view id) {
    Element* e = doc_->GetElementById(id);
    EXPECT_NE(e, nullptr) << "no element with id " << ToUtf8(id);
    return e;
  }
  // "x,y wxh", or "none" without a box.
  std::string Box(std::u16string_view id) {
    Element* e = Get(id);
    if (!e) return "no element";
    auto box = layout_.BorderBox(*e);
    return box ? ToString(*box) : "none";
  }
  // The id (or the tag name) of what is hit at the point; "null" for nothing.
  std::string Hit(int x, int y) {
    const Element* e = layout_.HitTest(Point{x, y});
    if (!e) return "null";
    return ToUtf8(e->id().empty() ? AsciiLower(e->localName()) : e->id());
  }

 private:
  ComPtr<Document> doc_;
  StyleResolver styles_;
  FixedFontMetrics metrics_;
  TestImages images_;
  PageLayout layout_;
};

}  // namespace platform::html::test
