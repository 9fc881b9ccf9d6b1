// The edit behaviour ("editbehavior"): what makes an editable element
// recognisable while a page is edited. It paints the element's id in a small
// label above the element's top-left corner (black on white) and a frame
// along its border of black and white dashes, which shows on any page,
// over everything the element paints itself, and gives an id to an element
// that has none.
//
// The editor attaches one to every editable element (AttachEditBehaviors);
// the behaviour factory creates it for the name "editbehavior" in edit
// mode.
//
//   ComPtr<IElementBehavior> behavior;
//   CEditBehavior::Create(behavior.AddressOf());
//
// Threads: the UI thread of the page.
#pragma once

#include <string>

#include "platform/com/object.h"
#include "platform/html/interfaces.h"
#include "platform/html/paint/font.h"
#include "platform/html/paint/geometry.h"

class CEditBehavior
    : public platform::ComObject<IElementBehavior, IElementBehaviorFactory, IHTMLPainter, IHTMLPainterInfo> {
 public:
  // The room the behaviour asks for around its element: the label stands
  // in the 12 pixels above it; 10 pixels on the right.
  static constexpr int kExpandTop = 12;
  static constexpr int kExpandRight = 10;
  // The length of the frame's dashes, black and white in turn.
  static constexpr int kFrameDash = 4;
  // The label's height: its box, whose lines enclose the whole line of its
  // text, as the room above allows.
  static constexpr int kLabelHeight = 12;

  // A new behaviour as IElementBehavior (a behaviour creator of the
  // factory). `fonts` measures the label; null: the fonts of the element's
  // page, with which the page draws the label (the fixed metrics of a
  // half-pixel-size character without a page).
  static HRESULT Create(IElementBehavior** behavior, platform::html::FontMetrics* fonts = nullptr);
  explicit CEditBehavior(platform::html::FontMetrics* fonts) : fonts_(fonts) {}

  // ---- IElementBehavior ----
  STDMETHODIMP Init(IElementBehaviorSite* site) override;
  STDMETHODIMP Notify(LONG event, VARIANT* value) override;
  STDMETHODIMP Detach() override;

  // ---- IElementBehaviorFactory ----
  // A new edit behaviour for the name (or, without one, the URL)
  // "editbehavior", letter case ignored; E_FAIL for anything else.
  STDMETHODIMP FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site,
                            IElementBehavior** behavior) override;

  // ---- IHTMLPainter ----
  // `bounds` is the painting area: the element's border box grown by the
  // expansion GetPainterInfo gives.
  STDMETHODIMP Draw(RECT bounds, RECT update, LONG flags, platform::html::Painter* painter) override;
  STDMETHODIMP OnResize(SIZE) override { return S_OK; }

  // ---- IHTMLPainterInfo ----
  // Transparent, hit-tested, not clipped to the element, drawn over the
  // whole page, in a painting area grown by kExpandTop and kExpandRight.
  STDMETHODIMP GetPainterInfo(HTML_PAINTER_INFO* info) override;

  // Whether `point`, relative to the painting area's top-left corner, hits
  // the element: inside the last painted bounds (edges included). `hit`
  // is always written.
  HRESULT HitTestPoint(POINT point, bool* hit) const;

  const std::u16string& Label() const { return label_; }
  const std::u16string& TagName() const { return tagName_; }
  const RECT& Bounds() const { return bounds_; }

  // Where Draw puts the label's text, its box and the frame for `bounds`
  // (clipped to it).
  struct Layout {
    RECT text{};
    RECT box{};
    RECT frame{};
  };
  Layout LayoutFor(const RECT& bounds) const;

  // The label's font as `metrics` measures it: Arial whose whole line,
  // descent included, is kLabelHeight - 2 pixels high at most, so that it
  // fits inside the label's box in the room above the element.
  static platform::html::FontSpec LabelFont(platform::html::FontMetrics& metrics);

 private:
  int LabelWidth() const;
  int LabelHeight() const;

  platform::html::FontMetrics& Metrics() const;

  platform::html::FontMetrics* fonts_;
  // The fonts of the element's page, from content ready to Detach (the
  // page's host outlives its behaviours).
  platform::html::FontMetrics* pageFonts_ = nullptr;
  ComPtr<IElementBehaviorSite> site_;
  RECT bounds_{};
  std::u16string tagName_;
  std::u16string label_;
  bool painting_ = false;  // between content ready and Detach: font and brush made
};
