/*
 * Checks the arithmetic and the control handlers of the equaliser's band model, with no user
 * interface involved. The first tests feed the conversions between positions, frequencies, widths,
 * limits and texts with tables of worked values. The later ones fill a BandModel and a
 * ControlState through ResetBands, run handlers on the pair and look at the fields, the
 * coefficients and the returned Notice. State builds up within a test, so the order of its handler
 * calls matters.
 */
#include "app/equalizer/BandModel.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "eqcalc/eqcalc25.h"

namespace kv::eq {
namespace {

BandModel Range(int band, int16_t min, int16_t max, int16_t scale) {
  BandModel m;
  m.RangeMin[band] = min;
  m.RangeMax[band] = max;
  m.ScaleMode[band] = scale;
  return m;
}

// The result must not follow the floating-point environment: 2.5 goes to 2 even under FE_UPWARD,
// where a routine obeying the current mode would give 3.
TEST(Rounding, HalvesToEvenInAnyRoundingMode) {
  const int saved = std::fegetround();
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    EXPECT_EQ(RoundHalfEven(2.5), 2.0);
    EXPECT_EQ(RoundHalfEven(3.5), 4.0);
    EXPECT_EQ(RoundHalfEven(-1.5), -2.0);
    EXPECT_EQ(RoundHalfEven(2.4999), 2.0);
  }
  // The rounding mode outlives the test, so later tests in this thread would otherwise compute
  // under FE_TOWARDZERO. The checks above are EXPECT rather than ASSERT, so a failing one still
  // reaches this line.
  std::fesetround(saved);
}

TEST(Positions, FrequencyFromPositionBothScales) {
  const int32_t positions[] = {1, 2, 25, 50, 75, 99, 100};
  const int32_t log[] = {30, 54, 684, 1634, 3239, 9349, 11000};
  // The linear scale shares the range evenly among 99 steps: (11000 - 30) / 99 is about 110.8 Hz,
  // so position 50 lies at 30 + 49 * 110.8 = 5459.6, rounded to 5460. The logarithmic scale has
  // reached just 1634 there.
  const int32_t lin[] = {30, 141, 2689, 5460, 8230, 10889, 11000};
  for (int band : {0, 3}) {
    const BandModel ml = Range(band, 30, 11000, 1);
    const BandModel mn = Range(band, 30, 11000, 2);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(FrequencyFromPosition(ml, band, positions[i]), log[i]) << positions[i];
      EXPECT_EQ(FrequencyFromPosition(mn, band, positions[i]), lin[i]) << positions[i];
    }
  }
}

TEST(Positions, EndsGiveRangeExactlyAndRoundTrip) {
  const struct { int16_t min, max; } ranges[] = {{30, 11000}, {1000, 16000}, {30, 1000}, {30, 5500},
                                                 {1000, 32000}, {30, 80}};
  for (const auto& r : ranges) {
    for (int16_t scale : {1, 2}) {
      BandModel m = Range(1, r.min, r.max, scale);
      EXPECT_EQ(FrequencyFromPosition(m, 1, 1), r.min);
      EXPECT_EQ(FrequencyFromPosition(m, 1, 100), r.max);
      for (int32_t p = 1; p <= 100; ++p) {
        m.Frequency[1] = FrequencyFromPosition(m, 1, p);
        // The check compares frequencies, not positions: 30 to 80 Hz spreads 50 Hz over 99 steps,
        // so the way back can land on a neighbour of p.
        const int32_t back = PositionFromFrequency(m, 1);
        // Adjacent positions may share a frequency at the fine end of a small range.
        EXPECT_EQ(FrequencyFromPosition(m, 1, back), m.Frequency[1]) << r.min << " " << r.max << " " << p;
      }
    }
  }
}

TEST(Positions, PositionFromFrequencyExamples) {
  BandModel m = Range(2, 30, 11000, 1);
  m.Frequency[2] = 1000;
  EXPECT_EQ(PositionFromFrequency(m, 2), 34);
  m.ScaleMode[2] = 2;
  // 1000 Hz is 970 / 110.8 = 8.75 steps above the minimum, so the position is 9.75, rounded to 10.
  EXPECT_EQ(PositionFromFrequency(m, 2), 10);
  m.RangeMax[2] = 30;  // an empty range positions at 1 rather than dividing by zero
  EXPECT_EQ(PositionFromFrequency(m, 2), 1);
}

// For type 1 the knob at 100 gives frequency times factor, 1000 * 3 = 3000, while type 0 gives 454
// for 1000 Hz at factor 1.
TEST(Widths, ExamplesOfBothTypes) {
  const struct { int16_t type; float factor; int32_t f; int32_t knob; int16_t width; } cases[] = {
      {1, 1.0f, 1000, 1, 37},  {1, 1.0f, 1000, 50, 514},  {1, 1.0f, 1000, 100, 1000},
      {1, 3.0f, 1000, 1, 112}, {1, 3.0f, 1000, 50, 1541}, {1, 3.0f, 1000, 100, 3000},
      {0, 1.0f, 1000, 1, 17},  {0, 1.0f, 1000, 50, 233},  {0, 1.0f, 1000, 100, 454},
      {1, 1.0f, 30, 1, 1},
      {1, 3.0f, 20000, 100, 0},  // 60000 Hz does not fit the 16-bit width
  };
  for (const auto& c : cases) {
    BandModel m;
    m.FilterType[1] = c.type;
    m.WidthFactor[1] = c.factor;
    m.Frequency[1] = c.f;
    // WidthPosition runs against the knob: knob 1 is stored as 100 and knob 100 as 1.
    m.WidthPosition[1] = 101 - c.knob;
    EXPECT_EQ(WidthFromPosition(m, 1), c.width) << c.type << " " << c.factor << " " << c.knob;
  }
}

// Apart from 48000, the rates up to 90315 keep the ratio 16000 to 44100, cut down to a whole
// hundred: 32000 gives about 11610, so 11600. At 48000 that ratio would give 17400, but the limit
// stays at 16000. At 192000 it stops at 32700, the last whole hundred within int16_t.
TEST(Limits, ShelfLimitTable) {
  const struct { int32_t rate; int16_t limit; } cases[] = {
      {16000, 5800}, {22050, 8000}, {32000, 11600}, {44100, 16000}, {48000, 16000},
      {88200, 32000}, {90315, 32700}, {11025, 4000}, {192000, 32700}};
  for (const auto& c : cases) EXPECT_EQ(ShelfLimit(c.rate), c.limit) << c.rate;
  // Support ends where that ratio leaves the 16-bit range: 90315 * 16000 / 44100 is 32767.3, while
  // 90316 gives 32767.7, which rounds to 32768.
  EXPECT_TRUE(RateSupported(90315));
  EXPECT_FALSE(RateSupported(90316));
}

// Both limits are a quarter of the rate, divided by the factor and cut down to a whole hundred:
// 44100 / 4 / 1.5 = 7350 becomes 7300.
TEST(Limits, ParametricLimitRoundedAndFloored) {
  const struct { int32_t rate; float factor; int16_t rounded, floored; } cases[] = {
      {44100, 1.0f, 11000, 11000}, {48000, 1.0f, 12000, 12000}, {22050, 1.0f, 5500, 5500},
      {32000, 1.0f, 8000, 8000},   {44100, 2.0f, 5500, 5500},   {44100, 3.0f, 3600, 3600},
      {44100, 1.5f, 7300, 7300},
      // 38399 / 4 = 9599.75: rounded first it reaches 9600, floored it stays at 9500
      {38399, 1.0f, 9600, 9500}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParametricLimitRounded(c.rate, c.factor), c.rounded) << c.rate << " " << c.factor;
    EXPECT_EQ(ParametricLimitFloored(c.rate, c.factor), c.floored) << c.rate << " " << c.factor;
  }
}

// The gain falls as the slider value rises and passes 0.00 at 30.
TEST(Volume, SliderCurveAndReadout) {
  const struct { int32_t v; const char* text; } cases[] = {
      {0, "3.00"},   {29, "0.06"},   {30, "0.00"},    {39, "-0.50"}, {40, "-0.54"},
      {41, "-0.59"}, {100, "-2.13"}, {150, "-6.10"}, {300, "-90.00"}};
  for (const auto& c : cases) EXPECT_EQ(MasterGainText(MasterGainFromSlider(c.v)), c.text) << c.v;
  // A negative gain that rounds to zero must lose its sign, or the readout would show -0.00.
  EXPECT_EQ(MasterGainText(-0.004), "0.00");
}

TEST(Readouts, NumberText) {
  EXPECT_EQ(NumberText(1000), " 1000");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-12), "-12");
}

struct Reset {
  BandModel m;
  ControlState c;
};

TEST(Defaults, ResetAtThreeRates) {
  const struct { int32_t rate; int16_t paramMax, shelfMax; } cases[] = {
      {44100, 11000, 16000}, {22050, 5500, 8000}, {48000, 12000, 16000}};
  for (const auto& r : cases) {
    Reset s;
    ResetBands(s.m, s.c, r.rate);
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(s.m.RangeMin[b], 30);
      EXPECT_EQ(s.m.RangeMax[b], r.paramMax) << r.rate;
      EXPECT_EQ(s.m.RangeLimit[b], r.paramMax);
      EXPECT_EQ(s.m.Frequency[b], 30);
      EXPECT_EQ(s.m.FilterType[b], 1);
      EXPECT_EQ(s.m.WidthFactor[b], 1.0f);
      EXPECT_EQ(s.m.WidthPosition[b], 100);
      EXPECT_EQ(s.m.Width[b], 1);
      EXPECT_EQ(s.c.WidthKnob[b], 1);
      EXPECT_FALSE(s.c.TypePressed[b]);
      EXPECT_FALSE(s.c.RangePressed[b]);
    }
    EXPECT_EQ(s.m.RangeMin[3], 1000);
    EXPECT_EQ(s.m.RangeMax[3], r.shelfMax);
    EXPECT_EQ(s.m.RangeLimit[3], r.shelfMax);
    EXPECT_EQ(s.m.Frequency[3], 1000);
    EXPECT_EQ(s.m.RangeMin[4], 30);
    EXPECT_EQ(s.m.RangeMax[4], 1000);
    EXPECT_EQ(s.m.RangeLimit[4], 1000);
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(s.m.ScaleMode[b], 1);
      EXPECT_EQ(s.m.BandGains[b], 0);
      EXPECT_EQ(s.m.KnobGain[b], 0);
      EXPECT_EQ(s.c.FrequencyKnob[b], 1);
      EXPECT_TRUE(s.c.BandOn[b]);
    }
    EXPECT_FALSE(s.c.Bypass);
    // Here position 40 goes with a gain of 0.0, although the slider curve gives -0.54 for it; only
    // a later OnSlider brings the two together.
    EXPECT_EQ(s.c.Slider, 40);
    EXPECT_EQ(s.m.MasterGain, 0.0);
  }
}

TEST(Defaults, ResetClearsAnEarlierFile) {
  Reset s;
  ResetBands(s.m, s.c, 44100);
  OnFilterTypeToggle(s.m, s.c, 1, true, 44100);
  OnGainRangeToggle(s.m, s.c, 2, true, 44100);
  // 20 lies beyond the narrow range's maximum of 12, so the wide range is switched on first.
  OnGainKnob(s.m, s.c, 2, 20, 44100);
  OnBandToggle(s.m, s.c, 0, false, 44100);
  OnBypass(s.m, s.c, true, 44100);
  OnSlider(s.m, s.c, 100);
  ResetBands(s.m, s.c, 22050);
  Reset fresh;
  ResetBands(fresh.m, fresh.c, 22050);
  for (int b = 0; b < 5; ++b) {
    EXPECT_EQ(s.m.BandGains[b], 0);
    EXPECT_EQ(s.m.KnobGain[b], 0);
    EXPECT_EQ(s.m.RangeMax[b], fresh.m.RangeMax[b]);
    EXPECT_TRUE(s.c.BandOn[b]);
  }
  EXPECT_EQ(s.m.FilterType[1], 1);
  EXPECT_FALSE(s.c.Bypass);
  EXPECT_FALSE(s.c.RangePressed[2]);
  EXPECT_EQ(GainKnobMax(s.c, 2), 12);
  EXPECT_EQ(s.m.MasterGain, 0.0);
}

// Compares the stored coefficients with a direct call of the design function on the same
// arguments. Equality is exact, so frequency, gain and width must match after rounding, not merely
// come close.
TEST(Handlers, DesignBandHandsTheModelToTheDesigner) {
  Reset s;
  ResetBands(s.m, s.c, 44100);
  OnFrequencyKnob(s.m, s.c, 0, 50, 44100);
  OnWidthKnob(s.m, s.c, 0, 60, 44100);
  const Notice n = OnGainKnob(s.m, s.c, 0, 6, 44100);
  EXPECT_TRUE(n.Redraw && n.Send);
  EXPECT_EQ(n.Code, -3);
  EXPECT_EQ(s.m.Frequency[0], 1634);
  double b0, b1, b2, a1, a2;
  CalcoloCoefMd(1, 1634, 44100, 6, s.m.Width[0], &b0, &b1, &b2, &a1, &a2);
  EXPECT_EQ(s.m.Coefficients.b0[0], b0);
  EXPECT_EQ(s.m.Coefficients.b1[0], b1);
  EXPECT_EQ(s.m.Coefficients.a2[0], a2);
  OnFrequencyKnob(s.m, s.c, 3, 60, 44100);
  OnGainKnob(s.m, s.c, 3, -7, 44100);
  CalcoloCoefHs(static_cast<int16_t>(s.m.Frequency[3]), 44100, -7, &b0, &b1, &b2, &a1, &a2);
  EXPECT_EQ(s.m.Coefficients.b0[3], b0);
  EXPECT_EQ(s.m.Coefficients.a1[3], a1);
  OnGainKnob(s.m, s.c, 4, 5, 44100);
  CalcoloCoefLs(30, 44100, 5, &b0, &b1, &b2, &a1, &a2);
  EXPECT_EQ(s.m.Coefficients.b1[4], b1);
}

// KnobGain holds what the knob shows, BandGains what is applied. While the band is off, the knob
// moves the first from 9 to 4 and leaves the second at 0, so switching on brings 4, not 9.
TEST(Handlers, BandOffKeepsKnobGain) {
  Reset s;
  ResetBands(s.m, s.c, 44100);
  OnGainKnob(s.m, s.c, 1, 9, 44100);
  const Notice off = OnBandToggle(s.m, s.c, 1, false, 44100);
  EXPECT_EQ(off.Code, 1);
  EXPECT_EQ(s.m.BandGains[1], 0);
  const Notice turn = OnGainKnob(s.m, s.c, 1, 4, 44100);
  EXPECT_FALSE(turn.Send);  // nothing travels on while the band is off
  EXPECT_EQ(s.m.KnobGain[1], 4);
  EXPECT_EQ(s.m.BandGains[1], 0);
  OnBandToggle(s.m, s.c, 1, true, 44100);
  EXPECT_EQ(s.m.BandGains[1], 4);
}

TEST(Handlers, GainRangeDoublesAndHalvesTheGain) {
  Reset s;
  ResetBands(s.m, s.c, 44100);
  OnGainKnob(s.m, s.c, 0, 5, 44100);
  OnGainRangeToggle(s.m, s.c, 0, true, 44100);
  EXPECT_EQ(s.m.BandGains[0], 10);
  EXPECT_EQ(s.m.KnobGain[0], 10);
  OnGainRangeToggle(s.m, s.c, 0, false, 44100);
  EXPECT_EQ(s.m.BandGains[0], 5);
  // Halving rounds half to even: 5 / 2 = 2.5 gives 2, 7 / 2 = 3.5 gives 4, and -3 / 2 = -1.5 gives
  // -2.
  const struct { int16_t wide; int16_t narrow; } halves[] = {{5, 2}, {7, 4}, {-3, -2}, {24, 12}, {-24, -12}};
  for (const auto& h : halves) {
    OnGainRangeToggle(s.m, s.c, 0, true, 44100);
    OnGainKnob(s.m, s.c, 0, h.wide, 44100);
    OnGainRangeToggle(s.m, s.c, 0, false, 44100);
    EXPECT_EQ(s.m.BandGains[0], h.narrow) << h.wide;
    EXPECT_EQ(s.c.GainKnob[0], h.narrow);
  }
}

TEST(Handlers, ReleasingFilterTypeLowersTheRange) {
  Reset s;
  ResetBands(s.m, s.c, 44100);
  OnFilterTypeToggle(s.m, s.c, 0, true, 44100);
  EXPECT_EQ(s.m.FilterType[0], 0);
  EXPECT_EQ(s.m.RangeLimit[0], 16000);
  // Written directly, so that the release meets a range end and a frequency above the new maximum
  // of 3600. The frequency, its knob and the width must all follow the range down.
  s.m.WidthFactor[0] = 3.0f;
  s.m.RangeMax[0] = 16000;
  s.m.Frequency[0] = 5000;
  OnFilterTypeToggle(s.m, s.c, 0, false, 44100);
  EXPECT_EQ(s.m.FilterType[0], 1);
  EXPECT_EQ(s.m.RangeMax[0], 3600);
  EXPECT_EQ(s.m.RangeMin[0], 30);
  EXPECT_EQ(s.m.Frequency[0], 3600);
  EXPECT_EQ(s.c.FrequencyKnob[0], 100);
  EXPECT_EQ(s.m.Width[0], WidthFromPosition(s.m, 0));
}

// Releasing the type toggle at factor 3 (limit 44100 / 4 / 3 = 3675, range
// max 3600) with a minimum on either side of the new maximum: the range stays
// ordered, at least 50 Hz wide, with the frequency inside it.
TEST(Handlers, ReleasingFilterTypeKeepsTheRangeOrdered) {
  struct Case {
    int16_t min, max;
    int32_t freq;
    int16_t wantMin, wantMax;
    int32_t wantFreq;
  };
  const Case cases[] = {
      {3650, 16000, 3700, 30, 3600, 3600},   // between the new max and L
      {3551, 16000, 3560, 30, 3600, 3560},   // ordered, but narrower than 50 Hz
      {3550, 16000, 3560, 3550, 3600, 3560}, // exactly 50 Hz: kept
      {3700, 16000, 3800, 30, 3600, 3600},   // above L, as before
      {100, 3000, 2000, 100, 3000, 2000},    // under the limit: nothing moves
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.min);
    Reset s;
    ResetBands(s.m, s.c, 44100);
    s.m.WidthFactor[0] = 3.0f;
    OnFilterTypeToggle(s.m, s.c, 0, true, 44100);
    s.m.RangeMin[0] = k.min;
    s.m.RangeMax[0] = k.max;
    s.m.Frequency[0] = k.freq;
    OnFilterTypeToggle(s.m, s.c, 0, false, 44100);
    EXPECT_EQ(s.m.RangeMin[0], k.wantMin);
    EXPECT_EQ(s.m.RangeMax[0], k.wantMax);
    EXPECT_EQ(s.m.Frequency[0], k.wantFreq);
  }
}

// Bypass clears BandGains but not KnobGain, so knob turns and band switches made meanwhile take
// effect on release: band 0 returns at 8 rather than 6, band 4 at -3. The volume slider still
// sends during bypass.
TEST(Handlers, BypassZeroesAndRestores) {
  Reset s;
  ResetBands(s.m, s.c, 44100);
  OnGainKnob(s.m, s.c, 0, 6, 44100);
  OnGainKnob(s.m, s.c, 4, -3, 44100);
  OnBandToggle(s.m, s.c, 4, false, 44100);
  const Notice by = OnBypass(s.m, s.c, true, 44100);
  EXPECT_EQ(by.Code, -2);
  for (int b = 0; b < 5; ++b) EXPECT_EQ(s.m.BandGains[b], 0);
  EXPECT_FALSE(OnGainKnob(s.m, s.c, 0, 8, 44100).Send);
  EXPECT_EQ(s.m.KnobGain[0], 8);
  OnBandToggle(s.m, s.c, 4, true, 44100);  // on while bypassed: still 0
  EXPECT_EQ(s.m.BandGains[4], 0);
  const Notice vol = OnSlider(s.m, s.c, 41);
  EXPECT_TRUE(vol.Send);
  EXPECT_EQ(vol.Code, -1);
  EXPECT_EQ(MasterGainText(s.m.MasterGain), "-0.59");
  OnBypass(s.m, s.c, false, 44100);
  EXPECT_EQ(s.m.BandGains[0], 8);
  EXPECT_EQ(s.m.BandGains[4], -3);
  EXPECT_EQ(s.m.BandGains[1], 0);
}

}  // namespace
}  // namespace kv::eq
