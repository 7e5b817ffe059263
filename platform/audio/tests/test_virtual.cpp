// The virtual device's own behaviour: errors without a device, the formats it
// takes, its playback rate and the capture file; and a feeding thread that may
// not have real-time scheduling. The wave output contract it
// shares with ALSA is in test_waveout.cpp.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/riff.h"
#include "platform/audio/tests/audio_fixture.h"

namespace {

using namespace kv::audio;
using namespace kvtest;

int32_t VirtualIndex() { return IndexOf(nullptr); }

TEST(VirtualDevice, ErrorsWithoutAnOpenDeviceAndBadFormats) {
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
  ASSERT_EQ(out.Open(VirtualIndex(), Format(8000, 1), nullptr, nullptr), kOk);
  EXPECT_EQ(out.SetPlaybackRate(0x10000), kOk);  // normal speed is all it knows
  EXPECT_EQ(out.SetPlaybackRate(0x8000), kNotSupported);
  EXPECT_EQ(out.Close(), kOk);
}

std::string CapturePath() { return OwnPath("virtual_capture.wav"); }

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
    ASSERT_EQ(p.Open(VirtualIndex(), f), kOk);
    p.Start();
    ASSERT_TRUE(p.WaitNotices(3));
    ASSERT_EQ(p.out.Close(), kOk);
    std::vector<unsigned char> fmt;
    EXPECT_EQ(ReadCapture(path, &fmt), p.expected);
    const std::vector<unsigned char> wantFmt = {1, 0, 2, 0, 0x11, 0x2B, 0, 0, 0x44, 0xAC, 0, 0, 4, 0, 16, 0};
    EXPECT_EQ(fmt, wantFmt);
  }
  {
    // A reset keeps in the capture only what had been heard.
    Player p(2, 4 * 2205);  // 200 ms each
    ASSERT_EQ(p.Open(VirtualIndex(), f), kOk);
    p.Start();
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

// Takes away what lets this thread (and the threads it starts) ask for
// real-time scheduling: the capability and the resource limit.
void DropRealtimePermission() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_RTPRIO, &none);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) == 0) {
    const uint32_t bit = 1u << (CAP_SYS_NICE % 32);
    data[CAP_SYS_NICE / 32].effective &= ~bit;
    data[CAP_SYS_NICE / 32].permitted &= ~bit;
    syscall(SYS_capset, &header, data);
  }
}

constexpr const char* kChildEnv = "KV_TEST_REALTIME_CHILD";

// Without permission for real-time scheduling, every device still plays, and
// the log (stderr) says so once for the process. The test runs itself again
// as a child process without that permission.
TEST(FeedingThread, WithoutRealtimePermissionPlaysAtNormalPriorityAndSaysSoOnce) {
  if (std::getenv(kChildEnv)) {
    DropRealtimePermission();
    for (int round = 0; round < 2; ++round) {
      Player p(2, 160);
      ASSERT_EQ(p.Open(VirtualIndex(), Format(8000, 1)), kOk);
      p.Start();
      ASSERT_TRUE(p.WaitNotices(2));
      ASSERT_EQ(p.out.Close(), kOk);
    }
    return;
  }
  const std::string log = OwnPath("realtime_child.log");
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string cmd = std::string(kChildEnv) + "=1 '" + self +
                          "' --gtest_filter=FeedingThread.* > /dev/null 2> '" + log + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::string said = "real-time scheduling for the sound output is not permitted";
  const size_t first = text.find(said);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(said, first + 1), std::string::npos) << text;  // once
  std::remove(log.c_str());
}

}  // namespace
