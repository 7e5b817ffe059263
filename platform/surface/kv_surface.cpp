// The C drawing interface over QImage and QPainter. Every call takes the
// surface's lock for the whole of its drawing, so that the preview engine's
// block thread and the GUI thread (repainting the widget) never meet inside
// the picture.
#include "platform/surface/kv_surface.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>
#include <QRect>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/surface/kv_surface_qt.h"
#include "platform/surface/surface_internal.h"

namespace {

QColor ToQColor(uint32_t colour) {
  return QColor((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

// Gathers the logical pixels of a pen into rectangles and fills them in
// batches: one QPainter call per batch instead of one per pixel.
class PixelBatch {
 public:
  PixelBatch(QPainter& painter, int32_t pen_width, const KvSurface& s)
      : painter_(painter), w_(std::max(pen_width, 1)), bounds_(0, 0, s.width, s.height) {}
  PixelBatch(const PixelBatch&) = delete;
  PixelBatch& operator=(const PixelBatch&) = delete;

  ~PixelBatch() {
    Push();
    Flush();
  }
  // One pen dab at (x, y); dabs that continue a row or a column join the
  // one before into a single rectangle.
  void Add(int32_t x, int32_t y) {
    const int32_t half = (w_ - 1) / 2;
    const QRect r(x - half, y - half, w_, w_);
    if (has_run_) {
      const bool same_column = r.left() == run_.left() && r.width() == run_.width() &&
                               (r.top() == run_.bottom() + 1 || r.bottom() == run_.top() - 1);
      const bool same_row = r.top() == run_.top() && r.height() == run_.height() &&
                            (r.left() == run_.right() + 1 || r.right() == run_.left() - 1);
      if (same_column || same_row) {
        run_ = run_.united(r);
        return;
      }
      Push();
    }
    run_ = r;
    has_run_ = true;
  }
  void AddRect(const QRect& r) {
    // Pixels off the picture (a curve far beyond the scale) cost nothing.
    if (!bounds_.intersects(r)) return;
    rects_[n_++] = r;
    if (n_ == rects_.size()) Flush();
  }
  void Push() {
    if (has_run_) AddRect(run_);
    has_run_ = false;
  }
  void Flush() {
    if (n_ > 0) painter_.drawRects(rects_.data(), static_cast<int>(n_));
    n_ = 0;
  }

 private:
  QPainter& painter_;
  int32_t w_;
  QRect bounds_;
  QRect run_;
  bool has_run_ = false;
  std::array<QRect, 256> rects_;
  size_t n_ = 0;
};

// Sets up a painter for pixel-exact pen work: no antialiasing, pixels filled
// with the pen's colour and no outline.
void BeginPenPixels(QPainter& p, const KvGdiObject& pen) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(pen.colour));
}

// A line with the pen, the end point excluded. Solid horizontal and vertical
// lines become one rectangle; others go pixel by pixel.
void PenLine(PixelBatch& batch, const KvGdiObject& pen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const bool dotted = pen.style == KV_PEN_DOT;
  const int32_t w = std::max(pen.width, 1);
  if (!dotted && (x0 == x1 || y0 == y1) && !(x0 == x1 && y0 == y1)) {
    const int32_t half = (w - 1) / 2;
    if (y0 == y1) {
      const int32_t a = x0 < x1 ? x0 : x1 + 1;  // the end pixel stays out
      const int32_t len = x0 < x1 ? x1 - x0 : x0 - x1;
      batch.AddRect(QRect(a - half, y0 - half, len + w - 1, w));
    } else {
      const int32_t a = y0 < y1 ? y0 : y1 + 1;
      const int32_t len = y0 < y1 ? y1 - y0 : y0 - y1;
      batch.AddRect(QRect(x0 - half, a - half, w, len + w - 1));
    }
    return;
  }
  kv::surface::WalkLine(x0, y0, x1, y1, dotted, [&](int32_t x, int32_t y) { batch.Add(x, y); });
}

}  // namespace

namespace kv::surface {

KvSurface* Create(int32_t width, int32_t height, double ratio, uint32_t background) {
  auto* s = new KvSurface;
  ResizeLocked(s, width, height, ratio, background);
  return s;
}

void ResizeLocked(KvSurface* s, int32_t width, int32_t height, double ratio, uint32_t background) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (!(ratio > 0.0) || !std::isfinite(ratio)) ratio = 1.0;
  const int dw = static_cast<int>(std::ceil(width * ratio));
  const int dh = static_cast<int>(std::ceil(height * ratio));
  QImage fresh(std::max(dw, 1), std::max(dh, 1), QImage::Format_RGB32);
  fresh.fill(ToQColor(background));
  fresh.setDevicePixelRatio(ratio);
  if (!s->image.isNull() && s->ratio == ratio) {
    QPainter p(&fresh);
    p.drawImage(QPoint(0, 0), s->image);
  }
  s->image = fresh;
  s->width = width;
  s->height = height;
  s->ratio = ratio;
}

}  // namespace kv::surface

extern "C" {

KvSurface* kv_surface_create(int32_t width, int32_t height) {
  return kv::surface::Create(width, height, 1.0, 0x000000);
}

KvSurface* kv_surface_create_scaled(int32_t width, int32_t height, double device_pixel_ratio) {
  return kv::surface::Create(width, height, device_pixel_ratio, 0x000000);
}

void kv_surface_destroy(KvSurface* s) { delete s; }

int32_t kv_surface_width(KvSurface* s) {
  std::lock_guard lock(s->mutex);
  return s->width;
}

int32_t kv_surface_height(KvSurface* s) {
  std::lock_guard lock(s->mutex);
  return s->height;
}

double kv_surface_device_pixel_ratio(KvSurface* s) {
  std::lock_guard lock(s->mutex);
  return s->ratio;
}

uint32_t kv_surface_pixel(KvSurface* s, int32_t x, int32_t y) {
  std::lock_guard lock(s->mutex);
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) return 0xFFFFFFFFu;
  const int dx = static_cast<int>(std::floor(x * s->ratio));
  const int dy = static_cast<int>(std::floor(y * s->ratio));
  if (dx >= s->image.width() || dy >= s->image.height()) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(s->image.pixel(dx, dy)) & 0x00FFFFFFu;
}

int32_t kv_surface_save_png(KvSurface* s, const char* path) {
  if (path == nullptr) return -1;
  QImage copy;
  {
    std::lock_guard lock(s->mutex);
    copy = s->image.copy();
  }
  return copy.save(QString::fromLocal8Bit(path), "PNG") ? 0 : -1;
}

namespace {

// The pens and brushes that callers hold and have not deleted. A surface may
// still point at one that was deleted while selected; before it hands that
// pointer back or reads through one it is given, it asks here.
std::mutex g_objects_mutex;
std::unordered_set<const KvGdiObject*> g_live_objects;

KvGdiObject* Register(KvGdiObject* o) {
  std::lock_guard lock(g_objects_mutex);
  g_live_objects.insert(o);
  return o;
}

bool Live(const KvGdiObject* o) {
  std::lock_guard lock(g_objects_mutex);
  return g_live_objects.count(o) != 0;
}

bool OwnedBy(const KvSurface* s, const KvGdiObject* o) {
  return o == &s->stock_pen || o == &s->stock_brush || o == &s->orphan_pen || o == &s->orphan_brush;
}

}  // namespace

KvGdiObject* kv_create_pen(int32_t style, int32_t width, uint32_t colour) {
  auto* o = new KvGdiObject;
  o->kind = KvGdiObject::Kind::Pen;
  o->style = style == KV_PEN_DOT ? KV_PEN_DOT : KV_PEN_SOLID;
  o->width = std::clamp(width, 1, 64);
  o->colour = colour & 0x00FFFFFFu;
  return Register(o);
}

KvGdiObject* kv_create_brush(uint32_t colour) {
  auto* o = new KvGdiObject;
  o->kind = KvGdiObject::Kind::Brush;
  o->colour = colour & 0x00FFFFFFu;
  return Register(o);
}

KvGdiObject* kv_select_object(KvSurface* s, KvGdiObject* obj) {
  if (obj == nullptr) return nullptr;
  std::lock_guard lock(s->mutex);
  // A deleted object selects nothing (its memory is gone).
  if (!OwnedBy(s, obj) && !Live(obj)) return nullptr;
  const bool pen = obj->kind == KvGdiObject::Kind::Pen;
  KvGdiObject*& slot = pen ? s->pen : s->brush;
  KvGdiObject& value = pen ? s->pen_value : s->brush_value;
  KvGdiObject* previous = slot;
  if (!OwnedBy(s, previous) && !Live(previous)) {
    // Deleted while selected: hand back a stand-in with its value.
    KvGdiObject& orphan = pen ? s->orphan_pen : s->orphan_brush;
    orphan = value;
    orphan.stock = true;
    previous = &orphan;
  }
  slot = obj;
  value = *obj;
  value.stock = false;
  return previous;
}

void kv_delete_object(KvGdiObject* obj) {
  if (obj == nullptr) return;
  {
    std::lock_guard lock(g_objects_mutex);
    // Only objects we made and have not freed yet; a surface's own are not.
    if (g_live_objects.erase(obj) == 0) return;
  }
  delete obj;
}

void kv_polygon(KvSurface* s, const int32_t* xy, int32_t points) {
  if (xy == nullptr || points <= 0) return;
  std::lock_guard lock(s->mutex);
  // Fill through the pixel centres with the brush (odd-even, as a
  // self-crossing curve needs), then walk the outline with the pen, so that
  // every vertex and edge pixel is painted exactly as the lines would be.
  QPainter p(&s->image);
  p.setRenderHint(QPainter::Antialiasing, false);
  if (points >= 3) {
    constexpr int32_t kStackPoints = 512;
    std::array<QPointF, kStackPoints> stack_pts;
    std::vector<QPointF> heap_pts;
    QPointF* pts = stack_pts.data();
    if (points > kStackPoints) {
      heap_pts.resize(static_cast<size_t>(points));
      pts = heap_pts.data();
    }
    for (int32_t i = 0; i < points; ++i) pts[i] = QPointF(xy[2 * i] + 0.5, xy[2 * i + 1] + 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(s->brush_value.colour));
    p.drawPolygon(pts, static_cast<int>(points), Qt::OddEvenFill);
  }
  BeginPenPixels(p, s->pen_value);
  PixelBatch batch(p, s->pen_value.width, *s);
  if (points == 1) {
    batch.Add(xy[0], xy[1]);
    return;
  }
  for (int32_t i = 0; i < points; ++i) {
    const int32_t j = (i + 1) % points;
    PenLine(batch, s->pen_value, xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]);
  }
}

void kv_move_to(KvSurface* s, int32_t x, int32_t y) {
  std::lock_guard lock(s->mutex);
  s->pos_x = x;
  s->pos_y = y;
}

void kv_line_to(KvSurface* s, int32_t x, int32_t y) {
  std::lock_guard lock(s->mutex);
  {
    QPainter p(&s->image);
    BeginPenPixels(p, s->pen_value);
    PixelBatch batch(p, s->pen_value.width, *s);
    PenLine(batch, s->pen_value, s->pos_x, s->pos_y, x, y);
  }
  s->pos_x = x;
  s->pos_y = y;
}

void kv_rectangle(KvSurface* s, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (right - left < 1 || bottom - top < 1) return;
  std::lock_guard lock(s->mutex);
  QPainter p(&s->image);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(left, top, right - left, bottom - top), ToQColor(s->brush_value.colour));
  BeginPenPixels(p, s->pen_value);
  PixelBatch batch(p, s->pen_value.width, *s);
  const int32_t r = right - 1;
  const int32_t b = bottom - 1;
  PenLine(batch, s->pen_value, left, top, r, top);
  PenLine(batch, s->pen_value, r, top, r, b);
  PenLine(batch, s->pen_value, r, b, left, b);
  PenLine(batch, s->pen_value, left, b, left, top);
  if (r == left && b == top) batch.Add(left, top);
}

void kv_fill_rect(KvSurface* s, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (right == left || bottom == top) return;
  std::lock_guard lock(s->mutex);
  QPainter p(&s->image);
  p.fillRect(QRect(left, top, right - left, bottom - top), ToQColor(colour));
}

void kv_surface_flush(KvSurface* s) {
  std::lock_guard lock(s->mutex);
  if (s->flush_fn != nullptr) s->flush_fn(s->flush_ctx);
}

}  // extern "C"

namespace kv {

void PaintSurfaceRaw(KvSurface* s, void (*paint)(QPainter& painter, void* ctx), void* ctx) {
  std::lock_guard lock(s->mutex);
  QPainter p(&s->image);
  paint(p, ctx);
}

}  // namespace kv
