// A device that another user holds makes Preview fail with 12 and leave the
// controls stopped; once it is free, the same device plays. The device is a
// real ALSA pcm (the audio layer's exclusive test plugin, loaded by libasound
// from an ALSA configuration this test writes), so the real open path runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "eqplay/tests/engine_fixture.h"

namespace {

using namespace eqtest;

// Before main, so before libasound reads any configuration.
const bool gConfigured = [] {
  kvtest::ConfigureAlsa(kvtest::TimedPcm(), "kvtimed");
  return true;
}();

void IgnoreNotice(void*, kv::audio::Block*) {}

TEST(PreviewStart, DeviceHeldElsewhereGivesTwelveAndPlaysOnceFree) {
  Panel p;
  const int32_t dev = DeviceNamed("kvtimed");
  const std::string file =
      WriteFile("busy.wav", Wav(Fmt{}, Noise(441 * 2, 1000, 4)));

  kv::audio::WaveOut holder;
  ASSERT_EQ(holder.Open(dev, kv::audio::WaveFormat{}, IgnoreNotice, nullptr), kv::audio::kOk);
  kv_window_set_enabled(p.play, 0);
  EXPECT_EQ(Play(p, dev, file, 704, Settings{}), 12);
  ExpectStoppedControls(p);
  EXPECT_EQ(PhaseNow(), Phase::kIdle);
  StopPreview();

  ASSERT_EQ(holder.Close(), kv::audio::kOk);
  ASSERT_EQ(Play(p, dev, file, 704, Settings{}), 0);
  EXPECT_TRUE(WaitEnded());
  StopPreview();
}

}  // namespace
