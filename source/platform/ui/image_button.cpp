/*
 * Draws a push button with a square image and text over the style's own bevel. ImageButton makes
 * an ImageButtonWidget whose click sends WM_COMMAND to a chosen target. The widget's paintEvent
 * hands painting to the owner when the owner draws itself. Paint picks a look with LookOf and
 * draws the bevel in that state. It then places the image and text with LayOutImageButton, from
 * the style's content rectangle and the button's BS_ alignment bits.
 */
#include "platform/ui/image_button.h"

#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include "platform/ui/commands.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

// The number of pixels cut from the left and right of the style's content rectangle before the
// image and text are placed.
constexpr int kContentInset = 5;
// The number of pixels between the image and the text when both sit to one side.
constexpr int kTextGap = 10;

}  // namespace

class ImageButtonWidget : public QPushButton {
 public:
  // owner_ is the ImageButton that paints this widget; Detach clears it when the owner goes.
  ImageButtonWidget(ImageButton* owner, QWidget* parent) : QPushButton(parent), owner_(owner) {}
  void Detach() { owner_ = nullptr; }

  // The style's content rectangle for the button as it is now.
  QRect StyleContent() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  }
  void FillOption(QStyleOptionButton* option) const { initStyleOption(option); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Without an owner, or when the owner does not draw itself, Qt's own button painting is used.
    if (!owner_ || !owner_->DrawsItself()) {
      QPushButton::paintEvent(event);
      return;
    }
    QPainter painter(this);
    owner_->Paint(painter);
  }

 private:
  ImageButton* owner_;
};

// The order sets the priority: disabled over pressed, pressed over hovered. Only an idle enabled
// button shows the default look from BS_DEFPUSHBUTTON.
ButtonLook LookOf(bool enabled, bool pressed, bool hot, DWORD style) {
  if (!enabled) return ButtonLook::kDisabled;
  if (pressed) return ButtonLook::kPressed;
  if (hot) return ButtonLook::kHot;
  if (style & BS_DEFPUSHBUTTON) return ButtonLook::kDefault;
  return ButtonLook::kNormal;
}

ImageButtonGeometry LayOutImageButton(const QRect& styleContent, DWORD style) {
  ImageButtonGeometry g;
  // Example: a style content rectangle of (0, 0, 100, 24) becomes c = (5, 0, 90, 24).
  QRect c = styleContent.adjusted(kContentInset, 0, -kContentInset, 0);
  g.content = c;
  const int size = kButtonImageSize;
  const DWORD horizontal = style & BS_CENTER;
  const DWORD vertical = style & BS_VCENTER;

  int x = c.left();
  // An area narrower than the image keeps the image at its left edge, so it overflows to the
  // right. Any value other than exactly BS_LEFT or BS_RIGHT, including neither bit, centres the
  // image.
  if (c.width() >= size) {
    if (horizontal == BS_LEFT) {
      x = c.left();
    } else if (horizontal == BS_RIGHT) {
      x = c.left() + c.width() - size;
    } else {
      // With the c above and an image size of 16, x = 5 + (90 - 16) / 2 = 42.
      x = c.left() + (c.width() - size) / 2;
    }
  }
  int y = c.top();
  // The vertical rule is the same with BS_TOP and BS_BOTTOM: otherwise centred, and an area that
  // is too short keeps the top.
  if (c.height() >= size) {
    if (vertical == BS_TOP) {
      y = c.top();
    } else if (vertical == BS_BOTTOM) {
      y = c.top() + c.height() - size;
    } else {
      y = c.top() + (c.height() - size) / 2;
    }
  }
  g.image = QRect(x, y, size, size);

  const int textEnd = c.left() + c.width();  // one past the last pixel
  if (horizontal == BS_LEFT) {
    // With the c above and an image size of 16, the text starts at 5 + 16 + 10 = 31 and is 95 - 31
    // = 64 pixels wide.
    const int start = c.left() + size + kTextGap;
    g.hasText = start < textEnd;
    if (g.hasText) g.text = QRect(start, c.top(), textEnd - start, c.height());
    g.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  } else if (horizontal == BS_RIGHT) {
    const int end = textEnd - size - kTextGap;
    // The text ends before the gap and the image; a button too narrow for both shows no text.
    g.hasText = end > c.left();
    if (g.hasText) g.text = QRect(c.left(), c.top(), end - c.left(), c.height());
    g.textAlignment = Qt::AlignRight | Qt::AlignVCenter;
  } else {
    // When centred, the text and the image share the whole content rectangle, and the text is
    // drawn over the image.
    g.hasText = true;
    g.text = c;
    g.textAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
  }
  return g;
}

ImageButton::~ImageButton() {
  // Detaches before Destroy so that a paint during teardown uses Qt's painting rather than this
  // half-destroyed owner.
  if (auto* own = dynamic_cast<ImageButtonWidget*>(widget())) own->Detach();
  Destroy();
}

bool ImageButton::Create(Window& parent, int id, DWORD style, std::u16string_view text, const QRect& rect,
                         HWND commandTarget) {
  if (!parent.widget()) return false;
  // These are set before the widget exists, because the click handler reads them at each click.
  id_ = id;
  style_ = style;
  target_ = commandTarget;
  prepared_ = false;
  auto* button = new ImageButtonWidget(this, parent.widget());
  button->setText(ToQString(text));
  button->setGeometry(rect);
  button->setFont(parent.widget()->font());
  button->setDefault((style & BS_DEFPUSHBUTTON) != 0);
  // WA_Hover makes Qt repaint on mouse enter and leave, so the hot look follows the pointer.
  button->setAttribute(Qt::WA_Hover);
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    // The click goes to commandTarget rather than the parent, with this button's handle as lParam.
    SendMessage(target_, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id_), BN_CLICKED),
                reinterpret_cast<LPARAM>(hwnd()));
  });
  if (!Attach(button)) return false;
  button->show();
  return true;
}

void ImageButton::SetImage(const QImage& images) {
  // Image 0 of the strip: the square at its left.
  image_ = images.isNull() ? QImage() : images.copy(0, 0, images.height(), images.height());
  if (widget()) widget()->update();
}

void ImageButton::SetEnabled(bool enabled) {
  if (widget()) widget()->setEnabled(enabled);
}

ButtonLook ImageButton::CurrentLook() const {
  auto* button = dynamic_cast<ImageButtonWidget*>(widget());
  // Without the owned widget, the look is normal.
  if (!button) return ButtonLook::kNormal;
  return LookOf(button->isEnabled(), button->isDown(), button->underMouse(), style_);
}

void ImageButton::Paint(QPainter& painter) {
  auto* button = dynamic_cast<ImageButtonWidget*>(widget());
  if (!button) return;
  if (!prepared_) {
    // The flag is set before PrepareImage, which runs once, on the first paint.
    prepared_ = true;
    PrepareImage();
  }
  // The button's face in the style's state for its look (the parent's
  // background shows around it: the widget does not fill itself).
  QStyleOptionButton option;
  button->FillOption(&option);
  // Text and icon are cleared so that drawControl paints only the bevel; this code draws both
  // itself.
  option.text.clear();
  option.icon = QIcon();
  // The state bits are cleared and then set from the look alone, so the widget's own hover, focus
  // or press does not leak in. kDisabled leaves State_Enabled off.
  option.state &=
      ~(QStyle::State_Sunken | QStyle::State_MouseOver | QStyle::State_Enabled | QStyle::State_HasFocus);
  option.features &= ~QStyleOptionButton::DefaultButton;
  switch (CurrentLook()) {
    case ButtonLook::kDisabled:
      break;
    case ButtonLook::kPressed:
      option.state |= QStyle::State_Enabled | QStyle::State_Sunken;
      break;
    case ButtonLook::kHot:
      option.state |= QStyle::State_Enabled | QStyle::State_MouseOver;
      break;
    case ButtonLook::kDefault:
      option.state |= QStyle::State_Enabled;
      option.features |= QStyleOptionButton::DefaultButton;
      break;
    case ButtonLook::kNormal:
      option.state |= QStyle::State_Enabled;
      break;
  }
  button->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, button);

  // The layout is redone at each paint from the current style rectangle and kept in lastGeometry_.
  const ImageButtonGeometry g = LayOutImageButton(button->StyleContent(), style_);
  lastGeometry_ = g;
  if (!image_.isNull()) {
    painter.drawImage(g.image, image_.scaled(kButtonImageSize, kButtonImageSize, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation));
  }
  if (g.hasText) {
    painter.setPen(button->palette().color(button->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                           QPalette::ButtonText));
    // The text is drawn on a single line, with & shown as a mnemonic underline, and is cut to at
    // most 256 UTF-16 units.
    painter.drawText(g.text, static_cast<int>(g.textAlignment) | Qt::TextSingleLine | Qt::TextShowMnemonic,
                     button->text().left(256));
  }
  if (button->hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(button);
    // The focus frame surrounds the inset content area, not the whole button.
    focus.rect = g.content;
    button->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, button);
  }
}

}  // namespace platform::ui
