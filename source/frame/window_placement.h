// Where the main frame stands and how large it is: the remembered
// position ("PosX"/"PosY" under HKCU "Software\Lumivane\RazurOduzi"), the
// frame's size around the panel's page (ComputeFrameRect and
// FitFrameToPanel) and the placement steps of the close routine.
//
// Positions are those of the frame's client area on the screen, as the
// window layer creates and moves top-level windows, so that a frame
// created at the stored position comes back exactly where it was.
//
// Threads: the UI thread.
#pragma once

#include <memory>

#include "frame/app_settings.h"
#include "platform/ui/geometry.h"
#include "platform/ui/geometry_watch.h"
#include "platform/ui/top_level_window.h"

class CFrameLayout;

// What the frame's size depends on.
struct FrameSizing {
  bool editorLayout = false;
  bool fitOnce = false;     // the first fit of the editor layout after the window was made
  bool fullScreen = false;  // CAppSettings::IsFullScreen
  bool centre = true;       // CAppSettings::CentreWindow
  QSize panel;              // CAppSettings::GetPanelSize
  QSize screen;
  // The border the system would put around a fixed-size frame; the window
  // layer's sizes are client sizes, so it is 0 here.
  int fixedFrame = 0;
};

// The sizing of the frame in `editorLayout` (first fit or not) as the
// settings and the primary screen give it.
FrameSizing SizingFromSettings(const CAppSettings& settings, bool editorLayout, bool fitOnce);

// The frame's rectangle for creating it at `rect`'s top-left corner: in the
// editor layout w + 280 by h + 260 (each at most the screen's) for the first
// fit, w by h otherwise; in the runtime layout the page plus the fixed
// border (none in full screen), centred on the screen when centring is on.
QRect ComputeFrameRect(const QRect& rect, const FrameSizing& sizing);

// What FitFrameToPanel does to the frame.
struct FramePlacement {
  bool resize = false;       // false: the frame is left as it is
  QRect frame;               // the frame's new rectangle when resize is set
  int horizontalSplit = -1;  // the horizontal bar's new position; -1: unchanged
  bool clearFitOnce = false;
};
// `current` is the frame's rectangle now, `remembered` the remembered
// position.
FramePlacement PlanFitFrameToPanel(const QRect& current, QPoint remembered, const FrameSizing& sizing);

// What the close routine needs of the frame.
class IClosingFrame {
 public:
  virtual ~IClosingFrame() = default;
  virtual QRect FrameRect() = 0;
  virtual bool IsEditorLayout() = 0;
  // The edit mode's check (32786) is set.
  virtual bool IsEditMode() = 0;
  // The page editor's way out of edit mode; false when the user cancels.
  virtual bool LeaveEditMode() = 0;
  // CFrameLayout::WriteSplitterPositions.
  virtual void WriteSplitterPositions() = 0;
  // The backlight controller's UserActivity, so that the display stays lit.
  virtual void KeepDisplayLit() = 0;
};

class CWindowPlacement {
 public:
  CWindowPlacement();
  ~CWindowPlacement();

  // Reads "PosX"/"PosY" (0 for a missing value) into the remembered
  // position.
  void Load();
  QPoint RememberedPosition() const { return remembered_; }
  void SetRememberedPosition(QPoint position) { remembered_ = position; }

  // WM_MOVE while the frame exists and is shown: the new position is
  // remembered.
  void OnMove(QPoint position, bool frameVisible);
  // Feeds OnMove from the frame window's moves from now on.
  void Track(platform::ui::TopLevelWindow& frame);

  bool FitOnce() const { return fitOnce_; }
  void SetFitOnce(bool fitOnce) { fitOnce_ = fitOnce; }

  // Sizes the frame around the panel's page (and, on its first fit in the
  // editor layout, puts the horizontal bar below the page).
  void FitFrameToPanel(platform::ui::TopLevelWindow& frame, const CAppSettings& settings,
                       CFrameLayout* layout);

  // The close routine's placement steps (WM_CLOSE): the position is
  // remembered and written; in the editor layout, in edit mode, leaving it
  // may be refused and the close is then cancelled (false); otherwise the
  // splitter positions are written, the display is kept lit and the
  // answer is true: let the window close.
  bool OnClose(IClosingFrame& frame);

 private:
  QPoint remembered_;
  bool fitOnce_ = false;
  std::unique_ptr<platform::ui::GeometryWatch> moves_;
};
