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
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/surface/kv_surface_qt.h"
#include "platform/surface/surface_internal.h"

namespace {

QColor ToQColor(uint32_t colour) {
  return QColor((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

// A rectangle of logical pixels, kept inline (QRect's operations are calls
// into QtCore, and a pen's walk makes hundreds of them).
struct PixRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t right() const { return x + w; }    // one past the last column
  int32_t bottom() const { return y + h; }   // one past the last row
};

// A whole device pixel ratio (1 to 8), or 0 for a fractional one.
int WholeRatio(double ratio) {
  const double r = std::round(ratio);
  return r == ratio && r >= 1.0 && r <= 8.0 ? static_cast<int>(r) : 0;
}

// Writes one colour over the device pixels [x0, x1) x [y0, y1), already
// clipped to the picture.
void FillDevice(QImage& image, uchar* bits, int x0, int x1, int y0, int y1, uint32_t argb) {
  const qsizetype stride = image.bytesPerLine();
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<ptrdiff_t>(y) * stride);
    std::fill(row + x0, row + x1, argb);
  }
}

// Fills logical rectangles of the surface with one colour, clipped to the
// picture. At a whole device pixel ratio (1 and 2, the usual ones) it writes
// the picture's rows itself: a logical pixel is then exactly a square of
// device pixels, the same pixels QPainter's aliased fill paints, without the
// cost of its set-up on every call. At a fractional ratio QPainter decides
// how the edges round.
class RectFiller {
 public:
  RectFiller(KvSurface& s, uint32_t colour)
      : s_(s), argb_(0xFF000000u | (colour & 0x00FFFFFFu)), whole_ratio_(WholeRatio(s.ratio)) {}
  RectFiller(const RectFiller&) = delete;
  RectFiller& operator=(const RectFiller&) = delete;

  void Fill(const PixRect* rects, int n) {
    if (n <= 0) return;
    if (whole_ratio_ == 0) {
      FillWithPainter(rects, n);
      return;
    }
    if (bits_ == nullptr) bits_ = s_.image.bits();  // detaches once, not per rectangle
    // In 64 bits: a line may start far off the picture, where x * r would
    // not fit an int.
    const int64_t r = whole_ratio_;
    const int64_t dw = s_.image.width(), dh = s_.image.height();
    for (int i = 0; i < n; ++i) {
      const PixRect& q = rects[i];
      const int64_t x0 = std::max<int64_t>(q.x * r, 0), x1 = std::min<int64_t>(int64_t{q.right()} * r, dw);
      const int64_t y0 = std::max<int64_t>(q.y * r, 0), y1 = std::min<int64_t>(int64_t{q.bottom()} * r, dh);
      if (x0 < x1 && y0 < y1)
        FillDevice(s_.image, bits_, static_cast<int>(x0), static_cast<int>(x1), static_cast<int>(y0),
                   static_cast<int>(y1), argb_);
    }
  }

 private:
  void FillWithPainter(const PixRect* rects, int n) {
    if (!painter_) {
      painter_.emplace(&s_.image);
      painter_->setRenderHint(QPainter::Antialiasing, false);
      painter_->setPen(Qt::NoPen);
      painter_->setBrush(QColor::fromRgb(argb_));
    }
    std::array<QRect, 64> q;
    for (int i = 0; i < n;) {
      int k = 0;
      for (; k < static_cast<int>(q.size()) && i < n; ++k, ++i) q[k] = QRect(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
      painter_->drawRects(q.data(), k);
    }
  }

  KvSurface& s_;
  uint32_t argb_;
  int whole_ratio_;
  uchar* bits_ = nullptr;
  std::optional<QPainter> painter_;
};

// Gathers the logical pixels of the surface's pen into rectangles and fills
// them in batches.
class PixelBatch {
 public:
  explicit PixelBatch(KvSurface& s)
      : filler_(s, s.pen_value.colour), w_(std::max(s.pen_value.width, 1)), width_(s.width), height_(s.height) {}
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
    const PixRect r{x - half, y - half, w_, w_};
    if (has_run_) {
      const bool same_column = r.x == run_.x && r.w == run_.w && (r.y == run_.bottom() || r.bottom() == run_.y);
      const bool same_row = r.y == run_.y && r.h == run_.h && (r.x == run_.right() || r.right() == run_.x);
      if (same_column) {
        run_.y = std::min(run_.y, r.y);
        run_.h += r.h;
        return;
      }
      if (same_row) {
        run_.x = std::min(run_.x, r.x);
        run_.w += r.w;
        return;
      }
      Push();
    }
    run_ = r;
    has_run_ = true;
  }
  void AddRect(const PixRect& r) {
    // Pixels off the picture (a curve far beyond the scale) cost nothing.
    if (r.w <= 0 || r.h <= 0 || r.right() <= 0 || r.bottom() <= 0 || r.x >= width_ || r.y >= height_) return;
    rects_[n_++] = r;
    if (n_ == rects_.size()) Flush();
  }
  void Push() {
    if (has_run_) AddRect(run_);
    has_run_ = false;
  }
  void Flush() {
    filler_.Fill(rects_.data(), static_cast<int>(n_));
    n_ = 0;
  }

 private:
  RectFiller filler_;
  int32_t w_;
  int32_t width_, height_;
  PixRect run_;
  bool has_run_ = false;
  std::array<PixRect, 256> rects_;
  size_t n_ = 0;
};

}  // namespace

namespace kv::surface {

// The odd-even fill of a polygon whose vertices lie on pixel centres, on a
// surface of one device pixel per logical pixel, in exact integer arithmetic:
// pixel (x, y) is painted when its centre lies inside. A centre lying on an
// edge may go either way; the caller only uses this when a solid pen walks
// the outline afterwards, and that walk paints every such centre (a line's
// walk passes through every pixel centre on it). This is the rule QPainter's
// aliased fill follows for centres off the outline, at a fraction of its
// cost. Returns false, having drawn nothing, when the coordinates are too
// large for the arithmetic; the caller then fills with QPainter.
bool FillPolygonDirect(KvSurface& s, const int32_t* xy, int32_t points, uint32_t colour) {
  constexpr int32_t kLimit = 1 << 24;
  for (int32_t i = 0; i < 2 * points; ++i)
    if (xy[i] < -kLimit || xy[i] > kLimit) return false;
  const int width = std::min<int>(s.width, s.image.width());
  const int height = std::min<int>(s.height, s.image.height());
  if (width <= 0 || height <= 0) return true;

  // The edges that cross a row: each covers the rows top <= y < end, so a row
  // through a vertex counts it once, and level edges never count. An edge
  // keeps where it crosses the current row as floor(x) and the remainder in
  // units of 1/dy, stepped exactly from row to row.
  struct Edge {
    int64_t q, rem;            // floor(x) and (x - floor(x)) * dy at the current row
    int64_t step_q, step_rem;  // floor(dx / dy) and its remainder
    int64_t dy;
    int64_t first_right;       // the first pixel right of the crossing, floor(x) + 1
    int32_t end;
    int32_t next;  // the next edge entering at the same row, or -1
  };
  auto floor_div = [](int64_t num, int64_t den, int64_t& rem) {
    int64_t q = num / den;
    if (num % den != 0 && num < 0) --q;
    rem = num - q * den;
    return q;
  };
  constexpr int32_t kStackEdges = 512;
  constexpr int kStackRows = 1024;
  std::array<Edge, kStackEdges> stack_edges;
  std::array<int32_t, kStackEdges> stack_active;
  std::array<int32_t, kStackRows> stack_heads;
  std::vector<Edge> heap_edges;
  std::vector<int32_t> heap_active, heap_heads;
  Edge* edges = stack_edges.data();
  int32_t* active = stack_active.data();
  int32_t* heads = stack_heads.data();
  if (points > kStackEdges) {
    heap_edges.resize(static_cast<size_t>(points));
    heap_active.resize(static_cast<size_t>(points));
    edges = heap_edges.data();
    active = heap_active.data();
  }
  if (height > kStackRows) {
    heap_heads.resize(static_cast<size_t>(height));
    heads = heap_heads.data();
  }
  std::fill(heads, heads + height, -1);
  int first_row = height, last_row = 0;
  for (int32_t i = 0; i < points; ++i) {
    const int32_t j = i + 1 < points ? i + 1 : 0;
    int64_t xa = xy[2 * i], ya = xy[2 * i + 1], xb = xy[2 * j], yb = xy[2 * j + 1];
    if (ya == yb) continue;
    if (ya > yb) {
      std::swap(xa, xb);
      std::swap(ya, yb);
    }
    if (yb <= 0 || ya >= height) continue;
    const int32_t enter = static_cast<int32_t>(std::max<int64_t>(ya, 0));
    Edge& e = edges[i];
    e.dy = yb - ya;
    e.step_q = floor_div(xb - xa, e.dy, e.step_rem);
    e.q = floor_div(xa * e.dy + (enter - ya) * (xb - xa), e.dy, e.rem);
    e.end = static_cast<int32_t>(std::min<int64_t>(yb, height));
    e.next = heads[enter];
    heads[enter] = i;
    first_row = std::min(first_row, enter);
    last_row = std::max(last_row, static_cast<int>(e.end));
  }
  if (first_row >= last_row) return true;

  uchar* bits = s.image.bits();
  const qsizetype stride = s.image.bytesPerLine();
  const uint32_t argb = 0xFF000000u | (colour & 0x00FFFFFFu);
  int n_active = 0;
  for (int y = first_row; y < last_row; ++y) {
    for (int32_t e = heads[y]; e >= 0; e = edges[e].next) active[n_active++] = e;
    // Each edge's crossing of this row, then a step on to the next row; the
    // active list stays sorted by crossing (an insertion sort, next to free
    // when the order holds from row to row, as it mostly does).
    int kept = 0;
    for (int k = 0; k < n_active; ++k) {
      Edge& e = edges[active[k]];
      if (e.end <= y) continue;
      e.first_right = e.q + 1;
      e.q += e.step_q;
      e.rem += e.step_rem;
      if (e.rem >= e.dy) {
        e.rem -= e.dy;
        ++e.q;
      }
      const int32_t id = active[k];
      int m = kept++;
      for (; m > 0 && edges[active[m - 1]].first_right > e.first_right; --m) active[m] = active[m - 1];
      active[m] = id;
    }
    n_active = kept;
    // A centre is inside when an odd number of crossings lie left of it.
    auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<ptrdiff_t>(y) * stride);
    for (int k = 0; k + 1 < n_active; k += 2) {
      const int64_t x0 = std::max<int64_t>(edges[active[k]].first_right, 0);
      const int64_t x1 = std::min<int64_t>(edges[active[k + 1]].first_right, width);
      if (x0 < x1) std::fill(row + x0, row + x1, argb);
    }
  }
  return true;
}

}  // namespace kv::surface

namespace {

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
      batch.AddRect(PixRect{a - half, y0 - half, len + w - 1, w});
    } else {
      const int32_t a = y0 < y1 ? y0 : y1 + 1;
      const int32_t len = y0 < y1 ? y1 - y0 : y0 - y1;
      batch.AddRect(PixRect{x0 - half, a - half, w, len + w - 1});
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
  // The direct fill needs the solid pen's walk to settle the centres on the
  // outline, and one device pixel per logical pixel.
  const bool direct = s->pen_value.style == KV_PEN_SOLID && s->ratio == 1.0;
  if (points >= 3 && !(direct && kv::surface::FillPolygonDirect(*s, xy, points, s->brush_value.colour))) {
    QPainter p(&s->image);
    p.setRenderHint(QPainter::Antialiasing, false);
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
  PixelBatch batch(*s);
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
    PixelBatch batch(*s);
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
  {
    QPainter p(&s->image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(left, top, right - left, bottom - top), ToQColor(s->brush_value.colour));
  }
  PixelBatch batch(*s);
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
