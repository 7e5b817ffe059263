// The response curve: sweep the active bands over the picture's columns,
// paint the area below the curve in the surface's own colours and black
// above it, run by run, then the grid on top.
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "eqplot/eqplot20.h"
#include "eqplot/eqplot_internal.h"

namespace kv::eqplot {

namespace {

double OmegaOf(double frequency, int32_t sample_rate) {
  return 2.0 * std::numbers::pi * frequency / sample_rate;
}

}  // namespace

int CentreColumn(int32_t frequency, int width, int32_t sample_rate, bool log_scale, int count) {
  const double nyquist = sample_rate / 2.0;
  double x;
  if (log_scale) {
    const double f0 = nyquist / 2048.0;
    x = std::floor(std::log2(frequency / f0) * width / 11.0 + 0.5);
  } else {
    x = std::trunc(frequency / nyquist * width);
  }
  // Outside the picture (a frequency off the axis) nothing is replaced.
  if (!(x >= 0.0) || x >= count) return -1;
  return static_cast<int>(x);
}

namespace {

// The frequency of sweep point i, or a value above N once the sweep is past N.
double PointFrequency(int i, int width, double nyquist, bool log_scale) {
  if (log_scale) return nyquist / 2048.0 * std::pow(2.0, 11.0 * i / width);
  const double step = nyquist / width;
  return i * step;
}

// The peak of a parametric band is drawn at its true height.
void ReplaceCentreColumns(const Bands& bands, int width, int32_t sample_rate, bool log_scale, int count,
                          double* values) {
  for (int k = 0; k < 3; ++k) {
    if (bands.gains[k] == 0) continue;
    const int x = CentreColumn(bands.frequencies[k], width, sample_rate, log_scale, count);
    if (x >= 0) values[x] = Response(bands, OmegaOf(bands.frequencies[k], sample_rate));
  }
}

}  // namespace

int Sweep(const Bands& bands, int width, int32_t sample_rate, bool log_scale, double* values) {
  const double nyquist = sample_rate / 2.0;
  int count = 0;
  for (int i = 0; i <= width; ++i) {
    const double f = PointFrequency(i, width, nyquist, log_scale);
    if (!(f <= nyquist)) break;
    values[count++] = Response(bands, OmegaOf(f, sample_rate));
  }
  ReplaceCentreColumns(bands, width, sample_rate, log_scale, count, values);
  return count;
}

namespace {

// What the last sweeps computed: the axis (each point's cosines and sines)
// and each band's shares of it. Turning one knob changes one band, so the
// others' shares and the axis are taken as they are; a repaint recomputes
// nothing but the centre columns. One cache for the process, taken with
// try_lock: a second thread drawing at the same moment sweeps directly.
struct SweepCache {
  std::mutex lock;
  bool axis_valid = false;
  int32_t rate = 0;
  int width = 0;
  bool log_scale = false;
  int count = 0;
  eqcalc::Angle angle[kStackWidth + 1];
  struct Band {
    bool valid = false;
    double coef[5];
    double share[kStackWidth + 1];
  } band[5];
};

SweepCache g_sweep;

bool SameCoefficients(const double* kept, const Bands& bands, int k) {
  const eqcalc::Section s = bands.set.Band(k);
  const double now[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
  return std::memcmp(kept, now, sizeof now) == 0;
}

}  // namespace

int CachedSweep(const Bands& bands, int width, int32_t sample_rate, bool log_scale, double* values) {
  if (width > kStackWidth) return Sweep(bands, width, sample_rate, log_scale, values);
  std::unique_lock hold(g_sweep.lock, std::try_to_lock);
  if (!hold.owns_lock()) return Sweep(bands, width, sample_rate, log_scale, values);
  SweepCache& c = g_sweep;
  if (!c.axis_valid || c.rate != sample_rate || c.width != width || c.log_scale != log_scale) {
    const double nyquist = sample_rate / 2.0;
    c.count = 0;
    for (int i = 0; i <= width; ++i) {
      const double f = PointFrequency(i, width, nyquist, log_scale);
      if (!(f <= nyquist)) break;
      c.angle[c.count++] = eqcalc::AngleOf(OmegaOf(f, sample_rate));
    }
    c.axis_valid = true;
    c.rate = sample_rate;
    c.width = width;
    c.log_scale = log_scale;
    for (auto& b : c.band) b.valid = false;
  }
  for (int i = 0; i < c.count; ++i) values[i] = 0.0;
  for (int k = 0; k < 5; ++k) {
    if (bands.gains[k] == 0) continue;
    SweepCache::Band& b = c.band[k];
    if (!b.valid || !SameCoefficients(b.coef, bands, k)) {
      const eqcalc::Section sec = bands.set.Band(k);
      for (int i = 0; i < c.count; ++i) b.share[i] = eqcalc::SectionDb(sec, c.angle[i]);
      const double now[5] = {sec.b0, sec.b1, sec.b2, sec.a1, sec.a2};
      std::memcpy(b.coef, now, sizeof now);
      b.valid = true;
    }
    for (int i = 0; i < c.count; ++i) values[i] = values[i] + b.share[i];
  }
  ReplaceCentreColumns(bands, width, sample_rate, log_scale, c.count, values);
  return c.count;
}

int32_t RowOf(double d, int height) {
  const double half = height / 2.0;
  const double s = (half - 1.0) / 24.0;
  if (std::isnan(d)) d = 0.0;
  double y = std::floor(half - s * d + 0.5);
  // Far outside any picture, and inside what the polygons' integers hold.
  if (y < -1.0e6) y = -1.0e6;
  if (y > 1.0e6) y = 1.0e6;
  return static_cast<int32_t>(y);
}

double RunExtreme(const double* values, int first, int last) {
  double extreme = 0.0;
  for (int c = first; c <= last; ++c) {
    if (std::fabs(values[c]) > 0.1 && std::fabs(values[c]) > std::fabs(extreme)) extreme = values[c];
  }
  return extreme;
}

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kGrey = 0x7F7F7F;
constexpr uint32_t kGreen = 0x007F00;

// Copies the n vertices of pts into lean without the inner vertices of
// level stretches (a vertex whose neighbours lie on its own row): the same
// polygon with fewer edges, and for a solid pen the same outline pixels,
// since a level line from a to c covers exactly the pixels of a to b and b
// to c. The first and the last vertex always stay. Returns the count.
int LeanVertices(const int32_t* pts, int n, int32_t* lean) {
  int m = 0;
  for (int k = 0; k < n; ++k) {
    const bool inner = k > 0 && k + 1 < n && pts[2 * k - 1] == pts[2 * k + 1] && pts[2 * k + 3] == pts[2 * k + 1];
    if (inner) continue;
    lean[2 * m] = pts[2 * k];
    lean[2 * m + 1] = pts[2 * k + 1];
    ++m;
  }
  return m;
}

// Draws the run's vertex list twice closed: towards the bottom row with the
// surface's own pen and brush, towards the top row in black; the one drawn
// second paints the curve's own pixels. The black polygon, whose pen is our
// own solid one, goes with the lean copy of the list (the same pixels, far
// fewer edges where the curve runs level); the surface's own pen might be
// dotted, whose dots restart at every vertex, so its polygon keeps them all.
// pts holds the n vertices and has room for 2 (n + 2) points (the second half
// for the lean copy).
void PaintRegions(KvSurface* dc, int32_t* pts, int n, int height, bool boost, KvGdiObject* black_pen,
                  KvGdiObject* black_brush) {
  int32_t* lean = pts + 2 * (n + 2);
  const int m = LeanVertices(pts, n, lean);
  const int32_t first_x = pts[0];
  const int32_t last_x = pts[2 * (n - 1)];
  auto close = [&](int32_t* p, int k, int32_t row) {
    p[2 * k] = last_x;
    p[2 * k + 1] = row;
    p[2 * k + 2] = first_x;
    p[2 * k + 3] = row;
    kv_polygon(dc, p, k + 2);
  };
  auto lower = [&] { close(pts, n, height - 1); };
  auto upper = [&] {
    KvGdiObject* old_pen = kv_select_object(dc, black_pen);
    KvGdiObject* old_brush = kv_select_object(dc, black_brush);
    close(lean, m, 0);
    kv_select_object(dc, old_pen);
    kv_select_object(dc, old_brush);
  };
  if (boost) {
    upper();
    lower();
  } else {
    lower();
    upper();
  }
}

}  // namespace

void PaintCurve(KvSurface* dc, int columns, int height, const double* values, bool any_band, int32_t* pts) {
  KvGdiObject* black_pen = kv_create_pen(KV_PEN_SOLID, 1, kBlack);
  KvGdiObject* black_brush = kv_create_brush(kBlack);
  if (!any_band) {
    const int32_t row = height / 2;
    for (int i = 0; i < columns; ++i) {
      pts[2 * i] = i;
      pts[2 * i + 1] = row;
    }
    PaintRegions(dc, pts, columns, height, false, black_pen, black_brush);
  } else {
    // Each run's list starts with the last vertex of the run before (column
    // 0's point for the first), so the curve stays joined across 0 dB. A
    // column of exactly 0 dB is a run of its own.
    int32_t start_x = 0;
    int32_t start_y = RowOf(values[0], height);
    int c = 0;
    while (c < columns) {
      const int sign = RunSign(values[c]);
      int last = c;
      if (sign != 0) {
        while (last + 1 < columns && RunSign(values[last + 1]) == sign) ++last;
      }
      int n = 0;
      pts[2 * n] = start_x;
      pts[2 * n + 1] = start_y;
      ++n;
      for (int k = c; k <= last; ++k, ++n) {
        pts[2 * n] = k;
        pts[2 * n + 1] = RowOf(values[k], height);
      }
      start_x = pts[2 * (n - 1)];
      start_y = pts[2 * (n - 1) + 1];
      PaintRegions(dc, pts, n, height, RunExtreme(values, c, last) > 0.0, black_pen, black_brush);
      c = last + 1;
    }
  }
  kv_delete_object(black_pen);
  kv_delete_object(black_brush);
}

namespace {

// The grid's solid lines drawn as the outline of one polygon instead of
// eleven lines: its walk goes down each vertical line and back up, and from
// line to line along row -1 and column -1, which lie off every surface. A
// solid line from a to b covers the pixels of a up to b - 1, so "down to the
// last row and back up" covers exactly the column; the polygon's edges
// retrace each other, so it has no area for its fill.
void PaintGrid(KvSurface* dc, int width, int height) {
  constexpr int32_t kOff = -1;  // the row and column off the picture
  int32_t pts[2 * 40];
  int n = 0;
  auto add = [&](int32_t x, int32_t y) {
    pts[2 * n] = x;
    pts[2 * n + 1] = y;
    ++n;
  };
  // Ten vertical lines, x = k * width / 11, all rows; then the 0 dB row.
  for (int k = 1; k <= 10; ++k) {
    const int32_t x = k * width / 11;
    add(x, kOff);
    add(x, height - 1);
    add(x, kOff);
  }
  add(kOff, kOff);
  add(kOff, height / 2);
  add(width - 1, height / 2);
  add(kOff, height / 2);
  add(kOff, kOff);
  KvGdiObject* solid_grey = kv_create_pen(KV_PEN_SOLID, 1, kGrey);
  KvGdiObject* old = kv_select_object(dc, solid_grey);
  kv_polygon(dc, pts, n);
  kv_select_object(dc, old);
  kv_delete_object(solid_grey);

  // The dotted rows stay lines: a walk there and back would paint every dot
  // twice, and a walk out and back by another row would enclose an area that
  // the polygon's fill would paint.
  auto dotted = [&](uint32_t colour, int32_t y1, int32_t y2) {
    KvGdiObject* pen = kv_create_pen(KV_PEN_DOT, 1, colour);
    KvGdiObject* was = kv_select_object(dc, pen);
    for (int32_t y : {y1, y2}) {
      kv_move_to(dc, 0, y);
      kv_line_to(dc, width, y);
    }
    kv_select_object(dc, was);
    kv_delete_object(pen);
  };
  dotted(kGreen, 21 * height / 48, 27 * height / 48);
  dotted(kGrey, 12 * height / 48, 36 * height / 48);
}

}  // namespace
}  // namespace kv::eqplot

extern "C" int16_t graph(KvSurface* dc, int16_t width, int16_t height, int32_t sample_rate,
                         const int32_t* frequencies, const double* b0, const double* b1, const double* b2,
                         const double* a1, const double* a2, const int16_t* gains, int16_t scale_mode) {
  using namespace kv::eqplot;
  if (dc == nullptr || width <= 0 || height <= 0 || sample_rate <= 0) return 0;
  const Bands bands{frequencies, b0, b1, b2, a1, a2, gains};
  const int w = width;
  // Storage: columns + 1 sweep values; a run's vertices (up to columns + 1)
  // and the two closing points.
  std::array<double, kStackWidth + 1> stack_values;
  std::array<int32_t, 4 * (kStackWidth + 3)> stack_pts;
  std::vector<double> heap_values;
  std::vector<int32_t> heap_pts;
  double* values = stack_values.data();
  int32_t* pts = stack_pts.data();
  if (w > kStackWidth) {
    heap_values.resize(static_cast<size_t>(w) + 1);
    heap_pts.resize(4 * (static_cast<size_t>(w) + 3));
    values = heap_values.data();
    pts = heap_pts.data();
  }
  bool any_band = false;
  for (int k = 0; k < 5; ++k) any_band = any_band || gains[k] != 0;
  int count = 0;
  if (any_band) count = CachedSweep(bands, w, sample_rate, scale_mode != 0, values);
  const int columns = any_band ? (count < w ? count : w) : w;
  if (columns > 0) PaintCurve(dc, columns, height, values, any_band, pts);
  PaintGrid(dc, w, height);
  // The widget showing the picture repaints (queued to the GUI thread).
  kv_surface_flush(dc);
  return 0;
}

extern "C" double power(double x, double y) { return std::pow(x, y); }
