// A reference for the engine's filtering, written sample by sample: every
// sample goes through all active bands in turn (the engine goes band by band
// over a whole block), with its own shelf merge and its own rounding. Shared
// by the block filter's tests and the playback tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "eqcalc/eqcalc25.h"

namespace eqtest {

struct Settings {
  double c[5][5] = {};  // [band][b0, b1, b2, a1, a2]
  int16_t gains[5] = {};
  double masterDb = 0.0;
};

// The settings' coefficients as the five arrays the exports take.
struct CoefficientArrays {
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  explicit CoefficientArrays(const Settings& s) {
    for (int i = 0; i < 5; ++i) {
      b0[i] = s.c[i][0];
      b1[i] = s.c[i][1];
      b2[i] = s.c[i][2];
      a1[i] = s.c[i][3];
      a2[i] = s.c[i][4];
    }
  }
};

// Nearest integer, ties to even, without the library's rounding functions.
inline double RoundEven(double v) {
  const double f = std::floor(v);
  const double d = v - f;
  if (d > 0.5) return f + 1.0;
  if (d < 0.5) return f;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

inline int16_t RefSample(double v, bool& over) {
  if (std::isnan(v)) {
    over = true;
    return -32768;
  }
  const double r = RoundEven(v);
  if (r < -32768.0 || r > 32767.0) {
    over = true;
    return -32768;
  }
  return static_cast<int16_t>(r);
}

struct RefState {
  double h[2][5][4] = {};  // [channel][band][x1, x2, y1, y2]
};

// frameTrim, when given: a factor per frame on top of the master gain (the
// level match), applied to every output as value x gain x factor.
inline std::vector<int16_t> Reference(const std::vector<int16_t>& in, int channels, Settings s,
                               RefState& st, bool& over, const std::vector<double>* frameTrim = nullptr) {
  if (s.gains[3] != 0 && s.gains[4] != 0) {
    const double hb0 = s.c[3][0], hb1 = s.c[3][1], ha1 = s.c[3][3];
    const double lb0 = s.c[4][0], lb1 = s.c[4][1], la1 = s.c[4][3];
    s.c[3][0] = hb0 * lb0;
    s.c[3][1] = hb0 * lb1 + hb1 * lb0;
    s.c[3][2] = hb1 * lb1;
    s.c[3][3] = ha1 + la1;
    s.c[3][4] = ha1 * la1;
    s.gains[4] = 0;
  }
  std::vector<int> active;
  for (int i = 0; i < 5; ++i)
    if (s.gains[i] != 0) active.push_back(i);
  const double gain = s.masterDb == 0.0 ? 1.0 : std::pow(10.0, s.masterDb * 0.05);
  std::vector<int16_t> out(in.size());
  for (size_t k = 0; k < in.size(); ++k) {
    const int ch = static_cast<int>(k % static_cast<size_t>(channels));
    if (frameTrim != nullptr) {
      // The match: every output through value x gain x factor.
      const double t = (*frameTrim)[k / static_cast<size_t>(channels)];
      if (active.empty()) {
        out[k] = RefSample(in[k] * gain * t, over);
        continue;
      }
    } else if (active.empty()) {
      out[k] = s.masterDb == 0.0 ? in[k] : RefSample(in[k] * gain, over);
      continue;
    }
    double v = in[k];
    for (size_t t = 0; t < active.size(); ++t) {
      const int b = active[t];
      const double* c = s.c[b];
      double* h = st.h[ch][b];
      const bool last = t + 1 == active.size();
      const bool second = !last || (c[2] != 0.0 && c[4] != 0.0);
      double y;
      if (second) {
        y = ((c[1] * h[0] + c[2] * h[1]) - (c[3] * h[2] + c[4] * h[3])) + c[0] * v;
        h[1] = h[0];
        h[3] = h[2];
      } else {
        y = (c[1] * h[0] - c[3] * h[2]) + c[0] * v;
      }
      h[0] = v;
      h[2] = y;
      v = y;
    }
    out[k] = RefSample(frameTrim != nullptr ? v * gain * (*frameTrim)[k / static_cast<size_t>(channels)] : v * gain,
                       over);
  }
  return out;
}

inline void Parametric(Settings& s, int band, int type, int f, int gain, int width) {
  double* c = s.c[band];
  CalcoloCoefMd(static_cast<int16_t>(type), static_cast<int16_t>(f), 44100,
                static_cast<int16_t>(gain), static_cast<int16_t>(width), &c[0], &c[1], &c[2],
                &c[3], &c[4]);
  s.gains[band] = static_cast<int16_t>(gain);
}
inline void HighShelf(Settings& s, int f, int gain) {
  double* c = s.c[3];
  CalcoloCoefHs(static_cast<int16_t>(f), 44100, static_cast<int16_t>(gain), &c[0], &c[1], &c[2],
                &c[3], &c[4]);
  s.gains[3] = static_cast<int16_t>(gain);
}
inline void LowShelf(Settings& s, int f, int gain) {
  double* c = s.c[4];
  CalcoloCoefLs(static_cast<int16_t>(f), 44100, static_cast<int16_t>(gain), &c[0], &c[1], &c[2],
                &c[3], &c[4]);
  s.gains[4] = static_cast<int16_t>(gain);
}

inline std::vector<int16_t> Noise(size_t n, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& x : v) x = static_cast<int16_t>(d(rng));
  return v;
}

}  // namespace eqtest
