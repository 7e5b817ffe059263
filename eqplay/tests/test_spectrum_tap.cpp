// The spectrum tap: its ring on its own (what a read gives, what it refuses,
// a writer that never waits for a slow reader), and through the engine (the
// frames just before the playing point, after or before the equalizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "eqplay/spectrum_tap.h"
#include "eqplay/tests/engine_fixture.h"

namespace {

using namespace eqtest;
using eqplay::SpectrumTap;

// Frame f of a stereo pattern that names its own frame: the first channel
// holds its low 16 bits, the second the next 16.
void PatternFrames(uint64_t start, uint32_t frames, std::vector<int16_t>& out) {
  out.resize(2 * static_cast<size_t>(frames));
  for (uint32_t i = 0; i < frames; ++i) {
    const uint64_t f = start + i;
    out[2 * i] = static_cast<int16_t>(static_cast<uint16_t>(f & 0xFFFFu));
    out[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>((f >> 16) & 0xFFFFu));
  }
}

uint64_t FrameNamed(const int16_t* frame) {
  return static_cast<uint16_t>(frame[0]) | (uint64_t{static_cast<uint16_t>(frame[1])} << 16);
}

TEST(SpectrumTapRing, ReadsTheFramesBeforeTheEndAndRefusesWhatItDoesNotHold) {
  SpectrumTap tap;
  ASSERT_TRUE(tap.Prepare(3000, 2));
  EXPECT_EQ(tap.Capacity(), 4096u);
  std::vector<int16_t> block, out(2 * 1024);
  for (uint64_t at = 0; at < 3000; at += 500) {
    PatternFrames(at, 500, block);
    tap.Write(at, block.data(), 500);
  }
  // The latest window, and one that reaches before the playback's start
  // (silence there).
  ASSERT_TRUE(tap.Read(3000, 1024, out.data()));
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(FrameNamed(&out[2 * i]), 3000u - 1024 + i);
  ASSERT_TRUE(tap.Read(100, 1024, out.data()));
  for (uint32_t i = 0; i < 924; ++i) ASSERT_EQ(FrameNamed(&out[2 * i]), 0u) << i;
  for (uint32_t i = 924; i < 1024; ++i) ASSERT_EQ(FrameNamed(&out[2 * i]), i - 924);
  // Not written yet.
  EXPECT_FALSE(tap.Read(3001, 1024, out.data()));
  // Written over: 6000 frames later the first ones are gone, the last ones there.
  for (uint64_t at = 3000; at < 9000; at += 500) {
    PatternFrames(at, 500, block);
    tap.Write(at, block.data(), 500);
  }
  EXPECT_FALSE(tap.Read(4000, 1024, out.data()));
  EXPECT_TRUE(tap.Read(9000 - 4096 + 1024, 1024, out.data()));
  EXPECT_FALSE(tap.Read(9000 - 4096 + 1023, 1024, out.data()));
  // A gap (the tap was off): nothing from before it is handed out.
  PatternFrames(12000, 500, block);
  tap.Write(12000, block.data(), 500);
  EXPECT_FALSE(tap.Read(9000, 1024, out.data()));
  EXPECT_FALSE(tap.Read(12500, 1024, out.data()));
  ASSERT_TRUE(tap.Read(12500, 500, out.data()));
  EXPECT_EQ(FrameNamed(&out[0]), 12000u);
}

TEST(SpectrumTapRing, MonoFramesComeBackAsOneChannel) {
  SpectrumTap tap;
  ASSERT_TRUE(tap.Prepare(100, 1));
  const std::vector<int16_t> in = {-32768, -1, 0, 1, 32767, 1234};
  tap.Write(0, in.data(), 6);
  std::vector<int16_t> out(6);
  ASSERT_TRUE(tap.Read(6, 6, out.data()));
  EXPECT_EQ(out, in);
}

// A reader that does not read at all: the writer goes on through a hundred
// rings' worth without waiting, and the newest frames are the ones kept.
// Then a slow reader beside a writer that never stops: every window it is
// given whole is whole (consecutive frames ending where it asked), and the
// ones the writer reached meanwhile are refused, never handed out torn.
TEST(SpectrumTapRing, ASlowReaderLosesTheOldestAndNeverHoldsTheWriterUp) {
  SpectrumTap tap;
  ASSERT_TRUE(tap.Prepare(4096, 2));
  constexpr uint32_t kBlock = 256;
  constexpr uint32_t kWindow = 2048;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> blocks{0};
  auto writer = [&](uint64_t total) {
    std::vector<int16_t> block;
    uint64_t at = 0;
    for (uint64_t n = 0; n < total && !stop.load(std::memory_order_relaxed); ++n, at += kBlock) {
      PatternFrames(at, kBlock, block);
      tap.Write(at, block.data(), kBlock);
      blocks.store(n + 1, std::memory_order_relaxed);
    }
  };
  {
    auto done = std::async(std::launch::async, writer, 100ull * 4096 / kBlock);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the writer waited for a reader that never read";
  }
  const uint64_t end = tap.Written();
  EXPECT_EQ(end, 100ull * 4096);
  std::vector<int16_t> out(2 * kWindow);
  ASSERT_TRUE(tap.Read(end, kWindow, out.data()));
  EXPECT_EQ(FrameNamed(&out[0]), end - kWindow);

  ASSERT_TRUE(tap.Prepare(4096, 2));
  blocks.store(0);
  std::thread w(writer, ~0ull);
  int whole = 0, refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until || whole < 20) {
    const uint64_t at = tap.Written();
    if (at < kWindow) continue;
    // Now and then the reader falls far behind the writer.
    if ((whole + refused) % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (tap.Read(at, kWindow, out.data())) {
      ++whole;
      for (uint32_t i = 0; i < kWindow; ++i)
        ASSERT_EQ(FrameNamed(&out[2 * i]), at - kWindow + i) << "a torn window was handed out";
    } else {
      ++refused;
    }
    if (std::chrono::steady_clock::now() > until + std::chrono::seconds(20)) break;
  }
  stop.store(true);
  w.join();
  EXPECT_GE(whole, 20);
  EXPECT_GT(blocks.load(), 1000u) << "the writer made little progress beside the reader";
}

// Through the engine: the frames just before the playing point, as filtered
// (the reference's output) or as the file holds them.
TEST(SpectrumTapEngine, GivesTheFramesBeforeThePlayingPointAfterOrBeforeTheEqualizer) {
  Panel p;
  const int32_t virt = VirtualDevice();
  Settings s;
  Parametric(s, 1, 1, 900, 9, 300);
  HighShelf(s, 6000, -6);
  s.masterDb = -3.0;
  const auto in = Noise(44100 * 2 * 2, 12000, 7);
  const std::string src = WriteFile("tap_src.wav", Wav(Fmt{}, in));
  RefState st;
  bool over = false;
  const auto filtered = Reference(in, 2, s, st, over);
  ASSERT_FALSE(over);
  CaptureTo("tap_capture.wav");

  std::vector<int16_t> out(2 * 4096);
  EqplayHeard h;
  EXPECT_EQ(ReadSpectrumTap(out.data(), 4096, &h), 0);
  EXPECT_EQ(h.state, 0);

  for (int32_t source : {EQPLAY_TAP_AFTER, EQPLAY_TAP_BEFORE}) {
    SCOPED_TRACE(source);
    const std::vector<int16_t>& want = source == EQPLAY_TAP_AFTER ? filtered : in;
    SetSpectrumTap(source);
    ASSERT_EQ(Play(p, virt, src, BlockBytesFor(20, 2, 44100), s), 0);
    int checked = 0;
    ASSERT_TRUE(WaitFor([&] {
      if (ReadSpectrumTap(out.data(), 4096, &h) == 1 && h.position >= 4096 && h.position < 44100 * 2) {
        EXPECT_EQ(h.state, 1);
        EXPECT_EQ(h.channels, 2);
        EXPECT_EQ(h.sampleRate, 44100);
        const size_t first = 2 * static_cast<size_t>(h.position - 4096);
        size_t differ = 0;
        for (size_t k = 0; k < out.size(); ++k) differ += out[k] != want[first + k];
        EXPECT_EQ(differ, 0u) << "at frame " << h.position;
        ++checked;
      }
      return checked >= 5;
    }));
    StopPreview();
  }
  // Off: nothing more is copied, so the frames of a new playback are not there.
  SetSpectrumTap(EQPLAY_TAP_OFF);
  ASSERT_EQ(Play(p, virt, src, BlockBytesFor(20, 2, 44100), s), 0);
  ASSERT_TRUE(WaitFor([&] { return eqplay::Status().devicePosition > 8192; }));
  EXPECT_EQ(ReadSpectrumTap(out.data(), 4096, &h), 0);
  EXPECT_EQ(h.state, 1);
  EXPECT_EQ(PausePreview(), 0);
  ReadSpectrumTap(out.data(), 4096, &h);
  EXPECT_EQ(h.state, 2);
  StopPreview();
  ReadSpectrumTap(out.data(), 4096, &h);
  EXPECT_EQ(h.state, 0);
}

}  // namespace
