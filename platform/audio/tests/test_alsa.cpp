// The ALSA backend's own behaviour through libasound itself, without sound
// hardware: the device list, format queries, ALSA's own `null` device, a
// `file` device whose bytes are compared, and the timed test device held by
// another opener or unplugged. ALSA_CONFIG_PATH names a configuration that
// includes the system's alsa.conf and adds the test's pcms;
// KELVARA_ALSA_DEVICES offers them right after "default". The wave output
// contract it shares with the virtual device is in test_waveout.cpp.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/tests/audio_fixture.h"

namespace {

using namespace kv::audio;
using namespace kvtest;

const std::string& FileCapture() {
  static const std::string p = OwnPath("alsa_file.raw");
  return p;
}

constexpr const char* kLongName = "kvtest_a_rather_long_pcm_name_that_is_cut";

// Before main, so before libasound reads any configuration.
const bool gConfigured = [] {
  ConfigureAlsa("pcm.kvtest_file { type file slave.pcm null file \"" + FileCapture() +
                    "\" format raw }\n" + "pcm." + kLongName + " { type null }\n" + TimedPcm(),
                std::string("null,kvtest_file,kvtest_missing,") + kLongName + ",kvtimed,kvholding");
  return true;
}();

WaveFormat Stereo44() { return WaveFormat{}; }

TEST(AlsaDevices, DefaultFirstThenExtrasThenHardwareAndVirtualLast) {
  ASSERT_TRUE(gConfigured);
  const int32_t n = DeviceCount();
  ASSERT_GE(n, 7);
  std::vector<DeviceInfo> all(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(GetDevice(i, &all[static_cast<size_t>(i)]), kOk);
    const DeviceInfo& d = all[static_cast<size_t>(i)];
    EXPECT_EQ(d.index, i);
    EXPECT_LE(std::strlen(d.name), 31u);
    EXPECT_GT(std::strlen(d.name), 0u);
    EXPECT_EQ(d.isVirtual, i == n - 1);
    for (int32_t j = 0; j < i; ++j) EXPECT_STRNE(all[static_cast<size_t>(j)].name, d.name);
    if (i > 6 && i < n - 1) {  // hardware, held exclusively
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
  EXPECT_STREQ(all[6].name, "kvholding");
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
  ASSERT_EQ(p.Open(IndexOf("null"), Stereo44()), kOk);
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

TEST(AlsaFile, CapturedBytesEqualWhatWasWritten) {
  std::remove(FileCapture().c_str());
  WaveFormat f;
  f.channels = 1;
  f.sampleRate = 22050;
  f.blockAlign = 2;
  f.avgBytesPerSec = 44100;
  Player p(2, 2 * 1103);  // odd frame counts
  p.rounds = 6;
  ASSERT_EQ(p.Open(IndexOf("kvtest_file"), f), kOk);
  p.Start();
  ASSERT_TRUE(p.WaitNotices(6));
  ASSERT_EQ(p.out.Close(), kOk);  // the file plugin writes out what it holds
  std::ifstream in(FileCapture(), std::ios::binary);
  const std::vector<char> got{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(got.size(), p.expected.size());
  EXPECT_TRUE(got == p.expected);
  std::remove(FileCapture().c_str());
}

// The timed test device: a busy device and one that is unplugged while it
// plays.

WaveFormat Mono8k() { return Format(8000, 1); }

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
  const std::string gone = OwnPath("kvtimed.gone");
  std::remove(gone.c_str());
  Player p(2, 3200);  // 200 ms blocks
  p.rounds = 100;
  ASSERT_EQ(p.Open(IndexOf("kvtimed"), Mono8k()), kOk);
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
    ASSERT_FALSE(p.refills.empty());
    EXPECT_EQ(p.refills.back(), kNoDriver);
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

// A device that stops counting short of the end once nothing more comes (as
// ALSA's pulse plugin does, staying RUNNING with its delay stuck): the last
// block is still handed back, once the position has stood still for longer
// than the ring takes to play, and the position then reaches the end.
TEST(AlsaHolding, TheLastBlockComesBackWhenTheDeviceKeepsItsTail) {
  Player p(2, 1600);  // 100 ms blocks
  p.rounds = 3;
  ASSERT_EQ(p.Open(IndexOf("kvholding"), Mono8k()), kOk);
  const auto start = std::chrono::steady_clock::now();
  p.Start();
  ASSERT_TRUE(p.WaitNotices(3));
  const auto took = std::chrono::steady_clock::now() - start;
  // Not before the device stopped counting (2400 - 263 frames, 267 ms at
  // 8 kHz) and then stood still for the whole wait (300 ms).
  EXPECT_GE(took, 540ms);
  EXPECT_EQ(p.Pos(), 3u * 800u);
  EXPECT_EQ(p.out.Underruns(), 0u);
  EXPECT_EQ(p.out.Reset(), kOk);
  EXPECT_EQ(p.out.Close(), kOk);
}

}  // namespace
