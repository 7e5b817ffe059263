// Parametric EQ text files as measurement tools write them, mapped onto our
// bands; the curve difference against an independent computation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "app/equalizer/BandModel.h"
#include "app/presets/EqImport.h"

namespace {

using kv::presets::EqImport;

EqImport Mapped(const std::string& text, int32_t rate = 44100) {
  EqImport imp;
  std::string error;
  EXPECT_TRUE(kv::presets::ParseEqImport(text, imp, error)) << error;
  kv::presets::MapEqImport(imp, rate, "Imported");
  return imp;
}

std::string OutcomeOf(const EqImport& imp, int line) {
  for (const auto& n : imp.notes)
    if (n.line == line) return n.outcome;
  return "(no note)";
}

// The width a type-1 band gets at centre f from its factor and width knob,
// written out from the model's rule: widest a = f x factor, narrowest
// a / 26.66667, steps of (a - n) / 99 held in single precision.
int WidthOf(int f, float factor, int knob) {
  const auto round = [](double x) { return std::nearbyint(x); };
  const double a = round(f * static_cast<double>(factor));
  const double n = round(a / 26.66667);
  const float s = static_cast<float>((a - n) / 99);
  const int p = 101 - knob;
  return static_cast<int>(round(a - (p - 1) * static_cast<double>(s)));
}

TEST(EqImport, TheExampleLinesMapOntoBands) {
  const EqImport imp = Mapped(
      "Preamp: -6.2 dB\n"
      "Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70\n"
      "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
      "Filter 3: ON HSC Fc 9000 Hz Gain -2.4 dB Q 0.71\n"
      "Filter 4: ON LS Fc 200 Hz Gain 3 dB\n"
      "Filter 5: ON LP Fc 18000 Hz\n");
  const auto& r = imp.record;
  EXPECT_EQ(r.Band[0].Frequency, 105);
  EXPECT_EQ(r.Band[0].Gain, 4);
  EXPECT_EQ(r.Band[0].TypeFlag, kv::presets::kTrue);
  EXPECT_EQ(r.Band[0].OnFlag, kv::presets::kTrue);
  // 105 / 0.70 = 150 Hz, reachable exactly.
  EXPECT_EQ(WidthOf(105, r.Band[0].WidthFactor, r.Band[0].WidthKnob), 150);
  EXPECT_EQ(r.Low.Frequency, 105);
  EXPECT_EQ(r.Low.Gain, 6);  // 5.5 to the even neighbour
  EXPECT_EQ(r.High.Frequency, 9000);
  EXPECT_EQ(r.High.Gain, -2);
  EXPECT_EQ(r.Band[1].Gain, 0);  // unused bands keep their defaults
  EXPECT_EQ(r.Band[2].Gain, 0);
  EXPECT_DOUBLE_EQ(imp.volumeDb, -6.2);
  EXPECT_EQ(OutcomeOf(imp, 1), "volume -6.2 dB");
  EXPECT_NE(OutcomeOf(imp, 5).find("dropped: filter type LS"), std::string::npos);
  EXPECT_NE(OutcomeOf(imp, 6).find("no low-pass"), std::string::npos);
  EXPECT_TRUE(kv::presets::CheckRecord(r).empty()) << kv::presets::CheckRecord(r);
}

struct LineCase {
  const char* line;
  const char* outcomeStart;
};

TEST(EqImport, EveryLineSaysWhatBecameOfIt) {
  const LineCase cases[] = {
      {"# made by a measurement tool", "comment"},
      {"Filter 1: OFF PK Fc 1000 Hz Gain 6 dB Q 1", "ignored: switched off"},
      {"Filter 2: ON NO Fc 1000 Hz", "dropped: filter type NO"},
      {"Filter 3: ON PK Fc 1000 Hz Gain abc dB Q 1", "dropped: bad number \"abc\" for Gain"},
      {"Filter 4: ON PK Fc 1e3 Hz Gain 3 dB Q 1", "dropped: bad number \"1e3\" for Fc"},
      {"Filter 5: ON PK Fc 0x10 Hz Gain 3 dB Q 1", "dropped: bad number"},
      {"Filter 6: ON PK Fc 1000 Hz Gain 3 dB", "dropped: a peak without its Q"},
      {"Filter 7: ON PK Fc 1000 Hz Gain 0.4 dB Q 1", "dropped: its gain rounds to 0 dB"},
      {"Filter 8: MAYBE PK Fc 1000 Hz Gain 3 dB Q 1", "dropped: its switch"},
      {"Filter 9: ON PK Fc 30000 Hz Gain 3 dB Q 1", "dropped: Fc 30000 Hz is not below half the sample rate"},
      {"Equalizer settings", "dropped: not a preamp or filter line"},
      {"Preamp: loud", "dropped: the preamp is not a number of dB"},
  };
  std::string text = "Filter 0: ON PK Fc 500 Hz Gain 2 dB Q 1\n";
  for (const LineCase& c : cases) text += std::string(c.line) + "\n";
  const EqImport imp = Mapped(text);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(OutcomeOf(imp, static_cast<int>(i) + 2).rfind(cases[i].outcomeStart, 0), 0u)
        << cases[i].line << " -> " << OutcomeOf(imp, static_cast<int>(i) + 2);
  EXPECT_EQ(imp.record.Band[0].Frequency, 500);
  EXPECT_EQ(imp.record.Band[1].Gain, 0);
}

TEST(EqImport, TheThreeLargestPeaksWinAndGoInFrequencyOrder) {
  const EqImport imp = Mapped(
      "Filter 1: ON PK Fc 8000 Hz Gain -1.2 dB Q 2\r\n"
      "Filter 2: ON PK Fc 3000 Hz Gain 7.0 dB Q 2\r\n"
      "Filter 3: ON PK Fc 60 Hz Gain -9.6 dB Q 0.5\r\n"
      "Filter 4: ON PK Fc 15000 Hz Gain 30 dB Q 4\r\n"
      "Filter 5: ON PK Fc 900 Hz Gain 2.2 dB Q 1.41\r\n");
  const auto& r = imp.record;
  EXPECT_EQ(r.Band[0].Frequency, 60);
  EXPECT_EQ(r.Band[0].Gain, -10);
  EXPECT_EQ(r.Band[1].Frequency, 3000);
  EXPECT_EQ(r.Band[1].Gain, 7);
  // 15000 Hz is above the type's limit at 44100 (11000); 30 dB above 24.
  EXPECT_EQ(r.Band[2].Frequency, 11000);
  EXPECT_EQ(r.Band[2].Gain, 24);
  EXPECT_EQ(r.Band[2].GainRangeFlag, kv::presets::kTrue);
  EXPECT_EQ(r.Band[1].GainRangeFlag, kv::presets::kFalse);
  EXPECT_EQ(OutcomeOf(imp, 1).rfind("dropped: only three peaks fit", 0), 0u);
  EXPECT_EQ(OutcomeOf(imp, 5).rfind("dropped: only three peaks fit", 0), 0u);
  EXPECT_NE(OutcomeOf(imp, 4).find("held to the band's limit"), std::string::npos);
  // Windows line ends are not part of the noted text.
  EXPECT_EQ(imp.notes[0].text.back(), '2');
  EXPECT_TRUE(kv::presets::CheckRecord(r).empty()) << kv::presets::CheckRecord(r);
  // A preset made from it passes the rate test at its rate unchanged.
  kv::presets::PresetRecord copy = r;
  EXPECT_TRUE(kv::presets::CheckPresetRate(copy, 44100).empty());
  EXPECT_EQ(copy.Band[2].RangeMax, r.Band[2].RangeMax);
}

TEST(EqImport, WidthsComeAsNearAsTheKnobsReach) {
  // Wide (Q 0.5: twice the centre), exact at knob 100; narrow (Q 8), within
  // one step of the knob.
  for (const auto& [fc, q] : std::initializer_list<std::pair<int, double>>{{1000, 0.5}, {1000, 8.0}, {250, 1.0}}) {
    const EqImport imp = Mapped("Filter 1: ON PK Fc " + std::to_string(fc) + " Hz Gain 6 dB Q " + std::to_string(q));
    const auto& b = imp.record.Band[0];
    const int target = static_cast<int>(std::nearbyint(fc / q));
    const int got = WidthOf(fc, b.WidthFactor, b.WidthKnob);
    EXPECT_LE(std::abs(got - target), std::max(1, target / 50)) << fc << " Q " << q << " got " << got;
    EXPECT_GE(b.WidthFactor, 1.0f);
    EXPECT_LE(b.WidthFactor, 3.0f);
  }
}

TEST(EqImport, FilesOfAnotherKindAreRefused) {
  EqImport imp;
  std::string error;
  EXPECT_FALSE(kv::presets::ParseEqImport("RIFF....WAVEfmt ", imp, error));
  EXPECT_FALSE(kv::presets::ParseEqImport("", imp, error));
  EXPECT_NE(error.find("not a parametric EQ text file"), std::string::npos);
}

// The cookbook biquads and a section's response, written out here again.
double Db(std::complex<double> h) { return 20 * std::log10(std::abs(h)); }

std::complex<double> Section(double b0, double b1, double b2, double a0, double a1, double a2, double w) {
  const std::complex<double> z = std::exp(std::complex<double>(0, -w));
  return (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
}

TEST(EqImport, CurveDifferenceAgreesWithAnIndependentComputation) {
  const int32_t rate = 48000;
  const EqImport imp = Mapped(
      "Preamp: -4 dB\n"
      "Filter 1: ON PK Fc 200 Hz Gain -5 dB Q 1.2\n"
      "Filter 2: ON HSC Fc 4000 Hz Gain 3 dB Q 0.7\n"
      "Filter 3: ON HP Fc 25 Hz Q 0.7\n",
      rate);
  kv::eq::BandModel m;
  kv::eq::ControlState c;
  kv::eq::ResetBands(m, c, rate);
  ASSERT_TRUE(kv::presets::ApplyPreset(m, c, imp.record, rate).empty());

  double largest = 0;
  const double top = std::min(20000.0, rate / 2.0 * 0.999);
  for (int i = 0; i <= 2000; ++i) {
    const double f = 20.0 * std::pow(top / 20.0, i / 2000.0);
    const double w = 2 * std::numbers::pi * f / rate;
    // The file's: peak, high shelf and high pass after the cookbook.
    double file = -4;
    {
      const double w0 = 2 * std::numbers::pi * 200 / rate, A = std::pow(10, -5 / 40.0), al = std::sin(w0) / 2.4;
      file += Db(Section(1 + al * A, -2 * std::cos(w0), 1 - al * A, 1 + al / A, -2 * std::cos(w0), 1 - al / A, w));
    }
    {
      const double w0 = 2 * std::numbers::pi * 4000 / rate, A = std::pow(10, 3 / 40.0), al = std::sin(w0) / 1.4;
      const double cs = std::cos(w0), r = 2 * std::sqrt(A) * al;
      file += Db(Section(A * ((A + 1) + (A - 1) * cs + r), -2 * A * ((A - 1) + (A + 1) * cs),
                         A * ((A + 1) + (A - 1) * cs - r), (A + 1) - (A - 1) * cs + r, 2 * ((A - 1) - (A + 1) * cs),
                         (A + 1) - (A - 1) * cs - r, w));
    }
    {
      const double w0 = 2 * std::numbers::pi * 25 / rate, al = std::sin(w0) / 1.4, cs = std::cos(w0);
      file += Db(Section((1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + al, -2 * cs, 1 - al, w));
    }
    // Ours: the coefficients the bands filter with, and the volume.
    double ours = -4;
    const auto& k = m.Coefficients;
    for (int b = 0; b < 5; ++b)
      if (m.BandGains[b] != 0) ours += Db(Section(k.b0[b], k.b1[b], k.b2[b], 1, k.a1[b], k.a2[b], w));
    largest = std::max(largest, std::fabs(file - ours));
  }
  EXPECT_NEAR(imp.largestDifferenceDb, largest, 1e-9);
  EXPECT_GT(largest, 0.1);  // a high pass we cannot follow
}

}  // namespace

// The preamp follows the command line's number rule: a fraction too small
// for a double is 0 dB, as it is for --volume.
TEST(EqImport, ThePreampReadsNumbersAsTheCommandLineDoes) {
  EqImport imp;
  std::string error;
  ASSERT_TRUE(kv::presets::ParseEqImport("Preamp: -0." + std::string(400, '0') + "1 dB\n", imp, error)) << error;
  EXPECT_TRUE(imp.hasPreamp);
  EXPECT_EQ(imp.preampDb, 0.0);
}
