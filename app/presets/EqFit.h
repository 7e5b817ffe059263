// Fitting our bands to a target curve: the three type-1 parametric bands,
// the two shelves and the volume, chosen from the settings a person can
// reach in the program (whole-dB gains, integer frequencies within the band
// limits at the rate, width knob positions 1..100 and width factors 1..3),
// so that the RMS difference from the target on a log-frequency grid is as
// small as we can find and the curve never rises above the target's highest
// level. A continuous search (NLopt's Sbplx, bounded and derivative-free)
// from several starts (greedy additions, the file's own filters, the
// curve's own bumps, basin hops, each shelf's corner moved), each start
// brought to the bottom of its valley by Levenberg-Marquardt on the curve's
// derivatives; then, for each of them, a search over the reachable
// settings around them. A curve our bands make exactly comes back as those
// settings. Pure: designs through eqcalc/designs.h only, so it runs on any
// thread. Qt-free.
#pragma once

#include <cstdint>
#include <vector>

#include "eqcalc/response.h"

namespace kv::presets {

struct PeakSetting {
  int32_t frequency = 0;  // Hz
  int16_t knob = 100;     // width knob position 1..100
  float factor = 1.0f;    // width factor 1..3
  int16_t width = 0;      // the width these give, Hz
  int16_t gain = 0;       // dB; 0: the band is not used
};

struct ShelfSetting {
  int32_t frequency = 0;  // Hz
  int16_t gain = 0;       // dB; 0: not used
};

struct FitBands {
  PeakSetting peak[3];  // in frequency order once fitted
  ShelfSetting high;
  ShelfSetting low;
};

// A filter of the file the fit may start from: a peak (centre, Q, gain) or
// a shelf (its frequency and gain).
struct FitSeed {
  enum class Kind { kPeak, kLowShelf, kHighShelf } kind = Kind::kPeak;
  double frequency = 0;  // Hz
  double q = 0;
  double gainDb = 0;
};

// A log-frequency grid of points from 20 Hz to the lower of 20 kHz and just
// under half the rate.
std::vector<double> FitGrid(int32_t rate, int points);

// The highest frequencies the bands reach at a rate: a type-1 band with
// width factor 1, the high shelf.
int32_t PeakLimit(int32_t rate);

// The width in Hz of a type-1 band at centre f with the factor and knob.
int16_t PeakWidth(int32_t f, float factor, int knob);

// The largest width factor whose frequency limit still admits f (1 when
// even factor 1 does not).
float MaxFactorAt(int32_t f, int32_t rate);

// Our sections for the settings (bands of gain 0 are left out), as the
// program designs them.
void DesignFitBands(const FitBands& b, int32_t rate, eqcalc::CoefficientSet& set, int16_t gains[5]);

// How far our curve's highest level may pass the target's: the error of a
// table's straight lines between its points near a narrow peak's top (a
// table of 0.05 % steps), so that a curve our bands make exactly keeps its
// own volume; an amplitude of 1.0006, nothing anyone hears.
inline constexpr double kHeadroomSlackDb = 0.005;

// The volume for curve s (ours without volume) against target t: the mean
// difference, lowered until max(s) + volume <= max(t) + kHeadroomSlackDb,
// held to -90 .. 3 dB.
double HeadroomVolume(const std::vector<double>& s, const std::vector<double>& t);

// Rounds a volume down to 0.01 dB (so that a headroom volume stays one).
double VolumeStepBelow(double volumeDb);

// The volume a person can set (0.01 dB steps) for curve s against target t:
// the mean difference to the nearest step, or the step at or below the
// headroom bound (max(t) - max(s) + kHeadroomSlackDb) when that is lower;
// held to -90 .. 3 dB.
double StepVolume(const std::vector<double>& s, const std::vector<double>& t);

// The fit itself: target[i] in dB at grid[i]; seeds from the file's own
// filters, when it has them. Returns the bands; the volume follows with
// HeadroomVolume.
FitBands FitToTarget(const std::vector<double>& grid, const std::vector<double>& target, int32_t rate,
                     const std::vector<FitSeed>& seeds);

}  // namespace kv::presets
