// The headroom pass's last stage (defined in cascade.cpp beside the other
// stages): per channel the largest and smallest filtered value, and how many
// values a run at a given linear gain would clip.
#pragma once

#include <cstdint>

#include "eqcalc/eqcalc_internal.h"

namespace eqcalc {

// Channel 0 is left (and mono), 1 right. Extremes start at 0.0; a NaN (only
// from an unstable section) never counts, exactly as the write stage turns
// it into 0.
struct CascadeExtrema {
  double highest[2] = {0.0, 0.0};
  double lowest[2] = {0.0, 0.0};
  int64_t clips = 0;
};

// Runs the cascade over count 16-bit values of pcm (pcm is left unchanged in
// value terms: the stage writes nothing) and adds the block's extremes and
// clips at `linear` (the write stage's test: value x linear above 32767.0 or
// below -32768.0) to ex. When filtered is given, it receives the count
// filtered values (before any gain) in the block's order.
void ExtremaCascata(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
                    double linear, CascadeExtrema& ex, double* filtered = nullptr);

}  // namespace eqcalc
