// Inside the surface layer: the objects behind the opaque handles of
// kv_surface.h, shared by the C interface (kv_surface, Qt Gui) and the Qt
// widgets that show them (kv_surface_widgets). The two functions below are
// exported from kv_surface for the widget library alone.
#pragma once

#include <QImage>
#include <QObject>

#include <cstdint>
#include <mutex>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

struct KvGdiObject {
  enum class Kind { Pen, Brush };
  Kind kind = Kind::Pen;
  int32_t style = KV_PEN_SOLID;
  int32_t width = 1;
  uint32_t colour = 0;
  bool stock = false;  // a surface's own default object: never deleted by callers
};

struct KvSurface {
  std::mutex mutex;  // guards everything below
  QImage image;      // Format_RGB32, device pixels; devicePixelRatio set
  int32_t width = 0;
  int32_t height = 0;
  double ratio = 1.0;
  KvGdiObject stock_pen{KvGdiObject::Kind::Pen, KV_PEN_SOLID, 1, 0x000000, true};
  KvGdiObject stock_brush{KvGdiObject::Kind::Brush, 0, 0, 0xFFFFFF, true};
  // What is selected (handed back by the next select) and a copy of its value,
  // so that a caller deleting a selected object cannot make us read freed memory.
  KvGdiObject* pen = &stock_pen;
  KvGdiObject* brush = &stock_brush;
  KvGdiObject pen_value = stock_pen;
  KvGdiObject brush_value = stock_brush;
  // Stand-ins handed back in place of a selected object that the caller has
  // deleted since: they carry its value, so that restoring them restores it.
  KvGdiObject orphan_pen{KvGdiObject::Kind::Pen, KV_PEN_SOLID, 1, 0x000000, true};
  KvGdiObject orphan_brush{KvGdiObject::Kind::Brush, 0, 0, 0xFFFFFF, true};
  int32_t pos_x = 0;
  int32_t pos_y = 0;
  // Set by the widget showing the surface; called with `mutex` held.
  void (*flush_fn)(void* ctx) = nullptr;
  void* flush_ctx = nullptr;
};

struct KvWindow {
  std::mutex mutex;      // guards everything below
  bool enabled = true;   // the last state set
  int pending = 0;       // sets queued to the GUI thread and not yet applied
  QObject* holder = nullptr;  // the widget's handle holder; null when detached
};

namespace kv::surface {

// Makes a surface of width x height logical pixels at the given device pixel
// ratio (device pixels per logical pixel), filled with `background`
// (0x00RRGGBB).
KV_EXPORT KvSurface* Create(int32_t width, int32_t height, double ratio, uint32_t background);
// Gives the surface a new size (logical pixels) or ratio (device pixels per
// logical pixel), with `mutex` held by the caller. The old picture is kept at
// the top left; new pixels get `background` (0x00RRGGBB).
KV_EXPORT void ResizeLocked(KvSurface* s, int32_t width, int32_t height, double ratio, uint32_t background);

// The brush fill of kv_polygon on a surface of ratio 1 (with `mutex` held),
// exact for every pixel whose centre is off the outline; false, drawing
// nothing, when a coordinate lies beyond +-2^24. Defined in kv_surface.cpp.
bool FillPolygonDirect(KvSurface& s, const int32_t* xy, int32_t points, uint32_t colour);

// Logical pixels a line from (x0, y0) towards (x1, y1) covers, the end point
// excluded (as a pen walks), for a dotted pen every other one. Calls
// plot(x, y) for each. Pure, so that tests can check it on its own.
template <typename Plot>
void WalkLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool dotted, Plot&& plot) {
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  const int sx = x1 > x0 ? 1 : -1;
  const int sy = y1 > y0 ? 1 : -1;
  const int64_t steps = dx > dy ? dx : dy;
  int64_t err = (dx > dy ? dx : -dy) / 2;
  int64_t x = x0;
  int64_t y = y0;
  for (int64_t i = 0; i < steps; ++i) {
    if (!dotted || (i & 1) == 0) plot(static_cast<int32_t>(x), static_cast<int32_t>(y));
    const int64_t e = err;
    if (e > -dx) {
      err -= dy;
      x += sx;
    }
    if (e < dy) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace kv::surface
