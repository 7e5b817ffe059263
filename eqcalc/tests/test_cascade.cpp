// The offline runs' one-walk cascade against a naive reference that runs one
// section after another over the whole signal, channel by channel, then gains,
// clips and rounds: equal bit for bit, on both stereo kernels, over a table of
// sizes, splits and subsets of sections (mono, stereo, an odd stereo count,
// merged shelves, the first-order form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"
#include "eqcalc/tests/finish_reference.h"

namespace {

struct Section {
  double b0, b1, b2, a1, a2;
};

// The pool the subsets are drawn from: the designers' sections at 44100 Hz
// and the two shelves merged into one second-order section (product written
// out here).
std::vector<Section> SecondOrderPool() {
  std::vector<Section> pool(6);
  CalcoloCoefMd(1, 150, 44100, -9, 100, &pool[0].b0, &pool[0].b1, &pool[0].b2, &pool[0].a1, &pool[0].a2);
  CalcoloCoefMd(0, 1000, 44100, 6, 300, &pool[1].b0, &pool[1].b1, &pool[1].b2, &pool[1].a1, &pool[1].a2);
  CalcoloCoefMd(1, 6000, 44100, 12, 2000, &pool[2].b0, &pool[2].b1, &pool[2].b2, &pool[2].a1, &pool[2].a2);
  CalcoloCoefHs(5000, 44100, 4, &pool[3].b0, &pool[3].b1, &pool[3].b2, &pool[3].a1, &pool[3].a2);
  CalcoloCoefLs(200, 44100, -6, &pool[4].b0, &pool[4].b1, &pool[4].b2, &pool[4].a1, &pool[4].a2);
  const Section& h = pool[3];
  const Section& l = pool[4];
  pool[5] = {h.b0 * l.b0, h.b0 * l.b1 + h.b1 * l.b0, h.b1 * l.b1, h.a1 + l.a1, h.a1 * l.a1};
  return pool;
}

std::vector<Section> FirstOrderPool() {
  std::vector<Section> pool(3);
  CalcoloCoefHs(3000, 44100, 9, &pool[0].b0, &pool[0].b1, &pool[0].b2, &pool[0].a1, &pool[0].a2);
  CalcoloCoefLs(400, 44100, -12, &pool[1].b0, &pool[1].b1, &pool[1].b2, &pool[1].a1, &pool[1].a2);
  pool[2] = {0.75, -0.5, 0.0, -0.625, 0.0};
  return pool;
}

// Each section over the whole signal, one channel at a time, in cascade order.
std::vector<double> Naive(const std::vector<int16_t>& in, int channels, const std::vector<Section>& secs,
                          bool second) {
  std::vector<double> v(in.begin(), in.end());
  if (channels != 1 && channels != 2) return v;
  for (const Section& s : secs) {
    for (int c = 0; c < channels; ++c) {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels)) {
        const double x = v[i];
        const double y = second ? s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2
                                : s.b0 * x + s.b1 * x1 - s.a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        v[i] = y;
      }
    }
  }
  return v;
}

std::vector<int16_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

eqcalc::Cascade CascadeOf(const std::vector<Section>& secs, bool second) {
  eqcalc::Cascade c;
  c.secondOrder = second;
  for (const Section& s : secs) {
    c.b0[c.n] = s.b0;
    c.b1[c.n] = s.b1;
    c.b2[c.n] = s.b2;
    c.a1[c.n] = s.a1;
    c.a2[c.n] = s.a2;
    ++c.n;
  }
  return c;
}

std::vector<eqcalc::Kernel> Kernels() {
  std::vector<eqcalc::Kernel> k = {eqcalc::Kernel::kPlain};
  if (eqcalc::HaveSse2Kernel()) k.push_back(eqcalc::Kernel::kSse2);
  return k;
}

class KernelChoice : public ::testing::Test {
 protected:
  void TearDown() override { eqcalc::SetKernel(saved_); }
  eqcalc::Kernel saved_ = eqcalc::ActiveKernel();
};

struct Split {
  std::vector<int32_t> blocks;  // values per call
};

// Subsets as bit masks over the pool, split runs carrying the state across
// calls, both forms, mono and stereo (an odd stereo count ends on a left
// value), and a channel count the sections leave unfiltered.
TEST_F(KernelChoice, OneWalkEqualsSectionAfterSection) {
  const Split splits[] = {{{0}},           {{1}},         {{2}},           {{3}},
                          {{7, 9}},        {{8, 9}},      {{16384}},       {{16383, 1}},
                          {{16384, 16384, 3616}},         {{1000, 0, 999}}};
  const double linear = std::pow(10.0, 2.5 * 0.05);  // clips some of the loud noise
  for (eqcalc::Kernel kernel : Kernels()) {
    eqcalc::SetKernel(kernel);
    ASSERT_EQ(eqcalc::ActiveKernel(), kernel);
    for (bool second : {true, false}) {
      const std::vector<Section> pool = second ? SecondOrderPool() : FirstOrderPool();
      for (unsigned mask = 0; mask < (1u << pool.size()); ++mask) {
        std::vector<Section> secs;
        for (size_t i = 0; i < pool.size(); ++i)
          if (mask & (1u << i)) secs.push_back(pool[i]);
        if (secs.size() > 5) continue;
        const eqcalc::Cascade c = CascadeOf(secs, second);
        for (const Split& sp : splits) {
          for (int16_t channels : {1, 2, 3}) {
            if (channels == 3 && mask != 7) continue;
            // Stereo blocks hold whole frames; only a run's last one may end
            // on a left value.
            bool oddInside = false;
            for (size_t k = 0; k + 1 < sp.blocks.size(); ++k) oddInside = oddInside || sp.blocks[k] % 2 != 0;
            if (channels == 2 && oddInside) continue;
            size_t total = 0;
            for (int32_t b : sp.blocks) total += static_cast<size_t>(b);
            // Long signals for the fullest subsets only (the test stays fast).
            const int held = __builtin_popcount(mask);
            if (total > 4096 && held != 0 && held + 1 < static_cast<int>(pool.size())) continue;
            SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)) + " second " +
                         std::to_string(second) + " mask " + std::to_string(mask) + " total " +
                         std::to_string(total) + " channels " + std::to_string(channels));
            const auto in = Noise(total, mask * 7919u + static_cast<unsigned>(total));
            const auto ref = Naive(in, channels, secs, second);
            int32_t wantClips = 0;
            const auto want = FinishReference(ref, linear, &wantClips);
            double wantPeak = 0.0;
            for (double v : ref) wantPeak = std::max(wantPeak, std::fabs(v));

            std::vector<int16_t> out = in, scan = in;
            eqcalc::CascadeState written, scanned;
            int32_t clips = 0;
            double peak = 0.0;
            size_t at = 0;
            for (int32_t b : sp.blocks) {
              clips += eqcalc::FiltraCascata(c, written, out.data() + at, b, channels, linear);
              peak = eqcalc::PiccoCascata(c, scanned, scan.data() + at, b, channels, peak);
              at += static_cast<size_t>(b);
            }
            ASSERT_EQ(out, want);
            EXPECT_EQ(clips, wantClips);
            EXPECT_EQ(peak, wantPeak);
            EXPECT_EQ(scan, in);  // the scan leaves its input as it was
          }
        }
      }
    }
  }
}

// The stages around the cascade on both kernels: a NaN from an unstable
// section is written as 0 and never counts as the peak; exact halves round
// towards zero; both clip limits count.
TEST_F(KernelChoice, FinishingStageOnBothKernels) {
  for (eqcalc::Kernel kernel : Kernels()) {
    eqcalc::SetKernel(kernel);
    SCOPED_TRACE(static_cast<int>(kernel));
    eqcalc::Cascade none;
    // Gain 0.5: 5 -> 2.5 -> 2, -5 -> -2, 7 -> 3.5 -> 3, 9 -> 4.5 -> 4, 3 -> 1.5 -> 1.
    std::vector<int16_t> halves = {5, -5, 7, -7, 9, 3, -3, 1};
    eqcalc::CascadeState st;
    EXPECT_EQ(eqcalc::FiltraCascata(none, st, halves.data(), 8, 2, 0.5), 0);
    EXPECT_EQ(halves, (std::vector<int16_t>{2, -2, 3, -3, 4, 1, -1, 0}));
    std::vector<int16_t> loud = {30000, -30000, 100, -100, 32767};
    eqcalc::CascadeState st2;
    EXPECT_EQ(eqcalc::FiltraCascata(none, st2, loud.data(), 5, 2, std::pow(10.0, 6.0 * 0.05)), 3);
    EXPECT_EQ(loud, (std::vector<int16_t>{32767, -32768, 200, -200, 32767}));
    // A section that grows without bound: y = x - 2 y1 overflows to inf,
    // then inf - inf gives NaN, which is written as 0.
    eqcalc::Cascade wild;
    wild.n = 1;
    wild.b0[0] = 1e300;
    wild.a1[0] = 1e300;
    std::vector<int16_t> in(40, 1000);
    eqcalc::CascadeState st3, st4;
    std::vector<int16_t> out = in;
    eqcalc::FiltraCascata(wild, st3, out.data(), 40, 2, 1.0);
    EXPECT_EQ(out.back(), 0);
    // The first result is infinite; the NaNs after it never replace it.
    EXPECT_EQ(eqcalc::PiccoCascata(wild, st4, in.data(), 40, 2, 0.0), HUGE_VAL);
  }
}

}  // namespace
