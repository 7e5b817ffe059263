// eqcalc25: band filter design and offline filtering.
//
// Units everywhere: frequencies and widths in Hz, gains in whole dB
// (negative = cut), sample rates in samples per second. Coefficients are the
// section H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), always in
// the order b0, b1, b2, a1, a2; band 0..2 parametric, 3 high shelf, 4 low shelf.
//
// The designers keep module state (the reference angle), so calls must not run
// concurrently. ImpacCoef touches only its arguments and is thread-safe.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parametric band. type 0: resonator design; any other value: transformed
// design. freq: centre in Hz; rate: samples/s; gain: dB; width: bandwidth in Hz.
// Writes all five coefficients, reads none of them.
KV_EXPORT void CalcoloCoefMd(int16_t type, int16_t freq, int32_t rate, int16_t gain, int16_t width,
                             double* b0, double* b1, double* b2, double* a1, double* a2);

// High shelf (first order, b2 = a2 = 0). freq: corner in Hz; gain: dB.
KV_EXPORT void CalcoloCoefHs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1,
                             double* b2, double* a1, double* a2);

// Low shelf (first order, b2 = a2 = 0). freq: corner in Hz; gain: dB.
KV_EXPORT void CalcoloCoefLs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1,
                             double* b2, double* a1, double* a2);

// Merges the low shelf (band 4, first order) into the high shelf (band 3) as one
// second-order section written into band 3; band 4's b0, b1 and a1 become 0.0,
// its b2 and a2 are not touched. Returns 0.
KV_EXPORT int32_t ImpacCoef(double* b0_3, double* b1_3, double* b2_3, double* a1_3, double* a2_3,
                            double* b0_4, double* b1_4, double* a1_4);

#ifdef __cplusplus
}
#endif
