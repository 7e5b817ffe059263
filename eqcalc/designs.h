// The band designs as pure functions of real arguments: the first-order
// prototype moved to its place by a frequency transformation (shelves, the
// type-1 band). The exported designers run these after holding their 16-bit
// arguments to the domain; the EQ import's fit runs them with real
// frequencies, gains and widths. Header-only: no further export of
// libeqcalc25.so. The order of every sum and product is the reference
// arithmetic (the build uses -ffp-contract=off).
#pragma once

#include <cmath>
#include <cstdint>

#include "eqcalc/response.h"

namespace eqcalc {

inline double DesignPi() { return 4.0 * std::atan(1.0); }

// The reference angle wr = pi (fs - 40) / fs, the prototype's 20 Hz corner
// seen from Nyquist, and its cosine.
struct Reference {
  double wr = 0.0;
  double cr = 0.0;
};

inline Reference ReferenceOf(int32_t rate) {
  const double fs = rate;
  const double wr = DesignPi() * (fs - 40.0) / fs;
  return {wr, std::cos(wr)};
}

struct Prototype {
  double z;  // zero of (1 - Z z^-1) / (1 - P z^-1)
  double p;  // pole
};

// First-order low-shelf prototype: gain dB at DC, 0 dB at Nyquist, -3 dB at
// 20 Hz for cuts of 4 dB or more. cr = cos(wr). A gain of exactly 0 gives the
// -4 dB design (no filter reads a band of gain 0); gains near 0 come near
// the identity.
inline Prototype PrototypeOf(double gain, double cr) {
  double gdb = gain;
  bool boost = false;
  if (gdb > 0) {
    gdb = -gdb;
    boost = true;
  }
  // A pole designed for a cut under 4 dB would be invalid; design it for -4 dB
  // and let only the zero carry the true gain.
  double s = 0.0;
  if (gdb > -4.0) {
    s = gdb;
    gdb = -4.0;
  }
  const double u = std::pow(10.0, gdb / 10.0);
  const double rho = std::pow(10.0, -0.3);
  const double b = std::sqrt(u);
  const double t = (rho - b) * (rho - b) * cr + 2.0 * rho * (1.0 + u) - (b + rho) * (b + rho);
  const double p = ((rho - b) * cr + std::sqrt((1.0 + cr) * t) - b + u) / (u - rho);
  const double a = s != 0.0 ? std::pow(10.0, s / 10.0) : u;
  const double z = 1.0 - std::sqrt((1.0 - p) * (1.0 - p) * a);
  if (boost) return Prototype{p, z};
  return Prototype{z, p};
}

// The type-1 parametric band: centre f Hz, band edges width Hz apart.
inline Section TransformedSection(double f, int32_t rate, double gain, double width, const Reference& ref) {
  const double fs = rate;
  const double pi = DesignPi();
  const Prototype pr = PrototypeOf(gain, ref.cr);
  const double w0 = 2.0 * pi * f / fs;
  const double k = std::tan(ref.wr / 2.0) * std::tan(pi * width / fs);
  const double m = (1.0 - k) / (1.0 + k);
  const double n = 2.0 * std::cos(w0) / (1.0 + k);
  const double d = 1.0 + pr.p * m;
  return {(1.0 + pr.z * m) / d, -(1.0 + pr.z) * n / d, (pr.z + m) / d, -(1.0 + pr.p) * n / d, (m + pr.p) / d};
}

// The high shelf with its corner at f Hz.
inline Section HighShelfSection(double f, int32_t rate, double gain, const Reference& ref) {
  const double fs = rate;
  const Prototype pr = PrototypeOf(gain, ref.cr);
  const double w = 2.0 * DesignPi() * f / fs;
  const double t = std::sin((ref.wr - w) / 2.0) / std::sin((w + ref.wr) / 2.0);
  const double d = pr.p * t - 1.0;
  return {(pr.z * t - 1.0) / d, (t - pr.z) / d, 0.0, (t - pr.p) / d, 0.0};
}

// The low shelf with its corner at f Hz.
inline Section LowShelfSection(double f, int32_t rate, double gain, const Reference& ref) {
  const double fs = rate;
  const Prototype pr = PrototypeOf(gain, ref.cr);
  const double w = 2.0 * DesignPi() * f / fs;
  const double r = std::cos((ref.wr + w) / 2.0) / std::cos((ref.wr - w) / 2.0);
  const double d = pr.p * r + 1.0;
  return {(pr.z * r + 1.0) / d, -(pr.z + r) / d, 0.0, -(r + pr.p) / d, 0.0};
}

}  // namespace eqcalc
