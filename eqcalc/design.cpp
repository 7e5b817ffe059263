// Band filter design: one first-order prototype, moved to its place by a
// frequency transformation (shelves, type-1 band), and the type-0 resonator.
// The order of every sum and product below is the reference arithmetic; the
// build uses -ffp-contract=off so that no FMA changes the last bits.

#include <algorithm>
#include <cmath>

#include "eqcalc/designs.h"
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
  const Reference r = ReferenceOf(rate);
  g_wr = r.wr;
  g_cr = r.cr;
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

void Store(const Section& s, double* b0, double* b1, double* b2, double* a1, double* a2) {
  *b0 = s.b0;
  *b1 = s.b1;
  *b2 = s.b2;
  *a1 = s.a1;
  *a2 = s.a2;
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

Prototype CalcoloPrototipo(int16_t gain, double cr) { return PrototypeOf(gain, cr); }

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
    Store(TransformedSection(f, rate, g, w, Reference{g_wr, g_cr}), b0, b1, b2, a1, a2);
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
  Store(HighShelfSection(ClampFrequency(freq, rate), rate, ClampGain(gain), Reference{g_wr, g_cr}), b0, b1, b2, a1,
        a2);
}

void CalcoloCoefLs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1, double* b2,
                   double* a1, double* a2) {
  if (!UsableRate(rate)) {
    WriteIdentity(b0, b1, b2, a1, a2);
    return;
  }
  SetReferenceAngle(rate);
  Store(LowShelfSection(ClampFrequency(freq, rate), rate, ClampGain(gain), Reference{g_wr, g_cr}), b0, b1, b2, a1,
        a2);
}

}  // extern "C"
