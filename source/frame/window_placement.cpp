#include "frame/window_placement.h"

#include <algorithm>

#include "frame/frame_layout.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/screen.h"

namespace {

constexpr const char16_t* kPosX = u"PosX";
constexpr const char16_t* kPosY = u"PosY";
// The editor layout's room around the page: the property pane beside it,
// the log pane, rebar and margins below it.
// Beside the page: its margin, the property pane and the splitter bar.
constexpr int kEditorExtraWidth = kPageMargin + kPropertyPaneWidth + 10;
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

FrameSizing SizingFromSettings(const CAppSettings& settings, bool editorLayout, bool fitOnce) {
  FrameSizing sizing;
  sizing.editorLayout = editorLayout;
  sizing.fitOnce = fitOnce;
  sizing.fullScreen = settings.IsFullScreen();
  sizing.centre = settings.CentreWindow();
  int screenWidth = 0;
  int screenHeight = 0;
  platform::ui::PrimaryScreenSize(&screenWidth, &screenHeight);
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
  if (!frame.IsWindow()) return;
  moves_ = std::make_unique<platform::ui::GeometryWatch>(
      frame, platform::ui::GeometryWatch::Change::kMove,
      [this](const QRect& geometry, bool visible) { OnMove(geometry.topLeft(), visible); });
}

void CWindowPlacement::FitFrameToPanel(platform::ui::TopLevelWindow& frame, const CAppSettings& settings,
                                       CFrameLayout* layout) {
  if (!frame.IsWindow()) return;
  const FrameSizing sizing =
      SizingFromSettings(settings, layout ? layout->IsEditorLayout() : settings.IsEditorLayout(), fitOnce_);

  const FramePlacement plan = PlanFitFrameToPanel(frame.geometry(), remembered_, sizing);
  if (plan.resize) {
    if (sizing.editorLayout) {
      frame.Move(plan.frame.x(), plan.frame.y(), plan.frame.width(), plan.frame.height());
    } else {
      // The runtime frame has no sizing border: its size is the page's.
      frame.SetFixedSize(plan.frame.width(), plan.frame.height());
      if (sizing.centre) frame.MoveTo(plan.frame.x(), plan.frame.y());
      if (sizing.fullScreen) {
        frame.ShowFullScreen();
      } else {
        frame.Show();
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
  // The position, written first, so that a close the user cancels keeps it
  // too.
  remembered_ = frame.FrameRect().topLeft();
  WriteDword(kPosX, static_cast<DWORD>(remembered_.x()));
  WriteDword(kPosY, static_cast<DWORD>(remembered_.y()));
  // The editor's way out of edit mode, which the user may refuse, and its
  // splitter positions.
  if (frame.IsEditorLayout()) {
    if (frame.IsEditMode() && !frame.LeaveEditMode()) return false;
    frame.WriteSplitterPositions();
  }
  // The display stays lit.
  frame.KeepDisplayLit();
  return true;
}
