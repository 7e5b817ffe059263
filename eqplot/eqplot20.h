// eqplot20: the response curve of the equalizer with its grid, and two small
// helpers for the monitor window and the start-up check.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Paints the combined magnitude response of the bands whose gain (dB) is
// non-zero into dc: the surface's current pen and brush below the curve,
// black above it, then the grid (10 vertical lines; 0 dB solid grey, +-3 dB
// dotted green, +-12 dB dotted grey). width, height: pixels of the picture;
// sample_rate: samples/s (the curve spans 0 or N/2048 up to N = rate / 2 Hz);
// frequencies: 5 band frequencies in Hz; b0..a2: the five coefficient arrays
// of five doubles (band i at index i); gains: 5 band gains in dB; scale_mode:
// non-zero logarithmic (11 octaves), 0 linear. The vertical scale is +-24 dB
// over the height. Leaves the surface's own pen and brush selected, and
// flushes the surface so that the widget showing it repaints. Returns 0.
KV_EXPORT int16_t graph(KvSurface* dc, int16_t width, int16_t height, int32_t sample_rate,
                        const int32_t* frequencies, const double* b0, const double* b1,
                        const double* b2, const double* a1, const double* a2, const int16_t* gains,
                        int16_t scale_mode);

// x raised to the power y (the monitor's log labels use x = 2).
KV_EXPORT double power(double x, double y);

// Bits per pixel of the primary screen (24 or 32 on a true-colour desktop).
// Without a Qt GUI application, or without a screen, reports 32.
KV_EXPORT int32_t GetColNum(void);

#ifdef __cplusplus
}
#endif
