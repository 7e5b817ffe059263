#include "app/equalizer/ui/ScreenFit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <QTimer>
#include <climits>
#include <memory>


namespace kv::ui {

namespace {

// One axis: [start, start + length) within [lo, lo + room), the start kept visible first.
int Shifted(int start, int length, int lo, int room) {
  if (start + length > lo + room) start = lo + room - length;
  return std::max(start, lo);
}

// The frame around a window's client area. Qt knows the frame's size from
// the window manager before it knows where the client sits in it, so the
// sides are taken as equal and as wide as the bottom edge, the rest of the
// height being the title bar: true of the window managers in use.
QMargins FrameMargins(const QWidget* w) {
  const QSize d = w->frameGeometry().size() - w->geometry().size();
  if (d.width() <= 0 && d.height() <= 0) return {};
  const int side = std::max(0, d.width() / 2);
  return QMargins(side, std::max(0, d.height() - side), std::max(0, d.width() - side), side);
}

// The frame of a decorated window of ours, for a window whose frame the
// window manager has not told yet.
QMargins KnownFrame(const QWidget* like) {
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w != like && w->isVisible() && !(w->windowFlags() & Qt::FramelessWindowHint) &&
        w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip && w->windowType() != Qt::SplashScreen) {
      const QMargins m = FrameMargins(w);
      if (!m.isNull()) return m;
    }
  // None framed yet: room for a usual frame, so that the window need not be
  // moved again once framed (a second move to the same place can go unheard).
  return QMargins(8, 32, 8, 8);
}

QScreen* ScreenFor(const QRect& frame) {
  if (QScreen* s = QGuiApplication::screenAt(frame.center())) return s;
  // Off every screen (one was unplugged): the nearest one.
  QScreen* best = QGuiApplication::primaryScreen();
  long bestDistance = LONG_MAX;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    const long dx = std::max({0, a.left() - frame.center().x(), frame.center().x() - a.right()});
    const long dy = std::max({0, a.top() - frame.center().y(), frame.center().y() - a.bottom()});
    if (dx * dx + dy * dy < bestDistance) {
      bestDistance = dx * dx + dy * dy;
      best = s;
    }
  }
  return best;
}

}  // namespace

QRect PlacedWithin(const QRect& frame, const QRect& available) {
  return QRect(Shifted(frame.left(), frame.width(), available.left(), available.width()),
               Shifted(frame.top(), frame.height(), available.top(), available.height()), frame.width(),
               frame.height());
}

void KeepOnScreen(QWidget* window) {
  if (window == nullptr || !window->isWindow() || window->windowType() == Qt::Popup ||
      window->windowType() == Qt::ToolTip)
    return;
  QMargins margins;
  if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
    margins = FrameMargins(window);
    if (margins.isNull()) margins = KnownFrame(window);
  }
  // The client area is where Qt says; the frame lies around it.
  const QRect client = window->geometry();
  const QRect frame = client.marginsAdded(margins);
  QScreen* screen = ScreenFor(frame);
  if (screen == nullptr) return;
  const QPoint shift = PlacedWithin(frame, screen->availableGeometry()).topLeft() - frame.topLeft();
  if (shift.isNull()) return;
  // move() takes the place Qt counts the frame from; the client goes by the shift.
  window->move(window->pos() + shift);
}

void KeepOnScreenOnceFramed(QWidget* window) {
  if (window == nullptr || (window->windowFlags() & Qt::FramelessWindowHint) || !FrameMargins(window).isNull()) return;
  // The window manager frames a new window a moment after it is mapped, and
  // Qt learns the frame without telling the widget: look for it for a while.
  auto* timer = new QTimer(window);
  timer->setInterval(25);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, window, [window, timer, tries] {
    const bool framed = !FrameMargins(window).isNull();
    if (framed) KeepOnScreen(window);
    if (framed || ++*tries >= 80 || !window->isVisible()) timer->deleteLater();
  });
  timer->start();
}

int FirstWindowSizePercent(int screenWidth, int mainWidth, int monitorWidth) {
  for (int percent : {200, 150}) {
    const double main = mainWidth * percent / 100.0;
    const double monitor = monitorWidth * percent / 100.0;
    if (main <= 0.4 * screenWidth && main + monitor <= screenWidth) return percent;
  }
  return 100;
}

}  // namespace kv::ui
