// Filter sections against a naive reference of the difference equations,
// over a table of sizes and block splits, and the shelf merge.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

namespace {

// Runs the library's in-place section filters over noise and compares them with plain recurrences
// written here, then checks how ImpacCoef folds two first-order shelves into one second-order
// section. RunBlocks is the link: it resets the section state, passes the input through the shared
// g_block piece by piece and collects what the filter leaves there. Channel then separates
// interleaved output so that each channel can be held against its own reference run. Most
// comparisons are exact, so the references must keep their order of arithmetic.
struct Coef {
  double b0, b1, b2, a1, a2;
};

// Direct run of y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 over one channel.
std::vector<double> Reference2(const std::vector<double>& x, const Coef& c) {
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // Regrouping these terms can change the last bit of the sum, which the exact comparisons below
    // would report as a failure.
    y[i] = c.b0 * x[i] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    // The older value moves first; assigning x1 before x2 would put the current sample in both.
    x2 = x1; x1 = x[i]; y2 = y1; y1 = y[i];
  }
  return y;
}

// The same recurrence without the second-order terms. It ignores b2 and a2, so it describes the
// whole section only when both are zero.
std::vector<double> Reference1(const std::vector<double>& x, const Coef& c) {
  std::vector<double> y(x.size());
  double x1 = 0, y1 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = c.b0 * x[i] + c.b1 * x1 - c.a1 * y1;
    x1 = x[i]; y1 = y[i];
  }
  return y;
}

// Whole numbers over the full 16-bit range, held as doubles. A fixed seed repeats the same
// samples, so separate runs can be compared.
std::vector<double> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<double> v(n);
  for (double& s : v) s = d(rng);
  return v;
}

Coef Peak() {
  Coef c;
  CalcoloCoefMd(1, 1000, 44100, -12, 200, &c.b0, &c.b1, &c.b2, &c.a1, &c.a2);
  return c;
}

Coef LowShelf(int gain) {
  Coef c;
  CalcoloCoefLs(300, 44100, static_cast<int16_t>(gain), &c.b0, &c.b1, &c.b2, &c.a1, &c.a2);
  return c;
}

Coef HighShelf(int gain) {
  Coef c;
  CalcoloCoefHs(4000, 44100, static_cast<int16_t>(gain), &c.b0, &c.b1, &c.b2, &c.a1, &c.a2);
  return c;
}

// Runs `x` (interleaved with `channels`) through band 0 in blocks of at most
// `block` values, the way the offline run feeds the library's sample block.
std::vector<double> RunBlocks(const std::vector<double>& x, int channels, int32_t block,
                              const Coef& c, bool first_order) {
  // Reset once per run, not per block: the filter has to carry its past samples from one block to
  // the next, and a run must not inherit those of the run before.
  eqcalc::ResetSectionState();
  std::vector<double> out;
  for (size_t pos = 0; pos < x.size(); pos += block) {
    // The last block takes what remains: 4097 values in blocks of 2 give 2048 full blocks and one
    // of a single value.
    const auto n = static_cast<int32_t>(std::min<size_t>(block, x.size() - pos));
    std::copy(x.begin() + pos, x.begin() + pos + n, eqcalc::g_block);
    if (first_order) FiltraSezione1(0, n, static_cast<int16_t>(channels), c.b0, c.b1, c.a1);
    else FiltraSezione2(0, n, static_cast<int16_t>(channels), c.b0, c.b1, c.b2, c.a1, c.a2);
    out.insert(out.end(), eqcalc::g_block, eqcalc::g_block + n);
  }
  return out;
}

std::vector<double> Channel(const std::vector<double>& x, int channels, int which) {
  std::vector<double> v;
  // With an odd total the left channel gets one value more: 7 values split into 4 left and 3
  // right.
  for (size_t i = which; i < x.size(); i += channels) v.push_back(x[i]);
  return v;
}

struct Split {
  size_t total;
  int32_t block;
};

TEST(Sections, BlockSplitsEqualOneDirectRun) {
  // 0, odd, one value short of a block, exactly a block, across blocks; the
  // 20000-sample case is 16384 + 3616.
  const Split splits[] = {{0, 16384}, {1, 16384}, {7, 16384}, {16383, 16384}, {16384, 16384},
                          {20000, 16384}, {20000, 1000}, {4097, 2}};
  const Coef peak = Peak(), shelf = LowShelf(-9);
  for (const auto& s : splits) {
    for (int channels : {1, 2}) {
      if (channels == 2 && s.block % 2) continue;  // stereo blocks hold whole frames
      // The seed follows the length, so both splits of 20000 filter identical samples.
      const auto x = Noise(s.total, 7 + s.total);  // an odd stereo count ends on a left value
      for (bool first : {false, true}) {
        const Coef& c = first ? shelf : peak;
        const auto got = RunBlocks(x, channels, s.block, c, first);
        for (int ch = 0; ch < channels; ++ch) {
          const auto in = Channel(x, channels, ch);
          const auto want = first ? Reference1(in, c) : Reference2(in, c);
          const auto have = Channel(got, channels, ch);
          ASSERT_EQ(have.size(), want.size());
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(have[i], want[i]) << "total " << s.total << " block " << s.block << " ch "
                                        << ch << " first " << first << " at " << i;
        }
      }
    }
  }
}

TEST(Sections, SilentLeftChannelStaysSilent) {
  auto x = Noise(8000, 3);
  // Even positions are the left channel, so a nonzero value there in the output could only have
  // leaked from the right one.
  for (size_t i = 0; i < x.size(); i += 2) x[i] = 0.0;
  const auto y = RunBlocks(x, 2, 16384, Peak(), false);
  for (size_t i = 0; i < y.size(); i += 2) ASSERT_EQ(y[i], 0.0) << i;
}

TEST(Sections, ShelvesInSecondOrderFormEqualFirstOrderForm) {
  const auto x = Noise(5001, 11);
  for (const Coef& c : {LowShelf(6), HighShelf(-15)}) {
    // Exact equality holds when a shelf's b2 and a2 are zero, as the extra terms then add nothing.
    EXPECT_EQ(RunBlocks(x, 1, 16384, c, false), RunBlocks(x, 1, 16384, c, true));
  }
}

TEST(Sections, ChannelCountsOutsideOneAndTwoLeaveTheBlock) {
  const auto x = Noise(64, 5);
  for (int channels : {-1, 0, 3}) {
    // The filter works in place, so a call that does nothing returns the input through g_block.
    const auto y = RunBlocks(x, channels, 16384, Peak(), false);
    EXPECT_EQ(y, x) << channels;
  }
}

TEST(ShelfMerge, ProductOfTheTwoSections) {
  const Coef hs = HighShelf(9), ls = LowShelf(-6);
  double b0[5] = {}, b1[5] = {}, b2[5] = {}, a1[5] = {}, a2[5] = {};
  // 123 and -55 are leftovers the merge has to overwrite. The 0.25 and 0.5 in slot 4 are not
  // passed to it and have to survive.
  b0[3] = hs.b0; b1[3] = hs.b1; b2[3] = 123.0; a1[3] = hs.a1; a2[3] = -55.0;
  b0[4] = ls.b0; b1[4] = ls.b1; b2[4] = 0.25; a1[4] = ls.a1; a2[4] = 0.5;
  EXPECT_EQ(ImpacCoef(&b0[3], &b1[3], &b2[3], &a1[3], &a2[3], &b0[4], &b1[4], &a1[4]), 0);
  EXPECT_EQ(b0[3], hs.b0 * ls.b0);
  // The middle term of (b0 + b1 z1)(b0' + b1' z1) collects both cross products.
  EXPECT_EQ(b1[3], hs.b0 * ls.b1 + hs.b1 * ls.b0);
  EXPECT_EQ(b2[3], hs.b1 * ls.b1);
  EXPECT_EQ(a1[3], hs.a1 + ls.a1);
  EXPECT_EQ(a2[3], hs.a1 * ls.a1);
  // With b0 and b1 at zero a first-order section outputs silence, so slot 4 must not be run after
  // a merge.
  EXPECT_EQ(b0[4], 0.0);
  EXPECT_EQ(b1[4], 0.0);
  EXPECT_EQ(a1[4], 0.0);
  EXPECT_EQ(b2[4], 0.25);  // not touched
  EXPECT_EQ(a2[4], 0.5);
}

TEST(ShelfMerge, MergedSectionEqualsTheCascade) {
  const Coef hs = HighShelf(12), ls = LowShelf(-12);
  Coef merged = hs;
  // ImpacCoef zeroes the second section it is given, so it gets copies; ls is still needed for the
  // cascade.
  double b0_4 = ls.b0, b1_4 = ls.b1, a1_4 = ls.a1;
  ImpacCoef(&merged.b0, &merged.b1, &merged.b2, &merged.a1, &merged.a2, &b0_4, &b1_4, &a1_4);
  const auto x = Noise(30000, 17);
  const auto cascade = Reference1(Reference1(x, hs), ls);
  const auto one = Reference2(x, merged);
  // The two forms round differently, hence a tolerance that grows with the signal: about 1e-4 for
  // an output of 9999.
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(one[i], cascade[i], 1e-8 * (1.0 + std::abs(cascade[i]))) << i;
}

}  // namespace
