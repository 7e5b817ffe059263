// Windows wholly on a screen: a window is moved onto the available area of
// the screen it is mostly on (or the nearest one) when it is shown, when its
// frame becomes known and when the window size changes, keeping its size.
// And the window size a first start chooses for the screen.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace kv::ui {

// `frame` (a window with its frame) moved the least distance so that it lies
// within `available`; where it is larger than `available`, its top-left
// corner (the title bar) is what stays on the screen. Its size is kept.
QRect PlacedWithin(const QRect& frame, const QRect& available);

// Moves the top-level `window` wholly onto the available area of its screen.
// Where the window system has not told its frame yet, the frame of another
// decorated window of the program stands in for it.
void KeepOnScreen(QWidget* window);

// Once the window manager has framed the shown `window` (a moment after it is
// mapped; looked for during about two seconds), keeps it on the screen with
// its frame. Nothing for a frameless or an already framed window.
void KeepOnScreenOnceFramed(QWidget* window);

// The window size (100, 150 or 200) of a first start on a screen whose
// available area is `screenWidth` layout pixels wide: the largest at which
// the main window (`mainWidth` at 100 %) takes at most 40 % of the width and
// the monitor (`monitorWidth` at 100 %) still fits beside it.
int FirstWindowSizePercent(int screenWidth, int mainWidth, int monitorWidth);

}  // namespace kv::ui
