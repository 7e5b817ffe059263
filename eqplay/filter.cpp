// The live filter set: copying, shelf merge, history codes and the block
// filter. The block filter runs the same difference equations, band order and
// shelf merge as the offline sections; values between bands stay doubles in
// the scratch array, and only the last band's output is converted to samples.
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>

#include "eqcalc/eqcalc25.h"
#include "eqplay/eqplay_internal.h"

static_assert(std::endian::native == std::endian::little,
              "blocks hold little-endian samples and are filtered in place");

namespace eqplay {

void CopySettings(LiveSet& live, const eqcalc::CoefficientSet& set, const int16_t* gains) {
  for (int i = 0; i < kBands; ++i) {
    live.b0[i] = set.b0[i];
    live.b1[i] = set.b1[i];
    live.b2[i] = set.b2[i];
    live.a1[i] = set.a1[i];
    live.a2[i] = set.a2[i];
    live.gains[i] = gains[i];
  }
}

void CopySettings(LiveSet& live, const LiveSet& from) {
  for (int i = 0; i < kBands; ++i) {
    live.b0[i] = from.b0[i];
    live.b1[i] = from.b1[i];
    live.b2[i] = from.b2[i];
    live.a1[i] = from.a1[i];
    live.a2[i] = from.a2[i];
    live.gains[i] = from.gains[i];
  }
}

void MergeShelves(LiveSet& live) {
  int16_t n = 0;
  for (int16_t g : live.gains) n = static_cast<int16_t>(n + (g != 0));
  if (live.gains[3] != 0 && live.gains[4] != 0) {
    ImpacCoef(&live.b0[3], &live.b1[3], &live.b2[3], &live.a1[3], &live.a2[3], &live.b0[4],
              &live.b1[4], &live.a1[4]);
    live.gains[4] = 0;
    --n;
  }
  live.activeBands = n;
}

void ResetFilterHistory(LiveSet& live) { std::memset(live.history, 0, sizeof live.history); }

void ApplyBandCode(LiveSet& live, int32_t code) {
  if (code == -2) {
    ResetFilterHistory(live);
  } else if (code >= 0 && code < kBands) {
    for (auto& channel : live.history)
      for (double& v : channel[code]) v = 0.0;
  }
}

namespace {

struct Coef {
  double b0, b1, b2, a1, a2;
};

// One band over one block, channel by channel. The history stays in locals for
// the whole pass and is written back once. In: block samples or scratch; out:
// scratch (no gain) or block samples through the conversion with gain g.
template <bool kSecondOrder, bool kFromBlock, bool kToBlock>
void Section(const Coef& c, double (*history)[kBands][4], int band, int16_t* samples,
             double* scratch, uint32_t count, int16_t channels, double g, bool& overloaded) {
  const uint32_t step = static_cast<uint32_t>(channels);
  for (int16_t ch = 0; ch < channels && ch < 2; ++ch) {
    double* h = history[ch][band];
    double x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3];
    for (uint32_t k = static_cast<uint32_t>(ch); k < count; k += step) {
      const double x = kFromBlock ? static_cast<double>(samples[k]) : scratch[k];
      double y;
      if constexpr (kSecondOrder) {
        y = ((c.b1 * x1 + c.b2 * x2) - (c.a1 * y1 + c.a2 * y2)) + c.b0 * x;
        x2 = x1;
        y2 = y1;
      } else {
        y = (c.b1 * x1 - c.a1 * y1) + c.b0 * x;
      }
      x1 = x;
      y1 = y;
      if constexpr (kToBlock) {
        samples[k] = ToSample(y * g, overloaded);
      } else {
        scratch[k] = y;
      }
    }
    h[0] = x1;
    h[1] = x2;
    h[2] = y1;
    h[3] = y2;
  }
}

// The sums are those of round-to-nearest arithmetic whatever mode the thread
// that runs the filter was left in (a new thread inherits its creator's).
class NearestRounding {
 public:
  NearestRounding() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~NearestRounding() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
  }
  NearestRounding(const NearestRounding&) = delete;
  NearestRounding& operator=(const NearestRounding&) = delete;

 private:
  const int saved_;
};

// After a while of digital silence a band's history decays into subnormal
// numbers and stays there (rounding holds the recursion at the smallest
// steps), and arithmetic on subnormals is many times slower on common
// processors. A band at rest, all four values of a channel below 2^-600, is
// therefore set to exact zeros at the end of the block. Such values cannot
// reach a sample: while the silence lasts every output they feed stays below
// 2^-560 and converts to 0, as it would from zeros; when sound comes back its
// first terms are at least 2^-20 (a coefficient times a whole sample, or such
// a value's filtered form), and a term below 2^-560 added to them vanishes in
// the rounding of the sum, so the sums are the very doubles that zeros give.
// The offline run is unchanged, and live and offline results stay equal.
void SettleHistory(LiveSet& live) {
  constexpr double kRest = 0x1p-600;
  for (int band = 0; band < kBands; ++band) {
    if (live.gains[band] == 0) continue;
    for (auto& channel : live.history) {
      double* h = channel[band];
      if (std::fabs(h[0]) < kRest && std::fabs(h[1]) < kRest && std::fabs(h[2]) < kRest &&
          std::fabs(h[3]) < kRest) {
        h[0] = h[1] = h[2] = h[3] = 0.0;
      }
    }
  }
}

}  // namespace

namespace {

// The block with a level match: every band into scratch (the only or last
// band in its own order, as without a match), then the gain, the match's
// factor on its way and the conversion, frame by frame.
void FilterTrimmed(LiveSet& live, int16_t* samples, uint32_t count, int16_t channels, double* scratch) {
  const double g = std::pow(10.0, live.masterGainDb * 0.05);
  if (live.activeBands == 0) {
    for (uint32_t k = 0; k < count; ++k) scratch[k] = static_cast<double>(samples[k]);
  }
  for (int i = 0; i < kBands && live.activeBands > 0; ++i) {
    if (live.gains[i] == 0) continue;
    const Coef c{live.b0[i], live.b1[i], live.b2[i], live.a1[i], live.a2[i]};
    const bool second = c.b2 != 0.0 && c.a2 != 0.0;
    bool& ov = live.overloaded;
    const bool first = live.bandsDone == 0;
    const bool last = live.bandsDone == live.activeBands - 1;
    if (last && !second) {
      if (first) Section<false, true, false>(c, live.history, i, samples, scratch, count, channels, g, ov);
      else Section<false, false, false>(c, live.history, i, samples, scratch, count, channels, g, ov);
    } else if (first) {
      Section<true, true, false>(c, live.history, i, samples, scratch, count, channels, g, ov);
    } else {
      Section<true, false, false>(c, live.history, i, samples, scratch, count, channels, g, ov);
    }
    ++live.bandsDone;
  }
  live.bandsDone = 0;
  const double from = live.trimNow, to = TrimFactor(live.trimDb);
  const uint32_t step = static_cast<uint32_t>(channels);
  const uint32_t frames = count / step;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t f = k / step;
    const double t = f + 1 >= frames ? to : from + (to - from) * (static_cast<double>(f + 1) / frames);
    samples[k] = ToSample(scratch[k] * g * t, live.overloaded);
  }
  live.trimNow = to;
}

}  // namespace

void FilterBlock(LiveSet& live, int16_t* samples, uint32_t bytes, int16_t channels,
                 double* scratch) {
  const uint32_t count = bytes / 2;
  if (channels < 1) return;
  const NearestRounding nearest;
  if (live.trimDb != 0.0 || live.trimNow != 1.0) {
    if (count >= static_cast<uint32_t>(channels)) FilterTrimmed(live, samples, count, channels, scratch);
    return;
  }
  if (live.activeBands == 0) {
    if (live.masterGainDb == 0.0) return;  // +0 and -0: the block stays as it is
    const double g = std::pow(10.0, live.masterGainDb * 0.05);
    for (uint32_t k = 0; k < count; ++k)
      samples[k] = ToSample(static_cast<double>(samples[k]) * g, live.overloaded);
    return;
  }
  const double g = std::pow(10.0, live.masterGainDb * 0.05);
  for (int i = 0; i < kBands; ++i) {
    if (live.gains[i] == 0) continue;
    const Coef c{live.b0[i], live.b1[i], live.b2[i], live.a1[i], live.a2[i]};
    // The only or last band runs first-order when its b2 or a2 is zero.
    const bool second = c.b2 != 0.0 && c.a2 != 0.0;
    bool& ov = live.overloaded;
    if (live.activeBands == 1) {
      if (second) Section<true, true, true>(c, live.history, i, samples, scratch, count, channels, g, ov);
      else Section<false, true, true>(c, live.history, i, samples, scratch, count, channels, g, ov);
    } else if (live.bandsDone == 0) {
      Section<true, true, false>(c, live.history, i, samples, scratch, count, channels, g, ov);
    } else if (live.bandsDone < live.activeBands - 1) {
      Section<true, false, false>(c, live.history, i, samples, scratch, count, channels, g, ov);
    } else {
      if (second) Section<true, false, true>(c, live.history, i, samples, scratch, count, channels, g, ov);
      else Section<false, false, true>(c, live.history, i, samples, scratch, count, channels, g, ov);
    }
    ++live.bandsDone;
  }
  live.bandsDone = 0;
  SettleHistory(live);
}

}  // namespace eqplay
