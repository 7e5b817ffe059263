// The live spectrum in the monitor, with the real engine playing sox's files
// on the virtual device: levels and columns read back from the drawn
// picture against the monitor's own axis, the spectrum's source, and the
// analysis running only while the monitor is shown and a file plays.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <cmath>
#include <complex>
#include <string>

#include "app/equalizer/ui/WindowScale.h"
#include "app/main/tests/transport_fixture.h"
#include "app/monitor/FrmMonitor.h"
#include "app/monitor/Spectrum.h"
#include "app/monitor/SpectrumPicture.h"

using namespace kv::shell;
using namespace kvtest;
using kv::monitor::FrmMonitor;
using kv::monitor::SpectrumView;

namespace {

struct Monitoring : Playing {
  FrmMonitor* monitor = main->Monitor();
  SpectrumView* view = monitor->Spectrum();
  Monitoring() {
    Program().Settings.GraphColor = 255;  // red, as on a first start
    monitor->SetGraphColour(255);
  }
  void ShowMonitor() {
    main->EnableEditing();
    Item("MenuMonitor")->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
  }
  // A file by sox: `effect` after "synth SECONDS" (a sine, pink noise...).
  void OpenSox(const std::string& synth, double seconds = 6.0) {
    file = (box.root / "sox.wav").string();
    const std::string cmd = "sox -q -D -n -r 44100 -c 2 -b 16 '" + file + "' synth " + std::to_string(seconds) +
                            " " + synth;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    kvtest::Opened(main, file);
  }
  void Play() {
    QTest::mouseClick(fp.playButton, Qt::LeftButton);
    ASSERT_TRUE(Program().PreviewRunning);
  }
  void Stop() {
    QTest::mouseClick(fp.stopButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(fp); }, 2000));
  }
  // The picture as the person sees it, after about `seconds` of analysis.
  QImage DrawnAfter(double seconds) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000)) << "no spectrum was drawn";
    QTest::qWait(static_cast<int>(seconds * 1000));
    return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QImage Curve() const {
    KvSurface* s = monitor->Picture()->surface();
    QImage img(kv_surface_width(s), kv_surface_height(s), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, 0xFF000000u | kv_surface_pixel(s, x, y));
    return img;
  }
};

const uint32_t kLine = 0xFF000000u | kv::monitor::SpectrumColoursFor(0xFF0000).line;

// The first row of column x that shows the spectrum's edge, or -1.
int EdgeRow(const QImage& img, int x) {
  for (int y = 0; y < img.height(); ++y)
    if (img.pixel(x, y) == kLine) return y;
  return -1;
}

// The level (dBFS) a row stands for: the curve's scale, 2 dBFS to its dB,
// 0 dBFS on +24 dB: d dB at height/2 - d (height/2 - 1)/24.
double LevelOfRow(int y, int height) {
  const double half = height / 2.0, s = (half - 1.0) / 24.0;
  return 2.0 * ((half - y) / s - 24.0);
}

// The monitor's column of a frequency on its log axis: 11 octaves below
// half the rate at the left edge, log2(f / f0) x width / 11, rounded.
int LogColumn(double f, int width, double rate) {
  return static_cast<int>(std::lround(std::log2(f / (rate / 2 / 2048)) * width / 11));
}

}  // namespace

TEST(Spectrum, TheWindowSpansTheSameTimeAtEveryRate) {
  const std::pair<int32_t, uint32_t> table[] = {{16000, 1024}, {22050, 2048}, {32000, 2048}, {44100, 4096},
                                                {48000, 4096}, {88200, 8192}, {96000, 8192}, {192000, 16384}};
  for (const auto& [rate, frames] : table) EXPECT_EQ(kv::monitor::SpectrumFrames(rate), frames) << rate;
}

// A tone, then silence, analysed 30 times a second: the level is there at
// the first look, falls over a second or two rather than at once, and the
// peak stays put for more than a second before it falls too.
TEST(Spectrum, RisesAtOnceFallsSlowlyAndHoldsItsPeak) {
  kv::monitor::SpectrumAnalyser a;
  a.SetAxis({44100, 311, true});
  std::vector<int16_t> tone(2 * a.Frames()), silence(2 * a.Frames(), 0);
  for (size_t i = 0; i < a.Frames(); ++i)
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1000 * i / 44100.0)));
  const int column = LogColumn(1000, 311, 44100);
  a.Analyse(tone.data(), 2, kv::monitor::SpectrumChannels::Louder, 1.0 / 30);
  const float level = a.Levels()[column];
  EXPECT_NEAR(level, a.Instant()[column], 0.5);
  EXPECT_NEAR(level, 20 * std::log10(8192 / 32768.0), 1.0);
  float previous = level;
  for (int frame = 1; frame <= 90; ++frame) {  // three seconds of silence
    a.Analyse(silence.data(), 2, kv::monitor::SpectrumChannels::Louder, 1.0 / 30);
    const float now = a.Levels()[column], peak = a.Peaks()[column];
    EXPECT_LE(now, previous);
    previous = now;
    if (frame == 3) {
      EXPECT_GT(now, level - 20.0f) << "fell at once";
    }
    if (frame == 75) {
      EXPECT_LT(now, kv::monitor::kSpectrumFloorDb) << "still up after two and a half seconds";
    }
    if (frame <= 40) {
      EXPECT_EQ(peak, level) << frame;  // held
    }
    if (frame == 90) {
      EXPECT_LT(peak, level - 10.0f) << "the peak never fell";
    }
  }
}

TEST(Spectrum, ASineShowsItsPeakInItsColumnAtItsLevel) {
  struct Case {
    double frequency, levelDb;
    bool log;
  };
  Monitoring m;
  m.ShowMonitor();
  // 1 kHz falls near an FFT bin; 4995.7 Hz (bin 464 of 4096 at 44.1 kHz) on one.
  for (const Case c : {Case{1000, -12, true}, Case{4995.703, -30, true}, Case{4995.703, -20, false}}) {
    SCOPED_TRACE(std::to_string(c.frequency) + (c.log ? " log" : " linear"));
    Program().Settings.LogMode = c.log;
    m.OpenSox("sine " + std::to_string(c.frequency) + " vol " + std::to_string(c.levelDb) + "dB");
    m.monitor->PlaceFrequencyLabels();
    m.Play();
    const QImage img = m.DrawnAfter(0.6);
    const int width = img.width();
    int best = -1, bestRow = img.height();
    for (int x = 0; x < width - 45; ++x) {  // not the scale's text at the right edge
      const int y = EdgeRow(img, x);
      if (y >= 0 && y < bestRow) best = x, bestRow = y;
    }
    // The linear axis: column i at i x (rate / 2) / width.
    const int column = c.log ? LogColumn(c.frequency, width, 44100)
                             : static_cast<int>(std::lround(c.frequency / 22050.0 * width));
    EXPECT_EQ(best, column);
    EXPECT_NEAR(LevelOfRow(bestRow, img.height()), c.levelDb, 1.0);
    // Far from the tone, nothing (a 16-bit sine's floor is far below -96 dBFS).
    EXPECT_EQ(EdgeRow(img, column / 2), -1);
    m.Stop();
  }
}

TEST(Spectrum, PinkNoiseFallsFromLowToHigh) {
  Monitoring m;
  m.ShowMonitor();
  m.OpenSox("pinknoise vol 0.5");
  m.Play();
  const QImage img = m.DrawnAfter(1.0);
  m.monitor->grab().save(kvtest::TestOutputPath("monitor_spectrum_pink.png"));
  // A straight line through the drawn levels over the octaves 100 Hz to 10 kHz.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int x = LogColumn(100, img.width(), 44100); x <= LogColumn(10000, img.width(), 44100); ++x) {
    const int y = EdgeRow(img, x);
    if (y < 0) continue;
    const double octave = 11.0 * x / img.width(), level = LevelOfRow(y, img.height());
    n += 1, sx += octave, sy += level, sxx += octave * octave, sxy += octave * level;
  }
  ASSERT_GT(n, 100);
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  // Pink noise falls 3 dB an octave in each FFT bin; taking the loudest bin
  // of the wider columns lifts the high end a little.
  EXPECT_LT(slope, -1.0);
  EXPECT_GT(slope, -4.5);
}

TEST(Spectrum, SilenceDrawsNothingAboveTheFloor) {
  Monitoring m;
  m.ShowMonitor();
  m.OpenSox("sine 1000 vol 0");
  m.Play();
  const QImage img = m.DrawnAfter(0.5);
  const QImage curve = m.Curve();
  ASSERT_EQ(img.size(), curve.size());
  // Only the spectrum's scale (at the right edge) is written over the curve.
  int differ = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width() - 45; ++x) differ += img.pixel(x, y) != curve.pixel(x, y);
  EXPECT_EQ(differ, 0);
  m.Stop();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !m.view->isVisible(); }, 2000));
}

// After the equalizer a band cut at the tone lowers its peak; before it, not.
TEST(Spectrum, AfterShowsTheBandsBeforeShowsTheFile) {
  Monitoring m;
  m.ShowMonitor();
  m.OpenSox("sine 1000 vol -12dB");
  kv::eq::BandModel& bands = Program().Bands;
  bands.Frequency[1] = 1000;
  bands.Width[1] = 300;  // a band that settles within milliseconds
  bands.FilterType[1] = 1;
  m.Boost(1, -12);
  // The band's gain at the tone, from its coefficients: |H(e^jw)|^2 in dB.
  const auto& k = bands.Coefficients;
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * 1000.0 / 44100.0);
  const std::complex<double> h =
      (k.b0[1] + k.b1[1] * z + k.b2[1] * z * z) / (1.0 + k.a1[1] * z + k.a2[1] * z * z);
  const double cut = 20.0 * std::log10(std::abs(h));
  ASSERT_LT(cut, -6.0);
  int column = 0;
  for (const char* item : {"MenuSpectrumAfter", "MenuSpectrumBefore"}) {
    SCOPED_TRACE(item);
    m.monitor->PopupMenu()->findChild<QAction*>(QLatin1String(item))->trigger();
    m.Play();
    const QImage img = m.DrawnAfter(0.6);
    m.monitor->grab().save(kvtest::TestOutputPath(std::string("monitor_spectrum_") + item + ".png"));
    column = LogColumn(1000, img.width(), 44100);
    const double level = LevelOfRow(EdgeRow(img, column), img.height());
    EXPECT_NEAR(level, std::string(item) == "MenuSpectrumAfter" ? -12.0 + cut : -12.0, 1.0);
    m.Stop();
  }
  EXPECT_EQ(Program().Settings.SpectrumSource, 2);
  // Off: the picture is graph's alone and nothing analyses.
  m.monitor->PopupMenu()->findChild<QAction*>(QStringLiteral("MenuSpectrumOff"))->trigger();
  EXPECT_EQ(Program().Settings.SpectrumSource, 0);
  m.Play();
  QTest::qWait(300);
  EXPECT_FALSE(m.view->isVisible());
  EXPECT_FALSE(m.view->Analysing());
  m.Stop();
}

// A tone in the first channel only: the louder channel shows its level, the
// mono sum (the mean of the two) 6 dB less.
TEST(Spectrum, TheLouderChannelOrTheMonoSum) {
  Monitoring m;
  m.ShowMonitor();
  m.OpenSox("sine 1000 vol -12dB remix 1 0");
  for (const char* item : {"MenuSpectrumLouder", "MenuSpectrumMonoSum"}) {
    SCOPED_TRACE(item);
    m.monitor->PopupMenu()->findChild<QAction*>(QLatin1String(item))->trigger();
    m.Play();
    const QImage img = m.DrawnAfter(0.6);
    const double level = LevelOfRow(EdgeRow(img, LogColumn(1000, img.width(), 44100)), img.height());
    EXPECT_NEAR(level, std::string(item) == "MenuSpectrumLouder" ? -12.0 : -18.0, 1.0);
    m.Stop();
  }
  EXPECT_TRUE(Program().Settings.SpectrumMonoSum);
}

// At 200 % the spectrum lies on the picture as it grew, its tone still in
// its column (two device pixels to a column), and back at 100 % too.
TEST(Spectrum, FollowsTheWindowSize) {
  Monitoring m;
  m.ShowMonitor();
  m.OpenSox("sine 1000 vol -12dB");
  for (double scale : {2.0, 1.0}) {
    SCOPED_TRACE(scale);
    kv::ui::SetWindowScale(scale);
    m.Play();
    const QImage img = m.DrawnAfter(0.4);
    EXPECT_EQ(m.view->geometry(), m.monitor->Picture()->geometry());
    ASSERT_EQ(img.width(), static_cast<int>(311 * scale));
    int best = -1, bestRow = img.height();
    for (int x = 0; x < img.width() - static_cast<int>(45 * scale); ++x) {  // not the scale's text
      const int y = EdgeRow(img, x);
      if (y >= 0 && y < bestRow) best = x, bestRow = y;
    }
    EXPECT_EQ(static_cast<int>(best / scale), LogColumn(1000, 311, 44100));
    EXPECT_NEAR(LevelOfRow(static_cast<int>(bestRow / scale), 194), -12.0, 1.0);
    m.Stop();
  }
}

// While a file plays: hidden, nothing analyses and the engine copies nothing
// more; shown again, the analysis goes on; paused it waits with the last
// picture; stopped, the picture is graph's again.
TEST(Spectrum, AnalysesOnlyWhileShownAndPlaying) {
  Monitoring m;
  m.Open(30.0);
  m.ShowMonitor();
  m.Play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m.view->isVisible() && m.view->Analysing(); }, 5000));
  auto timersRunning = [&] {
    int running = 0;
    for (QTimer* t : m.monitor->findChildren<QTimer*>()) running += t->isActive();
    return running;
  };
  EXPECT_EQ(timersRunning(), 1);

  m.Item("MenuMonitor")->trigger();  // closes it
  EXPECT_FALSE(m.monitor->isVisible());
  EXPECT_FALSE(m.view->Analysing());
  EXPECT_EQ(timersRunning(), 0);
  // The tap is off: once the device has played past what was copied, the
  // frames before its playing point are not there.
  std::vector<int16_t> samples(2 * 4096);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        EqplayHeard h;
        return ReadSpectrumTap(samples.data(), 4096, &h) == 0 && h.state == 1;
      },
      5000));

  m.ShowMonitor();
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.view->Analysing() && m.view->isVisible(); }, 5000));
  QTest::mouseClick(m.fp.pauseButton, Qt::LeftButton);
  EXPECT_FALSE(m.view->Analysing());
  EXPECT_EQ(timersRunning(), 0);
  EXPECT_TRUE(m.view->isVisible());
  QTest::mouseClick(m.fp.pauseButton, Qt::LeftButton);
  EXPECT_TRUE(m.view->Analysing());
  QTest::mouseClick(m.fp.stopButton, Qt::LeftButton);
  EXPECT_FALSE(m.view->Analysing());
  EXPECT_FALSE(m.view->isVisible());
  EXPECT_EQ(timersRunning(), 0);
}
