// With real widgets on the offscreen platform: a playback runs, ends and is
// stopped while the GUI thread handles no events at all (the engine never
// waits on it), and the buttons take the states the engine set once the
// GUI thread gets to the queued changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "eqplay/tests/engine_fixture.h"
#include "platform/surface/SurfaceWidget.h"
#include "platform/testing/QtTestApp.h"

namespace {

using namespace eqtest;

using kvtest::TestApp;

struct Window {
  QWidget top;
  QPushButton play{"Play", &top}, stop{"Stop", &top}, pause{"Pause", &top};
  kv::SurfaceWidget right{&top}, left{&top}, over{&top}, playLamp{&top}, pauseLamp{&top},
      counter{&top};
  Window() {
    MakeFittings();
    right.setGeometry(0, 0, kMeterW, kMeterH);
    left.setGeometry(20, 0, kMeterW, kMeterH);
    over.setGeometry(40, 0, kLampW, kLampH);
    playLamp.setGeometry(40, 10, kLampW, kLampH);
    pauseLamp.setGeometry(40, 20, kLampW, kLampH);
    counter.setGeometry(0, 90, kCounterW, kCounterH);
    play.setGeometry(0, 130, 40, 20);
    pause.setGeometry(40, 130, 40, 20);
    stop.setGeometry(80, 130, 40, 20);
    stop.setEnabled(false);
    pause.setEnabled(false);
    top.show();
    QApplication::processEvents();
  }
  int32_t Start(const std::string& path, int32_t blockBytes) {
    double z[5] = {};
    const int16_t gains[5] = {};
    return Preview(kv::WindowHandleFor(&play), kv::WindowHandleFor(&stop),
                   kv::WindowHandleFor(&pause), right.surface(), left.surface(), over.surface(),
                   playLamp.surface(), pauseLamp.surface(), counter.surface(), VirtualDevice(),
                   path.c_str(), 0, blockBytes, z, z, z, z, z, 0.0, 0.0, gains);
  }
};

TEST(PreviewWidgets, EndAndStopNeverWaitForTheGuiThread) {
  TestApp();
  Window w;
  CaptureTo("widgets_capture.wav");
  const std::string src = WriteFile("widgets.wav", Wav(Fmt{}, Noise(4410 * 2, 5000, 12)));
  ASSERT_EQ(w.Start(src, BlockBytesFor(10, 2, 44100)), 0);
  // No event is handled from here on until the playback has ended.
  ASSERT_TRUE(WaitEnded(5s));
  QApplication::processEvents();
  EXPECT_TRUE(w.play.isEnabled());
  EXPECT_FALSE(w.stop.isEnabled());
  EXPECT_FALSE(w.pause.isEnabled());

  const std::string longer = WriteFile("widgets_long.wav", Wav(Fmt{}, Noise(44100 * 2, 5000, 13)));
  ASSERT_EQ(w.Start(longer, BlockBytesFor(10, 2, 44100)), 0);
  QApplication::processEvents();
  EXPECT_FALSE(w.play.isEnabled());
  EXPECT_TRUE(w.stop.isEnabled());
  std::this_thread::sleep_for(150ms);  // ticks draw; the GUI thread repaints nothing meanwhile
  StopPreview();
  EXPECT_EQ(PhaseNow(), Phase::kIdle);
  QApplication::processEvents();
  EXPECT_TRUE(w.play.isEnabled());
  EXPECT_FALSE(w.stop.isEnabled());
  EXPECT_FALSE(w.pause.isEnabled());
}

}  // namespace
