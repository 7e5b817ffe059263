#include <QGuiApplication>
#include <QScreen>

#include "eqplot/eqplot20.h"

extern "C" int32_t GetColNum(void) {
  // Without a GUI application there is no screen to ask; every desktop we run
  // on is true colour, so report that rather than refuse to start.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return 32;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 32;
  return screen->depth();
}
