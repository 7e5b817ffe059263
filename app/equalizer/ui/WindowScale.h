// The program-wide window scale (the "Window size" preference: 100 %, 150 %
// or 200 %). Every window is laid out in layout pixels (Px of its twips, 15 to
// a pixel); at scale s a layout pixel takes s screen pixels, and Qt's own
// high-DPI scaling multiplies with that.
//
// One watcher scales every window of the program as it is first shown, and
// SetWindowScale scales every existing window at once:
// - controls placed by hand get their edges at s times their layout edges, to
//   the nearest pixel, so that neighbours stay neighbours; a control that the
//   code moves or resizes later (in layout pixels, as all our code does) is
//   scaled again from its new place;
// - fonts, minimum and maximum sizes, layout margins and spacings grow by s,
//   so controls under a layout follow their larger texts;
// - our painted controls draw in layout pixels through a painter scaled by
//   LayoutScale(), and picture boxes draw at a device pixel ratio of the
//   screen's times s (SurfaceWidget::setDrawingScale), so curves, meters and
//   digits stay sharp instead of stretched.
// Qt's composite widgets (combo boxes, tab bars, scroll areas...) keep placing
// their own parts; only the children of plain containers and of our own
// widgets are placed by the scaler.
#pragma once

#include <QRect>

class QWidget;

namespace kv::ui {

// Stored percentages and the scale they give; anything else reads as 100.
int WindowSizePercent(int stored);
inline double ScaleOfPercent(int percent) { return WindowSizePercent(percent) / 100.0; }

// The scale in force (1 until set). GUI thread.
double WindowScale();
// Sets the scale and applies it to every window of the program at once
// (shown or hidden); later windows take it when they are first shown. Also
// starts the watcher when it does not run yet.
void SetWindowScale(double scale);
// Starts the watcher that scales windows as they are shown (idempotent).
void WatchWindows();

// The scale `w` is drawn at: the scale last applied to it, 1 before any.
double LayoutScale(const QWidget* w);

// A layout edge (in layout pixels) in screen pixels at `scale`; halves go up.
int ScaledEdge(int layoutPx, double scale);
// A layout rectangle at `scale`: each edge scaled on its own, so that rects
// that touch at 100 % touch at every scale.
QRect ScaledRect(const QRect& layout, double scale);
// Twips to screen pixels at the scale in force: 15 / scale twips a pixel,
// taken through the layout pixel so that a window at scale s is s times its
// 100 % layout, to the nearest pixel.
int ScreenPx(int twips);

}  // namespace kv::ui
