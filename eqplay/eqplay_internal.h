// Internals of eqplay25: the live filter set and its block filter, the meter
// and counter arithmetic. Pure functions over their arguments, so the engine,
// the tests and the benchmarks run the very same code.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "eqcalc/response.h"

namespace eqplay {

constexpr int kBands = 5;

// The engine's copy of the caller's filter settings, and the per-band history
// it carries from block to block.
struct LiveSet {
  double b0[kBands] = {}, b1[kBands] = {}, b2[kBands] = {}, a1[kBands] = {}, a2[kBands] = {};
  int16_t gains[kBands] = {};  // a band takes part when its value is nonzero
  int16_t activeBands = 0;     // nonzero gains after the shelf merge
  double masterGainDb = 0.0;
  // The level match: a gain in dB on top of the master gain (0: none), and
  // the factor the last block ended at. When the gain changes, the next
  // block moves from that factor to the new one frame by frame, so the level
  // never jumps.
  double trimDb = 0.0;
  double trimNow = 1.0;
  // [channel][band][x1, x2, y1, y2]
  double history[2][kBands][4] = {};
  int16_t bandsDone = 0;
  bool overloaded = false;
};

// The five coefficient arrays of an exported call (element i for band i) as
// one value: the conversion at the library's boundary.
inline eqcalc::CoefficientSet CoefficientSetOf(const double* b0, const double* b1, const double* b2,
                                               const double* a1, const double* a2) {
  eqcalc::CoefficientSet set;
  for (int i = 0; i < kBands; ++i) {
    set.b0[i] = b0[i];
    set.b1[i] = b1[i];
    set.b2[i] = b2[i];
    set.a1[i] = a1[i];
    set.a2[i] = a2[i];
  }
  return set;
}

// Copies the caller's coefficients and gains into the set (history untouched).
void CopySettings(LiveSet& live, const eqcalc::CoefficientSet& set, const int16_t* gains);
// The same from another live set (a change handed to the real-time thread).
void CopySettings(LiveSet& live, const LiveSet& from);

// Counts the active bands; with both shelves active merges band 4 into band 3
// (one second-order section filtered with band 3's history) and drops band 4.
void MergeShelves(LiveSet& live);

void ResetFilterHistory(LiveSet& live);

// Band codes: -1, -3 keep the history; 0..4 clear that band on both channels;
// -2 clears all; any other code keeps it.
void ApplyBandCode(LiveSet& live, int32_t code);

// The conversion of a filtered value to a sample: nearest, ties to even; a
// value outside -32768..32767 (or not a number) becomes -32768 and sets
// `overloaded`. Nothing is clipped. Integer steps only, so the caller's
// floating-point rounding mode does not change the result.
inline int16_t ToSample(double v, bool& overloaded) {
  if (v > -32769.0 && v < 32768.0) {  // false for NaN
    int32_t i = static_cast<int32_t>(v);  // toward zero, in every rounding mode
    const double frac = v - static_cast<double>(i);  // exact for |v| < 2^15
    if (frac > 0.5 || (frac == 0.5 && (i & 1))) ++i;
    else if (frac < -0.5 || (frac == -0.5 && (i & 1))) --i;
    if (i >= -32768 && i <= 32767) return static_cast<int16_t>(i);
  }
  overloaded = true;
  return -32768;
}

// The level match's factor for a gain in dB (exactly 1 for 0 dB).
inline double TrimFactor(double trimDb) { return trimDb == 0.0 ? 1.0 : std::pow(10.0, trimDb * 0.05); }

// Filters the first bytes / 2 samples of `samples` (interleaved, channels 1 or
// 2) in place through the active bands and the master gain. scratch holds at
// least bytes / 2 doubles. With a level match (trimDb, or a factor still on
// its way to it) each output is R(y x g x t), t moving linearly from trimNow
// to the match's factor over the block's frames (reaching it at the last).
void FilterBlock(LiveSet& live, int16_t* samples, uint32_t bytes, int16_t channels,
                 double* scratch);

struct Levels {
  int32_t second;  // samples p + 1: the second channel of a stereo file (right meter)
  int32_t first;   // samples p: the first channel (left meter)
};

// The levels near byte offset `offset` (a whole frame) of a block of
// `blockBytes` bytes, from a window of rate / 100 samples centred on it. The
// window starts on a whole frame, so sample p is always the first channel.
Levels MeasurePeaks(const int16_t* block, uint32_t blockBytes, uint32_t offset, uint32_t rate,
                    int16_t channels = 2);

// FF's result for the device layer's answer to a rate change: 0 done, 5..8
// (invalid handle, no driver, no memory, not supported) as 1..4, any other
// value as it is.
int32_t FFResult(int32_t deviceResult);

// One DrawDisplay call of the counter: digits first..last show value (-1 none).
struct CounterCall {
  int32_t first, last, value;
};
struct CounterLayout {
  std::array<CounterCall, 5> calls;
  int count;
};

// The counter at `frames` played: with mode nonzero the frame count over all
// eight digits; with mode 0 minutes, seconds and hundredths.
CounterLayout CounterDigits(uint32_t frames, uint32_t rate, int32_t mode);

// The byte offset of the playing point inside the playing block: (blockAlign
// x frames) mod blockBytes in 32-bit unsigned arithmetic.
inline uint32_t PlayingOffset(uint16_t blockAlign, uint32_t frames, uint32_t blockBytes) {
  return blockBytes == 0 ? 0u : static_cast<uint32_t>(blockAlign * frames) % blockBytes;
}

}  // namespace eqplay
