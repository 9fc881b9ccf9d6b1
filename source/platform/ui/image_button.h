// A push button that draws a 16 x 16 image next to its text in the
// current style, with the disabled, pressed, hot and default looks and a
// focus rectangle. Only buttons with the BS_ICON or BS_BITMAP style draw
// themselves so; any other is a standard push button.
//
// The image and the text are placed by the button's alignment style bits
// inside the style's content rectangle, narrowed by 5 pixels on each side:
// BS_LEFT puts the image at the left edge and starts the text 16 + 10
// pixels further right (no text when that is at or past the right edge),
// BS_RIGHT puts the image at the right edge and ends the text 16 + 10
// pixels before it, anything else centres both; BS_TOP, BS_BOTTOM or the
// centre place the image vertically, and the text is always centred on one
// line.
//
// A click sends WM_COMMAND (the button's id, BN_CLICKED, its handle) to
// the command target.
//
// Threads: the UI thread.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <string_view>

#include "platform/ui/window.h"

namespace platform::ui {

constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_ICON = 0x0040;
constexpr DWORD BS_BITMAP = 0x0080;
constexpr DWORD BS_LEFT = 0x0100;
constexpr DWORD BS_RIGHT = 0x0200;
constexpr DWORD BS_CENTER = 0x0300;
constexpr DWORD BS_TOP = 0x0400;
constexpr DWORD BS_BOTTOM = 0x0800;
constexpr DWORD BS_VCENTER = 0x0C00;

enum class ButtonLook { kNormal, kHot, kPressed, kDisabled, kDefault };

// The look in this order: disabled, pressed, hot, default, normal.
ButtonLook LookOf(bool enabled, bool pressed, bool hot, DWORD style);

struct ImageButtonGeometry {
  QRect content;  // the style's content rectangle, narrowed by 5 on each side
  QRect image;
  bool hasText = false;
  QRect text;
  Qt::Alignment textAlignment;
};

constexpr int kButtonImageSize = 16;

// Where image and text go, for the style's content rectangle.
ImageButtonGeometry LayOutImageButton(const QRect& styleContent, DWORD style);

class ImageButton : public Window {
 public:
  ~ImageButton() override;

  // A child of `parent` at `rect` (the parent's coordinates) with the
  // parent's font.
  bool Create(Window& parent, int id, DWORD style, std::u16string_view text, const QRect& rect,
              HWND commandTarget);

  int id() const { return id_; }
  DWORD style() const { return style_; }
  bool DrawsItself() const { return (style_ & (BS_ICON | BS_BITMAP)) != 0; }

  // The first image of `images` (a strip of square images as wide as it
  // is high) is the one drawn.
  void SetImage(const QImage& images);
  const QImage& Image() const { return image_; }

  void SetEnabled(bool enabled);
  // The look the next drawing uses.
  ButtonLook CurrentLook() const;
  // The geometry of the last drawing.
  const ImageButtonGeometry& LastGeometry() const { return lastGeometry_; }

 protected:
  // Runs before the first drawing of a button that draws itself: where a
  // subclass loads its image.
  virtual void PrepareImage() {}

 private:
  friend class ImageButtonWidget;
  void Paint(QPainter& painter);

  int id_ = 0;
  DWORD style_ = 0;
  HWND target_ = nullptr;
  QImage image_;
  bool prepared_ = false;
  ImageButtonGeometry lastGeometry_;
};

}  // namespace platform::ui
