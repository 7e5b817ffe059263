/*
 * Turns knob, toggle and slider events of a five-band equalizer into model settings, filter
 * coefficients and a Notice for the window. A handler stores the new control state in
 * ControlState, updates BandModel from it, redesigns the band where needed and returns its Notice.
 * Order matters: DesignBand reads Frequency, Width and BandGains as they stand, so these must be
 * current before it runs. The gain is held twice: GainKnob and KnobGain keep the user's setting,
 * while BandGains drops to 0 when the band is off or bypass is on. ResetBands comes first, because
 * a zeroed model has ScaleMode 0, for which every frequency comes out as 0.
 */
#include "app/equalizer/BandModel.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "eqcalc/eqcalc25.h"

namespace kv::eq {
namespace {

constexpr int16_t kLimitCeiling = 32700;  // 32767 floored to hundreds

bool IsParametric(int band) { return band >= 0 && band < kParametricBands; }
bool IsBand(int band) { return band >= 0 && band < kBands; }

// Rounded, then saturated into int32 (NaN gives 0), so that no conversion is
// undefined whatever the model holds.
int32_t ToInt32(double x) {
  const double r = RoundHalfEven(x);
  // Only NaN differs from itself. It must leave here, because it would pass both range tests below
  // and reach the cast.
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// Rounded into int16; ok is false when the value does not fit (or is NaN).
int16_t ToInt16(double x, bool& ok) {
  const double r = RoundHalfEven(x);
  ok = (r >= -32768.0 && r <= 32767.0);
  return ok ? static_cast<int16_t>(r) : int16_t{0};
}

int16_t SaturateInt16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Rounds down to a multiple of 100 within 0..32700, so 11025 gives 11000. NaN and values above the
// ceiling give 32700, negative ones 0.
int16_t FloorToHundreds(double x) {
  const double f = std::floor(x / 100.0) * 100.0;
  if (!(f == f) || f > kLimitCeiling) return kLimitCeiling;
  if (f < 0.0) return 0;
  return static_cast<int16_t>(f);
}

float UsableFactor(float factor) {
  return (std::isfinite(factor) && factor >= 1.0f) ? factor : 1.0f;
}

// The scale step k of a band, held in single precision.
float ScaleStep(const BandModel& m, int band) {
  const double span = static_cast<double>(m.RangeMax[band]) - static_cast<double>(m.RangeMin[band]);
  // The knob's logarithmic term runs from ln(1) at position 1 to ln(100) at position 100, so
  // dividing the span by ln(100) makes the two ends land on RangeMin and RangeMax. The linear
  // scale has 99 steps between the same positions.
  if (m.ScaleMode[band] == 1) return static_cast<float>(span / std::log(100.0));
  return static_cast<float>(span / 99.0);
}

// The tail of every band-level handler: passed on only while the band is on
// and bypass is released.
Notice PublishBandChange(const ControlState& c, int band) {
  Notice n;
  if (c.Bypass || !c.BandOn[band]) return n;
  n.Redraw = true;
  n.Send = true;
  // -3 marks a change of a band's level, frequency, width or type. OnSlider uses -1, OnBypass -2,
  // and OnBandToggle the band index.
  n.Code = -3;
  return n;
}

// Expects GainKnob to be clamped already. KnobGain takes the value even while the band is off; a
// resulting BandGains of 0 leaves the coefficients as they were, and switching the band on or
// releasing bypass designs them again.
void RunGainKnob(BandModel& m, ControlState& c, int band, int32_t rate) {
  m.KnobGain[band] = c.GainKnob[band];
  m.BandGains[band] = c.GainKnob[band];
  if (!c.BandOn[band] || c.Bypass) m.BandGains[band] = 0;
  if (m.BandGains[band] != 0) DesignBand(m, band, rate);
}

int32_t ClampPosition(int32_t p) { return p < 1 ? 1 : (p > 100 ? 100 : p); }

}  // namespace

bool RateSupported(int32_t rate) { return rate <= kMaxModelRate; }

std::string UnsupportedRateMessage(int64_t rate) {
  return "The sample rate of this file (" + std::to_string(rate) +
         " Hz) is above the highest rate the equalizer supports (" +
         std::to_string(kMaxModelRate) + " Hz).";
}

int16_t GainKnobMax(const ControlState& c, int band) {
  if (IsParametric(band) && !c.RangePressed[band]) return 12;
  return 24;
}

double RoundHalfEven(double x) {
  // nearbyint follows the current rounding mode; pin it to nearest-even so a
  // caller that changed the mode cannot change our results.
  const int saved = std::fegetround();
  if (saved == FE_TONEAREST) return std::nearbyint(x);
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(x);
  std::fesetround(saved);
  return r;
}

int32_t FrequencyFromPosition(const BandModel& m, int band, int32_t position) {
  if (!IsBand(band)) return 0;
  const double min = m.RangeMin[band];
  const double max = m.RangeMax[band];
  const double k = ScaleStep(m, band);
  const double p = position;
  // With a range of 30..11000, position 51 gives 100 / 50 = 2, and 30 + 10970 * ln(2) / ln(100) is
  // about 1681 Hz. The term 101 - p needs p below 101, which the handlers ensure with
  // ClampPosition.
  if (m.ScaleMode[band] == 1) return ToInt32(min + k * std::log(100.0 / (101.0 - p)));
  if (m.ScaleMode[band] == 2) return ToInt32(max + (p - 100.0) * k);
  return 0;
}

int32_t PositionFromFrequency(const BandModel& m, int band) {
  if (!IsBand(band)) return 1;
  const double k = ScaleStep(m, band);
  // RangeMin equal to RangeMax makes the step 0, and both formulas below divide by it.
  if (k == 0.0) return 1;
  const double f = m.Frequency[band];
  double p = 1.0;
  if (m.ScaleMode[band] == 1) {
    // The inverse of the logarithmic formula in FrequencyFromPosition: 1681 Hz in a range of
    // 30..11000 gives 101 - 100 / 2.0, so about 51.
    p = 101.0 - 100.0 / std::exp((f - m.RangeMin[band]) / k);
  } else if (m.ScaleMode[band] == 2) {
    p = (f - m.RangeMax[band]) / k + 100.0;
  }
  if (!std::isfinite(p)) return 1;
  return ToInt32(p);
}

int16_t WidthFromPosition(const BandModel& m, int band) {
  if (!IsParametric(band)) return 0;
  const double f = m.Frequency[band];
  // Each step that fails leaves its result 0 and the next goes on.
  int32_t a = 0;
  if (m.FilterType[band] != 0) {
    const double v = RoundHalfEven(f * static_cast<double>(m.WidthFactor[band]));
    if (std::isfinite(v) && std::fabs(v) < 2147483647.0) a = static_cast<int32_t>(v);
  } else {
    // The band edges lie two thirds of an octave apart, ratio r of about 1.587, and are placed so
    // that their arithmetic mean is f. For 1000 Hz they are about 773 and 1227, which makes a 454.
    const double r = std::pow(2.0, 2.0 / 3.0);
    const double lo = 2.0 * f / (1.0 + r);
    const double hi = 2.0 * f * r / (1.0 + r);
    a = ToInt32(hi - lo);
  }
  // a is the widest width and n, about a / 26.67, the narrowest. WidthPosition moves linearly
  // between them in 99 steps: with a = 454 and n = 17, position 1 gives 454 and position 100 gives
  // 17.
  const int32_t n = ToInt32(a / 26.66667);
  const float s = static_cast<float>((static_cast<double>(a) - n) / 99.0);
  bool ok = false;
  const int16_t w =
      ToInt16(static_cast<double>(a) - (static_cast<double>(m.WidthPosition[band]) - 1.0) * s, ok);
  return ok ? w : int16_t{0};
}

int16_t ShelfLimit(int32_t rate) {
  if (rate >= 44100 && rate <= 48000) return 16000;
  // Rounding before the floor keeps a product that falls a hair under a whole hundred from losing
  // 100 Hz: 88200 gives 32000, not 31900.
  return FloorToHundreds(RoundHalfEven(static_cast<double>(rate) * 0.36281179138321995));
}

int16_t ParametricLimitRounded(int32_t rate, float factor) {
  // Rounding first can lift the result by a whole hundred over ParametricLimitFloored: a rate of
  // 11999 at factor 1 is 2999.75, which gives 3000 here and 2900 there.
  const double l = static_cast<double>(rate) / 4.0 / static_cast<double>(UsableFactor(factor));
  return FloorToHundreds(RoundHalfEven(l));
}

int16_t ParametricLimitFloored(int32_t rate, float factor) {
  return FloorToHundreds(static_cast<double>(rate) / 4.0 /
                         static_cast<double>(UsableFactor(factor)));
}

double MasterGainFromSlider(int32_t position) {
  // A cubic in nested form. Position 40, where ResetBands leaves the slider, would give about
  // -0.54 dB.
  const double v = position;
  return 3.0 + v * (v * (0.0016542398 - 7.3697501e-6 * v) - 0.14299442);
}

void DesignBand(BandModel& m, int band, int32_t rate) {
  if (!IsBand(band)) return;
  BandCoefficients& c = m.Coefficients;
  // Frequency is 32 bits wide but the designer is handed 16, so larger values are held at the
  // limit instead of wrapping to a negative frequency.
  const int16_t freq = SaturateInt16(m.Frequency[band]);
  if (IsParametric(band)) {
    CalcoloCoefMd(m.FilterType[band], freq, rate, m.BandGains[band], m.Width[band], &c.b0[band],
                  &c.b1[band], &c.b2[band], &c.a1[band], &c.a2[band]);
  } else if (band == kHighShelf) {
    CalcoloCoefHs(freq, rate, m.BandGains[band], &c.b0[band], &c.b1[band], &c.b2[band],
                  &c.a1[band], &c.a2[band]);
  } else {
    CalcoloCoefLs(freq, rate, m.BandGains[band], &c.b0[band], &c.b1[band], &c.b2[band],
                  &c.a1[band], &c.a2[band]);
  }
}

std::string NumberText(int32_t value) {
  return value >= 0 ? " " + std::to_string(value) : std::to_string(value);
}

std::string MasterGainText(double gainDb) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", gainDb);
  std::string s(buf);
  // A gain that rounds to zero reads 0.00, never -0.00.
  if (s == "-0.00") s = "0.00";
  return s;
}

void SetBandDefaults(BandModel& m, int32_t rate) {
  for (int b = 0; b < kParametricBands; ++b) {
    m.ScaleMode[b] = 1;
    m.RangeMin[b] = 30;
    m.Frequency[b] = 30;
    m.WidthPosition[b] = 100;
    m.FilterType[b] = 1;
    m.WidthFactor[b] = 1.0f;
  }
  m.ScaleMode[kHighShelf] = 1;
  m.ScaleMode[kLowShelf] = 1;
  m.RangeMin[kHighShelf] = 1000;
  m.RangeMin[kLowShelf] = 30;
  m.Frequency[kHighShelf] = 1000;
  m.Frequency[kLowShelf] = 30;
  m.RangeMax[kLowShelf] = 1000;
  m.Coefficients = BandCoefficients{};
  for (int b = 0; b < kBands; ++b) {
    m.BandGains[b] = 0;
    m.KnobGain[b] = 0;
  }
  for (int b = 0; b < kParametricBands; ++b) {
    // RangeMax starts at the limit itself, so a fresh band covers the full range: 30..11000 at
    // 44100 samples/s.
    m.RangeLimit[b] = ParametricLimitRounded(rate, 1.0f);
    m.RangeMax[b] = m.RangeLimit[b];
  }
  m.RangeLimit[kLowShelf] = 1000;
  m.RangeLimit[kHighShelf] = ShelfLimit(rate);
  m.RangeMax[kHighShelf] = m.RangeLimit[kHighShelf];
  m.MasterGain = 0.0;
}

void ResetBands(BandModel& m, ControlState& c, int32_t rate) {
  SetBandDefaults(m, rate);
  for (int b = 0; b < kBands; ++b) {
    c.FrequencyKnob[b] = 1;
    // Needs the defaults in place, since Width is computed from Frequency, FilterType, WidthFactor
    // and WidthPosition.
    RefreshFrequencyDisplay(m, b);
  }
  for (int b = 0; b < kParametricBands; ++b) c.WidthKnob[b] = 1;
  // Gain knob ranges follow from the range toggles; the values go to 0.
  for (int b = 0; b < kBands; ++b) c.GainKnob[b] = 0;
  for (int b = 0; b < kParametricBands; ++b) m.WidthPosition[b] = 100;
  // The gain knobs must be at 0 by now, because this handler and OnBypass copy GainKnob into
  // BandGains. On a later reset, bands that are already on return at once and keep the cleared
  // coefficients.
  for (int b = 0; b < kBands; ++b) OnBandToggle(m, c, b, true, rate);
  OnBypass(m, c, false, rate);
  for (int b = 0; b < kParametricBands; ++b) OnFilterTypeToggle(m, c, b, false, rate);
  for (int b = 0; b < kParametricBands; ++b) OnGainRangeToggle(m, c, b, false, rate);
  // Positioning the slider from code does not run its rule: MasterGain stays
  // 0.0 and the readout shows 0.00 until the user moves it.
  c.Slider = 40;
}

void RefreshFrequencyDisplay(BandModel& m, int band) {
  if (!IsBand(band)) return;
  m.FrequencyTyped[band] = 0;
  if (IsParametric(band)) m.Width[band] = WidthFromPosition(m, band);
}

Notice OnFrequencyKnob(BandModel& m, ControlState& c, int band, int32_t position, int32_t rate) {
  if (!IsBand(band)) return {};
  c.FrequencyKnob[band] = ClampPosition(position);
  // A typed frequency is kept for this one event, as recomputing it from one of 100 positions
  // would replace it with the nearest step. The flag is then cleared, so the next turn follows the
  // knob.
  if (m.FrequencyTyped[band] != 1) m.Frequency[band] = FrequencyFromPosition(m, band, c.FrequencyKnob[band]);
  m.FrequencyTyped[band] = 0;
  if (IsParametric(band)) m.Width[band] = WidthFromPosition(m, band);
  // A band with gain 0 is not redesigned; the handlers that can make its gain nonzero again run
  // DesignBand themselves, with the frequency and width then current.
  if (m.BandGains[band] != 0) DesignBand(m, band, rate);
  return PublishBandChange(c, band);
}

Notice OnWidthKnob(BandModel& m, ControlState& c, int band, int32_t position, int32_t rate) {
  if (!IsParametric(band)) return {};
  c.WidthKnob[band] = ClampPosition(position);
  // The two scales run in opposite directions: knob 1 gives WidthPosition 100, the narrowest, and
  // knob 100 gives 1, the widest.
  m.WidthPosition[band] = 101 - c.WidthKnob[band];
  m.Width[band] = WidthFromPosition(m, band);
  if (m.BandGains[band] != 0) DesignBand(m, band, rate);
  return PublishBandChange(c, band);
}

Notice OnGainKnob(BandModel& m, ControlState& c, int band, int16_t value, int32_t rate) {
  if (!IsBand(band)) return {};
  const int16_t hi = GainKnobMax(c, band);
  c.GainKnob[band] = value > hi ? hi : (value < -hi ? static_cast<int16_t>(-hi) : value);
  RunGainKnob(m, c, band, rate);
  return PublishBandChange(c, band);
}

Notice OnFilterTypeToggle(BandModel& m, ControlState& c, int band, bool pressed, int32_t rate) {
  if (!IsParametric(band) || c.TypePressed[band] == pressed) return {};
  c.TypePressed[band] = pressed;
  if (pressed) {
    m.FilterType[band] = 0;
    m.RangeLimit[band] = ShelfLimit(rate);
  } else {
    m.FilterType[band] = 1;
    // The comparison uses the unrounded limit, so at 44100 and factor 3 (3675) a maximum of 3650
    // stays, while one of 11000 is lowered to 3600.
    const double l =
        static_cast<double>(rate) / 4.0 / static_cast<double>(UsableFactor(m.WidthFactor[band]));
    const bool lowered = m.RangeMax[band] > l;
    if (lowered) m.RangeMax[band] = ParametricLimitRounded(rate, m.WidthFactor[band]);
    // The lowered maximum lies in hundreds below L, so a minimum between the
    // two (3650 under 3600 at factor 3) would leave the range upside down:
    // such a minimum goes back to 30 too, as one above L does, so that the
    // range keeps the span the frequency dialog asks of it.
    if (m.RangeMin[band] > l || (lowered && m.RangeMin[band] > m.RangeMax[band] - kParametricSpan))
      m.RangeMin[band] = 30;
    // Just the upper end is checked, because RangeMin has either stayed or gone back to 30.
    if (m.Frequency[band] > m.RangeMax[band]) m.Frequency[band] = m.RangeMax[band];
  }
  // The range may have changed under an unchanged frequency, so the knob is moved to match it. The
  // refresh then recomputes Width for the new filter type, which has to happen before DesignBand.
  c.FrequencyKnob[band] = ClampPosition(PositionFromFrequency(m, band));
  RefreshFrequencyDisplay(m, band);
  if (m.BandGains[band] != 0) DesignBand(m, band, rate);
  return PublishBandChange(c, band);
}

Notice OnGainRangeToggle(BandModel& m, ControlState& c, int band, bool pressed, int32_t rate) {
  if (!IsParametric(band) || c.RangePressed[band] == pressed) return {};
  c.RangePressed[band] = pressed;
  bool ok = false;
  // Starts from KnobGain, not BandGains, so the setting survives while the band is off. Halves go
  // to the even neighbour: releasing the toggle turns 7 into 4 and 5 into 2.
  const double scaled = (pressed ? 2.0 : 0.5) * m.KnobGain[band];
  const int16_t g = ToInt16(scaled, ok);
  if (ok) m.BandGains[band] = g;
  // The knob keeps its angle while its scale doubles or halves.
  const int16_t hi = GainKnobMax(c, band);
  int16_t v = m.BandGains[band];
  if (v > hi) v = hi;
  if (v < -hi) v = static_cast<int16_t>(-hi);
  c.GainKnob[band] = v;
  m.KnobGain[band] = v;
  // Designed before the gain is zeroed below, so the coefficients match the knob even when the
  // band is off or bypassed.
  DesignBand(m, band, rate);
  if (!c.BandOn[band] || c.Bypass) m.BandGains[band] = 0;
  return PublishBandChange(c, band);
}

Notice OnBandToggle(BandModel& m, ControlState& c, int band, bool pressed, int32_t rate) {
  if (!IsBand(band) || c.BandOn[band] == pressed) return {};
  c.BandOn[band] = pressed;
  if (pressed) {
    // The level comes back from the knob, which may have been turned while the band was off. Under
    // bypass the band is still designed with that gain before BandGains returns to 0.
    m.BandGains[band] = c.GainKnob[band];
    DesignBand(m, band, rate);
    if (c.Bypass) m.BandGains[band] = 0;
  } else {
    m.BandGains[band] = 0;
  }
  Notice n;
  if (c.Bypass) return n;
  n.Redraw = true;
  n.Send = true;
  n.Code = static_cast<int16_t>(band);
  return n;
}

Notice OnBypass(BandModel& m, ControlState& c, bool pressed, int32_t rate) {
  if (c.Bypass == pressed) return {};
  c.Bypass = pressed;
  for (int b = 0; b < kBands; ++b) {
    if (pressed) {
      m.BandGains[b] = 0;
    } else if (c.BandOn[b]) {
      m.BandGains[b] = c.GainKnob[b];
      DesignBand(m, b, rate);
    }
  }
  // Sent in both directions, whereas the band handlers stay silent while bypass is on.
  return Notice{true, true, -2};
}

Notice OnSlider(BandModel& m, ControlState& c, int32_t position) {
  c.Slider = position < 0 ? 0 : (position > 300 ? 300 : position);
  m.MasterGain = MasterGainFromSlider(c.Slider);
  if (c.Bypass) {
    for (int b = 0; b < kBands; ++b) m.BandGains[b] = 0;
  }
  // The volume is passed on even under bypass, and without a redraw.
  return Notice{false, true, -1};
}

}  // namespace kv::eq
