// Window geometry is kept in twips (1/1440 inch), as the layout tables give
// it; 15 twips make one logical pixel, and Qt's high-DPI scaling turns logical
// pixels into device pixels.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace kv::ui {

inline constexpr int kTwipsPerPixel = 15;

// Nearest logical pixel; a half pixel goes up (twips are never negative here).
constexpr int Px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }
constexpr int Twips(int pixels) { return pixels * kTwipsPerPixel; }

inline QRect PxRect(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}
inline QSize PxSize(int width, int height) { return QSize(Px(width), Px(height)); }

}  // namespace kv::ui
