// A file opened and ready to play through the real engine on the virtual
// device, whose capture file receives what was played.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/equalizer/BandModel.h"
#include "app/main/tests/program_fixture.h"
#include "eqplay/tests/wav_fixture.h"
#include "platform/audio/waveout.h"
#include "platform/surface/SurfaceWidget.h"

namespace kvtest {

using kv::shell::Program;

// Enabled as the person sees it: the widget, and the engine's handle agrees.
inline bool Enabled(QWidget* w) { return w->isEnabled() && kv_window_is_enabled(kv::WindowHandleFor(w)) != 0; }
inline bool Disabled(QWidget* w) { return !w->isEnabled() && kv_window_is_enabled(kv::WindowHandleFor(w)) == 0; }

// What a stopped or ended preview leaves: play enabled, pause and stop not.
inline bool StoppedButtons(const kv::ui::FrontPanel& fp) {
  return Enabled(fp.playButton) && Disabled(fp.stopButton) && Disabled(fp.pauseButton);
}

// The capture once the virtual device has closed it with `bytes` of data.
inline bool CaptureComplete(const std::string& path, uint32_t bytes) {
  const std::string s = kvtest::Slurp(path);
  return s.size() >= 44 && kvtest::GetLe32(s, 40) == bytes && s.size() >= 44 + bytes;
}

struct Playing : Started {
  kv::ui::FrontPanel& fp = main->Front();
  std::string capture = (box.root / "capture.wav").string();
  Playing() {
    main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(main));
    setenv(kv::audio::kVirtualCaptureEnv, capture.c_str(), 1);
    kvtest::UseDevice(kv::audio::kVirtualDeviceName);
  }
  ~Playing() { unsetenv(kv::audio::kVirtualCaptureEnv); }  // the window's end stops the preview
  void Open(double seconds, int rate = 44100, int channels = 2) {
    file = kvtest::SoxNoise(box.root, "noise.wav", seconds, rate, channels);
    ASSERT_FALSE(file.empty()) << "sox failed";
    kvtest::Opened(main, file);
  }
  void Boost(int band, int16_t gain) {
    kv::eq::BandModel& m = Program().Bands;
    m.KnobGain[band] = m.BandGains[band] = gain;
    kv::eq::DesignBand(m, band, Program().SoundFile.SampleRate);
  }
  std::vector<int16_t> PlayToEnd() {
    QTest::mouseClick(fp.playButton, Qt::LeftButton);
    EXPECT_TRUE(Program().PreviewRunning);
    const uint32_t bytes = static_cast<uint32_t>(Program().SoundFile.DataBytes);
    EXPECT_TRUE(QTest::qWaitFor([&] { return CaptureComplete(capture, bytes) && StoppedButtons(fp); }, 10000));
    return eqtest::ReadSamples(capture);
  }
  std::string file;
};

}  // namespace kvtest
