// The magnitude response of band sections: one routine for the response
// curve, the EQ import's report and its fit. Pure functions over values;
// Qt-free and header-only, so the drawing library and the programs share it
// without a further export of libeqcalc25.so.
#pragma once

#include <cmath>
#include <cstdint>

namespace eqcalc {

inline constexpr int kSetBands = 5;

// One section H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The five bands' coefficients as the libraries take them: element k of each
// array belongs to band k (0-2 parametric, 3 high shelf, 4 low shelf).
struct CoefficientSet {
  double b0[kSetBands] = {};
  double b1[kSetBands] = {};
  double b2[kSetBands] = {};
  double a1[kSetBands] = {};
  double a2[kSetBands] = {};

  Section Band(int k) const { return {b0[k], b1[k], b2[k], a1[k], a2[k]}; }
  void SetBand(int k, const Section& s) {
    b0[k] = s.b0;
    b1[k] = s.b1;
    b2[k] = s.b2;
    a1[k] = s.a1;
    a2[k] = s.a2;
  }
};

// The terms of the angle omega (radians per sample) that every section's
// response needs: cos and sin of omega, and of twice omega derived from them.
struct Angle {
  double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
};

inline Angle AngleOf(double omega) {
  const double c1 = std::cos(omega);
  const double s1 = std::sin(omega);
  return {c1, s1, c1 * c1 - s1 * s1, 2.0 * s1 * c1};
}

// |H|^2 of one section at the angle.
inline double SectionPower(const Section& s, const Angle& w) {
  const double nr = s.b0 + s.b1 * w.c1 + s.b2 * w.c2;
  const double ni = s.b1 * w.s1 + s.b2 * w.s2;
  const double dr = 1.0 + s.a1 * w.c1 + s.a2 * w.c2;
  const double di = s.a1 * w.s1 + s.a2 * w.s2;
  return (nr * nr + ni * ni) / (dr * dr + di * di);
}

// One section's share of a total in dB: 10 log10 of its power gain, or 0.0
// when that gain is exactly 0. Adding 0.0 leaves any total as it is (a total
// is never -0.0), so a sum of shares is bit for bit ResponseDb.
inline double SectionDb(const Section& s, const Angle& w) {
  const double p = SectionPower(s, w);
  return p != 0.0 ? 10.0 * std::log10(p) : 0.0;
}

// The total response in dB of the bands whose gain is non-zero, summed in
// band order from 0 dB.
inline double ResponseDb(const CoefficientSet& set, const int16_t* gains, const Angle& w) {
  double total = 0.0;
  for (int k = 0; k < kSetBands; ++k) {
    if (gains[k] == 0) continue;
    total = total + SectionDb(set.Band(k), w);
  }
  return total;
}

inline double ResponseDb(const CoefficientSet& set, const int16_t* gains, double omega) {
  return ResponseDb(set, gains, AngleOf(omega));
}

}  // namespace eqcalc
