// Band filter design: one first-order prototype, moved to its place by a
// frequency transformation (shelves, type-1 band), and the type-0 resonator.
// The order of every sum and product below is the reference arithmetic; the
// build uses -ffp-contract=off so that no FMA changes the last bits.

#include <algorithm>
#include <cmath>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

namespace eqcalc {
namespace {

const double kPi = 4.0 * std::atan(1.0);

// The reference angle pair: recomputed by every design call before use.
double g_wr = 0.0;
double g_cr = 0.0;
int g_passes = 0;

// Outside this set of arguments the designs have poles on the unit circle or
// give no number. The domain the program allows lies well inside it, so within
// that domain the clamping changes nothing.
constexpr int32_t kMinRate = 100;
constexpr int kMaxGain = 60;
// The resonator's correction converges in a few passes inside the domain; the
// limit only stops a loop that could otherwise run forever.
constexpr int kMaxPasses = 64;

bool UsableRate(int32_t rate) { return rate >= kMinRate; }

double ClampFrequency(int16_t freq, int32_t rate) {
  return std::clamp(static_cast<double>(freq), 1.0, static_cast<double>(rate) / 2.0 - 1.0);
}

int16_t ClampGain(int16_t gain) {
  return static_cast<int16_t>(std::clamp(static_cast<int>(gain), -kMaxGain, kMaxGain));
}

void SetReferenceAngle(int32_t rate) {
  const double fs = rate;
  g_wr = kPi * (fs - 40.0) / fs;
  g_cr = std::cos(g_wr);
}

void WriteIdentity(double* b0, double* b1, double* b2, double* a1, double* a2) {
  *b0 = 1.0;
  *b1 = 0.0;
  *b2 = 0.0;
  *a1 = 0.0;
  *a2 = 0.0;
}

bool AllFinite(double b0, double b1, double b2, double a1, double a2) {
  return std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(a1) &&
         std::isfinite(a2);
}

// Outer gain of a section: the larger-looking of DC and Nyquist as the design
// defines it (DC unless Nyquist is not below it).
double OuterGain(double b0, double b1, double b2, double a1, double a2) {
  const double dc = (b0 + b1 + b2) / (1.0 + a1 + a2);
  const double ny = (b0 - b1 + b2) / (1.0 - a1 + a2);
  return ny < dc ? dc : ny;
}

void DesignTransformed(double f, int32_t rate, int16_t gain, double width, double* b0, double* b1,
                       double* b2, double* a1, double* a2) {
  const double fs = rate;
  const Prototype pr = CalcoloPrototipo(gain, g_cr);
  const double w0 = 2.0 * kPi * f / fs;
  const double k = std::tan(g_wr / 2.0) * std::tan(kPi * width / fs);
  const double m = (1.0 - k) / (1.0 + k);
  const double n = 2.0 * std::cos(w0) / (1.0 + k);
  const double d = 1.0 + pr.p * m;
  *b0 = (1.0 + pr.z * m) / d;
  *b1 = -(1.0 + pr.z) * n / d;
  *b2 = (pr.z + m) / d;
  *a1 = -(1.0 + pr.p) * n / d;
  *a2 = (m + pr.p) / d;
}

void DesignResonator(double f, int32_t rate, int16_t gain, double width, double* b0, double* b1,
                     double* b2, double* a1, double* a2) {
  const double fs = rate;
  const double w0 = 2.0 * kPi * f / fs;
  const double r = 1.0 - kPi * width / fs;
  const bool boost = gain > 0;
  const double g = std::pow(10.0, -std::abs(static_cast<double>(gain)) / 20.0);
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  const double v = (1.0 - r) * std::sqrt(r * (r - 2.0 * std::cos(2.0 * w0)) + 1.0);

  // A negative radicand lies outside the domain; zero keeps the section finite.
  auto zero_radius = [&](double s) { return std::sqrt(std::max(0.0, 1.0 - s * v / sw)); };

  double nb0 = 1.0;
  double q = zero_radius(g);
  double nb1 = -2.0 * cw * q;
  double nb2 = q * q;
  const double na1 = -2.0 * r * cw;
  const double na2 = r * r;

  double m = OuterGain(nb0, nb1, nb2, na1, na2);
  double e = m;
  double s = g;
  int i = 1;
  // Stops only after an even number of passes (i odd).
  while (!((0.99 <= m && m <= 1.01) || i > kMaxPasses) || i % 2 == 0) {
    s = m * s;
    nb0 = 1.0 / e;
    q = zero_radius(s);
    nb1 = -2.0 * cw * q / e;
    nb2 = q * q / e;
    m = OuterGain(nb0, nb1, nb2, na1, na2);
    i = i + 1;
    e = e * m;
  }
  g_passes = i - 1;

  if (boost) {
    *b0 = 1.0 / nb0;
    *b1 = na1 / nb0;
    *b2 = na2 / nb0;
    *a1 = nb1 / nb0;
    *a2 = nb2 / nb0;
  } else {
    *b0 = nb0;
    *b1 = nb1;
    *b2 = nb2;
    *a1 = na1;
    *a2 = na2;
  }
}

}  // namespace

double ReferenceAngle() { return g_wr; }
double ReferenceCosine() { return g_cr; }
int LastResonatorPasses() { return g_passes; }

Prototype CalcoloPrototipo(int16_t gain, double cr) {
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

}  // namespace eqcalc

using namespace eqcalc;

extern "C" {

void CalcoloCoefMd(int16_t type, int16_t freq, int32_t rate, int16_t gain, int16_t width,
                   double* b0, double* b1, double* b2, double* a1, double* a2) {
  if (!UsableRate(rate)) {
    WriteIdentity(b0, b1, b2, a1, a2);
    return;
  }
  SetReferenceAngle(rate);
  const double f = ClampFrequency(freq, rate);
  const double w = std::clamp(static_cast<double>(width), 1.0, static_cast<double>(rate) / 4.0);
  const int16_t g = ClampGain(gain);
  if (type == 0) {
    DesignResonator(f, rate, g, w, b0, b1, b2, a1, a2);
  } else {
    DesignTransformed(f, rate, g, w, b0, b1, b2, a1, a2);
  }
  if (!AllFinite(*b0, *b1, *b2, *a1, *a2)) WriteIdentity(b0, b1, b2, a1, a2);
}

void CalcoloCoefHs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1, double* b2,
                   double* a1, double* a2) {
  if (!UsableRate(rate)) {
    WriteIdentity(b0, b1, b2, a1, a2);
    return;
  }
  SetReferenceAngle(rate);
  const double fs = rate;
  const Prototype pr = CalcoloPrototipo(ClampGain(gain), g_cr);
  const double w = 2.0 * kPi * ClampFrequency(freq, rate) / fs;
  const double t = std::sin((g_wr - w) / 2.0) / std::sin((w + g_wr) / 2.0);
  const double d = pr.p * t - 1.0;
  *b0 = (pr.z * t - 1.0) / d;
  *b1 = (t - pr.z) / d;
  *b2 = 0.0;
  *a1 = (t - pr.p) / d;
  *a2 = 0.0;
}

void CalcoloCoefLs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1, double* b2,
                   double* a1, double* a2) {
  if (!UsableRate(rate)) {
    WriteIdentity(b0, b1, b2, a1, a2);
    return;
  }
  SetReferenceAngle(rate);
  const double fs = rate;
  const Prototype pr = CalcoloPrototipo(ClampGain(gain), g_cr);
  const double w = 2.0 * kPi * ClampFrequency(freq, rate) / fs;
  const double r = std::cos((g_wr + w) / 2.0) / std::cos((g_wr - w) / 2.0);
  const double d = pr.p * r + 1.0;
  *b0 = (pr.z * r + 1.0) / d;
  *b1 = -(pr.z + r) / d;
  *b2 = 0.0;
  *a1 = -(r + pr.p) / d;
  *a2 = 0.0;
}

}  // extern "C"
