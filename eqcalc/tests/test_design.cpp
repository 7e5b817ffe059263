// Band designers: reference coefficients, the responses they imply, and the
// guards outside the design domain. Responses are evaluated here with complex
// arithmetic, independently of any drawing code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

namespace {

// Drives the band designers through one wrapper that returns their five outputs as a value, then
// judges that value in four ways: against tabulated numbers, by the response it implies, against a
// second copy of the arithmetic in namespace exact, and for finiteness and stability. Both sides
// use one sign convention, with the denominator 1 + a1 z^-1 + a2 z^-2, so a pole radius r shows up
// as a2 = r * r. The tests share one hidden state: the resonator's pass count describes the latest
// type 0 design, so it must be read before another is made.
struct Coef {
  double b0, b1, b2, a1, a2;
};

enum class Kind { kLow, kHigh, kTransformed, kResonator };

// The casts narrow to the designers' 16-bit parameters, so callers must keep f, gain and width
// within -32768 to 32767 or another design is tested. The shelves ignore width, hence its default.
// Starting from c{} gives defined zeros to a coefficient that a designer fails to write.
Coef Design(Kind kind, int f, int rate, int gain, int width = 0) {
  Coef c{};
  const auto f16 = static_cast<int16_t>(f), g16 = static_cast<int16_t>(gain),
             w16 = static_cast<int16_t>(width);
  switch (kind) {
    case Kind::kLow: CalcoloCoefLs(f16, rate, g16, &c.b0, &c.b1, &c.b2, &c.a1, &c.a2); break;
    case Kind::kHigh: CalcoloCoefHs(f16, rate, g16, &c.b0, &c.b1, &c.b2, &c.a1, &c.a2); break;
    case Kind::kTransformed:
      CalcoloCoefMd(1, f16, rate, g16, w16, &c.b0, &c.b1, &c.b2, &c.a1, &c.a2);
      break;
    case Kind::kResonator:
      CalcoloCoefMd(0, f16, rate, g16, w16, &c.b0, &c.b1, &c.b2, &c.a1, &c.a2);
      break;
  }
  return c;
}

// Evaluates H on the unit circle: z1 stands for z^-1 at w radians per sample. At f = 0 it is
// exactly 1, so the result is the ratio of the coefficient sums; for the tabulated -12 low shelf
// 0.03563 / 0.14181 = 0.251, or -12 dB.
double ResponseDb(const Coef& c, double f, double rate) {
  const double w = 2.0 * M_PI * f / rate;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

struct Reference {
  const char* name;
  Kind kind;
  int gain;
  Coef want;
};

TEST(Designers, ReferenceCoefficientsAt44100) {
  const Reference refs[] = {
      {"low shelf -12", Kind::kLow, -12, {0.94797, -0.91234, 0.0, -0.85819, 0.0}},
      {"high shelf +12", Kind::kHigh, 12, {3.35461, -2.93496, 0.0, -0.57987, 0.0}},
      {"type 1 -12", Kind::kTransformed, -12, {0.98988, -1.95224, 0.98234, -1.95002, 0.96998}},
      {"type 0 -12", Kind::kResonator, -12, {0.98937, -1.95162, 0.98225, -1.95153, 0.97171}},
  };
  for (const auto& r : refs) {
    SCOPED_TRACE(r.name);
    // All rows share 1000 Hz and width 200. The wanted values carry five decimals, so rounding
    // alone can account for 5e-6 of the 1e-5 allowed.
    const Coef c = Design(r.kind, 1000, 44100, r.gain, 200);
    EXPECT_NEAR(c.b0, r.want.b0, 1e-5);
    EXPECT_NEAR(c.b1, r.want.b1, 1e-5);
    EXPECT_NEAR(c.b2, r.want.b2, 1e-5);
    EXPECT_NEAR(c.a1, r.want.a1, 1e-5);
    EXPECT_NEAR(c.a2, r.want.a2, 1e-5);
  }
}

TEST(Designers, ShelvesWriteExactZerosIntoSecondOrderTerms) {
  for (Kind k : {Kind::kLow, Kind::kHigh}) {
    // The 7.0 is a marker: a shelf designer that left b2 or a2 unwritten would keep it and fail
    // the comparison.
    double b2 = 7.0, a2 = 7.0, b0, b1, a1;
    if (k == Kind::kLow) CalcoloCoefLs(500, 48000, 6, &b0, &b1, &b2, &a1, &a2);
    else CalcoloCoefHs(500, 48000, 6, &b0, &b1, &b2, &a1, &a2);
    EXPECT_EQ(b2, 0.0);
    EXPECT_EQ(a2, 0.0);
  }
}

// The tolerance belongs to the point. Where a design reaches its gain in closed form, as type 1
// does at its centre, 1e-9 holds; type 0 gets there by iteration and needs 0.01. The -3 dB shelf
// reads only -2.32 at its corner because its pole is the one designed for -4 dB.
struct Point {
  const char* name;
  Kind kind;
  int f, gain, width;
  double at;  // Hz
  double db;
  double tol;
};

TEST(Designers, ResponsesAtCharacteristicFrequencies) {
  const Point pts[] = {
      {"low shelf at its corner", Kind::kLow, 1000, -12, 0, 1000, -3.0, 0.01},
      {"low shelf far below", Kind::kLow, 1000, -12, 0, 5, -12.0, 0.05},
      {"low shelf far above", Kind::kLow, 1000, -12, 0, 15000, 0.0, 0.1},
      {"boost low shelf at 200 Hz", Kind::kLow, 1000, 12, 0, 200, 10.24, 0.01},
      {"cut low shelf at 200 Hz", Kind::kLow, 1000, -12, 0, 200, -10.24, 0.01},
      {"high shelf at its corner", Kind::kHigh, 1000, 12, 0, 1000, 3.0, 0.01},
      {"high shelf near Nyquist", Kind::kHigh, 1000, 12, 0, 22049, 12.0, 0.05},
      {"small-gain shelf at DC", Kind::kLow, 1000, -3, 0, 0, -3.0, 1e-9},
      {"small-gain shelf at its corner", Kind::kLow, 1000, -3, 0, 1000, -2.32, 0.01},
      {"type 1 at its centre", Kind::kTransformed, 1000, -12, 200, 1000, -12.0, 1e-9},
      {"type 1 boost at its centre", Kind::kTransformed, 3000, 9, 500, 3000, 9.0, 1e-9},
      {"type 0 at its centre", Kind::kResonator, 1000, -12, 200, 1000, -12.0, 0.01},
      {"type 0 below", Kind::kResonator, 1000, -12, 200, 900, -2.8, 0.1},
      {"type 0 above", Kind::kResonator, 1000, -12, 200, 1100, -2.8, 0.1},
      {"type 0 boost at its centre", Kind::kResonator, 2000, 12, 300, 2000, 12.0, 0.01},
  };
  for (const auto& p : pts) {
    SCOPED_TRACE(p.name);
    const Coef c = Design(p.kind, p.f, 44100, p.gain, p.width);
    EXPECT_NEAR(ResponseDb(c, p.at, 44100), p.db, p.tol);
  }
}

// The type-1 band is the prototype's 20 Hz corner mapped to two edges W apart:
// the -3 dB points of a deep cut must lie W Hz apart around the centre.
TEST(Designers, TransformedBandEdgesLieWidthApart) {
  const Coef c = Design(Kind::kTransformed, 1000, 44100, -12, 200);
  // Bisection that works on either side of the centre, provided that lo and hi do not straddle
  // 1000 Hz. Eighty halvings shrink a 500 or 1000 Hz bracket to the resolution of a double.
  auto find_edge = [&](double lo, double hi) {  // response comes back up through -3 dB
    for (int i = 0; i < 80; ++i) {
      const double mid = 0.5 * (lo + hi);
      const bool deep = ResponseDb(c, mid, 44100) < -3.0;
      const bool below_centre = mid < 1000;
      // Being deep means the edge lies away from the centre: lower down on the left side, higher
      // up on the right. At mid = 750 the cut is still shallow, so the two flags differ and lo
      // moves up towards the edge.
      if (deep == below_centre) hi = mid; else lo = mid;
    }
    return 0.5 * (lo + hi);
  };
  const double lower = find_edge(500, 1000), upper = find_edge(1000, 2000);
  EXPECT_NEAR(upper - lower, 200.0, 0.5);
}

TEST(Designers, BoostAndCutAreReciprocal) {
  const Kind kinds[] = {Kind::kLow, Kind::kHigh, Kind::kTransformed, Kind::kResonator};
  const int gains[] = {1, 3, 4, 12, 24};
  for (Kind k : kinds) {
    for (int g : gains) {
      // A boost is the cut with numerator and denominator exchanged, so the two responses in dB
      // must cancel at any frequency, not just at the centre.
      const Coef up = Design(k, 1500, 48000, g, 250), down = Design(k, 1500, 48000, -g, 250);
      for (double f : {30.0, 700.0, 1500.0, 2600.0, 20000.0}) {
        EXPECT_NEAR(ResponseDb(up, f, 48000) + ResponseDb(down, f, 48000), 0.0, 1e-9)
            << "kind " << static_cast<int>(k) << " gain " << g << " at " << f;
      }
    }
  }
}

TEST(Designers, ResonatorMakesAnEvenNumberOfPasses) {
  Design(Kind::kResonator, 1000, 44100, -12, 200);
  EXPECT_EQ(eqcalc::LastResonatorPasses(), 2);
  // Across the domain the loop ends, always after an even number of passes.
  for (int rate : {16000, 44100, 96000}) {
    for (int f : {30, 250, 1000, 5000}) {
      for (int g : {-24, -6, -1, 1, 12, 24}) {
        // The width of a band from a third of an octave below f to a third above, about 0.466 f:
        // 13 at 30 Hz and 466 at 1000 Hz.
        const int width = static_cast<int>(f * (std::pow(2.0, 1.0 / 3.0) - std::pow(2.0, -1.0 / 3.0)));
        Design(Kind::kResonator, f, rate, g, std::max(width, 1));
        const int passes = eqcalc::LastResonatorPasses();
        EXPECT_EQ(passes % 2, 0) << rate << " " << f << " " << g;
        EXPECT_LE(passes, 20) << rate << " " << f << " " << g;
      }
    }
  }
}

TEST(Designers, PrototypeCutReadsMinusThreeAtTwentyHz) {
  for (int rate : {16000, 44100, 48000}) {
    // This equals pi minus the angle of 20 Hz, so its cosine passes the 20 Hz corner to the
    // prototype with the sign reversed.
    const double wr = M_PI * (rate - 40.0) / rate;
    const auto pr = eqcalc::CalcoloPrototipo(-12, std::cos(wr));
    const double w = 2.0 * M_PI * 20.0 / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const double db = 20.0 * std::log10(std::abs((1.0 - pr.z * z1) / (1.0 - pr.p * z1)));
    const double dc = 20.0 * std::log10(std::abs((1.0 - pr.z) / (1.0 - pr.p)));
    EXPECT_NEAR(db, -3.0, 1e-6) << rate;
    EXPECT_NEAR(dc, -12.0, 1e-9) << rate;
  }
}

// The designs' arithmetic written out here a second time, step by step in
// the order of the design formulas, so that any change of operation order in
// the designers (which would move the last bits) shows as a difference.
namespace exact {

const double kPi = 4.0 * std::atan(1.0);

struct Proto {
  double z, p;
};

// First-order cut (1 - z Z^-1) / (1 - p Z^-1) with its -3 dB point at 20 Hz; cr is the cosine of
// Wr. A boost is designed as the cut of equal size and inverted at the end.
Proto Prototype(int gain, double cr) {
  double g = gain;
  const bool boost = g > 0;
  if (boost) g = -g;
  double s = 0.0;
  // A cut of 3 dB or less has no usable -3 dB corner, and at exactly -3 the divisor u - rho below
  // would be zero. The pole is therefore designed for -4 dB while s keeps the requested gain for
  // the zero.
  if (g > -4) {
    s = g;
    g = -4;
  }
  const double u = std::pow(10.0, g / 10.0);
  const double rho = std::pow(10.0, -0.3);
  const double b = std::sqrt(u);
  const double t = (rho - b) * (rho - b) * cr + 2.0 * rho * (1.0 + u) - (b + rho) * (b + rho);
  const double p = ((rho - b) * cr + std::sqrt((1.0 + cr) * t) - b + u) / (u - rho);
  const double a = s != 0.0 ? std::pow(10.0, s / 10.0) : u;
  // Solves for the zero so that the power gain at DC, ((1 - z) / (1 - p)) squared, equals a. For
  // -12 that is 10^-1.2 = 0.063; for -3 it is 10^-0.3 = 0.501, though the pole still belongs to -4
  // dB.
  const double z = 1.0 - std::sqrt((1.0 - p) * (1.0 - p) * a);
  // For a boost the computed pole goes into field z and the zero into p, which inverts the
  // section.
  return boost ? Proto{p, z} : Proto{z, p};
}

double Wr(double fs) { return kPi * (fs - 40.0) / fs; }

Coef Low(int f, int rate, int gain) {
  const double fs = rate, wr = Wr(fs);
  const Proto pr = Prototype(gain, std::cos(wr));
  const double w = 2.0 * kPi * f / fs;
  // Allpass constant that moves the corner from 20 Hz to f by replacing Z^-1 with (z^-1 - r) / (1
  // - r z^-1), which leaves DC in place. At f = 20 the upper cosine is that of pi / 2, so r
  // vanishes and the prototype comes through unchanged.
  const double r = std::cos((wr + w) / 2.0) / std::cos((wr - w) / 2.0);
  const double d = pr.p * r + 1.0;
  return {(pr.z * r + 1.0) / d, -(pr.z + r) / d, 0.0, -(r + pr.p) / d, 0.0};
}

Coef High(int f, int rate, int gain) {
  const double fs = rate, wr = Wr(fs);
  const Proto pr = Prototype(gain, std::cos(wr));
  const double w = 2.0 * kPi * f / fs;
  // This substitution, (t - z^-1) / (1 - t z^-1), also mirrors the axis: the prototype's DC gain
  // lands at Nyquist and its flat end at DC. The divisor d is negative, and so is the b0
  // numerator, so the signs cancel.
  const double t = std::sin((wr - w) / 2.0) / std::sin((w + wr) / 2.0);
  const double d = pr.p * t - 1.0;
  return {(pr.z * t - 1.0) / d, (t - pr.z) / d, 0.0, (t - pr.p) / d, 0.0};
}

Coef Transformed(int f, int rate, int gain, int width) {
  const double fs = rate, wr = Wr(fs);
  const Proto pr = Prototype(gain, std::cos(wr));
  const double w0 = 2.0 * kPi * f / fs;
  // The ratio of the prewarped width to the prewarped 20 Hz corner, since tan(wr / 2) is the
  // cotangent of pi * 20 / fs. Width 200 at 44100 gives k near 10 and m near -0.82. Width must
  // stay below half the rate, where the tangent diverges.
  const double k = std::tan(wr / 2.0) * std::tan(kPi * width / fs);
  const double m = (1.0 - k) / (1.0 + k);
  const double n = 2.0 * std::cos(w0) / (1.0 + k);
  const double d = 1.0 + pr.p * m;
  return {(1.0 + pr.z * m) / d, -(1.0 + pr.z) * n / d, (pr.z + m) / d, -(1.0 + pr.p) * n / d,
          (m + pr.p) / d};
}

// The larger of the gains at DC (z = 1) and at Nyquist (z = -1), signs included. The resonator
// uses it as the level far from its centre, which should be 1.
double Outer(const Coef& c) {
  const double dc = (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
  const double ny = (c.b0 - c.b1 + c.b2) / (1.0 - c.a1 + c.a2);
  return ny < dc ? dc : ny;
}

Coef Resonator(int f, int rate, int gain, int width, int* passes) {
  const double fs = rate;
  const double w0 = 2.0 * kPi * f / fs;
  // Pole radius from the width: 200 at 44100 gives 0.98575, whose square is the 0.97171 listed as
  // a2 in the reference table.
  const double r = 1.0 - kPi * width / fs;
  const bool boost = gain > 0;
  const double g = std::pow(10.0, -std::abs(static_cast<double>(gain)) / 20.0);
  const double v = (1.0 - r) * std::sqrt(r * (r - 2.0 * std::cos(2.0 * w0)) + 1.0);
  Coef c;
  c.b0 = 1.0;
  double q = std::sqrt(1.0 - g * v / std::sin(w0));
  c.b1 = -2.0 * std::cos(w0) * q;
  c.b2 = q * q;
  c.a1 = -2.0 * r * std::cos(w0);
  c.a2 = r * r;
  double m = Outer(c), e = m, s = g;
  int i = 1;
  // Leaves only on an odd i with the outer gain within 1 percent of 1, so the pass count i - 1 is
  // even, and 0 if the first guess already fits. The bound of 1000 ends a run that does not
  // settle.
  while (!(0.99 <= m && m <= 1.01 && i % 2 == 1) && i < 1000) {
    s = m * s;
    c.b0 = 1.0 / e;
    q = std::sqrt(1.0 - s * v / std::sin(w0));
    c.b1 = -2.0 * std::cos(w0) * q / e;
    c.b2 = q * q / e;
    m = Outer(c);
    i = i + 1;
    // Here m was measured on coefficients already divided by e, so the product is again the outer
    // gain of the undivided numerator, ready to be the next pass's divisor.
    e = e * m;
  }
  *passes = i - 1;
  // Inverts the finished cut; dividing by b0 brings the new denominator's leading term back to 1.
  if (boost) return {1.0 / c.b0, c.a1 / c.b0, c.a2 / c.b0, c.b1 / c.b0, c.b2 / c.b0};
  return c;
}

}  // namespace exact

// Plain equality, with no tolerance: a NaN on either side fails, while 0.0 and -0.0 count as
// equal. It holds only if both copies are compiled to the same floating-point operations; fusing a
// multiply and an add on one side alone can move the last bit.
void ExpectSame(const Coef& have, const Coef& want) {
  EXPECT_EQ(have.b0, want.b0);
  EXPECT_EQ(have.b1, want.b1);
  EXPECT_EQ(have.b2, want.b2);
  EXPECT_EQ(have.a1, want.a1);
  EXPECT_EQ(have.a2, want.a2);
}

// Bit for bit over rates, gains (the small gains whose pole is designed for
// -4 dB, 0, both signs), frequencies from 30 Hz to near Nyquist, and widths
// from narrow to the widest each design allows.
TEST(Designers, BitExactOverTheDomain) {
  const int rates[] = {16000, 22050, 32000, 44100, 48000, 88200};  // the program's: up to 90315
  const int gains[] = {-24, -13, -4, -3, -1, 0, 1, 2, 4, 9, 24};
  // Of the rate, 30 Hz at least; the resonator and the shelves reach 0.36 of
  // the rate (16000 Hz at 44100), the transformed band a quarter.
  const double freqFractions[] = {0.0, 0.01, 0.05, 0.2, 0.25, 0.36};
  for (int rate : rates) {
    for (double ff : freqFractions) {
      // The fraction 0.0 becomes 30 Hz. The upper limit keeps f inside the 16 bits that Design
      // casts to; the largest value here is 0.36 * 88200 = 31752.
      const int f = std::clamp(static_cast<int>(ff * rate), 30, 32000);
      // Resonator: up to a two-thirds-octave span; transformed: up to rate/4.
      const int spanMax = static_cast<int>(f * (std::pow(2.0, 1.0 / 3.0) - std::pow(2.0, -1.0 / 3.0)));
      const int resonatorWidths[] = {1, std::max(1, spanMax / 4), std::max(1, spanMax)};
      const int transformedWidths[] = {1, 50, rate / 40, rate / 4};
      for (int g : gains) {
        SCOPED_TRACE("rate " + std::to_string(rate) + " f " + std::to_string(f) + " gain " +
                     std::to_string(g));
        ExpectSame(Design(Kind::kLow, f, rate, g), exact::Low(f, rate, g));
        ExpectSame(Design(Kind::kHigh, f, rate, g), exact::High(f, rate, g));
        for (int w : transformedWidths) {
          if (ff > 0.25) break;
          SCOPED_TRACE("type 1 width " + std::to_string(w));
          ExpectSame(Design(Kind::kTransformed, f, rate, g, w), exact::Transformed(f, rate, g, w));
        }
        for (int w : resonatorWidths) {
          SCOPED_TRACE("type 0 width " + std::to_string(w));
          int passes = 0;
          const Coef want = exact::Resonator(f, rate, g, w, &passes);
          // Stops here if the reference loop itself runs long, before its result is taken as the
          // standard.
          ASSERT_LT(passes, 64);
          ExpectSame(Design(Kind::kResonator, f, rate, g, w), want);
          EXPECT_EQ(eqcalc::LastResonatorPasses(), passes);
        }
      }
    }
  }
}

// Arguments outside the design domain must neither hang nor give NaN: the
// coefficients stay finite and the section stays stable.
TEST(Designers, OutOfDomainArgumentsStayFiniteAndStable) {
  // Everything here fits 16 bits, so the casts in Design pass the extremes on unchanged. The lists
  // include a rate of 0, a divisor in the formulas, a rate of 40, where Wr is 0, and 22050, which
  // is Nyquist at 44100.
  const int freqs[] = {-32768, -1, 0, 1, 22050, 30000, 32767};
  const int rates[] = {0, 1, 40, 8000, 44100};
  const int gains[] = {-32768, -100, 0, 100, 32767};
  const int widths[] = {-5, 0, 5000, 32767};
  for (int rate : rates)
    for (int f : freqs)
      for (int g : gains)
        for (int w : widths)
          for (Kind k : {Kind::kLow, Kind::kHigh, Kind::kTransformed, Kind::kResonator}) {
            const Coef c = Design(k, f, rate, g, w);
            const bool finite = std::isfinite(c.b0) && std::isfinite(c.b1) &&
                                std::isfinite(c.b2) && std::isfinite(c.a1) && std::isfinite(c.a2);
            ASSERT_TRUE(finite) << rate << " " << f << " " << g << " " << w;
            // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
            EXPECT_LT(std::abs(c.a2), 1.0);
            // For a shelf, whose a2 is 0, this reduces to |a1| < 1. The 1e-12 leaves room for
            // rounding when a pole sits almost on the unit circle.
            EXPECT_LT(std::abs(c.a1), 1.0 + c.a2 + 1e-12)
                << static_cast<int>(k) << " " << rate << " " << f << " " << g << " " << w;
          }
}

}  // namespace
