/*
 * Reads the primary screen's size from Qt.
 */
#include "platform/ui/screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::ui {

bool PrimaryScreenSize(int* width, int* height) {
  // Refuses when the running application is not a QGuiApplication, or there is none, before
  // anything is written.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QSize size = screen->size();
  *width = size.width();
  *height = size.height();
  return true;
}

}  // namespace platform::ui
