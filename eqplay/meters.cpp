// Meter levels and counter digits: values only; the engine does the drawing.
#include <cmath>

#include "eqplay/eqplay_internal.h"

namespace eqplay {

namespace {

int32_t LevelOf(int16_t peak) {
  const double d = peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -45.0;
  return static_cast<int32_t>(100.0 + d * 100.0 / 45.0);  // truncated toward zero
}

// |v| in 16 bits: -32768 stays negative and so never counts as a peak.
int16_t Abs16(int16_t v) { return v < 0 ? static_cast<int16_t>(-static_cast<int32_t>(v)) : v; }

}  // namespace

Levels MeasurePeaks(const int16_t* block, uint32_t blockBytes, uint32_t offset, uint32_t rate,
                    int16_t channels) {
  const int16_t n = static_cast<int16_t>(rate / 100);  // 441 at 44100 Hz
  // Half the window, in whole frames: where (rate / 100) / 2 is odd (88200 Hz,
  // 37800 Hz) an odd start would swap the channels on the meters.
  const int32_t frame = channels > 1 ? channels : 1;
  const int32_t half = n / 2 - (n / 2) % frame;
  const int32_t s0 = static_cast<int32_t>(offset / 2) - half;
  const int64_t samples = blockBytes / 2;
  int16_t m1 = 0, m0 = 0;
  for (int32_t j = 0; j < n; j += 2) {
    const int32_t p = s0 + j;
    // The second test keeps sample p + 1 inside the block whatever the rate
    // and block size; for whole stereo frames it is implied by the first.
    if (offset + 2u * static_cast<uint32_t>(j) < blockBytes && p > 0 && p + 1 < samples) {
      const int16_t a1 = Abs16(block[p + 1]), a0 = Abs16(block[p]);
      if (a1 > m1) m1 = a1;
      if (a0 > m0) m0 = a0;
    }
  }
  return Levels{LevelOf(m1), LevelOf(m0)};
}

int32_t FFResult(int32_t deviceResult) {
  switch (deviceResult) {
    case 0: return 0;
    case 5: return 1;  // invalid handle: no device open
    case 6: return 2;  // no driver
    case 7: return 3;  // no memory
    case 8: return 4;  // not supported
    default: return deviceResult;
  }
}

CounterLayout CounterDigits(uint32_t frames, uint32_t rate, int32_t mode) {
  CounterLayout out{};
  if (mode != 0) {
    out.calls[0] = {0, 7, static_cast<int32_t>(frames)};
    out.count = 1;
    return out;
  }
  // Truncations as the display has always done them; a rate of 0 shows zero.
  const double per_ms = rate * 0.001;
  const int64_t ms = per_ms > 0.0 ? static_cast<int64_t>(frames / per_ms) : 0;
  const int64_t s = static_cast<int64_t>(static_cast<double>(ms) * 0.001);
  const int64_t h = static_cast<int64_t>(static_cast<double>(ms % 1000) * 0.1);
  out.calls[0] = {0, 1, static_cast<int32_t>(h)};
  out.calls[1] = {2, 2, -1};
  out.calls[2] = {3, 4, static_cast<int32_t>(s % 60)};
  out.calls[3] = {5, 5, -1};
  out.calls[4] = {6, 7, static_cast<int32_t>(s / 60)};
  out.count = 5;
  return out;
}

}  // namespace eqplay
