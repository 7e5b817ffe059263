// The monitor window shown from the main window's menu: its label captions
// and places, the curve that graph draws into its picture, Bypass, the
// scale switched in the preferences, and its place kept between showings.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "app/equalizer/ui/WindowScale.h"
#include "app/monitor/FrmMonitor.h"
#include "app/dialogs/FrmPref.h"
#include "app/main/tests/program_fixture.h"
#include "app/dialogs/HeadroomProbe.h"
#include "app/equalizer/ui/BandControls.h"
#include "app/files/Loudness.h"
#include "app/main/LoudnessMatch.h"
#include "eqplot/eqplot20.h"

using namespace kv::shell;
using kv::monitor::FrmMonitor;
using kvtest::Started;

namespace {

struct Shown : Started {
  FrmMonitor* monitor = main->Monitor();
  Shown() {
    main->EnableEditing();
    Item("MenuMonitor")->trigger();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(monitor));
  }
  std::vector<std::string> FrequencyCaptions() const {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) out.push_back(monitor->Label(i)->text().toStdString());
    return out;
  }
  // One parametric band of the model, designed as the program designs it.
  void Band(int band, int32_t frequency, int16_t gain) {
    kv::eq::BandModel& m = Program().Bands;
    m.Frequency[band] = frequency;
    m.Width[band] = 200;
    m.FilterType[band] = 1;
    m.KnobGain[band] = m.BandGains[band] = gain;
    kv::eq::DesignBand(m, band, Program().SoundFile.SampleRate);
  }
  // Whether the picture shows what graph draws into a fresh surface of the
  // same size in `colour` with these gains and scale.
  bool PictureShows(uint32_t colour, const int16_t* gains, bool log) const {
    kv::SurfaceWidget* pic = monitor->Picture();
    KvSurface* ref = kv_surface_create(pic->width(), pic->height());
    KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, colour);
    KvGdiObject* brush = kv_create_brush(colour);
    kv_select_object(ref, pen);
    kv_select_object(ref, brush);
    const kv::eq::BandModel& m = Program().Bands;
    const kv::eq::BandCoefficients& c = m.Coefficients;
    graph(ref, static_cast<int16_t>(pic->width()), static_cast<int16_t>(pic->height()), Program().SoundFile.SampleRate,
          m.Frequency, c.b0, c.b1, c.b2, c.a1, c.a2, gains, log ? 1 : 0);
    bool same = true;
    for (int y = 0; y < pic->height() && same; ++y)
      for (int x = 0; x < pic->width() && same; ++x)
        same = kv_surface_pixel(pic->surface(), x, y) == kv_surface_pixel(ref, x, y);
    kv_surface_destroy(ref);
    kv_delete_object(pen);
    kv_delete_object(brush);
    return same;
  }
  bool Repainted(uint32_t colour, const int16_t* gains, bool log) const {
    return QTest::qWaitFor([&] { return PictureShows(colour, gains, log); }, 1000);
  }
};

const int16_t kFlat[5] = {0, 0, 0, 0, 0};

}  // namespace

TEST(FrmMonitor, MenuShowsAndClosesTheWindowAndKeepsItsPlace) {
  Shown s;
  FrmMonitor* m = s.monitor;
  EXPECT_EQ(m->windowTitle(), QStringLiteral("Monitor"));
  EXPECT_EQ(m->size(), QSize(354, 246));  // 5310 x 3420 twips and the loudness strip of 270
  EXPECT_TRUE(m->windowFlags().testFlag(Qt::Tool));  // no task-bar button
  EXPECT_TRUE(m->isVisible());
  EXPECT_TRUE(Program().MonitorShown);
  EXPECT_TRUE(s.Item("MenuMonitor")->isChecked());
  EXPECT_EQ(Program().MonitorPicture(), m->Picture());
  // graph draws into the picture's inner area.
  EXPECT_EQ(m->Picture()->size(), QSize(311, 194));

  m->move(40, 30);
  const QPoint at = m->pos();
  s.Item("MenuMonitor")->trigger();
  EXPECT_FALSE(m->isVisible());
  EXPECT_FALSE(Program().MonitorShown);
  EXPECT_FALSE(s.Item("MenuMonitor")->isChecked());
  EXPECT_EQ(Program().MonitorPicture(), nullptr);
  EXPECT_EQ(Program().Settings.MonitorLeft, at.x() * 15);
  EXPECT_EQ(Program().Settings.MonitorTop, at.y() * 15);

  s.Item("MenuMonitor")->trigger();
  EXPECT_TRUE(m->isVisible());
  EXPECT_EQ(m->pos(), at);
  // The window's close box closes it the same way.
  m->close();
  EXPECT_FALSE(Program().MonitorShown);
  EXPECT_FALSE(s.Item("MenuMonitor")->isChecked());
}

TEST(FrmMonitor, LabelCaptionsForBothScales) {
  struct Case {
    int32_t rate;
    bool log;
    std::vector<std::string> captions;
  };
  const std::vector<Case> table = {
      {44100, true, {"11", "22", "43", "86", "172", "345", "689", "1.4K", "2.8K", "5.5K", "11.0K", "Hz"}},
      {44100, false, {"0", "2.0", "4.0", "6.0", "8.0", "10.0", "12.0", "14.0", "16.0", "18.0", "20.0", "KHz"}},
      {48000, true, {"12", "23", "47", "94", "188", "375", "750", "1.5K", "3.0K", "6.0K", "12.0K", "Hz"}},
      {48000, false, {"0", "2.2", "4.4", "6.5", "8.7", "10.9", "13.1", "15.3", "17.5", "19.6", "21.8", "KHz"}},
      {22050, false, {"0", "1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0", "10.0", "KHz"}},
      {22050, true, {"5", "11", "22", "43", "86", "172", "345", "689", "1.4K", "2.8K", "5.5K", "Hz"}},
  };
  Shown s;
  for (const Case& c : table) {
    Program().SoundFile.SampleRate = c.rate;
    Program().Settings.LogMode = c.log;
    s.monitor->PlaceFrequencyLabels();
    EXPECT_EQ(s.FrequencyCaptions(), c.captions) << c.rate << (c.log ? " log" : " linear");
  }
  const std::vector<std::pair<int, std::string>> decibels = {{19, "+24"}, {18, "+12"}, {17, "+3"}, {16, "0"},
                                                             {15, "-3"},  {14, "-12"}, {13, "-24"}};
  for (const auto& [n, caption] : decibels) EXPECT_EQ(s.monitor->Label(n)->text().toStdString(), caption);
  EXPECT_EQ(s.monitor->Label(12), nullptr);
}

// The labels line up with graph's grid: label i centred under vertical line
// i, the decibel labels beside the rows at 0, 4, 7, 8, 9, 12 and 16
// sixteenths of the picture's height. Expected places in pixels, from the
// twips of the layout.
TEST(FrmMonitor, LabelPlaces) {
  Shown s;
  for (int i = 0; i < 12; ++i) {
    QLabel* l = s.monitor->Label(i);
    const double left = 360 + i * (4725.0 / 11) - 405 / 2.0;  // 405 twips wide, centred
    EXPECT_EQ(l->x(), std::lround(left / 15)) << i;
    EXPECT_EQ(l->y(), 210) << i;
    EXPECT_EQ(l->size(), i == 0 ? QSize(27, 16) : QSize(27, 17)) << i;
  }
  const int sixteenths[7] = {16, 12, 9, 8, 7, 4, 0};  // labels 13 .. 19
  for (int n = 13; n <= 19; ++n) {
    QLabel* l = s.monitor->Label(n);
    const double top = 15 + sixteenths[n - 13] * (2970.0 / 16);
    EXPECT_EQ(l->y(), std::lround(top / 15)) << n;
    EXPECT_EQ(l->x(), 3) << n;
    EXPECT_EQ(l->size(), QSize(20, 11)) << n;  // up to the picture; low enough for the rows 12 pixels apart
  }
}

// Every label readable at every window size: no label's box reaches into
// another's, and each caption's ink lies inside its own box.
TEST(FrmMonitor, NoLabelCoversAnotherAtAnySize) {
  Shown s;
  for (bool log : {true, false}) {
    for (double scale : {1.0, 1.5, 2.0}) {
      SCOPED_TRACE(std::to_string(scale) + (log ? " log" : " linear"));
      kv::ui::SetWindowScale(scale);
      Program().Settings.LogMode = log;
      s.monitor->PlaceFrequencyLabels();
      std::vector<QLabel*> labels;
      for (int n = 0; n < 20; ++n)
        if (QLabel* l = s.monitor->Label(n)) labels.push_back(l);
      for (QLabel* l : labels) {
        const QRect ink = l->fontMetrics().boundingRect(l->text());
        EXPECT_LE(ink.width(), l->contentsRect().width()) << l->text().toStdString() << " at " << scale;
        EXPECT_LE(l->fontMetrics().capHeight(), l->contentsRect().height()) << l->text().toStdString();
        for (QLabel* other : labels) {
          if (other == l) continue;
          EXPECT_FALSE(l->geometry().intersects(other->geometry()))
              << l->text().toStdString() << " and " << other->text().toStdString();
        }
      }
    }
  }
  kv::ui::SetWindowScale(1.0);
}

// A -12 dB band at 1000 Hz on the log scale: the curve's lowest point lies
// in column 185 (log2(1000 / 10.7666) x 311 / 11 = 184.83), 12 dB below the
// middle (4 pixels per dB at height 194), in the graph colour below the
// curve and black above it. With Bypass pressed the picture is flat.
TEST(FrmMonitor, CurveFromTheBandModelAndFlatWithBypass) {
  Shown s;
  Program().SoundFile.SampleRate = 44100;
  s.Band(0, 1000, -12);
  s.monitor->Picture()->requestPaint();
  ASSERT_TRUE(s.Repainted(0xFF0000, Program().Bands.BandGains, true));
  KvSurface* pic = s.monitor->Picture()->surface();
  EXPECT_EQ(kv_surface_pixel(pic, 185, 97 + 48 + 1), 0xFF0000u);
  EXPECT_EQ(kv_surface_pixel(pic, 185, 97 + 48 - 2), 0x000000u);
  EXPECT_EQ(kv_surface_pixel(pic, 60, 97 - 2), 0x000000u);

  s.main->Front().bypassToggle->setChecked(true);
  s.monitor->Picture()->requestPaint();
  EXPECT_TRUE(s.Repainted(0xFF0000, kFlat, true));
  EXPECT_EQ(kv_surface_pixel(pic, 185, 97 + 48 - 2), 0xFF0000u);
}

// OK in the preferences with "Linear" and another colour while the window is
// shown: the labels change to the linear scale and the curve is redrawn at
// once in the new colour.
TEST(FrmMonitor, PreferencesSwitchTheScaleAndColourAndRepaint) {
  Shown s;
  Program().SoundFile.SampleRate = 44100;
  s.Band(1, 2000, 9);
  s.monitor->Picture()->requestPaint();
  ASSERT_TRUE(s.Repainted(0xFF0000, Program().Bands.BandGains, true));
  {
    FrmPref d(s.main, s.monitor);
    d.show();
    d.LinearOption()->setChecked(true);
    d.Ok();
  }
  EXPECT_EQ(s.monitor->Label(1)->text(), QStringLiteral("2.0"));
  EXPECT_EQ(s.monitor->Label(11)->text(), QStringLiteral("KHz"));
  EXPECT_TRUE(s.Repainted(0xFF0000, Program().Bands.BandGains, false));

  Program().Settings.GraphColor = 0x00FF00;  // green either way round
  {
    FrmPref d(s.main, s.monitor);
    d.show();
    d.LogOption()->setChecked(true);
    QTest::mouseClick(d.OkButton(), Qt::LeftButton);
  }
  EXPECT_EQ(s.monitor->Label(11)->text(), QStringLiteral("Hz"));
  EXPECT_TRUE(s.Repainted(0x00FF00, Program().Bands.BandGains, true));
}

// The program's own RedrawResponse, once the band controls plug it in, is
// what repaints the shown picture.
TEST(FrmMonitor, RepaintGoesThroughTheProgramsRedrawResponse) {
  Shown s;
  int calls = 0;
  Program().RedrawResponse = [&calls] {
    ++calls;
    ASSERT_NE(Program().MonitorPicture(), nullptr);
  };
  s.monitor->Picture()->requestPaint();
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 1000));
  Program().RedrawResponse = nullptr;
}

// A file of another rate opened while the window is shown: the next repaint
// labels the axis for that rate.
TEST(FrmMonitor, AnotherRateRelabelsAtTheNextRepaint) {
  Shown s;
  Program().Settings.LogMode = true;
  Program().SoundFile.SampleRate = 48000;
  s.monitor->Picture()->requestPaint();
  EXPECT_TRUE(QTest::qWaitFor([&] { return s.monitor->Label(10)->text() == QStringLiteral("12.0K"); }, 1000));
}

// Files of another rate opened while the window is shown, then a knob turned:
// the axis follows at each redraw of the curve, with no repaint of the window.
TEST(FrmMonitor, TheAxisFollowsEveryRedrawForANewRate) {
  Shown s;
  Program().Settings.LogMode = false;
  kv::ui::Knob* knob = s.main->Front().gainKnob(1);
  for (int rate : {22050, 48000}) {
    SCOPED_TRACE(rate);
    const std::string file = kvtest::SoxNoise(s.box.root, "noise" + std::to_string(rate) + ".wav", 0.1, rate, 2);
    ASSERT_FALSE(file.empty());
    kvtest::Opened(s.main, file);
    ASSERT_EQ(Program().SoundFile.SampleRate, rate);
    knob->setFocus();
    QTest::keyClick(knob, Qt::Key_Up);
    EXPECT_EQ(s.monitor->Label(10)->text(), kv::monitor::LinearCaptions(rate)[10]);
    EXPECT_EQ(s.monitor->Label(1)->text(), kv::monitor::LinearCaptions(rate)[1]);
  }
}

// The settings hold the colour as red in the low byte, then green, then
// blue; the picture shows it as the same colour. A colour whose three parts
// differ shows a channel read from the wrong byte, both when the window
// repaints (the preferences' OK) and when a knob redraws the curve.
TEST(FrmMonitor, TheCurveHasTheSettingsColourChannelForChannel) {
  Shown s;
  const std::string file = kvtest::SoxNoise(s.box.root, "noise.wav", 0.1, 44100, 2);
  ASSERT_FALSE(file.empty());
  kvtest::Opened(s.main, file);
  constexpr int32_t kSettings = 0x336699;  // red 0x99, green 0x66, blue 0x33
  constexpr uint32_t kShown = 0x996633;    // the picture's 0xRRGGBB
  Program().Settings.GraphColor = kSettings;
  {
    FrmPref d(s.main, s.monitor);
    d.show();
    d.LogOption()->setChecked(true);
    d.Ok();
  }
  EXPECT_TRUE(s.Repainted(kShown, Program().Bands.BandGains, true));
  KvSurface* pic = s.monitor->Picture()->surface();
  EXPECT_EQ(kv_surface_pixel(pic, 150, 150), kShown);  // below the flat curve
  kv::ui::Knob* knob = s.main->Front().gainKnob(1);
  knob->setFocus();
  for (int i = 0; i < 6; ++i) QTest::keyClick(knob, Qt::Key_Up);
  ASSERT_EQ(Program().Bands.BandGains[1], 6);
  EXPECT_TRUE(s.PictureShows(kShown, Program().Bands.BandGains, true));  // drawn at once
  EXPECT_EQ(kv_surface_pixel(pic, 150, 150), kShown);
}

// The place is kept by each of two ways on its own: a move while the window
// is shown stores it at once (so an exit with the window open keeps it), and
// the close stores it whatever the settings held.
TEST(FrmMonitor, AMoveWhileShownAndTheCloseEachStoreThePlace) {
  Shown s;
  FrmMonitor* m = s.monitor;
  m->move(52, 36);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->pos() == QPoint(52, 36); }, 1000));
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return Program().Settings.MonitorLeft == 52 * 15 && Program().Settings.MonitorTop == 36 * 15;
  }, 1000));
  EXPECT_TRUE(m->isVisible());

  Program().Settings.MonitorLeft = Program().Settings.MonitorTop = 0;
  s.Item("MenuMonitor")->trigger();
  ASSERT_FALSE(m->isVisible());
  EXPECT_EQ(Program().Settings.MonitorLeft, 52 * 15);
  EXPECT_EQ(Program().Settings.MonitorTop, 36 * 15);
}

// Pictures for a person to look at: run by scripts/screenshots.sh, not by CTest.
TEST(Screenshots, MonitorAndPreferences) {
  Shown s;
  Program().SoundFile.SampleRate = 44100;
  s.Band(0, 120, 8);
  s.Band(1, 1000, -10);
  s.Band(2, 6000, 6);
  s.monitor->Picture()->requestPaint();
  ASSERT_TRUE(s.Repainted(0xFF0000, Program().Bands.BandGains, true));
  EXPECT_TRUE(s.monitor->grab().save(kvtest::TestOutputPath("kelva25-monitor.png")));
  FrmPref d(s.main, s.monitor);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_TRUE(d.grab().save(kvtest::TestOutputPath("kelva25-preferences-monitor.png")));
  d.Tabs()->setCurrentIndex(1);
  EXPECT_TRUE(d.grab().save(kvtest::TestOutputPath("kelva25-preferences-player.png")));
  d.Tabs()->setCurrentIndex(2);
  EXPECT_TRUE(d.grab().save(kvtest::TestOutputPath("kelva25-preferences-misc.png")));
}

// A gain knob turned with the keyboard while the window is shown: the band
// controls redraw the curve at once, from the coefficients they designed.
TEST(FrmMonitor, ABandChangeRedrawsTheShownMonitor) {
  Shown s;
  const std::string file = kvtest::SoxNoise(s.box.root, "noise.wav", 0.1, 44100, 2);
  ASSERT_FALSE(file.empty());
  kvtest::Opened(s.main, file);
  s.monitor->Picture()->requestPaint();
  ASSERT_TRUE(s.Repainted(0xFF0000, kFlat, true));
  kv::ui::Knob* knob = s.main->Front().gainKnob(1);
  knob->setFocus();
  for (int i = 0; i < 6; ++i) QTest::keyClick(knob, Qt::Key_Up);
  ASSERT_NE(Program().Bands.BandGains[1], 0);
  EXPECT_TRUE(s.Repainted(0xFF0000, Program().Bands.BandGains, true));
  EXPECT_FALSE(s.PictureShows(0xFF0000, kFlat, true));
}

// Once measured, the monitor says the equalised sound's loudness and true
// peak at the volume, as a scan of the file with the bands reads them; the
// volume moves them without a new scan.
TEST(FrmMonitor, ShowsTheEqualisedLoudnessOnceMeasured) {
  Shown s;
  const std::string file = kvtest::SoxNoise(s.box.root, "noise.wav", 1.5, 44100, 2);
  ASSERT_FALSE(file.empty());
  kvtest::Opened(s.main, file);
  auto* controls = s.main->findChild<kv::ui::BandControls*>();
  ASSERT_NE(controls, nullptr);
  controls->SetBandOn(3, true);
  controls->SetGainKnob(3, 6);
  LoudnessMatch* match = s.main->Match();
  match->Refresh();
  ASSERT_TRUE(QTest::qWaitFor([match] { return match->Known(); }, 20000));
  kv::files::SoundFileInfo info;
  ASSERT_EQ(kv::files::ReadWaveHeader(file, info).status, kv::files::HeaderStatus::kOk);
  const auto want = [&](double volume) {
    const kv::files::LoudnessResult r = kv::files::ScanLoudnessFile(
        file, info, BandStateOf(Program().Bands), volume, kv::files::kIntegrated | kv::files::kTruePeak, 0);
    return QStringLiteral("Loudness after equalising: %1 LUFS, true peak %2 dBTP")
        .arg(QString::fromStdString(kv::files::SignedDb(r.result.integratedLufs, 1, "\u2212")),
             QString::fromStdString(kv::files::SignedDb(r.result.truePeakDbtp, 2, "\u2212")));
  };
  EXPECT_EQ(s.monitor->LoudnessLabel()->text(), want(0.0));
  EXPECT_TRUE(s.monitor->LoudnessLabel()->isVisible());
  Program().Bands.MasterGain = -6.0;
  match->Refresh();
  EXPECT_TRUE(match->Known());  // the same bands: no new scan
  EXPECT_EQ(s.monitor->LoudnessLabel()->text(), want(-6.0));
}
