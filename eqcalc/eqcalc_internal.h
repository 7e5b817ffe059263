// Internal routines of eqcalc25, reachable from the library's own code and its
// tests (which link the object library), not exported from libeqcalc25.so.
#pragma once

#include <cstdint>

#include "eqcalc/designs.h"
#include "eqcalc/eqcalc25.h"

namespace eqcalc {

// Values in the sample block: one block of 16-bit samples as doubles, stereo
// interleaved (left at even indices).
constexpr int32_t kBlockValues = 16384;

// Fixed storage of one run: the sample block and the section state
// [band][channel slot][x1, x2, y1, y2].
extern double g_block[kBlockValues];
extern double g_state[5][2][4];

// First-order low-shelf prototype: gain dB at DC, 0 dB at Nyquist, -3 dB at
// 20 Hz for cuts of 4 dB or more. cr = cos(wr).
Prototype CalcoloPrototipo(int16_t gain, double cr);

// The reference angle pair of the last design call (module state).
double ReferenceAngle();
double ReferenceCosine();

// How many correction passes the last type-0 design made.
int LastResonatorPasses();

// Sets every section state value to 0.0.
void ResetSectionState();

}  // namespace eqcalc

// Section routines over g_block, using and updating g_state[band].
// channels <= 0 or > 2: nothing is done (files of more channels are refused at open).
void FiltraSezione2(int16_t band, int32_t count, int16_t channels, double b0, double b1, double b2,
                    double a1, double a2);
void FiltraSezione1(int16_t band, int32_t count, int16_t channels, double b0, double b1, double a1);

namespace eqcalc {

// Bytes of one offline block.
constexpr int32_t kBlockBytes = 32768;

// The active sections of a run, in cascade order (band order, band 4 left out
// once merged into band 3), all in the second-order or all in the
// first-order form.
struct Cascade {
  int n = 0;
  bool secondOrder = true;
  double b0[5] = {}, b1[5] = {}, b2[5] = {}, a1[5] = {}, a2[5] = {};
};

// A run's cascade state, zero at its start: x = {x1 left, x1 right, x2 left,
// x2 right} of the first section's input, y[j] = {{y1 left, y1 right}, {y2
// left, y2 right}} of section j (each section's input history is the output
// history of the one before). Mono uses the left slots.
struct CascadeState {
  double x[4] = {};
  double y[5][2][2] = {};
};

// Filters count 16-bit values of pcm (channels interleaved; 1 or 2, other
// counts pass unfiltered) through the cascade in one walk, then applies the
// linear gain, clips to -32768..32767 (counted), rounds (exact halves
// towards zero) and stores each result over its input. Returns the clips.
int32_t FiltraCascata(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
                      double linear);

// The same cascade, keeping only the largest magnitude of its results:
// returns the larger of peak and the block's peak (NaN results never count).
double PiccoCascata(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
                    double peak);

// The stereo kernel: both channels in one SSE2 register where the build
// targets it (every x86-64), else one plain walk per channel. Tests and
// benchmarks switch between them.
enum class Kernel { kPlain, kSse2 };
void SetKernel(Kernel k);  // kSse2 without SSE2 selects kPlain
Kernel ActiveKernel();
bool HaveSse2Kernel();

// The progress bar's right edge for block k of blocks, in pixels; calls
// progress (when given) with it. Returns the edge.
int32_t DisegnaProgresso(KvProgressFn progress, void* user, int32_t blocks, int32_t k);

// Rounds a clipped sample value to 16 bits: nearest, exact halves towards zero.
inline int16_t RoundSample(double v) {
  const auto s = static_cast<int32_t>(v);  // towards zero
  // One up when the rest exceeds a half, else one down when it is below
  // minus a half (after a step up the rest lies in (-0.5, 0), so the second
  // test, made with the new value, could not hold). Written without branches:
  // the rest of audio samples is as good as random, and a mispredicted jump
  // per sample would cost more than the filtering.
  const double rest = v - s;
  return static_cast<int16_t>(s + static_cast<int32_t>(rest > 0.5) - static_cast<int32_t>(rest < -0.5));
}

}  // namespace eqcalc
