/*
 * Builds the About box's layout in code (an icon, product, version and notice texts, and an OK
 * button) and hands it to the dialog base. Once the box is up, the version text is rewritten with
 * the build text. The image button takes its bitmap from a resource when it is first drawn.
 */
#include "frame/desktop/about_dialog.h"

#include "frame/resources.h"
#include "platform/base/format.h"
#include "platform/ui/image_resources.h"
#include "platform/ui/message_box.h"

using platform::ui::DialogControl;
using platform::ui::DialogTemplate;

namespace {

DialogTemplate AboutTemplate() {
  DialogTemplate t;
  t.caption = u"About";
  t.fontName = u"MS Sans Serif";
  t.fontPointSize = 8;
  t.cx = 176;
  t.cy = 75;
  // The version text here shows only until OnInitDialog replaces it.
  t.controls = {
      {DialogControl::Kind::kIcon, -1, 11, 17, 21, 20, u"", IDI_APPICON},
      {DialogControl::Kind::kStatic, IDC_ABOUT_PRODUCT, 41, 10, 105, 8, u"Korvena Lumivane RZM Razuroduzi",
       0},
      {DialogControl::Kind::kStatic, IDC_ABOUT_VERSION, 41, 28, 105, 8, u"Version", 0},
      {DialogControl::Kind::kStatic, IDC_ABOUT_NOTICE, 41, 46, 70, 8, u"Copyright Korvena Lumivane", 0},
      {DialogControl::Kind::kPushButton, platform::ui::IDOK, 119, 54, 50, 14, u"OK", 0},
  };
  return t;
}

}  // namespace

CAboutDlg::CAboutDlg() : Dialog(AboutTemplate()) { RegisterFrameResources(); }

bool CAboutDlg::OnInitDialog() {
  // Two blanks after the colon: the build text brings its own.
  SetItemText(IDC_ABOUT_VERSION, platform::FormatW(u"Version: %s", kBuildText));
  return true;
}

void CCustomDrawButton::PrepareImage() {
  // With no bitmap id set, the control's id is used and stored, so later calls load that same
  // bitmap.
  if (bitmapId_ == 0) bitmapId_ = static_cast<UINT>(id());
  SetImage(platform::ui::LoadImageResource(bitmapId_));
  loaded_ = true;
}
