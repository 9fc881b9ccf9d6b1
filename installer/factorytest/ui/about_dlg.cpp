/*
 * Builds the About box's template in code (caption, font, size, a static line and a default OK
 * button) and hands it to the Dialog base when the box is constructed.
 */
#include "factorytest/ui/about_dlg.h"

#include "platform/ui/message_box.h"

namespace fabrio {
namespace {

platform::ui::DialogTemplate AboutTemplate() {
  using platform::ui::DialogControl;
  platform::ui::DialogTemplate t;
  t.caption = u"About Fabrio";
  t.fontName = u"MS Sans Serif";
  t.fontPointSize = 8;
  t.cx = 200;
  t.cy = 55;
  t.controls = {
      {DialogControl::Kind::kStatic, -1, 40, 10, 150, 8, u"RZM3 Factory Test utility", 0},
      {DialogControl::Kind::kDefPushButton, platform::ui::IDOK, 143, 34, 50, 14, u"OK", 0},
  };
  return t;
}

}  // namespace

CAboutDlg::CAboutDlg() : Dialog(AboutTemplate()) {}

}  // namespace fabrio
