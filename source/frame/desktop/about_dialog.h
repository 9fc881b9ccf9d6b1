// The About box (dialog 100) and the application's image push button.
//
//   CAboutDlg about;
//   about.DoModal(activeWindow);  // IDOK, or IDCANCEL for Escape or the close box
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/image_button.h"

// The About box's controls.
inline constexpr int IDC_ABOUT_NOTICE = 1007;
inline constexpr int IDC_ABOUT_VERSION = 1008;
inline constexpr int IDC_ABOUT_PRODUCT = 1009;

class CAboutDlg : public platform::ui::Dialog {
 public:
  CAboutDlg();

 protected:
  // Writes the version line ("Version: " and the build text); the box is
  // already centred over its owner.
  bool OnInitDialog() override;
};

// A push button with a 16 x 16 image from a bitmap resource beside its
// text. The bitmap is the one numbered by the bitmap id, or by the
// control id when the bitmap id is 0; it is loaded when the button is
// first drawn. Set the bitmap id before the window is made.
class CCustomDrawButton : public platform::ui::ImageButton {
 public:
  void SetBitmapId(UINT id) { bitmapId_ = id; }
  UINT BitmapId() const { return bitmapId_; }
  bool ImageLoaded() const { return loaded_; }

 protected:
  void PrepareImage() override;

 private:
  UINT bitmapId_ = 0;
  bool loaded_ = false;
};
