// The block filter against the sample-by-sample reference of reference.h, and
// its conversion, modes and history codes on hand-made cases.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqplay/eqplay_internal.h"
#include "eqplay/tests/reference.h"

namespace {

using eqplay::LiveSet;
using namespace eqtest;

void Load(LiveSet& live, const Settings& s) {
  const CoefficientArrays k(s);
  eqplay::CopySettings(live, eqplay::CoefficientSetOf(k.b0, k.b1, k.b2, k.a1, k.a2), s.gains);
  live.masterGainDb = s.masterDb;
  eqplay::MergeShelves(live);
}

struct Case {
  const char* name;
  Settings s;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  Settings s;
  Parametric(s, 1, 1, 1000, 9, 300);
  cases.push_back({"one second-order band", s});
  s = {};
  LowShelf(s, 200, -8);
  cases.push_back({"one first-order band", s});
  s = {};
  Parametric(s, 0, 0, 400, -10, 150);
  HighShelf(s, 5000, 6);
  s.masterDb = -3.0;
  cases.push_back({"two bands, last first-order", s});
  s = {};
  Parametric(s, 0, 1, 100, 6, 50);
  Parametric(s, 1, 0, 2000, -12, 500);
  Parametric(s, 2, 1, 8000, 4, 2000);
  HighShelf(s, 10000, -6);
  cases.push_back({"four bands", s});
  s = {};
  Parametric(s, 0, 1, 100, 6, 50);
  Parametric(s, 2, 1, 8000, 4, 2000);
  HighShelf(s, 6000, 5);
  LowShelf(s, 150, 7);
  s.masterDb = 1.5;
  cases.push_back({"merged shelves behind two bands", s});
  s = {};
  Parametric(s, 0, 0, 60, 12, 40);
  Parametric(s, 1, 1, 700, -6, 200);
  Parametric(s, 2, 0, 3000, 8, 900);
  HighShelf(s, 9000, 10);
  LowShelf(s, 90, 12);
  s.masterDb = 4.0;  // loud enough to overload now and then
  cases.push_back({"five gains, merged, overloading", s});
  s = {};
  HighShelf(s, 3000, 6);
  LowShelf(s, 300, -6);
  cases.push_back({"merged shelves alone", s});
  s = {};
  s.masterDb = 6.0;
  cases.push_back({"no band, +6 dB", s});
  s = {};
  s.masterDb = -0.0;
  cases.push_back({"no band, -0 dB", s});
  return cases;
}

// The block filter over a signal cut into blocks of these frame counts
// (zero, odd, one frame, across the usual sizes) equals the reference over the
// whole signal, with the same overload verdict.
TEST(FilterBlock, EqualsSampleBySampleReference) {
  const uint32_t frameCuts[] = {0, 1, 7, 661, 0, 2048, 331, 4096, 1};
  for (int channels : {1, 2}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (channels == 1 ? ", mono" : ", stereo"));
      uint32_t frames = 0;
      for (uint32_t f : frameCuts) frames += f;
      const auto in = Noise(frames * static_cast<uint32_t>(channels), 14000, 7u + channels);
      RefState st;
      bool refOver = false;
      const auto want = Reference(in, channels, c.s, st, refOver);

      LiveSet live;
      Load(live, c.s);
      std::vector<int16_t> got(in);
      std::vector<double> scratch(8192);
      bool over = false;
      size_t at = 0;
      for (uint32_t f : frameCuts) {
        const uint32_t samples = f * static_cast<uint32_t>(channels);
        eqplay::FilterBlock(live, got.data() + at, samples * 2, static_cast<int16_t>(channels),
                            scratch.data());
        over = over || live.overloaded;
        live.overloaded = false;
        EXPECT_EQ(live.bandsDone, 0);
        at += samples;
      }
      ASSERT_EQ(got.size(), want.size());
      size_t differ = 0;
      for (size_t k = 0; k < got.size(); ++k) differ += got[k] != want[k];
      EXPECT_EQ(differ, 0u);
      EXPECT_EQ(over, refOver);
      // The histories are doubles: equal bits show the same sums in the same order.
      EXPECT_EQ(0, std::memcmp(live.history, st.h, sizeof st.h));
    }
  }
}

// An odd byte count filters the whole samples only and leaves the rest alone.
size_t Subnormals(const double (&h)[2][5][4]) {
  size_t n = 0;
  for (const auto& channel : h)
    for (const auto& band : channel)
      for (double v : band) n += std::fpclassify(v) == FP_SUBNORMAL;
  return n;
}

// After long digital silence the history of a filter decays into subnormal
// numbers and stays there (slow arithmetic on common processors). The block
// filter sets a band at rest to zeros instead, and still gives every sample
// the reference gives, through the silence and after the sound comes back.
TEST(FilterBlock, HistoryStaysFreeOfSubnormalsThroughSilenceAndChangesNoSample) {
  const std::vector<Case> all = Cases();
  for (const Case& c : {all[3], all[6]}) {  // four bands; five gains, merged, overloading
    SCOPED_TRACE(c.name);
    const uint32_t block = 661;  // 15 ms at 44100 Hz
    const uint32_t soundFrames = 4 * block, silentFrames = 1000 * block;  // 15 s of silence
    std::vector<int16_t> in = Noise(2 * soundFrames, 14000, 3);
    in.resize(in.size() + 2 * silentFrames, 0);
    const auto tail = Noise(2 * soundFrames, 14000, 4);
    const size_t resume = in.size();
    in.insert(in.end(), tail.begin(), tail.end());

    RefState st;
    bool refOver = false;
    const std::vector<int16_t> before(in.begin(), in.begin() + static_cast<long>(resume));
    std::vector<int16_t> want = Reference(before, 2, c.s, st, refOver);
    const size_t refSubnormals = Subnormals(st.h);
    const auto after = Reference(tail, 2, c.s, st, refOver);
    want.insert(want.end(), after.begin(), after.end());

    LiveSet live;
    Load(live, c.s);
    std::vector<int16_t> got(in);
    std::vector<double> scratch(2 * block);
    for (size_t at = 0; at < got.size(); at += 2 * block) {
      eqplay::FilterBlock(live, got.data() + at, 4 * block, 2, scratch.data());
      if (at + 2 * block == resume) {
        EXPECT_EQ(Subnormals(live.history), 0u);
        // The fixture does what silence does to an unguarded history.
        std::printf("subnormal history values of the reference after the silence: %zu of 40\n",
                    refSubnormals);
        EXPECT_GT(refSubnormals, 0u);
      }
    }
    ASSERT_EQ(got.size(), want.size());
    size_t differ = 0;
    for (size_t k = 0; k < got.size(); ++k) differ += got[k] != want[k];
    EXPECT_EQ(differ, 0u);
  }
}

TEST(FilterBlock, OddByteCountLeavesTheLastByte) {
  Settings s;
  s.masterDb = 6.0;
  LiveSet live;
  Load(live, s);
  int16_t block[3] = {1000, -1000, 0x1234};
  double scratch[3];
  eqplay::FilterBlock(live, block, 5, 1, scratch);
  EXPECT_EQ(block[0], 1995);
  EXPECT_EQ(block[1], -1995);
  EXPECT_EQ(block[2], 0x1234);
}

struct Conversion {
  double v;
  int16_t want;
  bool over;
};

const Conversion kConversions[] = {
    {2.5, 2, false},          {3.5, 4, false},         {-2.5, -2, false},
    {-3.5, -4, false},        {0.5, 0, false},         {-0.5, 0, false},
    {1.5, 2, false},          {-1.5, -2, false},       {2.4999, 2, false},
    {2.5001, 3, false},       {-2.5001, -3, false},    {0.4, 0, false},
    {-0.6, -1, false},        {32767.4, 32767, false}, {32767.5, -32768, true},
    {32766.5, 32766, false},  {40000.0, -32768, true}, {-32768.4, -32768, false},
    {-32768.5, -32768, false}, {-32768.6, -32768, true}, {-32769.5, -32768, true},
    {std::numeric_limits<double>::quiet_NaN(), -32768, true},
    {std::numeric_limits<double>::infinity(), -32768, true},
    {-std::numeric_limits<double>::infinity(), -32768, true},
};

void ExpectConversions() {
  for (const Conversion& r : kConversions) {
    SCOPED_TRACE(r.v);
    bool over = false;
    EXPECT_EQ(eqplay::ToSample(r.v, over), r.want);
    EXPECT_EQ(over, r.over);
  }
}

// Restores the thread's rounding mode when a test has changed it.
struct RoundingMode {
  explicit RoundingMode(int mode) { EXPECT_EQ(std::fesetround(mode), 0); }
  ~RoundingMode() { std::fesetround(FE_TONEAREST); }
};

TEST(FilterBlock, ConversionRoundsTiesToEvenAndMarksOverloadWithoutClipping) {
  ExpectConversions();
  // Through a first-order band at 0 dB: y = b0 x with b0 = 0.5.
  Settings s;
  s.c[4][0] = 0.5;
  s.gains[4] = 3;
  LiveSet live;
  Load(live, s);
  int16_t block[4] = {5, 7, -5, -7};
  double scratch[4];
  eqplay::FilterBlock(live, block, sizeof block, 1, scratch);
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(block[1], 4);
  EXPECT_EQ(block[2], -2);
  EXPECT_EQ(block[3], -4);
  EXPECT_FALSE(live.overloaded);
}

// Band 3 with b2 != 0 but a2 == 0 runs first-order as the last band: its b2
// never reaches the output. Were it run second-order, the impulse would show
// b2 two samples later.
TEST(FilterBlock, LastBandWithZeroA2IgnoresB2) {
  Settings s;
  s.c[0][0] = 1.0;  // band 0: identity second-order section
  s.gains[0] = 1;
  s.c[3][0] = 1.0;
  s.c[3][2] = 0.5;  // b2, ignored
  s.gains[3] = 1;
  LiveSet live;
  Load(live, s);
  int16_t block[4] = {1000, 0, 0, 0};
  double scratch[4];
  eqplay::FilterBlock(live, block, sizeof block, 1, scratch);
  EXPECT_EQ(block[0], 1000);
  EXPECT_EQ(block[2], 0);
  // As the first of two bands it is second-order whatever its a2.
  s.c[0][2] = 0.0;
  LiveSet live2;
  std::swap(s.c[0], s.c[3]);
  Load(live2, s);
  int16_t block2[4] = {1000, 0, 0, 0};
  eqplay::FilterBlock(live2, block2, sizeof block2, 1, scratch);
  EXPECT_EQ(block2[2], 500);
}

// A caller that left its thread in another rounding mode (a new thread
// inherits it) gets the same samples and histories as in round-to-nearest.
TEST(FilterBlock, CallersRoundingModeChangesNothing) {
  const Case c = Cases()[5];  // five gains, merged, overloading
  const auto in = Noise(2 * 2048, 14000, 5);
  RefState st;
  bool refOver = false;
  const auto want = Reference(in, 2, c.s, st, refOver);
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    LiveSet live;
    Load(live, c.s);
    std::vector<int16_t> got(in);
    std::vector<double> scratch(in.size());
    {
      RoundingMode m(mode);
      ExpectConversions();
      eqplay::FilterBlock(live, got.data(), static_cast<uint32_t>(got.size() * 2), 2,
                          scratch.data());
      EXPECT_EQ(std::fegetround(), mode);  // the caller's mode is given back
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(live.overloaded, refOver);
    EXPECT_EQ(0, std::memcmp(live.history, st.h, sizeof st.h));
  }
}

TEST(FilterBlock, NoBandAtZeroDbLeavesEveryBitAlone) {
  Settings s;
  LiveSet live;
  Load(live, s);
  auto in = Noise(999, 32768, 3);
  auto got = in;
  std::vector<double> scratch(999);
  eqplay::FilterBlock(live, got.data(), 999 * 2, 1, scratch.data());
  EXPECT_EQ(got, in);
  EXPECT_FALSE(live.overloaded);  // -32768 passes through untouched
}

TEST(FilterBlock, StereoChannelsStayIndependent) {
  Settings s;
  Parametric(s, 0, 1, 1000, 12, 300);
  HighShelf(s, 2000, 9);
  LiveSet live;
  Load(live, s);
  auto in = Noise(4000, 20000, 11);
  for (size_t k = 0; k < in.size(); k += 2) in[k] = 0;  // silent first channel
  std::vector<double> scratch(in.size());
  eqplay::FilterBlock(live, in.data(), static_cast<uint32_t>(in.size() * 2), 2, scratch.data());
  for (size_t k = 0; k < in.size(); k += 2) ASSERT_EQ(in[k], 0) << k;
}

// The level match: a block after a change moves the factor from where the
// last block ended to the new one over its frames, reaching it at its last
// frame; blocks after it keep it. Over cuts of odd sizes, a match that comes
// and goes, and every kind of band set, the output equals the reference with
// that factor per frame, and the factor never steps by more than its change
// over the frames of its block.
TEST(FilterBlock, TheLevelMatchMovesOverOneBlock) {
  const uint32_t frameCuts[] = {661, 661, 331, 0, 1000, 7, 2048, 661};
  const double matchAt[] = {0.0, 6.0, 6.0, 6.0, -3.5, -3.5, 0.0, 0.0};  // before each cut
  for (int channels : {1, 2}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (channels == 1 ? ", mono" : ", stereo"));
      std::vector<double> trim;
      double now = 1.0;
      for (size_t i = 0; i < std::size(frameCuts); ++i) {
        const double to = matchAt[i] == 0.0 ? 1.0 : std::pow(10.0, matchAt[i] * 0.05);
        for (uint32_t f = 0; f < frameCuts[i]; ++f) trim.push_back(now + (to - now) * (f + 1.0) / frameCuts[i]);
        if (frameCuts[i] > 0) now = to;
      }
      const auto in = Noise(trim.size() * static_cast<size_t>(channels), 9000, 3u + channels);
      RefState st;
      bool refOver = false;
      const auto want = Reference(in, channels, c.s, st, refOver, &trim);
      LiveSet live;
      Load(live, c.s);
      std::vector<int16_t> got(in);
      std::vector<double> scratch(8192);
      size_t at = 0;
      for (size_t i = 0; i < std::size(frameCuts); ++i) {
        live.trimDb = matchAt[i];
        const uint32_t samples = frameCuts[i] * static_cast<uint32_t>(channels);
        eqplay::FilterBlock(live, got.data() + at, samples * 2, static_cast<int16_t>(channels), scratch.data());
        at += samples;
      }
      EXPECT_TRUE(got == want);
      EXPECT_EQ(live.trimNow, 1.0);  // back to no match, exactly
    }
  }
}

TEST(MergeShelves, BothShelvesBecomeOneSectionInBandThree) {
  Settings s;
  Parametric(s, 0, 1, 500, 3, 100);
  HighShelf(s, 4000, 6);
  LowShelf(s, 200, -4);
  const Settings before = s;
  LiveSet live;
  Load(live, s);
  EXPECT_EQ(live.activeBands, 2);
  EXPECT_EQ(live.gains[4], 0);
  EXPECT_EQ(live.gains[3], 6);
  const double* h = before.c[3];
  const double* l = before.c[4];
  EXPECT_EQ(live.b0[3], h[0] * l[0]);
  EXPECT_EQ(live.b1[3], h[0] * l[1] + h[1] * l[0]);
  EXPECT_EQ(live.b2[3], h[1] * l[1]);
  EXPECT_EQ(live.a1[3], h[3] + l[3]);
  EXPECT_EQ(live.a2[3], h[3] * l[3]);
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));  // the caller's values are only read

  Settings one;
  LowShelf(one, 200, -4);
  Load(live, one);
  EXPECT_EQ(live.activeBands, 1);
  EXPECT_EQ(live.gains[4], -4);
}

TEST(ApplyBandCode, ClearsExactlyWhatItsCodeSays) {
  auto filled = [] {
    LiveSet l;
    double v = 1.0;
    for (auto& ch : l.history)
      for (auto& band : ch)
        for (double& x : band) x = v++;
    return l;
  };
  for (int32_t code : {-1, -3, 7, -9}) {
    LiveSet l = filled();
    const LiveSet ref = l;
    eqplay::ApplyBandCode(l, code);
    EXPECT_EQ(0, std::memcmp(l.history, ref.history, sizeof l.history)) << code;
  }
  for (int32_t band = 0; band < 5; ++band) {
    LiveSet l = filled();
    const LiveSet ref = l;
    eqplay::ApplyBandCode(l, band);
    for (int ch = 0; ch < 2; ++ch)
      for (int b = 0; b < 5; ++b)
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(l.history[ch][b][i], b == band ? 0.0 : ref.history[ch][b][i]);
  }
  LiveSet l = filled();
  eqplay::ApplyBandCode(l, -2);
  for (auto& ch : l.history)
    for (auto& band : ch)
      for (double x : band) EXPECT_EQ(x, 0.0);
}

}  // namespace
