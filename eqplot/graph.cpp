// The response curve: sweep the active bands over the picture's columns,
// paint the area below the curve in the surface's own colours and black
// above it, run by run, then the grid on top.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "eqplot/eqplot20.h"
#include "eqplot/eqplot_internal.h"

namespace kv::eqplot {

double Response(const Bands& bands, double omega) {
  const double c1 = std::cos(omega);
  const double s1 = std::sin(omega);
  const double c2 = c1 * c1 - s1 * s1;
  const double s2 = 2.0 * s1 * c1;
  double total = 0.0;
  for (int k = 0; k < 5; ++k) {
    if (bands.gains[k] == 0) continue;
    const double nr = bands.b0[k] + bands.b1[k] * c1 + bands.b2[k] * c2;
    const double ni = bands.b1[k] * s1 + bands.b2[k] * s2;
    const double dr = 1.0 + bands.a1[k] * c1 + bands.a2[k] * c2;
    const double di = bands.a1[k] * s1 + bands.a2[k] * s2;
    const double p = (nr * nr + ni * ni) / (dr * dr + di * di);
    if (p != 0.0) total = total + 10.0 * std::log10(p);
  }
  return total;
}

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

int Sweep(const Bands& bands, int width, int32_t sample_rate, bool log_scale, double* values) {
  const double nyquist = sample_rate / 2.0;
  int count = 0;
  if (log_scale) {
    const double f0 = nyquist / 2048.0;
    for (int i = 0; i <= width; ++i) {
      const double f = f0 * std::pow(2.0, 11.0 * i / width);
      if (!(f <= nyquist)) break;
      values[count++] = Response(bands, OmegaOf(f, sample_rate));
    }
  } else {
    const double step = nyquist / width;
    for (int i = 0; i <= width; ++i) {
      const double f = i * step;
      if (!(f <= nyquist)) break;
      values[count++] = Response(bands, OmegaOf(f, sample_rate));
    }
  }
  // The peak of a parametric band is drawn at its true height.
  for (int k = 0; k < 3; ++k) {
    if (bands.gains[k] == 0) continue;
    const int x = CentreColumn(bands.frequencies[k], width, sample_rate, log_scale, count);
    if (x >= 0) values[x] = Response(bands, OmegaOf(bands.frequencies[k], sample_rate));
  }
  return count;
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

// Draws pts (n points) twice closed: towards the bottom row with the
// surface's own pen and brush, towards the top row in black; the one drawn
// second paints the curve's own pixels. pts has room for n + 2 points.
void PaintRegions(KvSurface* dc, int32_t* pts, int n, int height, bool boost, KvGdiObject* black_pen,
                  KvGdiObject* black_brush) {
  const int32_t first_x = pts[0];
  const int32_t last_x = pts[2 * (n - 1)];
  auto lower = [&] {
    pts[2 * n] = last_x;
    pts[2 * n + 1] = height - 1;
    pts[2 * n + 2] = first_x;
    pts[2 * n + 3] = height - 1;
    kv_polygon(dc, pts, n + 2);
  };
  auto upper = [&] {
    pts[2 * n] = last_x;
    pts[2 * n + 1] = 0;
    pts[2 * n + 2] = first_x;
    pts[2 * n + 3] = 0;
    KvGdiObject* old_pen = kv_select_object(dc, black_pen);
    KvGdiObject* old_brush = kv_select_object(dc, black_brush);
    kv_polygon(dc, pts, n + 2);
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

void Line(KvSurface* dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  kv_move_to(dc, x0, y0);
  kv_line_to(dc, x1, y1);
}

void PaintGrid(KvSurface* dc, int width, int height) {
  KvGdiObject* solid_grey = kv_create_pen(KV_PEN_SOLID, 1, kGrey);
  KvGdiObject* old = kv_select_object(dc, solid_grey);
  for (int k = 1; k <= 10; ++k) {
    const int32_t x = k * width / 11;
    Line(dc, x, 0, x, height);
  }
  Line(dc, 0, height / 2, width, height / 2);
  kv_select_object(dc, old);
  kv_delete_object(solid_grey);

  KvGdiObject* dotted_green = kv_create_pen(KV_PEN_DOT, 1, kGreen);
  old = kv_select_object(dc, dotted_green);
  Line(dc, 0, 21 * height / 48, width, 21 * height / 48);
  Line(dc, 0, 27 * height / 48, width, 27 * height / 48);
  kv_select_object(dc, old);
  kv_delete_object(dotted_green);

  KvGdiObject* dotted_grey = kv_create_pen(KV_PEN_DOT, 1, kGrey);
  old = kv_select_object(dc, dotted_grey);
  Line(dc, 0, 12 * height / 48, width, 12 * height / 48);
  Line(dc, 0, 36 * height / 48, width, 36 * height / 48);
  kv_select_object(dc, old);
  kv_delete_object(dotted_grey);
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
  std::array<int32_t, 2 * (kStackWidth + 3)> stack_pts;
  std::vector<double> heap_values;
  std::vector<int32_t> heap_pts;
  double* values = stack_values.data();
  int32_t* pts = stack_pts.data();
  if (w > kStackWidth) {
    heap_values.resize(static_cast<size_t>(w) + 1);
    heap_pts.resize(2 * (static_cast<size_t>(w) + 3));
    values = heap_values.data();
    pts = heap_pts.data();
  }
  bool any_band = false;
  for (int k = 0; k < 5; ++k) any_band = any_band || gains[k] != 0;
  int count = 0;
  if (any_band) count = Sweep(bands, w, sample_rate, scale_mode != 0, values);
  const int columns = any_band ? (count < w ? count : w) : w;
  if (columns > 0) PaintCurve(dc, columns, height, values, any_band, pts);
  PaintGrid(dc, w, height);
  // The widget showing the picture repaints (queued to the GUI thread).
  kv_surface_flush(dc);
  return 0;
}

extern "C" double power(double x, double y) { return std::pow(x, y); }
