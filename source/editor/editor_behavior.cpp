// The edit behaviour: the id label, the dashed frame, and an id for an
// element without one.
#include "editor/editor_behavior.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/html/bindings/node_binding.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/paint/painter.h"
#include "runtime/page_text.h"

namespace {

using platform::html::Color;
using platform::html::FontSpec;
using platform::html::Point;
using platform::html::Rect;

platform::html::FontMetrics& LabelDefaultMetrics() {
  static platform::html::FixedFontMetrics* metrics = new platform::html::FixedFontMetrics();
  return *metrics;
}

RECT LabelClipTo(const RECT& r, const RECT& bounds) {
  RECT out{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
           std::min(r.bottom, bounds.bottom)};
  if (out.right < out.left) out.right = out.left;
  if (out.bottom < out.top) out.bottom = out.top;
  return out;
}

Rect LabelToRect(const RECT& r) {
  return Rect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
              static_cast<int>(r.bottom - r.top)};
}

// The frame along the element's border box: dashes of four pixels,
// black and white in turn, so that it shows on a dark page as on a light
// one. The pattern is anchored at the frame's corner and runs on round it.
void LabelDrawFrame(platform::html::Painter& painter, const RECT& frame) {
  if (frame.right <= frame.left || frame.bottom <= frame.top) return;
  constexpr int kDash = CEditBehavior::kFrameDash;
  const Color colours[2] = {Color::Rgb(0, 0, 0), Color::Rgb(255, 255, 255)};
  const int width = static_cast<int>(frame.right - frame.left);
  const int height = static_cast<int>(frame.bottom - frame.top);
  // A side from (x, y) in steps of (dx, dy), `length` pixels long, from
  // `phase` pixels into the pattern; answers the phase after it.
  auto side = [&](int x, int y, int dx, int dy, int length, int phase) {
    for (int done = 0; done < length;) {
      const int inDash = phase % kDash;
      const int run = std::min(kDash - inDash, length - done);
      const Color colour = colours[(phase / kDash) % 2];
      const int sx = x + dx * done - (dx < 0 ? run - 1 : 0);
      const int sy = y + dy * done - (dy < 0 ? run - 1 : 0);
      painter.FillRect(Rect{sx, sy, dx != 0 ? run : 1, dy != 0 ? run : 1}, colour);
      done += run;
      phase += run;
    }
    return phase;
  };
  const int left = static_cast<int>(frame.left);
  const int top = static_cast<int>(frame.top);
  int phase = side(left, top, 1, 0, width, 0);
  if (height > 1) {
    phase = side(left + width - 1, top + 1, 0, 1, height - 1, phase);
    if (width > 1) phase = side(left + width - 2, top + height - 1, -1, 0, width - 1, phase);
    side(left, top + height - 2, 0, -1, height - 2, phase);
  }
}

}  // namespace

HRESULT CEditBehavior::Create(IElementBehavior** behavior, platform::html::FontMetrics* fonts) {
  if (!behavior) return E_POINTER;
  *behavior = nullptr;
  return platform::CallGuarded([&] {
    ComPtr<CEditBehavior> made = platform::MakeComObject<CEditBehavior>(fonts);
    return made->QueryInterface(uuidof<IElementBehavior>(), reinterpret_cast<void**>(behavior));
  });
}

STDMETHODIMP CEditBehavior::Init(IElementBehaviorSite* site) {
  site_ = ComPtr<IElementBehaviorSite>(site);
  return S_OK;
}

STDMETHODIMP CEditBehavior::Notify(LONG event, VARIANT*) {
  if (event == BEHAVIOREVENT_CONTENTREADY) {
    painting_ = true;
    ComPtr<IHTMLElement> element;
    if (!site_ || FAILED(site_->GetElement(element.AddressOf())) || !element) return S_OK;
    // The label is measured as the page draws text: with its own fonts.
    const platform::html::Element* node = platform::html::ElementFrom(element.Get());
    platform::html::PageCore* page = node ? platform::html::PageOf(*node) : nullptr;
    pageFonts_ = page ? &page->host().Fonts() : nullptr;
    ComBSTR tag;
    element->get_tagName(&tag);
    tagName_ = tag.Str();
    ComBSTR id;
    element->get_id(&id);
    label_ = id.Str();
    if (label_.empty()) {
      // An element without an id cannot be selected by id: it gets one
      // that no element of its document holds.
      ComPtr<IDispatch> document;
      element->get_document(document.AddressOf());
      const std::u16string made = MakeUniqueElementId(document.Get());
      if (!made.empty()) {
        label_ = made;
        element->put_id(ComBSTR(made));
      }
    }
    return S_OK;
  }
  if (event == BEHAVIOREVENT_DOCUMENTREADY) {
    if (!site_) return S_OK;
    // The engine paints the label from now on.
    if (auto paintSite = ComPtr<IHTMLPaintSite>::QueryFrom(site_.Get())) paintSite->InvalidateRect(nullptr);
    if (auto om = ComPtr<IElementBehaviorSiteOM2>::QueryFrom(site_.Get())) {
      return om->RegisterName(ComBSTR(u"editbehavior"));
    }
  }
  return S_OK;
}

STDMETHODIMP CEditBehavior::Detach() {
  site_ = nullptr;
  painting_ = false;
  pageFonts_ = nullptr;
  return S_OK;
}

STDMETHODIMP CEditBehavior::FindBehavior(BSTR name, BSTR url, IElementBehaviorSite*,
                                         IElementBehavior** behavior) {
  if (!behavior) return E_POINTER;
  *behavior = nullptr;
  const std::u16string_view key = name ? platform::BstrText(name) : platform::BstrText(url);
  if (!platform::EqualsNoCase(key, u"editbehavior")) return E_FAIL;
  return Create(behavior, fonts_);
}

platform::html::FontMetrics& CEditBehavior::Metrics() const {
  if (fonts_) return *fonts_;
  return pageFonts_ ? *pageFonts_ : LabelDefaultMetrics();
}

int CEditBehavior::LabelWidth() const {
  platform::html::FontMetrics& metrics = Metrics();
  return metrics.TextWidth(LabelFont(metrics), label_);
}

int CEditBehavior::LabelHeight() const {
  platform::html::FontMetrics& metrics = Metrics();
  return metrics.LineHeight(LabelFont(metrics));
}

// A font's pixel size is the height of its letters alone: at 12 the line is
// 14 pixels or more. The whole line, descent included, goes between the
// box's top and bottom lines: drawn over them, the lowest row was black on
// black ("lv__1" read "lv  1", the g of "night" lost its tail).
FontSpec CEditBehavior::LabelFont(platform::html::FontMetrics& metrics) {
  FontSpec font;
  font.families = {u"Arial"};
  font.pixelSize = kLabelHeight;
  font.weight = 400;
  while (font.pixelSize > 1 && metrics.LineHeight(font) > kLabelHeight - 2) --font.pixelSize;
  return font;
}

CEditBehavior::Layout CEditBehavior::LayoutFor(const RECT& bounds) const {
  Layout layout;
  // The text one pixel inside the box's lines; the box in the room above
  // the element.
  RECT text{bounds.left + 2, bounds.top + 1, bounds.left + 2 + LabelWidth(), bounds.top + 1 + LabelHeight()};
  RECT box{text.left - 2, text.top - 1, text.right + 2, text.bottom + 1};
  layout.text = LabelClipTo(text, bounds);
  layout.box = LabelClipTo(box, bounds);
  // The element's own border box inside the grown painting area.
  layout.frame = RECT{bounds.left, bounds.top + kExpandTop, bounds.right - kExpandRight, bounds.bottom};
  return layout;
}

STDMETHODIMP CEditBehavior::Draw(RECT bounds, RECT, LONG, platform::html::Painter* painter) {
  bounds_ = bounds;
  if (!painter) return S_OK;
  const Layout layout = LayoutFor(bounds);
  painter->Save();
  painter->ClipRect(LabelToRect(bounds));
  // The label box: white inside a black line, then the id in black.
  const Color black = Color::Rgb(0, 0, 0);
  const Rect box = LabelToRect(layout.box);
  if (!box.IsEmpty()) {
    painter->FillRect(box, black);
    const Rect inside{box.x + 1, box.y + 1, box.width - 2, box.height - 2};
    if (!inside.IsEmpty()) painter->FillRect(inside, Color::Rgb(255, 255, 255));
  }
  if (!label_.empty() && layout.text.right > layout.text.left) {
    platform::html::FontMetrics& metrics = Metrics();
    const FontSpec font = LabelFont(metrics);
    painter->Save();
    painter->ClipRect(LabelToRect(layout.text));
    painter->DrawText(Point{int(layout.text.left), int(layout.text.top) + metrics.Ascent(font)}, label_, font,
                      black);
    painter->Restore();
  }
  LabelDrawFrame(*painter, layout.frame);
  painter->Restore();
  return S_OK;
}

STDMETHODIMP CEditBehavior::GetPainterInfo(HTML_PAINTER_INFO* info) {
  if (!info) return E_POINTER;
  info->lFlags = HTMLPAINTER_TRANSPARENT | HTMLPAINTER_HITTEST | HTMLPAINTER_NOPHYSICALCLIP;
  info->lZOrder = HTMLPAINT_ZORDER_WINDOW_TOP;
  info->rcExpand = RECT{0, kExpandTop, kExpandRight, 0};
  return S_OK;
}

HRESULT CEditBehavior::HitTestPoint(POINT point, bool* hit) const {
  if (!hit) return E_POINTER;
  const LONG width = bounds_.right - bounds_.left;
  const LONG height = bounds_.bottom - bounds_.top;
  // A miss says so: the caller's flag never keeps an older answer.
  *hit = point.x >= 0 && point.x <= width && point.y >= 0 && point.y <= height;
  return S_OK;
}
