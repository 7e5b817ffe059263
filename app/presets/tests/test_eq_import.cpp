// EQ files as measurement tools write them, and the fit of our bands to
// them. Expected curves come from cookbook biquads and our designers'
// formulas written out here again, evaluated with complex numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <numbers>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/equalizer/BandModel.h"
#include "app/presets/EqFit.h"
#include "app/presets/EqImport.h"
#include "eqcalc/eqcalc25.h"

namespace {

using kv::presets::EqImport;

// A failed parse is reported without ending the test, because a function that returns a value
// cannot use ASSERT. Callers therefore check sizes before they index into the result.
EqImport Parsed(const std::string& text) {
  EqImport imp;
  std::string error;
  EXPECT_TRUE(kv::presets::ParseEqImport(text, imp, error)) << error;
  return imp;
}

// Parses and then fits, so the result carries both the file's filters and the fitted record,
// volume and difference figures. The default rate puts the limit for a filter's frequency at 22050
// Hz, which some expected outcomes depend on.
EqImport Mapped(const std::string& text, int32_t rate = 44100) {
  EqImport imp = Parsed(text);
  kv::presets::MapEqImport(imp, rate, "Imported");
  return imp;
}

// Lines count from 1. The text returned when a line has no note matches no expected outcome, so a
// line the reader passed over in silence fails its comparison.
std::string OutcomeOf(const EqImport& imp, int line) {
  for (const auto& n : imp.notes)
    if (n.line == line) return n.outcome;
  return "(no note)";
}

// Level of a complex response: a magnitude of 0.5 gives about -6.02 dB. A magnitude of zero gives
// minus infinity, so probes must stay off the exact centre of a notch.
double Db(std::complex<double> h) { return 20 * std::log10(std::abs(h)); }

std::complex<double> H(double b0, double b1, double b2, double a0, double a1, double a2, double f, double rate) {
  // z holds the one-sample delay, e^(-jw), not its inverse, so the coefficients multiply rising
  // powers of it. Dividing by the full denominator lets callers pass an a0 other than 1.
  const std::complex<double> z = std::exp(std::complex<double>(0, -2 * std::numbers::pi * f / rate));
  return (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
}

// The cookbook's filters, with the gain A = 10^(g/40), alpha = sin w0 / 2Q.
double Cookbook(const std::string& type, double f0, double g, double q, double f, double rate) {
  const double w0 = 2 * std::numbers::pi * f0 / rate, cs = std::cos(w0), al = std::sin(w0) / (2 * q);
  // A is the square root of the wanted amplitude ratio, as a peak's numerator and denominator each
  // supply one factor of A at the centre. For 6 dB, A is 1.413 and A squared 1.995, which is 6 dB
  // again. r is used by the shelves alone.
  const double A = std::pow(10, g / 40), r = 2 * std::sqrt(A) * al;
  if (type == "PK") return Db(H(1 + al * A, -2 * cs, 1 - al * A, 1 + al / A, -2 * cs, 1 - al / A, f, rate));
  if (type == "LS")
    return Db(H(A * ((A + 1) - (A - 1) * cs + r), 2 * A * ((A - 1) - (A + 1) * cs), A * ((A + 1) - (A - 1) * cs - r),
                (A + 1) + (A - 1) * cs + r, -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - r, f, rate));
  if (type == "HS")
    return Db(H(A * ((A + 1) + (A - 1) * cs + r), -2 * A * ((A - 1) + (A + 1) * cs), A * ((A + 1) + (A - 1) * cs - r),
                (A + 1) - (A - 1) * cs + r, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - r, f, rate));
  if (type == "LP") return Db(H((1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + al, -2 * cs, 1 - al, f, rate));
  if (type == "HP") return Db(H((1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + al, -2 * cs, 1 - al, f, rate));
  if (type == "NO") return Db(H(1, -2 * cs, 1, 1 + al, -2 * cs, 1 - al, f, rate));
  // This band-pass is the form whose level is 0 dB at its centre whatever the Q, not the one whose
  // peak grows with Q.
  if (type == "BP") return Db(H(al, 0, -al, 1 + al, -2 * cs, 1 - al, f, rate));
  // A type name that matches no branch above also ends here and is treated as flat, so a new row
  // in a test table needs its own branch first.
  return 0;  // all-pass: the level does not change
}

TEST(EqImport, TheFilesCurveFollowsTheCookbookForEveryType) {
  // The Q expected where a shelf, low-pass or high-pass line gives none. A notch without a Q is
  // expected to take 30 instead, and a bandwidth of one octave becomes sqrt(2^1) / (2^1 - 1) =
  // 1.414.
  const double kQ = 1 / std::sqrt(2.0);
  const struct {
    const char* line;  // after "Filter 1: ON "
    const char* type;
    double f0, g, q;
  } cases[] = {
      {"PK Fc 1000 Hz Gain -6 dB Q 2", "PK", 1000, -6, 2},
      {"LSC Fc 105 Hz Gain 5.5 dB Q 0.9", "LS", 105, 5.5, 0.9},
      {"LSC Fc 105 Hz Gain 5.5 dB", "LS", 105, 5.5, kQ},
      {"LSQ Fc 300 Hz Gain -4 dB Q 1.2", "LS", 300, -4, 1.2},
      {"LS Fc 200 Hz Gain 3 dB", "LS", 200, 3, kQ},
      {"HSC Fc 9000 Hz Gain -2.5 dB Q 0.6", "HS", 9000, -2.5, 0.6},
      {"HSQ Fc 4000 Hz Gain 7 dB Q 2", "HS", 4000, 7, 2},
      {"HS Fc 8 kHz Gain 4 dB", "HS", 8000, 4, kQ},
      {"LP Fc 18000 Hz", "LP", 18000, 0, kQ},
      {"LPQ Fc 12000 Hz Q 3", "LP", 12000, 0, 3},
      {"HP Fc 25 Hz", "HP", 25, 0, kQ},
      {"HPQ Fc 60 Hz Q 0.5", "HP", 60, 0, 0.5},
      {"NO Fc 3000 Hz Q 4", "NO", 3000, 0, 4},
      {"NO Fc 3000 Hz", "NO", 3000, 0, 30},
      {"BP Fc 700 Hz Q 1", "BP", 700, 0, 1},
      {"AP Fc 700 Hz Q 1", "AP", 700, 0, 1},
      {"PK Fc 1000 Hz Gain 6 dB BW Oct 1", "PK", 1000, 6, std::sqrt(2.0)},
  };
  for (const auto& c : cases) {
    // The preamp is in every case so that the comparison also proves it is added to the file's
    // curve: the expected level is -3 dB plus the filter's own.
    const EqImport imp = Parsed(std::string("Preamp: -3 dB\nFilter 1: ON ") + c.line + "\n");
    ASSERT_EQ(imp.filters.size(), 1u) << c.line;
    // Two rates show that the curve is computed for the rate asked for, not fixed at parsing. All
    // probes lie below 22050 Hz, and 2950 Hz tests the flank of the 3000 Hz notch without touching
    // its centre, where the level has no finite value.
    for (int32_t rate : {44100, 96000})
      for (double f : {20.0, 90.0, 105.0, 640.0, 1000.0, 2950.0, 7000.0, 15000.0, 21000.0})
        EXPECT_NEAR(kv::presets::FileCurveDb(imp, rate, f), -3 + Cookbook(c.type, c.f0, c.g, c.q, f, rate), 1e-9)
            << c.line << " at " << f << " Hz, " << rate;
  }
}

// ---- Reading ------------------------------------------------------------------

TEST(EqImport, EveryLineSaysWhatBecameOfIt) {
  const struct {
    const char* line;
    // Only the beginning is compared, so the wording after it may change without breaking the
    // test.
    const char* outcomeStart;
  } cases[] = {
      {"# made by a measurement tool", "comment"},
      {"Filter 1: OFF PK Fc 1000 Hz Gain 6 dB Q 1", "ignored: switched off"},
      {"Filter 2: ON XY Fc 1000 Hz", "dropped: filter type XY"},
      {"Filter 3: ON PK Fc 1000 Hz Gain abc dB Q 1", "dropped: bad number \"abc\" for Gain"},
      {"Filter 4: ON PK Fc 1e3 Hz Gain 3 dB Q 1", "dropped: bad number \"1e3\" for Fc"},
      {"Filter 5: ON PK Fc 0x10 Hz Gain 3 dB Q 1", "dropped: bad number"},
      {"Filter 6: ON PK Fc 1000 Hz Gain 3 dB", "dropped: a peak without its Q"},
      {"Filter 7: ON PK Fc 1000 Hz Gain 0.004 dB Q 1", "in the file's curve; it changes nothing"},
      {"Filter 8: MAYBE PK Fc 1000 Hz Gain 3 dB Q 1", "dropped: its switch"},
      {"Filter 9: ON PK Fc 22050 Hz Gain 3 dB Q 1", "dropped: Fc 22050 Hz is not below half the sample rate"},
      {"Equalizer settings", "dropped: not a preamp, filter"},
      {"Preamp: loud", "dropped: the preamp is not a number of dB"},
      {"Filter 10: ON None", "ignored: an empty filter slot"},
      {"Filter 11: ON PK Fc 1000 Hz Gain 300 dB Q 1", "dropped: a gain of 300 dB"},
      {"Filter 12: ON AP Fc 1000 Hz Q 1", "in the file's curve: an all-pass filter"},
      {"Filter 13: ON PK Fc 1000 Hz Gain 6 dB Q 1 Slope 3", "dropped: unknown field \"Slope\""},
      {"GraphicEQ: 20 -1; 30", "dropped: point 2 \"30\" is not a frequency and a gain"},
  };
  std::string text = "Filter 0: ON PK Fc 500 Hz Gain 5 dB Q 1\n";
  for (const auto& c : cases) text += std::string(c.line) + "\n";
  // Parsing alone would not do: whether 22050 Hz is below half the rate, and which band follows a
  // filter, are settled only once a rate is given and the fit has run.
  const EqImport imp = Mapped(text, 44100);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with";
  // the same words later in the outcome do not count.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(OutcomeOf(imp, static_cast<int>(i) + 2).rfind(cases[i].outcomeStart, 0), 0u)
        << cases[i].line << " -> " << OutcomeOf(imp, static_cast<int>(i) + 2);
  EXPECT_EQ(OutcomeOf(imp, 1).rfind("followed by band 1 (", 0), 0u) << OutcomeOf(imp, 1);
}

// One file written with every line end and with and without a byte-order
// mark, and as a room-measurement program exports it: the same filters.
TEST(EqImport, LineEndsMarksAndLayoutsReadAlike) {
  const char* lines[] = {"Preamp: -6.2 dB", "Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70",
                         "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71", "Filter 3: ON HSC Fc 9000 Hz Gain -2.0 dB Q 0.71"};
  // The same preamp and three filters in the export's layout: padded columns, a frequency in kHz,
  // free text above them and an empty slot at the end. The free text must be taken as header and
  // not as broken filter lines.
  const std::string rew =
      "Filter Settings file\r\n\r\nRoom EQ V5.20\r\nDated: 12-Mar-2021 10:00:00\r\n\r\nNotes: my room\r\nsecond note\r\n\r\n"
      "Equaliser: Generic\r\nAverage 1\r\n"
      "Preamp: -6.2 dB\r\n"
      "Filter  1: ON  PK       Fc   105.0 Hz  Gain   3.60 dB  Q  0.700\r\n"
      "Filter  2: ON  LSC      Fc   105.0 Hz  Gain   5.50 dB  Q  0.710\r\n"
      "Filter  3: ON  HSC      Fc   9.000 kHz Gain  -2.00 dB  Q  0.710\r\n"
      "Filter  4: OFF None\r\n";
  std::vector<std::string> texts;
  for (const char* end : {"\n", "\r\n", "\r"}) {
    std::string t;
    for (const char* l : lines) t += std::string(l) + end;
    texts.push_back(t);
    // Each line end gives two texts, with and without the mark, so six texts and the export go
    // through the same checks.
    texts.push_back("\xEF\xBB\xBF" + t);
  }
  texts.push_back(rew);
  for (const std::string& t : texts) {
    const EqImport imp = Parsed(t);
    ASSERT_TRUE(imp.hasPreamp) << t;
    EXPECT_EQ(imp.preampDb, -6.2);
    // At least three, not exactly three, so the check does not depend on how the export's fourth,
    // switched-off slot is stored. It has to stop the test on failure because the next lines index
    // up to filter 2.
    ASSERT_GE(imp.filters.size(), 3u) << t;
    EXPECT_EQ(imp.filters[0].frequency, 105);
    EXPECT_EQ(imp.filters[1].gainDb, 5.5);
    // An exact comparison, so "9.000 kHz" in the export has to come out as the very same double as
    // "9000 Hz".
    EXPECT_EQ(imp.filters[2].frequency, 9000);
    EXPECT_EQ(imp.filters[2].q, 0.71);
    for (const auto& n : imp.notes) EXPECT_EQ(n.outcome.find("dropped"), std::string::npos) << n.text;
  }
  EXPECT_EQ(Parsed(rew).notes[0].outcome, "header of a filter-settings export");
  EXPECT_EQ(OutcomeOf(Parsed(rew), 7), "header: a note of the export");
}

TEST(EqImport, GraphicLinesAndTablesRoundTrip) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> gain(-12, 12);
  std::vector<std::pair<double, double>> pts;
  // Rounding to the digits printed below, two for the frequency and one for the gain, means the
  // text loses nothing, and the values read back can be compared exactly. The 10 % steps from 20
  // Hz give 73 points.
  for (double f = 20; f < 20000; f *= 1.1) pts.push_back({std::round(f * 100) / 100, std::round(gain(gen) * 10) / 10});
  std::string graphic = "GraphicEQ: ", csv = "frequency,raw\n", semi, tab;
  for (const auto& [f, g] : pts) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f %.1f", f, g);
    graphic += std::string(b) + "; ";
    std::snprintf(b, sizeof b, "%.2f,%.1f\n", f, g);
    csv += b;
    std::snprintf(b, sizeof b, "%.2f;%.1f\r\n", f, g);
    semi += b;
    std::snprintf(b, sizeof b, "%.2f\t%.1f\r", f, g);
    tab += b;
  }
  // Between them the texts cover a table with and without a header, three separators, all three
  // line ends and a byte-order mark.
  for (const std::string& t : {graphic, csv, semi, tab, "\xEF\xBB\xBF" + csv}) {
    const EqImport imp = Parsed(t);
    ASSERT_EQ(imp.points.size(), pts.size()) << t.substr(0, 40);
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_EQ(imp.points[i].frequency, pts[i].first);
      EXPECT_EQ(imp.points[i].gainDb, pts[i].second);
    }
    // Between two points, a straight line over log frequency.
    const double f = std::sqrt(pts[3].first * pts[4].first);
    // The geometric mean is the midpoint on a log axis, so the expected level is the plain average
    // of the two gains. For the points at 26.62 and 29.28 Hz it lies near 27.92 Hz; interpolating
    // over linear frequency would give another value.
    EXPECT_NEAR(kv::presets::FileCurveDb(imp, 48000, f), (pts[3].second + pts[4].second) / 2, 1e-9);
    // 10 Hz lies below the first point at 20 Hz, where the curve holds the first gain instead of
    // extending the slope.
    EXPECT_EQ(kv::presets::FileCurveDb(imp, 48000, 10), pts.front().second);
  }
  EXPECT_EQ(OutcomeOf(Parsed(csv), 1), "the table's header");
}

TEST(EqImport, FilesOfAnotherKindOrPastTheLimitsAreRefused) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"RIFF....WAVEfmt ", "not an EQ file"},
      {"", "not an EQ file"},
      {"\xEF\xBB\xBF", "not an EQ file"},
      {"frequency,raw\n20,1\n", "not an EQ file"},  // one row is no table
      {[] {
         std::string t;
         // The <= writes one line more than the limit, the smallest file that must be refused for
         // its filter count.
         for (size_t i = 0; i <= kv::presets::kMaxEqFilters; ++i) t += "Filter: ON PK Fc 1000 Hz Gain 1 dB Q 1\n";
         return t;
       }(),
       "more than 1000 filters"},
      {[] {
         std::string t;
         // One row past the limit again. The frequencies rise by 1 Hz from 20, so no repeated or
         // unordered row can be the cause of the refusal.
         for (size_t i = 0; i <= kv::presets::kMaxEqPoints; ++i) t += std::to_string(20 + i) + ",1\n";
         return t;
       }(),
       "more than 20000 rows"},
  };
  for (const auto& c : cases) {
    EqImport imp;
    std::string error;
    EXPECT_FALSE(kv::presets::ParseEqImport(c.text, imp, error)) << c.text.substr(0, 30);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The preamp follows the command line's number rule: a fraction too small
// for a double is 0 dB, as it is for --volume.
TEST(EqImport, ThePreampReadsNumbersAsTheCommandLineDoes) {
  const EqImport imp = Parsed("Preamp: -0." + std::string(400, '0') + "1 dB\n");
  EXPECT_TRUE(imp.hasPreamp);
  // The text stands for -1e-401, far below the smallest double, near 4.9e-324. A result of
  // negative zero passes too, as it compares equal to 0.0.
  EXPECT_EQ(imp.preampDb, 0.0);
}

// ---- The fit ------------------------------------------------------------------

// Our type-1 band and shelves as the designers define them, written out here.
struct Proto {
  // The constants of a first-order section that the functions below turn into a peak or a shelf: z
  // goes into the numerator and p into the denominator.
  double z, p;
};
// The section is worked out for a cut, and a boost swaps its two constants, so +g and -g dB are
// exact inverses. cr is the cosine of the reference frequency. g must not be 0, because s == 0
// below marks a gain that needed no scaling.
Proto Prototype(double g, double cr) {
  const bool boost = g > 0;
  g = -std::fabs(g);
  double s = 0;
  // Gains smaller than 4 dB take their pole from the 4 dB design and keep the true gain in s. The
  // divisor u - rho would reach zero at 3 dB, where u equals rho; at 4 dB u is 0.398 against
  // 0.501, clear of it.
  if (g > -4) s = g, g = -4;
  const double u = std::pow(10, g / 10), rho = std::pow(10, -0.3), b = std::sqrt(u);
  const double t = (rho - b) * (rho - b) * cr + 2 * rho * (1 + u) - (b + rho) * (b + rho);
  const double p = ((rho - b) * cr + std::sqrt((1 + cr) * t) - b + u) / (u - rho);
  const double a = s != 0 ? std::pow(10, s / 10) : u;
  // Chosen so that (1 - z) / (1 - p) is the square root of a, which is the amplitude of the wanted
  // gain. For a 2 dB cut the pole comes from 4 dB, but a is 10^-0.2 = 0.631, whose root 0.794 is
  // -2 dB.
  const double z = 1 - std::sqrt((1 - p) * (1 - p) * a);
  return boost ? Proto{p, z} : Proto{z, p};
}
// Second-order peak of g dB at f0, with the width w in Hz. At f0 the response reduces to (1 - z) /
// (1 - p), so the centre has exactly the gain asked for, whatever the width.
double OurPeakDb(double f0, double g, double w, double f, double rate) {
  // The reference lies 20 Hz below half the rate: 23980 Hz at 48000. The shelves use the same one.
  const double wr = std::numbers::pi * (rate - 40) / rate;
  const Proto pr = Prototype(g, std::cos(wr));
  // k carries the width, and 2 / (1 + k) equals 1 + m, which is what makes the terms cancel at the
  // centre. d scales the section so that a0 is 1.
  const double k = std::tan(wr / 2) * std::tan(std::numbers::pi * w / rate);
  const double m = (1 - k) / (1 + k), n = 2 * std::cos(2 * std::numbers::pi * f0 / rate) / (1 + k), d = 1 + pr.p * m;
  return Db(H((1 + pr.z * m) / d, -(1 + pr.z) * n / d, (pr.z + m) / d, 1, -(1 + pr.p) * n / d, (m + pr.p) / d, f, rate));
}
// First-order shelf, so the second-order coefficients are zero and there is no width. The high
// shelf reaches its full gain at half the rate, the low shelf at 0 Hz.
double OurShelfDb(bool high, double f0, double g, double f, double rate) {
  const double wr = std::numbers::pi * (rate - 40) / rate, w = 2 * std::numbers::pi * f0 / rate;
  const Proto pr = Prototype(g, std::cos(wr));
  if (high) {
    // t moves the prototype's reference frequency to f0. The low shelf needs the cosine form, as
    // its prototype is mirrored in frequency.
    const double t = std::sin((wr - w) / 2) / std::sin((w + wr) / 2), d = pr.p * t - 1;
    return Db(H((pr.z * t - 1) / d, (t - pr.z) / d, 0, 1, (t - pr.p) / d, 0, f, rate));
  }
  const double r = std::cos((wr + w) / 2) / std::cos((wr - w) / 2), d = pr.p * r + 1;
  return Db(H((pr.z * r + 1) / d, -(pr.z + r) / d, 0, 1, -(r + pr.p) / d, 0, f, rate));
}

// A table of our own curve (three reachable peaks, two shelves, a volume in
// 0.01 dB) comes back as exactly those settings and that volume. The table
// is written finely (0.05 % steps, nine decimals) so that its straight
// lines stay within the fit's headroom slack of the curve itself, even at a
// narrow peak's top.
TEST(EqImport, ACurveOurBandsCanMakeComesBackAsThoseBands) {
  struct Peak {
    int f, knob;
    float factor;
    int g;
  };
  const struct {
    int32_t rate;
    // The order matters because peak k is compared with band k of the fitted record.
    Peak peaks[3];  // in frequency order
    int hs, hsGain, ls, lsGain;
    double volume;
  } cases[] = {
      {48000, {{400, 100, 1.0f, -7}, {1500, 60, 1.0f, 5}, {5000, 85, 1.0f, -9}}, 10000, 4, 100, -5, -2.0},
      {44100, {{64, 36, 1.0f, -11}, {381, 65, 1.0f, 7}, {1224, 12, 1.0f, -10}}, 4837, 9, 56, 5, -0.09},
      {44100, {{127, 20, 1.0f, -4}, {540, 48, 1.0f, 4}, {1176, 95, 1.0f, -3}}, 6395, -4, 114, 7, -4.11},
      {48000, {{73, 45, 1.0f, 6}, {225, 6, 1.0f, 11}, {526, 75, 1.0f, 5}}, 11889, -6, 159, 6, -4.98},
      {48000, {{83, 13, 1.0f, 9}, {512, 100, 2.81f, 4}, {1238, 45, 1.0f, 5}}, 8804, 8, 105, -3, -3.14},
      {96000, {{222, 10, 1.0f, 11}, {1242, 37, 1.0f, 4}, {4248, 17, 1.0f, 11}}, 7755, 7, 54, 8, -5.41},
  };
  for (const auto& c : cases) {
    std::string csv = "Frequency,Gain\n";
    // From 10 Hz to 24000 Hz this makes about 15,570 rows. A much finer step would pass the limit
    // of 20000 rows, and the file would be refused.
    for (double f = 10; f < 24000; f *= 1.0005) {
      double db = c.volume;
      // The bands run one after another, so their responses multiply and their levels in dB add
      // up.
      for (const Peak& p : c.peaks)
        db += OurPeakDb(p.f, p.g, kv::presets::PeakWidth(p.f, p.factor, p.knob), f, c.rate);
      db += OurShelfDb(true, c.hs, c.hsGain, f, c.rate) + OurShelfDb(false, c.ls, c.lsGain, f, c.rate);
      char b[64];
      std::snprintf(b, sizeof b, "%.6f,%.9f\n", f, db);
      csv += b;
    }
    const EqImport imp = Mapped(csv, c.rate);
    const auto& r = imp.record;
    const std::string at = "case at " + std::to_string(c.rate) + " Hz, high shelf " + std::to_string(c.hs);
    EXPECT_FALSE(imp.volumeOnly) << at;
    EXPECT_EQ(imp.volumeDb, c.volume) << at;
    for (int k = 0; k < 3; ++k) {
      const Peak& p = c.peaks[k];
      EXPECT_EQ(r.Band[k].Frequency, p.f) << at << ", band " << k;
      EXPECT_EQ(r.Band[k].Gain, p.g) << at << ", band " << k;
      // Knob and factor pairs that give the same width are the same band.
      EXPECT_EQ(kv::presets::PeakWidth(r.Band[k].Frequency, r.Band[k].WidthFactor, r.Band[k].WidthKnob),
                kv::presets::PeakWidth(p.f, p.factor, p.knob))
          << at << ", band " << k;
    }
    EXPECT_EQ(r.High.Frequency, c.hs) << at;
    EXPECT_EQ(r.High.Gain, c.hsGain) << at;
    EXPECT_EQ(r.Low.Frequency, c.ls) << at;
    EXPECT_EQ(r.Low.Gain, c.lsGain) << at;
    // The settings could match while the curve the fit compared was wrong; this ties the reported
    // figure to them as well.
    EXPECT_LT(imp.rmsDb, 0.001) << at;
    EXPECT_TRUE(kv::presets::CheckRecord(r).empty()) << kv::presets::CheckRecord(r);
  }
}

// The volume a person can set: the mean difference to the nearest 0.01 dB,
// unless the headroom bound (the target's highest level less ours, and the
// 0.005 dB slack) lies lower; then the step at or below that bound.
TEST(EqImport, TheVolumeIsTheNearestStepUnderTheHeadroomBound) {
  // The highest level, 3.0, is at index 1, the one entry the dip is taken from. Since the next
  // highest is 1.0, the target's highest point stays there too.
  const std::vector<double> ours = {0.0, 3.0, 1.0, -2.0};
  const struct {
    double offset;    // target = ours + offset everywhere ...
    // With offset -2 and a dip of 0.02 the mean difference is -2.005, but the bound is 0.98 - 3.0
    // + 0.005 = -2.015, so the step at or below it is -2.02. With a dip of 0.004 the bound is
    // -1.999 and -2.00 stands.
    double dipAtTop;  // ... less this at our highest point
    double volume;
  } cases[] = {
      {-4.98003, 0.0, -4.98},  // a hair under a step: the step, not the one below
      {-4.97997, 0.0, -4.98},
      {-4.9851, 0.0, -4.99},
      {-2.0, 0.004, -2.0},     // within the slack
      {-2.0, 0.02, -2.02},     // the bound decides: at or below it
      {-2.0, 0.0151, -2.02},
      {-95.0, 0.0, -90.0},     // held to the volume's range
      {5.0, 0.0, 3.0},
  };
  for (const auto& c : cases) {
    std::vector<double> target;
    for (double v : ours) target.push_back(v + c.offset);
    target[1] -= c.dipAtTop;
    EXPECT_DOUBLE_EQ(kv::presets::StepVolume(ours, target), c.volume) << c.offset << " " << c.dipAtTop;
  }
}

TEST(EqImport, AFileNoSettingImprovesMapsItsPreampAlone) {
  // Three ways to leave the bands idle: no filters at all, a narrow peak of only 0.05 dB, and a
  // graphic line that is flat. The volume must then equal the preamp exactly, not a fitted value
  // near it.
  for (const char* text : {"Preamp: -6.5 dB\n", "Preamp: -6.5 dB\nFilter: ON PK Fc 1000 Hz Gain 0.05 dB Q 9\n",
                           "Preamp: -4 dB\nGraphicEQ: 20 0; 20000 0\n"}) {
    const EqImport imp = Mapped(text, 44100);
    EXPECT_TRUE(imp.volumeOnly) << text;
    EXPECT_EQ(imp.volumeDb, imp.preampDb) << text;
    for (const auto& b : imp.record.Band) EXPECT_EQ(b.Gain, 0) << text;
    EXPECT_EQ(imp.record.High.Gain, 0);
    EXPECT_EQ(imp.record.Low.Gain, 0);
    EXPECT_NE(kv::presets::ImportReport(imp).find("only the volume is mapped"), std::string::npos);
  }
}

// Generated files of many peaks and shelves, some out of our reach: the
// result never lies farther from the file's curve than the preamp alone,
// never rises above the file's highest level, and makes a valid record.
TEST(EqImport, FitsNeverLieFartherThanThePreampAlone) {
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> u(0, 1);
  const char* shelves[] = {"LSC", "HSC", "LSQ", "HSQ", "LS", "HS"};
  for (int file = 0; file < 8; ++file) {
    std::string text = "Preamp: -" + std::to_string(2 + file) + ".5 dB\n";
    const int n = 3 + file;
    for (int i = 0; i < n; ++i) {
      // Spreads the frequencies evenly over the log axis from 20 Hz to 20 kHz: a draw of 0.5 gives
      // about 632 Hz. An even spread in Hz would put hardly any filter in the bass.
      const double f = 20 * std::pow(1000.0, u(gen));
      char b[160];
      // Every fourth filter is a shelf: index 3 takes HSQ and index 7 takes HSC. The first file
      // has three filters and so holds peaks only.
      if (i % 4 == 3)
        std::snprintf(b, sizeof b, "Filter %d: ON %s Fc %.1f Hz Gain %.1f dB Q %.2f\n", i + 1, shelves[i % 6], f,
                      -10 + 20 * u(gen), 0.5 + u(gen));
      else
        std::snprintf(b, sizeof b, "Filter %d: ON PK Fc %.1f Hz Gain %.1f dB Q %.2f\n", i + 1, f, -15 + 27 * u(gen),
                      0.3 + 6 * u(gen));
      text += b;
    }
    // At 22050 Hz, filters at 11025 Hz or above are out of range, so the lower rate also tests
    // files that lose part of their filters.
    for (int32_t rate : {22050, 44100}) {
      const EqImport imp = Mapped(text, rate);
      EXPECT_LE(imp.rmsDb, imp.preampOnlyRmsDb) << text;
      EXPECT_TRUE(kv::presets::CheckRecord(imp.record).empty()) << text;
      // The rate test gets a copy, so whatever it does to its argument, the record applied below
      // is the one the fit produced.
      kv::presets::PresetRecord copy = imp.record;
      EXPECT_TRUE(kv::presets::CheckPresetRate(copy, rate).empty()) << text;
      // Headroom: ours through the program's own path, against the file's.
      kv::eq::BandModel m;
      kv::eq::ControlState c;
      kv::eq::ResetBands(m, c, rate);
      ASSERT_TRUE(kv::presets::ApplyPreset(m, c, imp.record, rate).empty());
      double oursMax = -1e9, fileMax = -1e9;
      // A separate grid of 4000 points, so a peak that rises between the fit's own points would
      // still show. The 0.01 dB allowed below leaves room for the 0.005 dB slack and for the
      // difference between grids.
      for (double f : kv::presets::FitGrid(rate, 4000)) {
        oursMax = std::max(oursMax, imp.volumeDb + eqcalc::ResponseDb(m.Coefficients, m.BandGains,
                                                                     2 * std::numbers::pi * f / rate));
        fileMax = std::max(fileMax, kv::presets::FileCurveDb(imp, rate, f));
      }
      EXPECT_LE(oursMax, fileMax + 0.01) << text;
      // The volume must be the double nearest to a multiple of 0.01 dB, the steps a person can
      // set; a merely close value fails.
      EXPECT_EQ(std::round(imp.volumeDb * 100) / 100, imp.volumeDb);
    }
  }
}

// A deep cut far above every band's reach is not pushed to the limit with
// its full gain; a 12 dB gain keeps the +-12 range, 13 dB takes +-24.
TEST(EqImport, TheFitsEdges) {
  const EqImport high = Mapped("Preamp: -3 dB\nFilter 1: ON PK Fc 19500 Hz Gain -10.7 dB Q 2\n"
                               "Filter 2: ON LSC Fc 80 Hz Gain 6 dB Q 0.7\n");
  for (const auto& b : high.record.Band)
    EXPECT_FALSE(b.Gain <= -10 && b.Frequency >= 10000) << b.Frequency << " " << b.Gain;
  // Strictly less: the 80 Hz shelf is within reach, so giving up on the high cut must not make the
  // fit give up on the whole file.
  EXPECT_LT(high.rmsDb, high.preampOnlyRmsDb);

  const EqImport wide = Mapped("Filter 1: ON PK Fc 1000 Hz Gain 12 dB Q 1\nFilter 2: ON PK Fc 100 Hz Gain -16 dB Q 1\n");
  bool saw12 = false, saw16 = false;
  for (const auto& b : wide.record.Band) {
    // An unused band has no gain to judge its range by, so its flag is left unchecked.
    if (b.Gain == 0) continue;
    EXPECT_EQ(b.GainRangeFlag, std::abs(b.Gain) > 12 ? kv::presets::kTrue : kv::presets::kFalse) << b.Gain;
    // The gains are allowed a little room because the two peaks overlap and the fit may share
    // their levels between bands. What matters is that one band ends in the narrow range at its
    // upper edge and another needs the wide one.
    saw12 = saw12 || (b.Gain >= 11 && b.Gain <= 12);
    saw16 = saw16 || b.Gain <= -13;
  }
  EXPECT_TRUE(saw12 && saw16);

  // At 48 kHz, Fc 24000 is half the rate: dropped; just below, taken.
  const EqImport nyquist = Mapped("Filter 1: ON PK Fc 24000 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc 23999 Hz Gain 3 dB Q 1\n", 48000);
  EXPECT_EQ(OutcomeOf(nyquist, 1).rfind("dropped: Fc 24000 Hz is not below half", 0), 0u);
  // The dropped filter stays in the list. Whether it counts depends on the rate, so the parsed
  // file can still be evaluated at a higher one.
  EXPECT_EQ(nyquist.filters.size(), 2u);
  EXPECT_NE(kv::presets::FileCurveDb(nyquist, 48000, 20000), 0.0);

  // Without a file's rate the curve is taken at 48000 Hz.
  EqImport none = Parsed("Filter 1: ON PK Fc 23000 Hz Gain 3 dB Q 1\n");
  EXPECT_EQ(kv::presets::FileCurveDb(none, 0, 15000), kv::presets::FileCurveDb(none, 48000, 15000));
  // Shows that 15000 Hz is a frequency where the rate matters for this filter; without it the
  // equality above could hold for any default rate.
  EXPECT_NE(kv::presets::FileCurveDb(none, 0, 15000), kv::presets::FileCurveDb(none, 44100, 15000));
  kv::presets::MapEqImport(none, 0, "x");
  EXPECT_EQ(none.rate, 48000);
}

// The report's figures against an independent computation of both curves:
// the file's from the cookbook, ours from the program's own coefficients.
TEST(EqImport, TheReportsFiguresAgreeWithAnIndependentComputation) {
  const int32_t rate = 48000;
  const EqImport imp = Mapped("Preamp: -4 dB\nFilter 1: ON PK Fc 200 Hz Gain -5 dB Q 1.2\n"
                              "Filter 2: ON HSC Fc 4000 Hz Gain 3 dB Q 0.7\nFilter 3: ON HP Fc 25 Hz Q 0.7\n",
                              rate);
  kv::eq::BandModel m;
  kv::eq::ControlState c;
  kv::eq::ResetBands(m, c, rate);
  ASSERT_TRUE(kv::presets::ApplyPreset(m, c, imp.record, rate).empty());
  double largest = 0, sum = 0, sumNone = 0;
  const int n = 2000;
  for (int i = 0; i <= n; ++i) {
    // 2001 log-spaced points from 20 Hz to 20 kHz, held just under half the rate when that is
    // lower; at 48000 Hz the limit is 23976, so 20000 applies. The figures are compared to 1e-6
    // dB, so this grid has to agree with the one behind the report.
    const double f = 20.0 * std::pow(std::min(20000.0, rate / 2.0 * 0.999) / 20.0, i / double(n));
    const double file = -4 + Cookbook("PK", 200, -5, 1.2, f, rate) + Cookbook("HS", 4000, 3, 0.7, f, rate) +
                        Cookbook("HP", 25, 0, 0.7, f, rate);
    double ours = imp.volumeDb;
    const auto& k = m.Coefficients;
    // The model's coefficients are already divided by a0, hence the 1. Bands with zero gain are
    // left out of the sum.
    for (int b = 0; b < 5; ++b)
      if (m.BandGains[b] != 0) ours += Db(H(k.b0[b], k.b1[b], k.b2[b], 1, k.a1[b], k.a2[b], f, rate));
    largest = std::max(largest, std::fabs(file - ours));
    sum += (file - ours) * (file - ours);
    // The preamp alone is a flat -4 dB, so the difference file - (-4) becomes file + 4.
    sumNone += (file + 4) * (file + 4);
  }
  EXPECT_NEAR(imp.largestDifferenceDb, largest, 1e-6);
  EXPECT_NEAR(imp.rmsDb, std::sqrt(sum / (n + 1)), 1e-6);
  EXPECT_NEAR(imp.preampOnlyRmsDb, std::sqrt(sumNone / (n + 1)), 1e-6);
  const std::string report = kv::presets::ImportReport(imp);
  EXPECT_NE(report.find("Largest difference from the file's curve (20 Hz - 20 kHz): "), std::string::npos);
  EXPECT_NE(report.find("RMS difference from the file's curve: "), std::string::npos) << report;
  EXPECT_EQ(report.find("warning:"), std::string::npos) << report;
  char volume[64];
  // %g drops trailing zeros, so -4.50 is expected as "-4.5". The leading line break ties the match
  // to the start of a line in the report.
  std::snprintf(volume, sizeof volume, "\nVolume: %g dB (fitted with the bands", imp.volumeDb);
  EXPECT_NE(report.find(volume), std::string::npos) << report;
}

TEST(EqImport, AResultFarFromTheFileWarns) {
  std::string g = "GraphicEQ: ";
  // Neighbouring points lie only 3.5 % apart and swing by 24 dB, far faster than the bands can
  // follow. The curve is a triangle wave over log frequency, whose RMS around zero is 12 / sqrt(3)
  // = 6.9 dB, well over the 3 dB checked below.
  for (int i = 0; i < 200; ++i) g += std::to_string(20 * std::pow(1000.0, i / 199.0)) + (i % 2 ? " 12; " : " -12; ");
  const EqImport imp = Mapped(g);
  EXPECT_GT(imp.rmsDb, 3.0);
  EXPECT_NE(kv::presets::ImportReport(imp).find("\nwarning: "), std::string::npos);
}

}  // namespace

namespace {

// The bank chooser's test of an import, and the file reader's refusals.
TEST(EqImportFile, NamesAndSizesDecideWhatIsRead) {
  for (const char* name : {"a.txt", "B.TXT", "x/phones.Csv", "room.CSV"})
    EXPECT_TRUE(kv::presets::IsEqImportName(name)) << name;
  // Only the last extension counts, it must match in full, and there must be a name before it.
  for (const char* name : {"kelva.prs", "a.txt.prs", ".txt", "notes.text", "csv"})
    EXPECT_FALSE(kv::presets::IsEqImportName(name)) << name;
  const std::string dir = ::testing::TempDir();
  const std::string big = dir + "/big.txt", fine = dir + "/fine.csv";
  // One byte over the limit. The stream is a temporary, so the file is closed and complete on disk
  // at the end of the statement, before it is read.
  std::ofstream(big) << std::string(kv::presets::kMaxEqFileBytes + 1, '#');
  // The literal is split after the mark because F is a hex digit: joined, \xBF would run on into
  // "Frequency" and form a different escape.
  std::ofstream(fine) << "\xEF\xBB\xBF" "Frequency;Gain\r20;1\r20000;-1\r";
  EqImport imp;
  std::string error;
  EXPECT_FALSE(kv::presets::ReadEqImportFile(big, imp, error));
  EXPECT_NE(error.find("larger than 1 MB"), std::string::npos) << error;
  // A directory stands in for a file that exists but yields no contents.
  EXPECT_FALSE(kv::presets::ReadEqImportFile(dir, imp, error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  ASSERT_TRUE(kv::presets::ReadEqImportFile(fine, imp, error)) << error;
  // The same imp went through two refused reads before this one, so the count also shows that
  // nothing was left behind from them.
  EXPECT_EQ(imp.points.size(), 2u);
  EXPECT_EQ(kv::presets::ImportPresetName(fine), "fine");
}

}  // namespace
