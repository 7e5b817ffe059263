// While a file plays on the virtual device, the front panel's controls reach
// the preview engine: a knob turn is heard within two blocks, and an on/off
// toggle makes its band start again from silence. What the device played is
// compared, sample for sample, with a reference filter written here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/equalizer/ui/tests/band_fixture.h"
#include "eqplay/eqplay25.h"
#include "eqplay/tests/wav_fixture.h"

using namespace eqtest;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlockFrames = 2205;  // 50 ms: 8820 bytes a block
constexpr int kFrames = 20 * kBlockFrames;

int32_t VirtualDevice() {
  for (int32_t i = 0; i < FindWaveOutNumDevs(); ++i) {
    char name[255] = {};
    const int32_t n = FindWaveOutDevs(i, name);
    if (std::string(name, static_cast<size_t>(n)) == "Virtual output (no sound)") return i;
  }
  return -1;
}

// One second-order band over interleaved stereo, as the preview engine sums
// it: (b1 x1 + b2 x2) - (a1 y1 + a2 y2), then + b0 x; rounded, ties to even;
// master gain 0 dB.
struct Band {
  double h[kChannels][4] = {};  // x1, x2, y1, y2
  void Clear() { *this = Band{}; }
  int16_t Step(const Coefs& k, int channel, int16_t in) {
    double* s = h[channel];
    const double x = in;
    const double y = ((k.c[1] * s[0] + k.c[2] * s[1]) - (k.c[3] * s[2] + k.c[4] * s[3])) + k.c[0] * x;
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    const double r = std::nearbyint(y);
    return (r < -32768.0 || r > 32767.0) ? int16_t{-32768} : static_cast<int16_t>(r);
  }
};

// What the device should have played: frames [0, switchAt) through `a`,
// the rest through `b`; at `clearAt` the band's history starts again from
// zero, and with `gap` the block before it passed unfiltered (the band was off).
std::vector<int16_t> Expected(const std::vector<int16_t>& in, const Coefs& a, const Coefs& b, int switchAt,
                              int clearAt, bool gap) {
  std::vector<int16_t> out(in.size());
  Band band;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame == clearAt) band.Clear();
    const bool off = gap && frame >= clearAt - kBlockFrames && frame < clearAt;
    for (int c = 0; c < kChannels; ++c) {
      const size_t i = static_cast<size_t>(frame) * kChannels + c;
      out[i] = off ? in[i] : band.Step(frame < switchAt ? a : b, c, in[i]);
    }
  }
  return out;
}

int FirstDifference(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return static_cast<int>(i / kChannels);
  return -1;
}

}  // namespace

TEST(LivePreview, AKnobTurnIsHeardWithinTwoBlocksAndAnOnOffToggleClearsTheBandsHistory) {
  Front f;
  f.prog.PreviewRunning = false;
  // Band 0 at 1634 Hz (knob position 50 of 30-11000), as wide as its
  // frequency (width knob at 100), +6 dB; every other band at 0 dB.
  f.Key(f.fp.frequencyKnob(0), Qt::Key_Up, 49);
  f.Key(f.fp.widthKnob(0), Qt::Key_End);
  f.Key(f.fp.gainKnob(0), Qt::Key_Up, 6);
  ASSERT_EQ(f.m().Frequency[0], 1634);
  ASSERT_EQ(f.m().Width[0], 1634);
  const Coefs before = ParametricDesign(1, 1634, kRate, 6, 1634);
  const Coefs after = ParametricDesign(1, 1634, kRate, 7, 1634);
  ASSERT_EQ(BandCoefs(f.m(), 0), before);

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-8000, 8000);
  std::vector<int16_t> in(static_cast<size_t>(kFrames) * kChannels);
  for (auto& v : in) v = static_cast<int16_t>(noise(rng));
  const std::string file = WriteFile("live_preview.wav", Wav(Fmt{}, in));  // stereo, 44100 Hz
  const std::string capture = TempPath("live_preview_capture.wav");
  setenv("KELVARA_VIRTUAL_CAPTURE", capture.c_str(), 1);
  const int32_t device = VirtualDevice();
  ASSERT_GE(device, 0);

  FrontPanel& p = f.fp;
  KvWindow* play = kv::WindowHandleFor(p.playButton);
  const auto& m = f.m();
  const auto& k = m.Coefficients;
  const auto start = std::chrono::steady_clock::now();
  auto heardBound = [&] {  // frames the device can have played by now, at most
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<int>(s * kRate) + 1;
  };
  ASSERT_EQ(Preview(play, kv::WindowHandleFor(p.stopButton), kv::WindowHandleFor(p.pauseButton),
                    p.rightMeter->surface(), p.leftMeter->surface(), p.overloadLamp->surface(),
                    p.playLamp->surface(), p.pauseLamp->surface(), p.positionCounter->surface(), device,
                    file.c_str(), 0, kBlockFrames * kChannels * 2, k.b0, k.b1, k.b2, k.a1, k.a2, m.MasterGain,
                    m.MasterGain, m.BandGains),
            0);
  f.prog.PreviewRunning = true;
  f.Sent();
  QTest::qWait(250);
  f.Key(f.fp.gainKnob(0), Qt::Key_Up);  // +7 dB
  const int turnBound = heardBound();
  QTest::qWait(250);
  f.Click(f.fp.onToggle(0));  // off and on again
  f.Click(f.fp.onToggle(0));
  const int toggleBound = heardBound();
  EXPECT_EQ(f.Sent(), (std::vector<int>{-3, 0, 0}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return kv_window_is_enabled(play) != 0; }, 10000));  // played to its end
  std::vector<int16_t> got;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got = ReadSamples(capture)).size() == in.size(); }, 5000));
  StopPreview();
  f.prog.PreviewRunning = false;

  // The turn: the first frame that differs from the old set lies in the block
  // that first took the new set.
  const int turned = FirstDifference(got, Expected(in, before, before, kFrames, -1, false));
  ASSERT_GT(turned, 0);
  const int switchAt = turned / kBlockFrames * kBlockFrames;
  EXPECT_LE(switchAt, turnBound + 2 * kBlockFrames);
  // The toggle: from a block boundary on, the band starts from silence.
  const int cleared = FirstDifference(got, Expected(in, before, after, switchAt, -1, false));
  ASSERT_GT(cleared, switchAt);
  int clearAt = cleared / kBlockFrames * kBlockFrames;
  bool gap = false;
  if (FirstDifference(got, Expected(in, before, after, switchAt, clearAt, false)) >= 0) {
    // A block was filtered between the two clicks: it passed with the band off.
    gap = true;
    clearAt += kBlockFrames;
  }
  EXPECT_LE(clearAt, toggleBound + 2 * kBlockFrames + (gap ? kBlockFrames : 0));
  EXPECT_EQ(FirstDifference(got, Expected(in, before, after, switchAt, clearAt, gap)), -1)
      << "turn at frame " << switchAt << ", history cleared at frame " << clearAt;
  std::remove(file.c_str());
  std::remove(capture.c_str());
}
