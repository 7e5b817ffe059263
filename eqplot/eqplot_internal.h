// Inside eqplot20: the pure steps of graph (sweep, centre columns, rows,
// runs), so that tests can check each one apart from the painting.
#pragma once

#include <cstdint>

#include "eqcalc/response.h"

namespace kv::eqplot {

// Widths up to this size are drawn from storage on the stack.
constexpr int kStackWidth = 314;

// What graph is given: each band's frequency, the coefficient set (copied
// from the five arrays at the export) and the band gains.
struct Bands {
  Bands(const int32_t* f, const double* b0, const double* b1, const double* b2, const double* a1,
        const double* a2, const int16_t* g)
      : frequencies(f), gains(g) {
    for (int k = 0; k < eqcalc::kSetBands; ++k) set.SetBand(k, {b0[k], b1[k], b2[k], a1[k], a2[k]});
  }
  const int32_t* frequencies;
  eqcalc::CoefficientSet set;
  const int16_t* gains;
};

// Total response in dB of the bands with non-zero gain at omega (radians per
// sample); a band whose power gain is exactly 0 adds nothing.
inline double Response(const Bands& bands, double omega) {
  return eqcalc::ResponseDb(bands.set, bands.gains, omega);
}

// Computes the sweep's points into values (room for width + 1) and returns
// how many there are, then replaces each active parametric band's centre
// column by the response at exactly its frequency.
int Sweep(const Bands& bands, int width, int32_t sample_rate, bool log_scale, double* values);

// The same values bit for bit, taking what earlier calls computed where it
// still holds (the axis's angles, each unchanged band's shares); graph's way.
int CachedSweep(const Bands& bands, int width, int32_t sample_rate, bool log_scale, double* values);

// The centre column of a band frequency, or -1 when it falls outside 0..count-1.
int CentreColumn(int32_t frequency, int width, int32_t sample_rate, bool log_scale, int count);

// The row of d dB in a picture of `height` rows: height/2 - s*d with
// s = (height/2 - 1)/24, halves rounded up. A value that is not a number
// draws at 0 dB; huge values are held far outside the picture.
int32_t RowOf(double d, int height);

// The sign that decides runs: +1, -1, or 0 for exactly 0 dB (and for a value
// that is not a number).
inline int RunSign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// The run's extreme: its value of largest magnitude among those above 0.1 dB
// in magnitude, or 0.
double RunExtreme(const double* values, int first, int last);

}  // namespace kv::eqplot

struct KvSurface;

namespace kv::eqplot {

// Paints columns 0..columns-1 of values: runs with polygons below (the
// surface's own pen and brush) and above (black), or the flat 0 dB picture
// when no band is active. pts has room for 2 (columns + 3) points.
void PaintCurve(KvSurface* dc, int columns, int height, const double* values, bool any_band, int32_t* pts);

}  // namespace kv::eqplot
