/*
 * Tests the about dialog and the custom-draw button against an owner window that is shown first.
 * Each dialog test installs a dialog hook that runs once the modal dialog exists. The hook reads
 * the dialog's texts and items, then queues a click on OK or an Escape key press. Because the
 * action is queued, it runs inside DoModal's event loop, which then returns IDOK or IDCANCEL. The
 * button test registers image resources by id, draws the button by grabbing its widget, and checks
 * which bitmap and look were used.
 */
#include "frame/desktop/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "frame/frame_ui_support.h"
#include "frame/resources.h"
#include "platform/ui/image_resources.h"
#include "platform/ui/message_box.h"
#include "platform/ui/top_level_window.h"

namespace {

using frame_ui_test::FrameUiTest;
using platform::ui::Dialog;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;

class AboutDialogTest : public FrameUiTest {
 protected:
  void SetUp() override {
    FrameUiTest::SetUp();
    ASSERT_TRUE(owner_.Create(u"Zovivovezov", 50, 60, 500, 400));
    owner_.Show();
  }
  void TearDown() override {
    // The hook is cleared so it cannot fire for dialogs in later tests.
    platform::ui::SetDialogHook(nullptr);
    owner_.Destroy();
    FrameUiTest::TearDown();
  }
  platform::ui::TopLevelWindow owner_;
};

TEST_F(AboutDialogTest, ShowsTheProductAndVersionAndClosesWithOk) {
  CAboutDlg about;
  bool seen = false;
  platform::ui::SetDialogHook([&](Dialog& d) {
    seen = true;
    EXPECT_EQ(d.Caption(), u"About");
    EXPECT_EQ(d.ItemText(IDC_ABOUT_PRODUCT), u"Korvena Lumivane RZM Razuroduzi");
    EXPECT_EQ(d.ItemText(IDC_ABOUT_VERSION), u"Version:  2.6 Build 96");
    EXPECT_FALSE(d.ItemText(IDC_ABOUT_NOTICE).empty());
    EXPECT_EQ(d.ItemText(IDOK), u"OK");
    auto* icon = qobject_cast<QLabel*>(d.Item(-1));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull()) << "icon 203";
    // The dialog may sit up to 2 pixels (Manhattan distance) from its owner's centre, which allows
    // for rounding.
    EXPECT_LE((d.widget()->geometry().center() - owner_.geometry().center()).manhattanLength(), 2)
        << "centred over its owner";
    auto* ok = qobject_cast<QPushButton*>(d.Item(IDOK));
    // Clicking directly here would come before DoModal enters its loop; queuing the click lets it
    // close the running dialog.
    QMetaObject::invokeMethod(
        ok, [ok] { ok->click(); }, Qt::QueuedConnection);
  });
  EXPECT_EQ(about.DoModal(owner_.hwnd()), IDOK);
  EXPECT_TRUE(seen);
}

TEST_F(AboutDialogTest, EscapeClosesItWithCancel) {
  CAboutDlg about;
  platform::ui::SetDialogHook([](Dialog& d) {
    QWidget* w = d.widget();
    QMetaObject::invokeMethod(
        w,
        [w] {
          // The Escape is sent to the dialog's widget, and DoModal is expected to return IDCANCEL.
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(w, &escape);
        },
        Qt::QueuedConnection);
  });
  EXPECT_EQ(about.DoModal(owner_.hwnd()), IDCANCEL);
}

// The option-list dialog's buttons: the bitmap of the control's own number
// when none is given.
TEST_F(AboutDialogTest, CustomDrawButtonTakesTheBitmapOfItsControlId) {
  // The 32x16 bitmap has its left 16x16 square blue and the rest white.
  QImage bitmap(32, 16, QImage::Format_ARGB32);
  bitmap.fill(Qt::white);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) bitmap.setPixel(x, y, qRgb(0, 0, 255));
  platform::ui::AddImageResource(1003, [bitmap] { return bitmap; });
  CCustomDrawButton button;
  ASSERT_TRUE(button.Create(owner_, 1003, platform::ui::BS_ICON | platform::ui::BS_LEFT, u"Choice",
                            QRect(10, 10, 150, 28), owner_.hwnd()));
  // The image is loaded lazily; grab forces the first paint, which loads it.
  EXPECT_FALSE(button.ImageLoaded()) << "loaded when first drawn";
  const QImage shot = button.widget()->grab().toImage();
  EXPECT_TRUE(button.ImageLoaded());
  EXPECT_EQ(button.BitmapId(), 1003u);
  EXPECT_EQ(QColor(shot.pixel(button.LastGeometry().image.center())), QColor(Qt::blue));
  EXPECT_TRUE(button.LastGeometry().hasText);

  // A given bitmap id wins; a disabled default button looks disabled.
  platform::ui::AddImageResource(2001, [bitmap] { return bitmap; });
  CCustomDrawButton other;
  // The bitmap id is set before Create, so it takes precedence over the control id 1004.
  other.SetBitmapId(2001);
  ASSERT_TRUE(other.Create(owner_, 1004, platform::ui::BS_ICON | platform::ui::BS_DEFPUSHBUTTON, u"Other",
                           QRect(10, 50, 150, 28), owner_.hwnd()));
  other.SetEnabled(false);
  // This grab forces a paint, so CurrentLook reflects the disabled state.
  other.widget()->grab();
  EXPECT_EQ(other.BitmapId(), 2001u);
  EXPECT_EQ(other.CurrentLook(), platform::ui::ButtonLook::kDisabled);
  // Both resources are removed so later tests do not find them registered.
  platform::ui::RemoveImageResource(1003);
  platform::ui::RemoveImageResource(2001);
}

}  // namespace
