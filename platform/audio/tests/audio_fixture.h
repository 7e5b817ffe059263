// What the sound output tests share: device lookup, formats, an ALSA
// configuration of the test's own, and a player that records the notices and
// refills its blocks from them as the engine does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/waveout.h"
#include "platform/testing/Files.h"

namespace kvtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A path in the test program's own folder (removed when the program ends).
inline std::string OwnPath(const std::string& what) { return ProgramFolder() / what; }

// Points libasound at a configuration that includes the system's and adds
// `pcms`, and offers `devices` (comma-separated pcm names) in the device
// list. Must run before libasound reads any configuration (before main).
inline void ConfigureAlsa(const std::string& pcms, const std::string& devices) {
  const std::string conf = OwnPath("asoundrc");
  std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n" << pcms;
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  setenv(kv::audio::kAlsaDevicesEnv, devices.c_str(), 1);
}

#ifdef KV_TEST_PCM_PLUGIN
// The timed test device (tests/kvtest_pcm.c) as pcm "kvtimed", and as
// "kvholding", which keeps the last 263 frames of a stream for ever.
inline std::string TimedPcm() {
  return std::string("pcm_type.kvtest { lib \"") + KV_TEST_PCM_PLUGIN + "\" }\n" +
         "pcm.kvtimed { type kvtest lock \"" + OwnPath("kvtimed.lock") + "\" gone \"" +
         OwnPath("kvtimed.gone") + "\" }\n" + "pcm.kvholding { type kvtest hold 263 }\n";
}
#endif

// The device index of ALSA pcm `alsaName`; nullptr: the virtual device.
inline int32_t IndexOf(const char* alsaName) {
  const int32_t n = kv::audio::DeviceCount();
  for (int32_t i = 0; i < n; ++i) {
    kv::audio::DeviceInfo d;
    if (kv::audio::GetDevice(i, &d) != kv::audio::kOk) continue;
    if (alsaName ? std::strcmp(d.alsaName, alsaName) == 0 : d.isVirtual) return i;
  }
  ADD_FAILURE() << (alsaName ? alsaName : "the virtual device") << " is not listed";
  return -1;
}

inline kv::audio::WaveFormat Format(uint32_t rate, uint16_t channels) {
  kv::audio::WaveFormat f;
  f.channels = channels;
  f.sampleRate = rate;
  f.blockAlign = static_cast<uint16_t>(2 * channels);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// Blocks with their data and a record of the notices (block index, time).
// The notice writes the block again, with new contents, until `rounds`
// blocks have been written in all.
struct Player {
  std::vector<std::vector<char>> data;
  std::vector<kv::audio::Block> blocks;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  std::vector<Clock::time_point> when;
  int writes = 0, rounds = 0;
  std::vector<char> expected;              // every byte written, in order
  std::vector<kv::audio::Result> refills;  // results of the notice's writes
  kv::audio::WaveOut out;                  // last: closed before the rest goes

  Player(size_t count, size_t bytes) : data(count, std::vector<char>(bytes)), blocks(count) {
    for (size_t i = 0; i < count; ++i) {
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

  static void Notice(void* user, kv::audio::Block* b) {
    auto* p = static_cast<Player*>(user);
    std::lock_guard lk(p->mu);
    const size_t i = static_cast<size_t>(b - p->blocks.data());
    p->order.push_back(static_cast<int>(i));
    p->when.push_back(Clock::now());
    if (p->writes < p->rounds) {
      p->Fill(i);
      p->refills.push_back(p->out.Write(b));
    }
    p->cv.notify_all();
  }

  kv::audio::Result Open(int32_t device, const kv::audio::WaveFormat& f) {
    return out.Open(device, f, &Player::Notice, this);
  }

  // Prepares and writes every block once.
  void Start() {
    std::lock_guard lk(mu);
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(out.Prepare(&blocks[i]), kv::audio::kOk);
      Fill(i);
      ASSERT_EQ(out.Write(&blocks[i]), kv::audio::kOk);
    }
  }

  bool WaitNotices(size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return order.size() >= n; });
  }

  size_t Notices() {
    std::lock_guard lk(mu);
    return order.size();
  }

  uint64_t Pos() {
    uint64_t pos = 0;
    EXPECT_EQ(out.Position(&pos), kv::audio::kOk);
    return pos;
  }

  bool RefillsOk() {
    std::lock_guard lk(mu);
    for (kv::audio::Result r : refills)
      if (r != kv::audio::kOk) return false;
    return true;
  }
};

}  // namespace kvtest
