// The wave output contract, once for every backend: the virtual device and
// ALSA (through the timed test device, which plays on the real-time clock of
// its rate as a sound card does). Positions, notice order, pause, reset,
// refills from the notice, underruns and the notice's limits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio/tests/audio_fixture.h"

namespace {

using namespace kv::audio;
using namespace kvtest;

// Before main, so before libasound reads any configuration.
const bool gConfigured = [] {
  ConfigureAlsa(TimedPcm(), "kvtimed");
  return true;
}();

struct Backend {
  const char* name;
  const char* alsaName;  // nullptr: the virtual device
  // How far positions and notices may trail the clock: ALSA reports what
  // was played at its period's granularity (10 ms), the virtual device exactly.
  uint64_t slackFrames;  // at 8000 Hz
  std::chrono::milliseconds slack;
};

const Backend kBackends[] = {
    {"Virtual", nullptr, 0, 1ms},
    {"Alsa", "kvtimed", 80, 10ms},
};

class WaveOutContract : public testing::TestWithParam<Backend> {
 protected:
  int32_t Device() const { return IndexOf(GetParam().alsaName); }
};

const WaveFormat kMono8k = Format(8000, 1);

TEST_P(WaveOutContract, PositionsFollowTheClockAndNoticesComeInOrder) {
  ASSERT_TRUE(gConfigured);
  Player p(4, 1600);  // 4 blocks of 100 ms
  ASSERT_EQ(p.Open(Device(), kMono8k), kOk);
  const Clock::time_point before = Clock::now();
  p.Start();
  const Clock::time_point after = Clock::now();
  for (int k = 0; k < 3; ++k) {
    std::this_thread::sleep_for(90ms);
    const Clock::time_point a = Clock::now();
    const uint64_t pos = p.Pos();
    const Clock::time_point b = Clock::now();
    const double lo = std::chrono::duration<double>(a - after).count() * 8000;
    const double hi = std::chrono::duration<double>(b - before).count() * 8000;
    EXPECT_GE(static_cast<double>(pos), lo * 0.95 - static_cast<double>(GetParam().slackFrames)) << k;
    EXPECT_LE(static_cast<double>(pos), hi * 1.05) << k;
  }
  ASSERT_TRUE(p.WaitNotices(4));
  EXPECT_EQ(p.order, (std::vector<int>{0, 1, 2, 3}));
  // No block is handed back before its last frame was due.
  for (size_t i = 0; i < p.when.size(); ++i)
    EXPECT_GE(p.when[i] - before, std::chrono::milliseconds(100 * (i + 1)) - GetParam().slack) << i;
  EXPECT_EQ(p.Pos(), 3200u);  // played out: everything, and no more
  for (Block& b : p.blocks) {
    EXPECT_TRUE(b.flags.load() & kBlockDone);
    EXPECT_FALSE(b.flags.load() & kBlockInQueue);
    EXPECT_EQ(p.out.Unprepare(&b), kOk);
  }
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST_P(WaveOutContract, PauseHoldsThePositionAndRestartGoesOn) {
  Player p(2, 1600);
  ASSERT_EQ(p.Open(Device(), kMono8k), kOk);
  const Clock::time_point start = Clock::now();
  p.Start();
  // Paused once some sound has played; a loaded machine may take its time.
  const Clock::time_point limit = Clock::now() + 5s;
  while (p.Pos() <= 200 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(p.out.Pause(), kOk);
  const uint64_t held = p.Pos();
  EXPECT_GT(held, 200u);
  EXPECT_LT(held, 1600u);  // paused before the end
  std::this_thread::sleep_for(120ms);  // the bound is the behaviour: nothing moves while paused
  EXPECT_EQ(p.Pos(), held);
  // The second block never ends while paused; the first only if it played out.
  if (held < 800 - GetParam().slackFrames) {
    EXPECT_EQ(p.Notices(), 0u) << held;
  }
  EXPECT_LE(p.Notices(), 1u);
  EXPECT_EQ(p.out.Pause(), kOk);  // pausing twice changes nothing
  EXPECT_EQ(p.Pos(), held);
  ASSERT_EQ(p.out.Restart(), kOk);
  ASSERT_TRUE(p.WaitNotices(2));
  EXPECT_GE(Clock::now() - start, 310ms);  // 200 ms of sound and the pause
  EXPECT_EQ(p.Pos(), 1600u);
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST_P(WaveOutContract, BlocksWrittenWhilePausedWaitForTheRestart) {
  Player p(2, 400);  // 25 ms each
  ASSERT_EQ(p.Open(Device(), kMono8k), kOk);
  ASSERT_EQ(p.out.Pause(), kOk);
  p.Start();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(p.Pos(), 0u);
  EXPECT_EQ(p.Notices(), 0u);
  ASSERT_EQ(p.out.Restart(), kOk);
  ASSERT_TRUE(p.WaitNotices(2));
  EXPECT_EQ(p.Pos(), 400u);
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST_P(WaveOutContract, ResetHandsBackEveryBlockBeforeItReturns) {
  Player p(5, 4000);  // 5 blocks of 250 ms
  ASSERT_EQ(p.Open(Device(), kMono8k), kOk);
  p.Start();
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
  p.blocks[4].bytes = 800;
  ASSERT_EQ(p.out.Write(&p.blocks[4]), kOk);
  ASSERT_TRUE(p.WaitNotices(6));
  EXPECT_EQ(p.Pos(), 400u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST_P(WaveOutContract, DestroyedWhilePlayingHandsEverythingBackFirst) {
  std::vector<int> sizes;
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
    std::pair<std::vector<int>*, std::mutex*> ctx{&sizes, &mu};
    ASSERT_EQ(out.Open(Device(), kMono8k, notice, &ctx), kOk);
    for (int i = 0; i < 3; ++i) {
      blocks[i].data = data.data();
      blocks[i].bytes = static_cast<uint32_t>(4000 + 2 * i);
      ASSERT_EQ(out.Prepare(&blocks[i]), kOk);
      ASSERT_EQ(out.Write(&blocks[i]), kOk);
    }
  }  // no Reset, no Close: the destructor does both
  std::lock_guard lk(mu);
  EXPECT_EQ(sizes, (std::vector<int>{4000, 4002, 4004}));
}

TEST_P(WaveOutContract, RefillsFromTheNoticeKeepUpAndALateOneCountsAnUnderrun) {
  Player p(2, 800);  // 50 ms blocks
  p.rounds = 8;
  ASSERT_EQ(p.Open(Device(), kMono8k), kOk);
  const Clock::time_point start = Clock::now();
  p.Start();
  ASSERT_TRUE(p.WaitNotices(8));
  EXPECT_GE(Clock::now() - start, 8 * 50ms - GetParam().slack);  // back to back
  EXPECT_TRUE(p.RefillsOk());
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.Pos(), 8u * 400u);
  // Played out; a block written now comes too late.
  std::this_thread::sleep_for(60ms);
  ASSERT_EQ(p.out.Write(&p.blocks[0]), kOk);
  ASSERT_TRUE(p.WaitNotices(9));
  EXPECT_EQ(p.out.Underruns(), 1u);
  EXPECT_EQ(p.Pos(), 9u * 400u);
  EXPECT_EQ(p.out.Close(), kOk);
}

// Reset and Close from inside a notice would wait for the notice itself:
// they are refused. Unprepare of the block being handed back does not wait.
TEST_P(WaveOutContract, ResetAndCloseFromTheNoticeAreRefused) {
  struct Ctx {
    WaveOut out;
    Result reset = kOk, close = kOk, unprepare = kError;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } ctx;
  auto notice = [](void* user, Block* blk) {
    auto* c = static_cast<Ctx*>(user);
    const Result r1 = c->out.Reset();
    const Result r2 = c->out.Close();
    const Result r3 = c->out.Unprepare(blk);
    std::lock_guard lk(c->mu);
    c->reset = r1;
    c->close = r2;
    c->unprepare = r3;
    c->done = true;
    c->cv.notify_all();
  };
  std::vector<char> buf(160);
  Block b;
  b.data = buf.data();
  b.bytes = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(ctx.out.Open(Device(), kMono8k, notice, &ctx), kOk);
  EXPECT_EQ(ctx.out.Open(Device(), kMono8k, notice, &ctx), kError);
  EXPECT_EQ(ctx.out.Write(&b), kUnprepared);
  ASSERT_EQ(ctx.out.Prepare(&b), kOk);
  ASSERT_EQ(ctx.out.Write(&b), kOk);
  {
    std::unique_lock lk(ctx.mu);
    ASSERT_TRUE(ctx.cv.wait_for(lk, 2s, [&] { return ctx.done; }));
  }
  EXPECT_EQ(ctx.reset, kError);
  EXPECT_EQ(ctx.close, kError);
  EXPECT_EQ(ctx.unprepare, kOk);
  EXPECT_EQ(ctx.out.Close(), kOk);
  EXPECT_FALSE(ctx.out.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Backends, WaveOutContract, testing::ValuesIn(kBackends),
                         [](const testing::TestParamInfo<Backend>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
