// Meter levels from the window around the playing point, and the counter's
// digits, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "eqplay/eqplay_internal.h"

namespace {

using eqplay::MeasurePeaks;

std::vector<int16_t> Sine(uint32_t frames, int channels, double amplitude, double hz) {
  std::vector<int16_t> v(frames * static_cast<uint32_t>(channels));
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / 44100.0)));
  return v;
}

TEST(MeasurePeaks, FullScaleSineGivesNinetyNineAndSilenceZero) {
  const uint32_t frames = 661;  // one 15 ms block
  const uint32_t bytes = frames * 4;
  const auto sine = Sine(frames, 2, 32767.0, 1000.0);
  const auto lv = MeasurePeaks(sine.data(), bytes, 330 * 4, 44100);
  EXPECT_EQ(lv.first, 99);
  EXPECT_EQ(lv.second, 99);
  const std::vector<int16_t> silence(frames * 2, 0);
  const auto lz = MeasurePeaks(silence.data(), bytes, 330 * 4, 44100);
  EXPECT_EQ(lz.first, 0);
  EXPECT_EQ(lz.second, 0);
}

TEST(MeasurePeaks, LevelsFollowTheDecibelScale) {
  struct L {
    int16_t peak;
    int32_t level;
  } table[] = {
      {32767, 99}, {16384, 86}, {1, -100}, {-32767, 99}, {-32768, 0},  // -32768 never counts
  };
  for (const L& l : table) {
    SCOPED_TRACE(l.peak);
    std::vector<int16_t> block(2000, 0);
    block[1000] = l.peak;  // first channel
    block[1001] = l.peak;  // second channel
    const auto lv = MeasurePeaks(block.data(), 4000, 2000, 44100);
    EXPECT_EQ(lv.first, l.level);
    EXPECT_EQ(lv.second, l.level);
  }
}

// Stereo at 44100 Hz: 441 samples from O/2 - 220, every second index: 221
// frames, the first channel at even indices, the second at odd.
TEST(MeasurePeaks, WindowOfStereoBlockIsCentredOnThePlayingPoint) {
  const uint32_t bytes = 4000;  // 1000 frames
  const uint32_t offset = 2000; // sample 1000
  auto levelWithPeakAt = [&](int index) {
    std::vector<int16_t> block(bytes / 2, 0);
    block[static_cast<size_t>(index)] = 32767;
    return MeasurePeaks(block.data(), bytes, offset, 44100);
  };
  EXPECT_EQ(levelWithPeakAt(780).first, 99);   // s0 = 1000 - 220
  EXPECT_EQ(levelWithPeakAt(779).second, 0);   // just before the window
  EXPECT_EQ(levelWithPeakAt(778).first, 0);
  EXPECT_EQ(levelWithPeakAt(1220).first, 99);  // j = 440, the last
  EXPECT_EQ(levelWithPeakAt(1221).second, 99); // its second channel
  EXPECT_EQ(levelWithPeakAt(1222).first, 0);
  EXPECT_EQ(levelWithPeakAt(1000).second, 0);  // even index: first channel only
}

TEST(MeasurePeaks, StaysInsideTheBlockAtItsEdges) {
  // Offsets near the start and the end of a small block; a window reaching
  // outside is cut off instead of read (ASan checks the reads).
  for (uint32_t rate : {44100u, 8000u, 150u, 100u}) {
    for (uint32_t offset : {0u, 2u, 880u, 882u}) {
      std::vector<int16_t> block(442, 100);
      const auto lv = MeasurePeaks(block.data(), 884, offset, rate);
      EXPECT_LE(lv.first, 99);
      EXPECT_LE(lv.second, 99);
    }
  }
  std::vector<int16_t> block(442, 32767);
  // At offset 0 the window starts before sample 1: only p > 0 counts.
  EXPECT_EQ(MeasurePeaks(block.data(), 884, 0, 44100).first, 99);
}

// Where (rate / 100) / 2 is odd, a window starting half a window before the
// playing point would start on the second channel and swap the meters. The
// window starts on a whole frame: sample p is the first channel, p + 1 the
// second, at every offset.
TEST(MeasurePeaks, WindowStartsOnAWholeFrameAtEveryRate) {
  for (uint32_t rate : {44100u, 88200u, 37800u, 22050u}) {
    SCOPED_TRACE(rate);
    const uint32_t frames = rate / 50;  // 20 ms
    const uint32_t bytes = frames * 4;
    std::vector<int16_t> block(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      block[2 * i] = 32767;     // first channel: full scale
      block[2 * i + 1] = 1000;  // second channel: -30.3 dB
    }
    for (uint32_t frame : {frames / 4, frames / 2, frames / 2 + 1, 3 * frames / 4}) {
      const auto lv = MeasurePeaks(block.data(), bytes, frame * 4, rate, 2);
      EXPECT_EQ(lv.first, 99) << frame;
      EXPECT_EQ(lv.second, 32) << frame;  // 100 + 20 log10(1000/32768) x 100/45
    }
  }
}

// The window covers rate/100 samples centred on the playing point, in whole
// frames: at 88200 Hz, 441 frames from 220 frames before it.
TEST(MeasurePeaks, WindowAt88200HzIsCentredInWholeFrames) {
  const uint32_t bytes = 8000, offset = 4000;  // sample 2000, frame 1000
  auto levelWithPeakAt = [&](int index) {
    std::vector<int16_t> block(bytes / 2, 0);
    block[static_cast<size_t>(index)] = 32767;
    return MeasurePeaks(block.data(), bytes, offset, 88200, 2);
  };
  EXPECT_EQ(levelWithPeakAt(2000 - 440).first, 99);
  EXPECT_EQ(levelWithPeakAt(2000 - 439).second, 99);
  EXPECT_EQ(levelWithPeakAt(2000 - 441).second, 0);  // before the window
  EXPECT_EQ(levelWithPeakAt(2000 - 442).first, 0);
  EXPECT_EQ(levelWithPeakAt(2000 + 440).first, 99);  // j = 880, the last
  EXPECT_EQ(levelWithPeakAt(2000 + 441).second, 99);
  EXPECT_EQ(levelWithPeakAt(2000 + 442).first, 0);
}

// Sample 0 never counts (only p > 0), with its partner p + 1; sample p = 1
// does, at the first place of a mono window.
TEST(MeasurePeaks, TheWindowsFirstPlaceCountsOnlyPastSampleZero) {
  struct C {
    int16_t channels;
    uint32_t offset;  // bytes
    int loud;         // the one sample that is not silent
    int32_t first, second;
  } table[] = {
      {2, 0, 0, 0, 0},            // p = 0 is left out, with sample 1
      {2, 0, 1, 0, 0},
      {2, 0, 2, 99, 0},           // p = 2 counts
      {2, 0, 3, 0, 99},
      {1, 2 * 220, 0, 0, 0},      // mono, s0 = 0: p = 0 left out
      {1, 2 * 221, 1, 99, 0},     // mono, s0 = 1: p = 1 counts as the first place
      {1, 2 * 221, 2, 0, 99},
  };
  for (const C& c : table) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, offset " << c.offset
                                    << ", loud sample " << c.loud);
    std::vector<int16_t> block(1000, 0);
    block[static_cast<size_t>(c.loud)] = 32767;
    const auto lv = MeasurePeaks(block.data(), 2000, c.offset, 44100, c.channels);
    EXPECT_EQ(lv.first, c.first);
    EXPECT_EQ(lv.second, c.second);
  }
}

TEST(FF, DeviceResultsBecomeTheExportsCodes) {
  const int32_t table[][2] = {{0, 0}, {5, 1}, {6, 2}, {7, 3}, {8, 4},
                              {1, 1}, {2, 2}, {4, 4}, {32, 32}, {-1, -1}};
  for (const auto& t : table) EXPECT_EQ(eqplay::FFResult(t[0]), t[1]) << t[0];
}

TEST(Counter, TimeAndSampleLayouts) {
  const auto t = eqplay::CounterDigits(2734000, 44100, 0);
  ASSERT_EQ(t.count, 5);
  const eqplay::CounterCall want[5] = {{0, 1, 99}, {2, 2, -1}, {3, 4, 1}, {5, 5, -1}, {6, 7, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.calls[i].first, want[i].first);
    EXPECT_EQ(t.calls[i].last, want[i].last);
    EXPECT_EQ(t.calls[i].value, want[i].value) << i;
  }
  const auto s = eqplay::CounterDigits(2734000, 44100, -1);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.calls[0].first, 0);
  EXPECT_EQ(s.calls[0].last, 7);
  EXPECT_EQ(s.calls[0].value, 2734000);
  const auto z = eqplay::CounterDigits(0, 44100, 0);
  EXPECT_EQ(z.calls[0].value, 0);
  EXPECT_EQ(z.calls[2].value, 0);
  EXPECT_EQ(z.calls[4].value, 0);
  const auto m = eqplay::CounterDigits(44100u * 3599u + 22050u, 44100, 0);  // 59:59.50
  EXPECT_EQ(m.calls[0].value, 50);
  EXPECT_EQ(m.calls[2].value, 59);
  EXPECT_EQ(m.calls[4].value, 59);
}

TEST(Counter, PlayingOffsetWrapsIn32Bits) {
  EXPECT_EQ(eqplay::PlayingOffset(4, 1000, 2644), 4000u % 2644u);
  // 4 x 2^30 wraps to 0 in 32 bits.
  EXPECT_EQ(eqplay::PlayingOffset(4, 1u << 30, 2644), 0u);
  EXPECT_EQ(eqplay::PlayingOffset(4, 5, 0), 0u);
}

}  // namespace
