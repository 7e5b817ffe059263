// The offline runs' last stage written out for the tests, apart from the
// library: gain, clip to 16 bits (counted), round to nearest with exact
// halves towards zero.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<int16_t> FinishReference(const std::vector<double>& v, double linear, int32_t* clips) {
  std::vector<int16_t> out;
  *clips = 0;
  for (double s : v) {
    s *= linear;
    if (s > 32767.0) s = 32767.0, ++*clips;
    if (s < -32768.0) s = -32768.0, ++*clips;
    out.push_back(static_cast<int16_t>(std::copysign(std::ceil(std::fabs(s) - 0.5), s)));
  }
  return out;
}
