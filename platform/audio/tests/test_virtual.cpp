// The virtual device: real-time consumption, positions, pause, reset,
// notice order, underruns and the capture file. Each test plays well under a
// second of sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/riff.h"
#include "platform/audio/waveout.h"

namespace {

using namespace kv::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int32_t VirtualIndex() {
  const int32_t n = DeviceCount();
  DeviceInfo info;
  EXPECT_EQ(GetDevice(n - 1, &info), kOk);
  EXPECT_TRUE(info.isVirtual);
  return n - 1;
}

WaveFormat Format(uint32_t rate, uint16_t channels) {
  WaveFormat f;
  f.channels = channels;
  f.sampleRate = rate;
  f.blockAlign = static_cast<uint16_t>(2 * channels);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// Blocks with their data, and a record of the notices (block index and the
// time it came). With `refill` set the notice writes the block again until
// `rounds` blocks have been written in all, as the engine does.
struct Player {
  std::vector<std::vector<char>> data;
  std::vector<Block> blocks;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  std::vector<Clock::time_point> when;
  bool refill = false;
  int written = 0;
  int rounds = 0;
  WaveOut out;  // last: closed before the rest goes

  Player(size_t count, size_t bytes) : data(count, std::vector<char>(bytes)), blocks(count) {
    for (size_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < bytes; ++k) data[i][k] = static_cast<char>(i * 37 + k * 11);
      blocks[i].data = data[i].data();
      blocks[i].bytes = static_cast<uint32_t>(bytes);
    }
  }

  static void Notice(void* user, Block* b) {
    auto* p = static_cast<Player*>(user);
    std::lock_guard lk(p->mu);
    const int i = static_cast<int>(b - p->blocks.data());
    p->order.push_back(i);
    p->when.push_back(Clock::now());
    if (p->refill && p->written < p->rounds) {
      ++p->written;
      EXPECT_EQ(p->out.Write(b), kOk);
    }
    p->cv.notify_all();
  }

  Result Open(const WaveFormat& f) { return out.Open(VirtualIndex(), f, &Player::Notice, this); }

  void WriteAll() {
    for (Block& b : blocks) {
      ASSERT_EQ(out.Prepare(&b), kOk);
      ASSERT_EQ(out.Write(&b), kOk);
    }
  }

  bool WaitNotices(size_t n, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return order.size() >= n; });
  }

  size_t Notices() {
    std::lock_guard lk(mu);
    return order.size();
  }

  uint64_t Pos() {
    uint64_t p = 0;
    EXPECT_EQ(out.Position(&p), kOk);
    return p;
  }
};

TEST(VirtualDevice, PositionsFollowTheFormatsClockAndNoticesComeInOrder) {
  const WaveFormat f = Format(8000, 1);
  Player p(6, 1600);  // 6 blocks of 100 ms
  ASSERT_EQ(p.Open(f), kOk);
  const Clock::time_point before = Clock::now();
  p.WriteAll();
  const Clock::time_point after = Clock::now();
  for (int k = 0; k < 3; ++k) {
    std::this_thread::sleep_for(110ms);
    const Clock::time_point a = Clock::now();
    const uint64_t pos = p.Pos();
    const Clock::time_point b = Clock::now();
    const double lo = std::chrono::duration<double>(a - after).count() * 8000;
    const double hi = std::chrono::duration<double>(b - before).count() * 8000;
    EXPECT_GE(static_cast<double>(pos), lo * 0.95) << "at step " << k;
    EXPECT_LE(static_cast<double>(pos), hi * 1.05) << "at step " << k;
  }
  ASSERT_TRUE(p.WaitNotices(6));
  EXPECT_EQ(p.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // No block is handed back before its last frame was due.
  for (size_t i = 0; i < p.when.size(); ++i)
    EXPECT_GE(p.when[i] - before, std::chrono::milliseconds(100 * (i + 1)) - 1ms) << i;
  EXPECT_EQ(p.Pos(), 6u * 800u);  // played out: everything, and no more
  for (Block& b : p.blocks) {
    EXPECT_TRUE(b.flags.load() & kBlockDone);
    EXPECT_FALSE(b.flags.load() & kBlockInQueue);
    EXPECT_EQ(p.out.Unprepare(&b), kOk);
  }
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(VirtualDevice, PauseHoldsThePositionAndRestartGoesOn) {
  const WaveFormat f = Format(16000, 2);
  Player p(2, 16000 / 10 * 4);  // 2 blocks of 100 ms
  ASSERT_EQ(p.Open(f), kOk);
  const Clock::time_point start = Clock::now();
  p.WriteAll();
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(p.out.Pause(), kOk);
  const uint64_t held = p.Pos();
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, 1600u);
  std::this_thread::sleep_for(150ms);  // longer than the first block's remainder
  EXPECT_EQ(p.Pos(), held);
  EXPECT_EQ(p.Notices(), 0u);
  EXPECT_EQ(p.out.Pause(), kOk);  // pausing twice changes nothing
  EXPECT_EQ(p.Pos(), held);
  ASSERT_EQ(p.out.Restart(), kOk);
  ASSERT_TRUE(p.WaitNotices(2));
  // 200 ms of sound plus the ~150 ms pause.
  EXPECT_GE(Clock::now() - start, 340ms);
  EXPECT_EQ(p.Pos(), 3200u);
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(VirtualDevice, ResetHandsBackEveryBlockBeforeItReturns) {
  Player p(5, 8000);  // 5 blocks of 250 ms at 8000 Hz stereo
  ASSERT_EQ(p.Open(Format(8000, 2)), kOk);
  p.WriteAll();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(p.out.Close(), kStillPlaying);
  EXPECT_EQ(p.out.Unprepare(&p.blocks[0]), kStillPlaying);
  EXPECT_EQ(p.out.Write(&p.blocks[0]), kStillPlaying);
  const Clock::time_point t = Clock::now();
  ASSERT_EQ(p.out.Reset(), kOk);
  EXPECT_LT(Clock::now() - t, 200ms);  // at once, not when the blocks would end
  EXPECT_EQ(p.Notices(), 5u);          // every notice already delivered
  EXPECT_EQ(p.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(p.Pos(), 0u);
  for (Block& b : p.blocks) EXPECT_FALSE(b.flags.load() & kBlockInQueue);
  // The device plays on after a reset.
  ASSERT_EQ(p.out.Write(&p.blocks[4]), kOk);
  ASSERT_TRUE(p.WaitNotices(6));
  EXPECT_EQ(p.Pos(), 2000u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(VirtualDevice, DestroyedWhilePlayingHandsEverythingBackFirst) {
  std::vector<int> order;
  std::mutex mu;
  std::vector<char> data(8000);
  Block blocks[3];
  {
    WaveOut out;
    auto notice = [](void* user, Block* b) {
      auto* o = static_cast<std::pair<std::vector<int>*, std::mutex*>*>(user);
      std::lock_guard lk(*o->second);
      o->first->push_back(static_cast<int>(b->bytes));
    };
    std::pair<std::vector<int>*, std::mutex*> ctx{&order, &mu};
    ASSERT_EQ(out.Open(VirtualIndex(), Format(8000, 2), notice, &ctx), kOk);
    for (int i = 0; i < 3; ++i) {
      blocks[i].data = data.data();
      blocks[i].bytes = static_cast<uint32_t>(4000 + 4 * i);
      ASSERT_EQ(out.Prepare(&blocks[i]), kOk);
      ASSERT_EQ(out.Write(&blocks[i]), kOk);
    }
  }  // no Reset, no Close: the destructor does both
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{4000, 4004, 4008}));
}

TEST(VirtualDevice, RefillsFromTheNoticeKeepUpAndLateOnesCountAsUnderruns) {
  Player p(2, 640);  // 2 blocks of 40 ms at 8000 Hz mono
  p.refill = true;
  p.rounds = 8;
  ASSERT_EQ(p.Open(Format(8000, 1)), kOk);
  const Clock::time_point start = Clock::now();
  p.WriteAll();
  ASSERT_TRUE(p.WaitNotices(10));
  EXPECT_GE(Clock::now() - start, 395ms);  // 10 blocks of 40 ms, back to back
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.Pos(), 10u * 320u);
  // Played out; a block written now comes too late.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(p.out.Write(&p.blocks[0]), kOk);
  ASSERT_TRUE(p.WaitNotices(11));
  EXPECT_EQ(p.out.Underruns(), 1u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(VirtualDevice, ErrorsAndTheNoticesLimits) {
  WaveOut out;
  Block b;
  char buf[4] = {};
  b.data = buf;
  b.bytes = 4;
  uint64_t pos;
  EXPECT_EQ(out.Write(&b), kInvalidHandle);
  EXPECT_EQ(out.Position(&pos), kInvalidHandle);
  EXPECT_EQ(out.SetPlaybackRate(0x10000), kInvalidHandle);
  EXPECT_EQ(out.Close(), kInvalidHandle);
  EXPECT_EQ(out.Open(DeviceCount(), Format(8000, 1), nullptr, nullptr), kBadDeviceId);
  WaveFormat bad = Format(8000, 1);
  bad.formatTag = 3;
  EXPECT_EQ(out.Open(VirtualIndex(), bad, nullptr, nullptr), kBadFormat);
  EXPECT_EQ(QueryFormat(VirtualIndex(), bad), kBadFormat);
  bad = Format(8000, 2);
  bad.blockAlign = 2;
  EXPECT_EQ(QueryFormat(VirtualIndex(), bad), kBadFormat);
  EXPECT_EQ(QueryFormat(VirtualIndex(), Format(44100, 2)), kOk);
  EXPECT_FALSE(out.IsOpen());

  struct Ctx {
    WaveOut* out;
    Result reset = kOk, close = kOk, unprepare = kOk;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } ctx;
  ctx.out = &out;
  auto notice = [](void* user, Block* blk) {
    auto* c = static_cast<Ctx*>(user);
    const Result r1 = c->out->Reset();
    const Result r2 = c->out->Close();
    const Result r3 = c->out->Unprepare(blk);
    std::lock_guard lk(c->mu);
    c->reset = r1;
    c->close = r2;
    c->unprepare = r3;
    c->done = true;
    c->cv.notify_all();
  };
  ASSERT_EQ(out.Open(VirtualIndex(), Format(8000, 1), notice, &ctx), kOk);
  EXPECT_EQ(out.Open(VirtualIndex(), Format(8000, 1), notice, &ctx), kError);
  EXPECT_EQ(out.Write(&b), kUnprepared);
  EXPECT_EQ(out.SetPlaybackRate(0x10000), kOk);
  EXPECT_EQ(out.SetPlaybackRate(0x8000), kNotSupported);
  ASSERT_EQ(out.Prepare(&b), kOk);
  ASSERT_EQ(out.Write(&b), kOk);
  {
    std::unique_lock lk(ctx.mu);
    ASSERT_TRUE(ctx.cv.wait_for(lk, 2s, [&] { return ctx.done; }));
  }
  EXPECT_EQ(ctx.reset, kError);  // refused on the notice thread instead of a deadlock
  EXPECT_EQ(ctx.close, kError);
  EXPECT_EQ(ctx.unprepare, kOk);
  EXPECT_EQ(out.Close(), kOk);
  EXPECT_FALSE(out.IsOpen());
}

std::string CapturePath() {
  const char* dir = std::getenv("KV_TEST_OUTPUT");
  std::string d = dir ? dir : "/tmp";
  std::system(("mkdir -p '" + d + "'").c_str());
  return d + "/virtual_capture_" + std::to_string(::getpid()) + ".wav";
}

// Reads the capture back with our own RIFF reader: format and sample bytes.
std::vector<char> ReadCapture(const std::string& path, std::vector<unsigned char>* fmt) {
  using namespace kv::riff;
  Reader r;
  EXPECT_EQ(r.Open(path.c_str(), 0), kv::riff::kOk);
  Chunk riff, f, data;
  EXPECT_EQ(r.Descend(&riff, nullptr, Find::kRiff, FourCC('W', 'A', 'V', 'E')), kv::riff::kOk);
  EXPECT_EQ(riff.size + 8, r.FileSize());
  EXPECT_EQ(r.Descend(&f, &riff, Find::kChunk, FourCC('f', 'm', 't', ' ')), kv::riff::kOk);
  fmt->resize(f.size);
  r.Read(fmt->data(), static_cast<int32_t>(f.size));
  r.Ascend(f);
  EXPECT_EQ(r.Descend(&data, &riff, Find::kChunk, FourCC('d', 'a', 't', 'a')), kv::riff::kOk);
  std::vector<char> out(data.size);
  EXPECT_EQ(r.Read(out.data(), static_cast<int32_t>(data.size)), static_cast<int32_t>(data.size));
  return out;
}

TEST(VirtualDevice, CaptureHoldsExactlyWhatWasPlayed) {
  const std::string path = CapturePath();
  ASSERT_EQ(setenv(kVirtualCaptureEnv, path.c_str(), 1), 0);
  const WaveFormat f = Format(11025, 2);
  {
    Player p(3, 4 * 551);  // odd frame counts, 50 ms each
    p.blocks[2].bytes = 4 * 101;  // a short last block
    ASSERT_EQ(p.Open(f), kOk);
    p.WriteAll();
    ASSERT_TRUE(p.WaitNotices(3));
    ASSERT_EQ(p.out.Close(), kOk);
    std::vector<char> expected;
    for (int i = 0; i < 3; ++i)
      expected.insert(expected.end(), p.data[i].begin(), p.data[i].begin() + p.blocks[i].bytes);
    std::vector<unsigned char> fmt;
    EXPECT_EQ(ReadCapture(path, &fmt), expected);
    const std::vector<unsigned char> wantFmt = {1, 0, 2, 0, 0x11, 0x2B, 0, 0, 0x44, 0xAC, 0, 0, 4, 0, 16, 0};
    EXPECT_EQ(fmt, wantFmt);
  }
  {
    // A reset keeps in the capture only what had been heard.
    Player p(2, 4 * 2205);  // 200 ms each
    ASSERT_EQ(p.Open(f), kOk);
    p.WriteAll();
    std::this_thread::sleep_for(60ms);
    const uint64_t heard = p.Pos();
    ASSERT_EQ(p.out.Reset(), kOk);
    ASSERT_EQ(p.out.Close(), kOk);
    std::vector<unsigned char> fmt;
    const std::vector<char> got = ReadCapture(path, &fmt);
    EXPECT_GE(got.size(), heard * 4);
    EXPECT_LT(got.size(), p.data[0].size());
    EXPECT_EQ(got.size() % 4, 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), p.data[0].begin()));
  }
  unsetenv(kVirtualCaptureEnv);
  std::remove(path.c_str());
  // A capture that cannot be written makes the open fail, not a silent loss.
  ASSERT_EQ(setenv(kVirtualCaptureEnv, "/nonexistent/dir/x.wav", 1), 0);
  WaveOut out;
  EXPECT_EQ(out.Open(VirtualIndex(), f, nullptr, nullptr), kError);
  unsetenv(kVirtualCaptureEnv);
}

}  // namespace
