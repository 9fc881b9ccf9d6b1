// The browser view: a child window that owns the browser control, paints
// its page with Qt's painter and hands it the window's input.
#include "platform/html/host/browser_view.h"

#include <unistd.h>

#include <QPainter>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <optional>

#include "platform/html/host/browser_control.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_painter.h"
#include "platform/ui/window_widget.h"

namespace platform::html {

namespace {

// What shows where the page paints nothing.
constexpr Color kBackground = Color::Rgb(255, 255, 255);

class BrowserViewWindow final : public BrowserView, private BrowserSurface {
 public:
  BrowserViewWindow() : control_(MakeComObject<BrowserControl>()) { control_->SetSurface(this); }

  ~BrowserViewWindow() override {
    // WM_DESTROY closes the control while the handle still works.
    Destroy();
    control_->Close();
  }

  bool Make(ui::Window& parent, const RECT& bounds) {
    if (!parent.widget()) return false;
    auto* widget = new ui::WindowWidget(this, parent.widget());
    widget->setGeometry(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
    // Moves without a button pressed reach the page too (hovering).
    widget->setMouseTracking(true);
    widget->setFocusPolicy(Qt::StrongFocus);
    // Every pixel is painted on each paint: Qt need not clear first.
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    if (!Attach(widget)) return false;
    control_->SetViewportSize(widget->width(), widget->height());
    widget->show();
    return true;
  }

  ComPtr<IWebBrowser2> GetBrowser() const override { return ComPtr<IWebBrowser2>(control_.Get()); }

  bool ForwardMessage(const MSG& message) override {
    if (!IsVisible()) return false;
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) {
      // Mouse messages are the page's own input: the window hands them on
      // when they arrive, so none is taken here.
      return false;
    }
    ComPtr<BrowserControl> control = control_;
    const bool taken = control->TranslateKey(message);
    // The same key reaches this window's input next; its accelerators have
    // been asked already.
    if (!taken && message.hwnd == hwnd()) offered_ = Offered{message.message, message.wParam};
    return taken;
  }

  bool SaveImage(const std::string& path) override {
    if (path.empty() || !widget()) return false;
    OffscreenSurface surface(widget()->width(), widget()->height(), kBackground);
    ComPtr<BrowserControl> control = control_;
    surface.Paint([&](Painter& painter) {
      control->Paint(painter, Rect{0, 0, surface.width(), surface.height()});
    });
    // Written beside the file and renamed over it, so that a reader never
    // sees half a picture and a failed write leaves the old one.
    static std::atomic<unsigned> serial{0};
    const std::string temporary =
        path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    if (!surface.SavePng(temporary)) {
      std::remove(temporary.c_str());
      return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::remove(temporary.c_str());
      return false;
    }
    return true;
  }

  bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    switch (message) {
      case WM_SIZE:
        // The page is laid out for the view's size; it never scrolls.
        control_->SetViewportSize(static_cast<int>(LOWORD(lParam)), static_cast<int>(HIWORD(lParam)));
        if (widget()) widget()->update();
        result = 0;
        return true;
      case WM_DESTROY:
        control_->Close();
        return false;
      default:
        return false;
    }
  }

 protected:
  void PaintWindow(QPainter& qpainter, const QRect& dirty) override {
    qpainter.fillRect(dirty, QColor(kBackground.r, kBackground.g, kBackground.b));
    ComPtr<BrowserControl> control = control_;
    QtPainter painter(qpainter);
    control->Paint(painter, Rect{dirty.x(), dirty.y(), dirty.width(), dirty.height()});
  }

  void MouseInput(const ui::MouseEvent& event) override {
    // The control is held for the call: page script may destroy this view.
    ComPtr<BrowserControl> control = control_;
    control->MouseInput(event);
  }

  void KeyInput(const ui::KeyEvent& event) override {
    const MSG message = ui::ToMessage(hwnd(), event);
    const bool translated =
        offered_ && offered_->message == message.message && offered_->wParam == message.wParam;
    offered_.reset();
    ComPtr<BrowserControl> control = control_;
    control->KeyInput(event, message.hwnd, translated);
  }

 private:
  // BrowserSurface
  void Repaint(const Rect& area) override {
    if (widget() && !area.IsEmpty()) widget()->update(QRect(area.x, area.y, area.width, area.height));
  }
  HWND OwnerWindow() const override { return hwnd(); }
  POINT ToScreen(Point point) const override {
    if (!widget()) return POINT{point.x, point.y};
    const QPoint global = widget()->mapToGlobal(QPoint(point.x, point.y));
    return POINT{global.x(), global.y()};
  }

  struct Offered {
    UINT message;
    WPARAM wParam;
  };

  ComPtr<BrowserControl> control_;
  std::optional<Offered> offered_;  // a key the host's filter offered to the accelerators
};

}  // namespace

std::unique_ptr<BrowserView> BrowserView::Create(ui::Window& parent, const RECT& bounds) {
  auto view = std::make_unique<BrowserViewWindow>();
  if (!view->Make(parent, bounds)) return nullptr;
  return view;
}

}  // namespace platform::html
