// The section response against H(e^jw) evaluated with complex numbers, for
// sections the designers make and for hand-made ones.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/response.h"

namespace {

// Compares the decibel values of SectionDb and ResponseDb with this helper, which evaluates the
// transfer function in complex arithmetic. The tests fill a CoefficientSet, read its sections back
// with Band and compare at angles in radians per sample. The helper takes the logarithm unguarded,
// so where a section's numerator is exactly zero the expected values are written out instead.
double ReferenceDb(const eqcalc::Section& s, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const std::complex<double> h = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

TEST(Response, EachDesignAgreesWithTheComplexTransferFunction) {
  eqcalc::CoefficientSet set;
  const int16_t gains[5] = {-12, 7, 15, -9, 5};
  CalcoloCoefMd(1, 1000, 44100, gains[0], 200, &set.b0[0], &set.b1[0], &set.b2[0], &set.a1[0], &set.a2[0]);
  CalcoloCoefMd(0, 3000, 44100, gains[1], 900, &set.b0[1], &set.b1[1], &set.b2[1], &set.a1[1], &set.a2[1]);
  CalcoloCoefMd(1, 60, 44100, gains[2], 40, &set.b0[2], &set.b1[2], &set.b2[2], &set.a1[2], &set.a2[2]);
  CalcoloCoefHs(8000, 44100, gains[3], &set.b0[3], &set.b1[3], &set.b2[3], &set.a1[3], &set.a2[3]);
  CalcoloCoefLs(200, 44100, gains[4], &set.b0[4], &set.b1[4], &set.b2[4], &set.a1[4], &set.a2[4]);
  for (double f : {20.0, 60.0, 200.0, 999.0, 1000.0, 3000.0, 8000.0, 15000.0, 22000.0}) {
    const double w = 2 * std::numbers::pi * f / 44100;
    double want = 0;
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(eqcalc::SectionDb(set.Band(k), eqcalc::AngleOf(w)), ReferenceDb(set.Band(k), w), 1e-9) << k << " " << f;
      want += ReferenceDb(set.Band(k), w);
    }
    // Magnitudes of sections in series multiply, so their decibels add. All five gains are
    // nonzero, so no band drops out of the sum.
    EXPECT_NEAR(eqcalc::ResponseDb(set, gains, w), want, 1e-9) << f;
  }
  // The designed gain at the centre.
  EXPECT_NEAR(eqcalc::SectionDb(set.Band(0), eqcalc::AngleOf(2 * std::numbers::pi * 1000 / 44100)), -12.0, 1e-9);
}

TEST(Response, BandsWithGainZeroAndSectionsOfPowerZeroAddNothing) {
  eqcalc::CoefficientSet set;
  set.SetBand(0, {2.0, 0.0, 0.0, 0.0, 0.0});  // +6.02 dB everywhere
  set.SetBand(1, {4.0, 0.0, 0.0, 0.0, 0.0});  // +12.04 dB, but its gain is 0
  set.SetBand(2, {1.0, 1.0, 0.0, 0.0, 0.0});  // a zero at Nyquist: power exactly 0 there
  const int16_t gains[5] = {3, 0, 3, 0, 0};
  EXPECT_NEAR(eqcalc::ResponseDb(set, gains, 0.3), 20 * std::log10(2.0) + ReferenceDb(set.Band(2), 0.3), 1e-12);
  // At w = pi, z1 is -1, so 1 + z1 is 0 and its logarithm would be minus infinity; 0 dB is
  // expected instead. The angle is spelled out because the sine of a rounded pi is about 1.2e-16,
  // not 0.
  EXPECT_EQ(eqcalc::SectionDb(set.Band(2), eqcalc::Angle{-1.0, 0.0, 1.0, 0.0}), 0.0);
  EXPECT_EQ(eqcalc::ResponseDb(set, gains, eqcalc::Angle{-1.0, 0.0, 1.0, 0.0}), 20 * std::log10(2.0));
}

}  // namespace
