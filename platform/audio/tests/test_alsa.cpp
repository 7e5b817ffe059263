// The ALSA backend through libasound itself, without sound hardware: ALSA's
// own `null` device and a `file` device that this test defines in an ALSA
// configuration of its own (ALSA_CONFIG_PATH names a file that includes the
// system's alsa.conf and adds the test's pcms). KELVARA_ALSA_DEVICES offers
// those pcms in the device list, right after "default".
#include <gtest/gtest.h>
#include <time.h>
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

#include "platform/audio/waveout.h"

namespace {

using namespace kv::audio;
using namespace std::chrono_literals;

std::string OutDir() {
  const char* dir = std::getenv("KV_TEST_OUTPUT");
  std::string d = dir ? dir : "/tmp";
  std::system(("mkdir -p '" + d + "'").c_str());
  return d;
}

const std::string& FileCapture() {
  static const std::string p = OutDir() + "/alsa_file_" + std::to_string(::getpid()) + ".raw";
  return p;
}

std::string TimedPath(const char* what) {
  return OutDir() + "/kvtimed_" + std::to_string(::getpid()) + what;
}

constexpr const char* kLongName = "kvtest_a_rather_long_pcm_name_that_is_cut";

// Runs before main and so before libasound reads any configuration.
const bool gConfigured = [] {
  const std::string conf = OutDir() + "/asoundrc_" + std::to_string(::getpid());
  std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                      << "pcm.kvtest_file { type file slave.pcm null file \"" << FileCapture()
                      << "\" format raw }\n"
                      << "pcm." << kLongName << " { type null }\n"
                      << "pcm_type.kvtest { lib \"" << KV_TEST_PCM_PLUGIN << "\" }\n"
                      << "pcm.kvtimed { type kvtest lock \"" << TimedPath(".lock") << "\" gone \""
                      << TimedPath(".gone") << "\" }\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  setenv(kAlsaDevicesEnv,
         (std::string("null,kvtest_file,kvtest_missing,") + kLongName + ",kvtimed").c_str(), 1);
  return true;
}();

int32_t IndexOf(const char* alsaName) {
  const int32_t n = DeviceCount();
  for (int32_t i = 0; i < n; ++i) {
    DeviceInfo d;
    if (GetDevice(i, &d) == kOk && std::strcmp(d.alsaName, alsaName) == 0) return i;
  }
  ADD_FAILURE() << alsaName << " not listed";
  return -1;
}

WaveFormat Stereo44() { return WaveFormat{}; }

struct Player {
  std::vector<std::vector<char>> data;
  std::vector<Block> blocks;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  int writes = 0, rounds = 0;
  std::vector<char> expected;  // every byte written, in order
  std::vector<Result> writeResults;  // of the refills
  WaveOut out;

  Player(size_t count, size_t bytes) : data(count), blocks(count) {
    for (size_t i = 0; i < count; ++i) {
      data[i].resize(bytes);
      blocks[i].data = data[i].data();
      blocks[i].bytes = static_cast<uint32_t>(bytes);
    }
  }

  // New contents for each round, so that a repeated or lost block shows.
  void Fill(size_t i) {
    for (size_t k = 0; k < data[i].size(); ++k)
      data[i][k] = static_cast<char>(writes * 29 + k * 7 + (k >> 9));
    expected.insert(expected.end(), data[i].begin(), data[i].begin() + blocks[i].bytes);
    ++writes;
  }

  static void Notice(void* user, Block* b) {
    auto* p = static_cast<Player*>(user);
    std::lock_guard lk(p->mu);
    const size_t i = static_cast<size_t>(b - p->blocks.data());
    p->order.push_back(static_cast<int>(i));
    if (p->writes < p->rounds) {
      p->Fill(i);
      p->writeResults.push_back(p->out.Write(b));
    }
    p->cv.notify_all();
  }

  void Start() {
    std::lock_guard lk(mu);
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(out.Prepare(&blocks[i]), kOk);
      Fill(i);
      ASSERT_EQ(out.Write(&blocks[i]), kOk);
    }
  }

  bool WaitNotices(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return order.size() >= n; });
  }

  size_t Notices() {
    std::lock_guard lk(mu);
    return order.size();
  }

  uint64_t Pos() {
    uint64_t pos = 0;
    EXPECT_EQ(out.Position(&pos), kOk);
    return pos;
  }

  bool RefillsOk() {
    std::lock_guard lk(mu);
    for (Result r : writeResults)
      if (r != kOk) return false;
    return true;
  }
};

TEST(AlsaDevices, DefaultFirstThenExtrasThenHardwareAndVirtualLast) {
  ASSERT_TRUE(gConfigured);
  const int32_t n = DeviceCount();
  ASSERT_GE(n, 6);
  std::vector<DeviceInfo> all(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(GetDevice(i, &all[static_cast<size_t>(i)]), kOk);
    const DeviceInfo& d = all[static_cast<size_t>(i)];
    EXPECT_EQ(d.index, i);
    EXPECT_LE(std::strlen(d.name), 31u);
    EXPECT_GT(std::strlen(d.name), 0u);
    EXPECT_EQ(d.isVirtual, i == n - 1);
    for (int32_t j = 0; j < i; ++j) EXPECT_STRNE(all[static_cast<size_t>(j)].name, d.name);
    if (i > 5 && i < n - 1) {  // hardware, held exclusively
      EXPECT_EQ(std::strncmp(d.alsaName, "plughw:", 7), 0) << d.alsaName;
    }
  }
  EXPECT_STREQ(all[0].name, "default");
  EXPECT_STREQ(all[0].alsaName, "default");
  EXPECT_STREQ(all[1].name, "null");
  EXPECT_STREQ(all[2].alsaName, "kvtest_file");
  EXPECT_STREQ(all[3].alsaName, "kvtest_missing");
  EXPECT_STREQ(all[4].alsaName, kLongName);
  EXPECT_EQ(std::string(all[4].name), std::string(kLongName).substr(0, 31));
  EXPECT_STREQ(all[5].name, "kvtimed");
  EXPECT_STREQ(all.back().name, kVirtualDeviceName);
  EXPECT_STREQ(all.back().alsaName, "");
  DeviceInfo d;
  EXPECT_EQ(GetDevice(n, &d), kBadDeviceId);
  EXPECT_EQ(GetDevice(-1, &d), kBadDeviceId);
  EXPECT_EQ(QueryFormat(n, Stereo44()), kBadDeviceId);
}

TEST(AlsaDevices, FormatQueryWithoutOpening) {
  const int32_t null = IndexOf("null");
  EXPECT_EQ(QueryFormat(null, Stereo44()), kOk);
  WaveFormat mono8k;
  mono8k.channels = 1;
  mono8k.sampleRate = 8000;
  mono8k.blockAlign = 2;
  EXPECT_EQ(QueryFormat(null, mono8k), kOk);
  WaveFormat adpcm = Stereo44();
  adpcm.formatTag = 2;
  EXPECT_EQ(QueryFormat(null, adpcm), kBadFormat);
  EXPECT_EQ(QueryFormat(0, adpcm), kBadFormat);
  EXPECT_EQ(QueryFormat(0, Stereo44()), kOk);  // the desktop's output is taken on trust
  // A pcm that cannot be opened is not judged here; Open says what is wrong.
  EXPECT_EQ(QueryFormat(IndexOf("kvtest_missing"), Stereo44()), kOk);
}

TEST(AlsaDevices, OpenOfAMissingPcmFailsAsNoDriver) {
  WaveOut out;
  EXPECT_EQ(out.Open(IndexOf("kvtest_missing"), Stereo44(), nullptr, nullptr), kNoDriver);
  EXPECT_FALSE(out.IsOpen());
}

TEST(AlsaNull, PlaysEveryBlockInOrderWithRefillsFromTheNotice) {
  Player p(2, 4410 * 4);  // 100 ms blocks
  p.rounds = 8;
  ASSERT_EQ(p.out.Open(IndexOf("null"), Stereo44(), &Player::Notice, &p), kOk);
  EXPECT_EQ(p.out.SetPlaybackRate(0x10000), kNotSupported);
  p.Start();
  ASSERT_TRUE(p.WaitNotices(8));
  std::vector<int> want;
  for (int i = 0; i < 8; ++i) want.push_back(i % 2);
  EXPECT_EQ(p.order, want);
  uint64_t pos = 0;
  ASSERT_EQ(p.out.Position(&pos), kOk);
  EXPECT_EQ(pos, 8u * 4410u);
  EXPECT_TRUE(p.RefillsOk());
  EXPECT_EQ(p.out.Underruns(), 0u);  // null takes everything at once and never runs dry
  for (Block& b : p.blocks) EXPECT_EQ(p.out.Unprepare(&b), kOk);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(AlsaNull, PauseRestartAndResetKeepTheirContract) {
  Player p(3, 441 * 4);
  ASSERT_EQ(p.out.Open(IndexOf("null"), Stereo44(), &Player::Notice, &p), kOk);
  ASSERT_EQ(p.out.Pause(), kOk);
  p.Start();  // written while paused: nothing plays
  std::this_thread::sleep_for(30ms);
  uint64_t pos = 1;
  ASSERT_EQ(p.out.Position(&pos), kOk);
  EXPECT_EQ(pos, 0u);
  {
    std::lock_guard lk(p.mu);
    EXPECT_TRUE(p.order.empty());
  }
  EXPECT_EQ(p.out.Close(), kStillPlaying);
  ASSERT_EQ(p.out.Reset(), kOk);
  {
    std::lock_guard lk(p.mu);
    EXPECT_EQ(p.order, (std::vector<int>{0, 1, 2}));
  }
  ASSERT_EQ(p.out.Position(&pos), kOk);
  EXPECT_EQ(pos, 0u);
  // After a reset the device plays again.
  p.rounds = p.writes;  // no refills
  ASSERT_EQ(p.out.Write(&p.blocks[0]), kOk);
  ASSERT_TRUE(p.WaitNotices(4));
  ASSERT_EQ(p.out.Pause(), kOk);
  ASSERT_EQ(p.out.Restart(), kOk);
  ASSERT_EQ(p.out.Write(&p.blocks[1]), kOk);
  ASSERT_TRUE(p.WaitNotices(5));
  ASSERT_EQ(p.out.Position(&pos), kOk);
  EXPECT_EQ(pos, 2u * 441u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(AlsaFile, CapturedBytesEqualWhatWasWritten) {
  std::remove(FileCapture().c_str());
  WaveFormat f;
  f.channels = 1;
  f.sampleRate = 22050;
  f.blockAlign = 2;
  f.avgBytesPerSec = 44100;
  Player p(2, 2 * 1103);  // odd frame counts
  p.rounds = 6;
  ASSERT_EQ(p.out.Open(IndexOf("kvtest_file"), f, &Player::Notice, &p), kOk);
  p.Start();
  ASSERT_TRUE(p.WaitNotices(6));
  ASSERT_EQ(p.out.Close(), kOk);  // the file plugin writes out what it holds
  std::ifstream in(FileCapture(), std::ios::binary);
  const std::vector<char> got{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(got.size(), p.expected.size());
  EXPECT_TRUE(got == p.expected);
  std::remove(FileCapture().c_str());
}

// The timed test device: positions, pause, underruns, a busy device and one
// that is unplugged while it plays.

WaveFormat Mono8k() {
  WaveFormat f;
  f.channels = 1;
  f.sampleRate = 8000;
  f.blockAlign = 2;
  f.avgBytesPerSec = 16000;
  return f;
}

TEST(AlsaTimed, PositionsFollowTheDevicesClock) {
  using Clock = std::chrono::steady_clock;
  Player p(4, 1600);  // 4 blocks of 100 ms
  ASSERT_EQ(p.out.Open(IndexOf("kvtimed"), Mono8k(), &Player::Notice, &p), kOk);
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
    EXPECT_GE(static_cast<double>(pos), lo * 0.95 - 80) << k;  // within 5 % and a period
    EXPECT_LE(static_cast<double>(pos), hi * 1.05) << k;
  }
  ASSERT_TRUE(p.WaitNotices(4));
  EXPECT_GE(Clock::now() - before, 395ms);
  EXPECT_EQ(p.order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(p.Pos(), 3200u);
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(AlsaTimed, PauseHoldsThePositionAndRestartGoesOn) {
  using Clock = std::chrono::steady_clock;
  Player p(2, 1600);
  ASSERT_EQ(p.out.Open(IndexOf("kvtimed"), Mono8k(), &Player::Notice, &p), kOk);
  const Clock::time_point start = Clock::now();
  p.Start();
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(p.out.Pause(), kOk);
  const uint64_t held = p.Pos();
  EXPECT_GT(held, 200u);
  EXPECT_LT(held, 800u);
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(p.Pos(), held);
  EXPECT_EQ(p.Notices(), 0u);
  ASSERT_EQ(p.out.Restart(), kOk);
  ASSERT_TRUE(p.WaitNotices(2));
  EXPECT_GE(Clock::now() - start, 310ms);  // 200 ms of sound and the pause
  EXPECT_EQ(p.Pos(), 1600u);
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(AlsaTimed, RefillsInTimeKeepItFedAndALateOneCountsAnUnderrun) {
  Player p(2, 800);  // 50 ms blocks
  p.rounds = 8;
  ASSERT_EQ(p.out.Open(IndexOf("kvtimed"), Mono8k(), &Player::Notice, &p), kOk);
  p.Start();
  ASSERT_TRUE(p.WaitNotices(8));
  EXPECT_TRUE(p.RefillsOk());
  EXPECT_EQ(p.out.Underruns(), 0u);
  std::this_thread::sleep_for(60ms);  // it has run dry by now
  ASSERT_EQ(p.out.Write(&p.blocks[0]), kOk);
  ASSERT_TRUE(p.WaitNotices(9));
  EXPECT_EQ(p.out.Underruns(), 1u);
  EXPECT_EQ(p.Pos(), 9u * 400u);
  EXPECT_EQ(p.out.Close(), kOk);
}

TEST(AlsaTimed, ASecondOpenOfABusyDeviceFailsAsAllocated) {
  const int32_t index = IndexOf("kvtimed");
  WaveOut first, second;
  ASSERT_EQ(first.Open(index, Mono8k(), nullptr, nullptr), kOk);
  EXPECT_EQ(second.Open(index, Mono8k(), nullptr, nullptr), kAllocated);
  EXPECT_FALSE(second.IsOpen());
  // The format query does not judge a device it cannot open.
  EXPECT_EQ(QueryFormat(index, Mono8k()), kOk);
  ASSERT_EQ(first.Close(), kOk);
  ASSERT_EQ(second.Open(index, Mono8k(), nullptr, nullptr), kOk);
  WaveFormat bad = Mono8k();
  bad.sampleRate = 4000;  // below what the device takes
  ASSERT_EQ(second.Close(), kOk);
  EXPECT_EQ(QueryFormat(index, bad), kBadFormat);
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(AlsaTimed, AnUnpluggedDeviceHandsEverythingBackAndStops) {
  const std::string gone = TimedPath(".gone");
  std::remove(gone.c_str());
  Player p(2, 3200);  // 200 ms blocks
  p.rounds = 100;
  ASSERT_EQ(p.out.Open(IndexOf("kvtimed"), Mono8k(), &Player::Notice, &p), kOk);
  p.Start();
  std::this_thread::sleep_for(50ms);
  std::ofstream(gone) << "x";
  // Both blocks come back at once instead of after 400 ms, the refill that
  // answers them is refused, and nothing more is handed back.
  ASSERT_TRUE(p.WaitNotices(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(p.Notices(), 2u);
  {
    std::lock_guard lk(p.mu);
    ASSERT_FALSE(p.writeResults.empty());
    EXPECT_EQ(p.writeResults.back(), kNoDriver);
  }
  EXPECT_EQ(p.out.Write(&p.blocks[0]), kNoDriver);
  const uint64_t frozen = p.Pos();
  EXPECT_LT(frozen, 3200u);
  // No busy loop while it sits there broken.
  const double cpu = CpuSeconds();
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(CpuSeconds() - cpu, 0.05);
  EXPECT_EQ(p.Pos(), frozen);
  EXPECT_EQ(p.out.Reset(), kOk);
  EXPECT_EQ(p.out.Close(), kOk);
  std::remove(gone.c_str());
}

}  // namespace
