// The band model: the settings of the five equalizer bands as parallel
// arrays, every conversion between knob positions and frequencies, widths and
// gains, the frequency limits that follow from the sample rate, the band
// defaults, the readout texts, and the effect of every band control on the
// model. Qt-free: the main window mirrors ControlState in its widgets, and
// kelva25-process runs the same code without windows.
//
// Band index: 0, 1, 2 parametric, 3 high shelf, 4 low shelf.
// Units: frequencies and widths in Hz, gains in whole dB, rates in samples/s.
#pragma once

#include <cstdint>
#include <string>

#include "eqcalc/response.h"

namespace kv::eq {

inline constexpr int kBands = 5;
inline constexpr int kParametricBands = 3;
inline constexpr int kHighShelf = 3;
inline constexpr int kLowShelf = 4;

// The narrowest frequency range the frequency dialog accepts, Hz: 100 for the
// high shelf, 50 for the other bands; and the lowest range minimum, Hz.
inline constexpr int16_t kParametricSpan = 50;
inline constexpr int16_t kHighShelfSpan = 100;
inline constexpr int16_t kHighShelfLowest = 1000;
inline constexpr int16_t kLowestFrequency = 30;

// The highest sample rate the model supports: above it the high shelf's
// limit no longer fits the 16-bit range fields (and the preset records that
// store them). Files above this rate are refused at open with
// UnsupportedRateMessage.
inline constexpr int32_t kMaxModelRate = 90315;

// True when rate <= kMaxModelRate.
bool RateSupported(int32_t rate);
// The refusal for a file whose rate is above kMaxModelRate.
std::string UnsupportedRateMessage(int64_t rate);

// The five coefficient arrays, element i designed for band i; handed to the
// libraries as whole arrays in the order b0, b1, b2, a1, a2.
using BandCoefficients = ::eqcalc::CoefficientSet;
static_assert(kBands == ::eqcalc::kSetBands);

// The model's fields. The element widths are those the libraries and the
// preset records expect. Everything is zero until the first ResetBands.
struct BandModel {
  int32_t Frequency[kBands] = {};   // centre (parametric) or cut (shelf) frequency, Hz
  int16_t RangeMin[kBands] = {};    // frequency at knob position 1, Hz
  int16_t RangeMax[kBands] = {};    // frequency at knob position 100, Hz
  int16_t RangeLimit[kBands] = {};  // highest RangeMax the frequency dialog accepts, Hz
  int16_t ScaleMode[kBands] = {};   // 1 logarithmic knob scale, 2 linear
  int16_t FilterType[kParametricBands] = {};   // 1 proportional width (default), 0 two-thirds octave
  float WidthFactor[kParametricBands] = {};    // 1.0 .. 3.0, used by filter type 1
  int32_t WidthPosition[kParametricBands] = {};// 101 - width knob position: 1 widest .. 100 narrowest
  int16_t Width[kParametricBands] = {};        // bandwidth handed to the designer, Hz
  int16_t KnobGain[kBands] = {};    // the gain knob's value, dB; kept while the band is off
  int16_t BandGains[kBands] = {};   // effective gain, dB: KnobGain while on and not bypassed, else 0
  BandCoefficients Coefficients;
  int16_t FrequencyTyped[kBands] = {};  // 1 after the frequency dialog's box changed for this band
  double MasterGain = 0.0;          // volume, dB
};

// The states of the main window's band controls, as far as the model depends
// on them. The main window owns one and shows it in its widgets.
struct ControlState {
  int32_t FrequencyKnob[kBands] = {};         // positions 1..100
  int32_t WidthKnob[kParametricBands] = {};   // positions 1..100
  int16_t GainKnob[kBands] = {};              // dB, within GainKnobMin/Max
  bool BandOn[kBands] = {};                   // on/off toggles pressed (band on)
  bool TypePressed[kParametricBands] = {};    // filter type toggles pressed (FilterType 0)
  bool RangePressed[kParametricBands] = {};   // gain range toggles pressed (+-24 dB)
  bool Bypass = false;                        // global bypass pressed
  int32_t Slider = 0;                         // volume slider position 0..300, 0 at the top
};

// The gain knob's range for a band: +-12 dB for a parametric band whose gain
// range toggle is released, else +-24 dB.
int16_t GainKnobMax(const ControlState& c, int band);
inline int16_t GainKnobMin(const ControlState& c, int band) { return static_cast<int16_t>(-GainKnobMax(c, band)); }

// ---- Conversions -----------------------------------------------------------

// Nearest integer, exact halves to the even neighbour (2.5 -> 2, -1.5 -> -2),
// whatever the current rounding mode.
double RoundHalfEven(double x);

// Frequency at knob position 1..100 under the band's ScaleMode, RangeMin and
// RangeMax. Position 1 gives RangeMin and 100 gives RangeMax. 0 for a band
// whose ScaleMode is neither 1 nor 2.
int32_t FrequencyFromPosition(const BandModel& m, int band, int32_t position);

// Knob position of the band's current Frequency; not clamped (it lies in
// 1..100 while Frequency lies in the band's range). 1 when the range is empty.
int32_t PositionFromFrequency(const BandModel& m, int band);

// Width in Hz of a parametric band from Frequency, WidthFactor, FilterType and
// WidthPosition; 0 when the width does not fit 16 bits.
int16_t WidthFromPosition(const BandModel& m, int band);

// Highest shelf (and type-0 parametric) frequency at a rate, Hz: 16000 for
// 44100..48000, else rate x 16000/44100 rounded and floored to hundreds.
// Saturates at 32700 above kMaxModelRate.
int16_t ShelfLimit(int32_t rate);

// Highest type-1 parametric frequency at a rate and width factor, Hz.
// Rounded form: rate / 4 / factor rounded, then floored to hundreds (band
// defaults and the filter type toggle). Floored form: the real rate / 4 /
// factor floored to hundreds (frequency dialog and preset rate check).
// Both saturate at 32700; a factor that is not a finite value >= 1 is taken as 1.
int16_t ParametricLimitRounded(int32_t rate, float factor);
int16_t ParametricLimitFloored(int32_t rate, float factor);

// Volume in dB for a slider position 0..300 (0 -> +3.00, 30 -> 0.00, 300 -> -90.00).
double MasterGainFromSlider(int32_t position);

// Designs the band's element of Coefficients through eqcalc25 with its
// effective gain (BandGains) at the given rate.
void DesignBand(BandModel& m, int band, int32_t rate);

// ---- Readout texts ---------------------------------------------------------

// Decimal digits with one leading blank for values >= 0, a minus sign for
// negative values: " 1000", "-12", " 0".
std::string NumberText(int32_t value);
// The volume readout: at least one integer digit, two decimals, minus sign
// for negative values, no blank: "3.00", "0.00", "-0.54".
std::string MasterGainText(double gainDb);

// ---- Control handlers: their effect on the model ---------------------------

// What a handler asks the window to pass on: Redraw the response curve (when
// the monitor is shown) and, when a preview plays, send the coefficient set
// with Code. Send false means the change goes nowhere.
struct Notice {
  bool Redraw = false;
  bool Send = false;
  int16_t Code = 0;
};

// The band defaults for a rate (RangeMin/Max/Limit, Frequency, ScaleMode,
// FilterType, WidthFactor, WidthPosition, zero coefficients and gains,
// MasterGain 0.0). Only the model; ResetBands also sets the controls.
void SetBandDefaults(BandModel& m, int32_t rate);

// After every open: the band defaults, frequency knobs at 1, width knobs at 1,
// gain knobs at 0 in their reset ranges, every band on, bypass, filter type
// and gain range toggles released (a toggle that changes state runs its
// handler), slider at 40. MasterGain stays 0.0 until the slider is moved, so
// the volume readout shows "0.00".
void ResetBands(BandModel& m, ControlState& c, int32_t rate);

// Clears FrequencyTyped and, for a parametric band, recomputes Width. Run
// after a frequency knob is positioned from code. Designs nothing.
void RefreshFrequencyDisplay(BandModel& m, int band);

// A frequency knob turned by the user to position (1..100).
Notice OnFrequencyKnob(BandModel& m, ControlState& c, int band, int32_t position, int32_t rate);
// A width knob (bands 0..2) turned to position (1..100).
Notice OnWidthKnob(BandModel& m, ControlState& c, int band, int32_t position, int32_t rate);
// A gain knob turned to value (clamped into the knob's range).
Notice OnGainKnob(BandModel& m, ControlState& c, int band, int16_t value, int32_t rate);
// A filter type toggle (bands 0..2) set to pressed; nothing when unchanged.
// Released, it brings RangeMax down to the type-1 limit when above it; a
// RangeMin above the limit, or one that the lowered maximum would leave less
// than kParametricSpan below it, goes back to 30; Frequency follows into the
// range.
Notice OnFilterTypeToggle(BandModel& m, ControlState& c, int band, bool pressed, int32_t rate);
// A gain range toggle (bands 0..2) set to pressed; nothing when unchanged.
Notice OnGainRangeToggle(BandModel& m, ControlState& c, int band, bool pressed, int32_t rate);
// An on/off toggle set to pressed (band on); nothing when unchanged.
Notice OnBandToggle(BandModel& m, ControlState& c, int band, bool pressed, int32_t rate);
// The bypass toggle set to pressed; nothing when unchanged.
Notice OnBypass(BandModel& m, ControlState& c, bool pressed, int32_t rate);
// The volume slider moved to position (0..300).
Notice OnSlider(BandModel& m, ControlState& c, int32_t position);

}  // namespace kv::eq
