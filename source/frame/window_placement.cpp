#include "frame/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "frame/frame_layout.h"
#include "platform/registry/reg_key.h"

namespace {

constexpr const char16_t* kPosX = u"PosX";
constexpr const char16_t* kPosY = u"PosY";
// The editor layout's room around the page: the property pane beside it,
// the log pane, rebar and margins below it.
constexpr int kEditorExtraWidth = 280;
constexpr int kEditorExtraHeight = 260;
// The horizontal bar on the first fit goes kPageMargin below the page, or
// this far above the screen's bottom when the page is taller than the screen.
constexpr int kScreenBottomMargin = 100;

int LimitTo(int value, int limit) { return limit > 0 ? std::min(value, limit) : value; }

void WriteDword(const char16_t* name, DWORD value) {
  platform::WriteRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, name, value);
}

QPoint Centred(QSize size, QSize screen) {
  return QPoint(std::max((screen.width() - size.width()) / 2, 0),
                std::max((screen.height() - size.height()) / 2, 0));
}

QSize RuntimeFrameSize(const FrameSizing& s) {
  if (s.fullScreen) return s.panel;
  return QSize(s.panel.width() + 2 * s.fixedFrame, s.panel.height() + 2 * s.fixedFrame);
}

}  // namespace

// Remembers the frame's position whenever its window moves.
class CWindowPlacement::MoveWatcher : public QObject {
 public:
  MoveWatcher(CWindowPlacement* placement, QWidget* frame) : placement_(placement), frame_(frame) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == frame_ && event->type() == QEvent::Move) {
      placement_->OnMove(frame_->geometry().topLeft(), frame_->isVisible());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  CWindowPlacement* placement_;
  QWidget* frame_;
};

bool PrimaryScreenSize(int* width, int* height) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QSize size = screen->size();
  *width = size.width();
  *height = size.height();
  return true;
}

FrameSizing SizingFromSettings(const CAppSettings& settings, bool editorLayout, bool fitOnce) {
  FrameSizing sizing;
  sizing.editorLayout = editorLayout;
  sizing.fitOnce = fitOnce;
  sizing.fullScreen = settings.IsFullScreen();
  sizing.centre = settings.CentreWindow();
  int screenWidth = 0;
  int screenHeight = 0;
  PrimaryScreenSize(&screenWidth, &screenHeight);
  sizing.screen = QSize(screenWidth, screenHeight);
  // Full screen without a screen source keeps the screen's size.
  int width = screenWidth;
  int height = screenHeight;
  settings.GetPanelSize(&width, &height);
  sizing.panel = QSize(width, height);
  return sizing;
}

QRect ComputeFrameRect(const QRect& rect, const FrameSizing& s) {
  if (s.editorLayout) {
    if (s.fitOnce) {
      return QRect(rect.topLeft(), QSize(LimitTo(s.panel.width() + kEditorExtraWidth, s.screen.width()),
                                         LimitTo(s.panel.height() + kEditorExtraHeight, s.screen.height())));
    }
    return QRect(rect.topLeft(), s.panel);
  }
  const QSize size = RuntimeFrameSize(s);
  const QPoint topLeft = s.centre ? Centred(size, s.screen) : rect.topLeft();
  return QRect(topLeft, size);
}

FramePlacement PlanFitFrameToPanel(const QRect& current, QPoint remembered, const FrameSizing& s) {
  FramePlacement plan;
  if (s.editorLayout) {
    // Only the first fit sizes the editor's frame; after that it is the
    // user's.
    if (!s.fitOnce) return plan;
    plan.resize = true;
    plan.frame = QRect(remembered, QSize(LimitTo(s.panel.width() + kEditorExtraWidth, s.screen.width()),
                                         LimitTo(s.panel.height() + kEditorExtraHeight, s.screen.height())));
    const int below = s.panel.height() + kPageMargin;
    plan.horizontalSplit = (s.screen.height() > 0 && below > s.screen.height())
                               ? s.screen.height() - kScreenBottomMargin
                               : below;
    plan.clearFitOnce = true;
    return plan;
  }
  plan.resize = true;
  const QSize size = RuntimeFrameSize(s);
  plan.frame = QRect(s.centre ? Centred(size, s.screen) : current.topLeft(), size);
  return plan;
}

CWindowPlacement::CWindowPlacement() = default;
CWindowPlacement::~CWindowPlacement() = default;

void CWindowPlacement::Load() {
  // Stored as the DWORD of a signed number: a frame left of or above the
  // primary screen comes back there.
  remembered_ = QPoint(static_cast<int>(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, kPosX, 0)),
                       static_cast<int>(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, kPosY, 0)));
}

void CWindowPlacement::OnMove(QPoint position, bool frameVisible) {
  if (frameVisible) remembered_ = position;
}

void CWindowPlacement::Track(platform::ui::TopLevelWindow& frame) {
  if (!frame.widget()) return;
  watcher_ = std::make_unique<MoveWatcher>(this, frame.widget());
  frame.widget()->installEventFilter(watcher_.get());
}

void CWindowPlacement::FitFrameToPanel(platform::ui::TopLevelWindow& frame, const CAppSettings& settings,
                                       CFrameLayout* layout) {
  QWidget* widget = frame.widget();
  if (!widget) return;
  const FrameSizing sizing =
      SizingFromSettings(settings, layout ? layout->IsEditorLayout() : settings.IsEditorLayout(), fitOnce_);

  const FramePlacement plan = PlanFitFrameToPanel(widget->geometry(), remembered_, sizing);
  if (plan.resize) {
    if (sizing.editorLayout) {
      frame.Move(plan.frame.x(), plan.frame.y(), plan.frame.width(), plan.frame.height());
    } else {
      // The runtime frame has no sizing border: its size is the page's.
      widget->setFixedSize(plan.frame.size());
      if (sizing.centre) widget->move(plan.frame.topLeft());
      if (sizing.fullScreen) {
        widget->showFullScreen();
      } else {
        widget->show();
      }
    }
  }
  if (layout) layout->UpdateLayout();
  if (plan.horizontalSplit >= 0 && layout && layout->IsEditorLayout()) {
    layout->HorizontalSplitter().SetSplitterPos(plan.horizontalSplit);
  }
  if (plan.clearFitOnce) fitOnce_ = false;
}

bool CWindowPlacement::OnClose(IClosingFrame& frame) {
  // 1. Written first, so that a close the user cancels keeps it too.
  remembered_ = frame.FrameRect().topLeft();
  WriteDword(kPosX, static_cast<DWORD>(remembered_.x()));
  WriteDword(kPosY, static_cast<DWORD>(remembered_.y()));
  // 2.
  if (frame.IsEditorLayout()) {
    if (frame.IsEditMode() && !frame.LeaveEditMode()) return false;
    frame.WriteSplitterPositions();
  }
  // 3.
  frame.KeepDisplayLit();
  return true;
}
