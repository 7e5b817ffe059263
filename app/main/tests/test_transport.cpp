// The preview transport of the main window, driven as a person would, with
// the real engine on the virtual device (whose capture file receives what
// was played) and on a real ALSA device held busy by another opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMessageBox>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "app/equalizer/BandModel.h"
#include "app/dialogs/HeadroomProbe.h"
#include "app/equalizer/ui/BandControls.h"
#include "app/files/Loudness.h"
#include "app/main/LoudnessMatch.h"
#include "app/main/Transport.h"
#include "app/main/tests/transport_fixture.h"
#include "eqplay/tests/wav_fixture.h"
#include "fittings/fittings.h"
#include "platform/audio/waveout.h"
#include "platform/surface/SurfaceWidget.h"

using namespace kv::shell;
using namespace kvtest;
namespace fs = std::filesystem;

namespace {

// Before main, so before libasound reads any configuration: a timed,
// exclusive ALSA device of the audio layer's test plugin, listed as "kvtimed".
const bool gConfigured = [] {
  const std::string base = "/tmp/kv_transport_" + std::to_string(::getpid());
  const std::string conf = base + ".asoundrc";
  std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                      << "pcm_type.kvtest { lib \"" << KV_TEST_PCM_PLUGIN << "\" }\n"
                      << "pcm.kvtimed { type kvtest lock \"" << base << ".lock\" gone \"" << base
                      << ".gone\" }\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  const char* more = std::getenv(kv::audio::kAlsaDevicesEnv);
  setenv(kv::audio::kAlsaDevicesEnv, more != nullptr && *more != '\0' ? (std::string(more) + ",kvtimed").c_str() : "kvtimed", 1);
  return true;
}();

// Whether the counter cell `digit` (as MakeMetersAndDigits places it) shows
// what DrawDisplay draws for `value` there.
bool CellShows(KvSurface* counter, int digit, int value) {
  static const int kLeft[8] = {94, 81, 68, 55, 42, 29, 16, 3};
  KvSurface* ref = kv_surface_create(kv_surface_width(counter), kv_surface_height(counter));
  DrawDisplay(ref, digit, digit, value, "RED");
  bool same = true;
  for (int y = 3; y < 3 + 16 && same; ++y)
    for (int x = kLeft[digit]; x < kLeft[digit] + 9 && same; ++x)
      same = kv_surface_pixel(counter, x, y) == kv_surface_pixel(ref, x, y);
  kv_surface_destroy(ref);
  return same;
}

// Whether the whole counter shows exactly the runs given.
bool CounterShows(KvSurface* counter, const std::vector<kv::ui::CounterRun>& runs) {
  KvSurface* ref = kv_surface_create(kv_surface_width(counter), kv_surface_height(counter));
  for (const auto& r : runs) DrawDisplay(ref, r.first, r.last, r.value, "RED");
  bool same = true;
  for (int y = 0; y < kv_surface_height(ref) && same; ++y)
    for (int x = 0; x < kv_surface_width(ref) && same; ++x)
      same = kv_surface_pixel(counter, x, y) == kv_surface_pixel(ref, x, y);
  kv_surface_destroy(ref);
  return same;
}

}  // namespace

// Block sizes: latency / 500 x channels x rate in doubles from left to right,
// the nearest integer (halves to even in the default rounding mode), cut to
// whole frames by clearing the low bits.
TEST(Transport, BlockBytesFromLatency) {
  struct Case {
    int latency, channels, rate, bytes;
  };
  for (const Case& c : {Case{150, 2, 44100, 26460}, Case{150, 1, 22050, 6614}, Case{15, 2, 44100, 2644},
                        Case{33, 2, 44100, 5820}})
    EXPECT_EQ(BlockBytesFor(c.latency, c.channels, c.rate), c.bytes) << c.latency << " " << c.rate;
  for (int rate : {16000, 22050, 32000, 44100, 48000, 88200}) {
    for (int channels : {1, 2}) {
      for (int latency = 15; latency <= 500; ++latency) {
        const auto q = static_cast<int64_t>(std::nearbyint(latency / 500.0 * channels * rate));
        const int64_t mask = channels == 1 ? ~int64_t{1} : ~int64_t{3};
        ASSERT_EQ(LatencyBytesFor(latency, channels, rate), q) << latency << " " << channels << " " << rate;
        ASSERT_EQ(BlockBytesFor(latency, channels, rate), q & mask) << latency << " " << channels << " " << rate;
      }
    }
  }
}

TEST(Transport, EveryEngineCodeHasItsText) {
  const std::vector<std::pair<int, const char*>> table = {
      {1, "An error occurred while opening the soundfile."},
      {2, "Internal buffer cannot be allocated."},
      {3, "This is not a WAV file."},
      {4, "WAV file is corrupted."},
      {5, "Out of memory. Format chunk cannot be allocated."},
      {6, "Failed to lock memory for format chunk."},
      {7, "Failed to read format chunk."},
      {8, "This is not a PCM file."},
      {9, "The \"Some Card: USB Audio\" playback device does not support this audio format."},
      {10, "WAV file has no data chunk."},
      {11, "The data chunk has no data."},
      {12, "Playback device is in use by another application. Close the application that is using the device and "
           "try again."},
      {13, "Out of memory. Try to reduce the player latency time."},
      {14, "Failed to lock memory for data chunk 1."},
      {15, "Out of memory. Try to reduce the player latency time."},
      {16, "Failed to lock memory for data chunk 2."},
      {17, "Failed to set timer."},
      {18, "Not enough memory for header."},
      {19, "Failed to lock memory for header."},
      {20, "Not enough memory for instance data."},
      {21, "Failed to lock memory for instance data."},
      {22, "Unable to prepare wave header."},
      {23, "Unable to prepare wave header1."},
      {24, "Unable to prepare wave header2."},
      {25, "Unable to get file position"},
      {26, "The player can only play 16-bit mono or stereo files."},
      {-1, "Failed to read data chunk 1."},
      {-2, "Failed to read data chunk 2."},
  };
  for (const auto& [code, text] : table)
    EXPECT_EQ(PreviewErrorText(code, QStringLiteral("Some Card: USB Audio")).toStdString(), text) << code;
  EXPECT_EQ(PreviewErrorText(99, QString()).toStdString(), "The player could not start (error 99).");
}

// A file the engine refuses (8-bit): the message of its code, with the stop
// icon, once the buttons are back in the stopped state.
TEST(Transport, RefusedFileGivesItsMessageWithTheStopIcon) {
  Playing s;
  s.Open(0.1);
  const std::string eight = (s.box.root / "eight.wav").string();
  ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 -b 8 '" + eight + "' synth 0.1 sine 440").c_str()), 0);
  Program().CurrentPath = eight;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool stoppedAtMessage = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      icon = box->icon();
      stoppedAtMessage = StoppedButtons(s.fp);
    }
  });
  watch.start(1);
  ModalLog().clear();
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0].toStdString(), "Kelvara: The player can only play 16-bit mono or stereo files.");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(stoppedAtMessage);
  EXPECT_FALSE(Program().PreviewRunning);
  EXPECT_EQ(s.main->focusWidget(), s.fp.focusSink);
}

// Bypass: the engine gets five zero gains; with a master gain of 0 dB the
// device receives the file's samples unchanged, although a band is boosted.
// Without Bypass the same band changes them. Each time the file plays to
// its end and leaves the play button enabled and PreviewRunning set.
TEST(Transport, PlayWithBypassSendsTheFileUnchangedAndTheEndLeavesPlayEnabled) {
  Playing s;
  s.Open(0.25);
  const std::vector<int16_t> original = eqtest::ReadSamples(s.file);
  s.Boost(0, 12);
  s.fp.bypassToggle->setChecked(true);
  EXPECT_EQ(s.PlayToEnd(), original);
  EXPECT_TRUE(Program().PreviewRunning);  // the engine does not report the end
  for (int16_t g : Program().Bands.BandGains) EXPECT_EQ(g, 0);
  EXPECT_EQ(Program().BlockBytes, 26460);

  s.fp.bypassToggle->setChecked(false);
  s.Boost(0, 12);
  const std::vector<int16_t> boosted = s.PlayToEnd();
  ASSERT_EQ(boosted.size(), original.size());
  EXPECT_NE(boosted, original);
  // A stop after the end changes nothing: the play button stays enabled.
  s.fp.stopButton->click();
  EXPECT_TRUE(StoppedButtons(s.fp));
}

// A device that another program holds: code 12's message, shown after the
// buttons are back in the stopped state; once it is free, the same device plays.
TEST(Transport, BusyDeviceGivesCode12AfterTheButtonsAreBack) {
  Playing s;
  s.Open(0.1);
  kvtest::UseDevice("kvtimed");
  kv::audio::WaveOut holder;
  ASSERT_EQ(holder.Open(Program().DeviceIndex, kv::audio::WaveFormat{}, [](void*, kv::audio::Block*) {}, nullptr),
            kv::audio::kOk);
  bool stoppedAtMessage = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) stoppedAtMessage = StoppedButtons(s.fp);
  });
  watch.start(1);
  ModalLog().clear();
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0].toStdString(),
            "Kelvara: Playback device is in use by another application. Close the application that is using the "
            "device and try again.");
  EXPECT_TRUE(stoppedAtMessage);
  EXPECT_FALSE(Program().PreviewRunning);

  ASSERT_EQ(holder.Close(), kv::audio::kOk);
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  EXPECT_TRUE(Program().PreviewRunning);
  EXPECT_EQ(ModalLog().size(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.stopButton); }, 1000));
  QTest::mouseClick(s.fp.stopButton, Qt::LeftButton);
  EXPECT_FALSE(Program().PreviewRunning);
}

// DisplaySamples while stopped repaints the counter at once in the new
// layout; while a file plays (here paused, so the position stands) the
// engine's next tick draws it.
TEST(Transport, DisplaySamplesWhileStoppedAndWhilePlaying) {
  Playing s;
  s.Open(2.0);
  KvSurface* counter = s.fp.positionCounter->surface();
  s.fp.positionCounter->requestPaint();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return CounterShows(counter, {{0, 1, 0}, {2, 2, -1}, {3, 4, 0}, {5, 5, -1}, {6, 7, 0}}); }, 2000));
  QTest::mouseClick(s.fp.samplesToggle, Qt::LeftButton);
  ASSERT_TRUE(s.fp.samplesToggle->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return CounterShows(counter, {{0, 7, 0}}); }, 1000));
  QTest::mouseClick(s.fp.samplesToggle, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return CounterShows(counter, {{0, 1, 0}, {2, 2, -1}, {3, 4, 0}, {5, 5, -1}, {6, 7, 0}}); }, 1000));

  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.pauseButton); }, 2000));
  // Paused once the engine's ticks draw the moving position.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !CellShows(counter, 0, 0) || !CellShows(counter, 1, 0); }, 3000));
  QTest::mouseClick(s.fp.pauseButton, Qt::LeftButton);
  EXPECT_EQ(s.main->focusWidget(), s.fp.focusSink);
  // Time layout: cell 2 is the blank between seconds and hundredths.
  EXPECT_TRUE(QTest::qWaitFor([&] { return CellShows(counter, 2, -1); }, 1000));
  QTest::mouseClick(s.fp.samplesToggle, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !CellShows(counter, 2, -1); }, 1000));
  QTest::mouseClick(s.fp.samplesToggle, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return CellShows(counter, 2, -1); }, 1000));
  QTest::mouseClick(s.fp.stopButton, Qt::LeftButton);
  EXPECT_FALSE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));
}

// Space starts the preview and stops it, also while a toggle has the focus
// (which would otherwise take the key as a click).
TEST(Transport, SpaceStartsAndStopsThePreview) {
  Playing s;
  s.Open(2.0);
  s.fp.onToggle(0)->setFocus();
  const bool on = s.fp.onToggle(0)->isChecked();
  QTest::keyClick(s.main, Qt::Key_Space);
  EXPECT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.stopButton); }, 2000));
  EXPECT_EQ(s.fp.onToggle(0)->isChecked(), on);
  s.fp.onToggle(0)->setFocus();
  QTest::keyClick(s.main, Qt::Key_Space);
  EXPECT_FALSE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));
  EXPECT_EQ(s.fp.onToggle(0)->isChecked(), on);
}

TEST(Transport, SpaceDoesNothingBeforeAFileIsOpen) {
  Started s;
  s.main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.main));
  ModalLog().clear();
  QTest::keyClick(s.main, Qt::Key_Space);
  EXPECT_FALSE(Program().PreviewRunning);
  EXPECT_TRUE(ModalLog().isEmpty());
}

namespace {

// Whether a meter shows anything but its idle picture.
bool MeterLit(kv::SurfaceWidget* meter, int which) {
  KvSurface* s = meter->surface();
  KvSurface* idle = kv_surface_create(kv_surface_width(s), kv_surface_height(s));
  DrawVu(idle, which, which, -1);
  bool same = true;
  for (int y = 0; y < kv_surface_height(s) && same; ++y)
    for (int x = 0; x < kv_surface_width(s) && same; ++x) same = kv_surface_pixel(s, x, y) == kv_surface_pixel(idle, x, y);
  kv_surface_destroy(idle);
  return !same;
}

}  // namespace

// The engine draws the first channel into the left meter (Picture1) and the
// second into the right one (Picture2): a file with a silent left channel
// lights only the right meter, a boosted noise file both.
TEST(Transport, MetersFollowTheirChannels) {
  Playing s;
  const std::string rightOnly = (s.box.root / "right.wav").string();
  ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 -b 16 '" + rightOnly +
                         "' synth 3 whitenoise vol 0.8 remix 0 1").c_str()),
            0);
  kvtest::Opened(s.main, rightOnly);
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return MeterLit(s.fp.rightMeter, 1); }, 2000));
  EXPECT_FALSE(MeterLit(s.fp.leftMeter, 0));
  QTest::mouseClick(s.fp.stopButton, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));

  s.Open(3.0);
  s.Boost(0, 9);
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return MeterLit(s.fp.leftMeter, 0) && MeterLit(s.fp.rightMeter, 1); }, 2000));
  QTest::mouseClick(s.fp.stopButton, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));
}

// A picture for a person to look at: run by scripts/screenshots.sh, not by
// CTest. The main window while a file plays, both meters lit, the counter
// past zero.
TEST(Screenshots, MainWindowWhilePlaying) {
  Playing s;
  s.Open(3.0);
  s.Boost(0, 9);
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  KvSurface* counter = s.fp.positionCounter->surface();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return MeterLit(s.fp.leftMeter, 0) && MeterLit(s.fp.rightMeter, 1) && !CellShows(counter, 3, 0);
  }, 5000));
  EXPECT_TRUE(s.main->grab().save(kvtest::TestOutputPath("kelva25-main-playing.png")));
}

// Through the desktop's sound server: runs only when a person (or
// scripts/try-sound-server.sh) names the device and the file, with a server
// running; never in CI. The file plays to its end without a message.
TEST(Transport, PlaysThroughTheDesktopSoundServer) {
  const char* device = std::getenv("KELVARA_TEST_SERVER_DEVICE");
  const char* file = std::getenv("KELVARA_TEST_SERVER_FILE");
  if (device == nullptr || file == nullptr) GTEST_SKIP() << "no sound server named";
  Playing s;
  kvtest::Opened(s.main, file);
  kvtest::UseDevice(device);
  ModalLog().clear();
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  EXPECT_TRUE(ModalLog().isEmpty()) << ModalLog().join(QLatin1Char('\n')).toStdString();
  ASSERT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.stopButton); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 30000));
}

// ---- Loudness-matched Bypass ------------------------------------------------------

namespace {

// The integrated loudness of a file with a band state, as its own scan reads it.
double Lufs(const std::string& path, const kv::files::BandState& bands = {}) {
  kv::files::SoundFileInfo info;
  EXPECT_EQ(kv::files::ReadWaveHeader(path, info).status, kv::files::HeaderStatus::kOk);
  return kv::files::ScanLoudnessFile(path, info, bands, 0.0, kv::files::kIntegrated, 0).result.integratedLufs;
}

}  // namespace

// With Match loudness on, the gain Bypass plays at is the loudness of the
// equalised file less the file's own, as two scans of it read them; the
// latest band change is the one measured; Bypass then plays at the
// equalised sound's loudness, and released it plays the bands again without
// the gain.
TEST(LoudnessMatch, BypassPlaysAtTheLoudnessOfTheEqualisedSound) {
  Playing s;
  s.Open(2.0);
  auto* controls = s.main->findChild<kv::ui::BandControls*>();
  ASSERT_NE(controls, nullptr);
  LoudnessMatch* match = s.main->Match();
  controls->SetBandOn(3, true);  // the high shelf: loudness moves with it
  controls->SetGainKnob(3, 9);
  EXPECT_FALSE(s.fp.matchReadout->isVisible());  // the switch is off: nothing measured, nothing shown
  Program().Settings.MatchLoudness = true;
  Program().MatchLoudnessChanged();
  EXPECT_TRUE(s.fp.matchReadout->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([match] { return match->Known(); }, 20000));
  const double boosted = Lufs(s.file, BandStateOf(Program().Bands)) - Lufs(s.file);
  EXPECT_GT(boosted, 1.0);
  EXPECT_NEAR(match->MatchedGainDb(), boosted, 1e-9);
  EXPECT_EQ(match->AppliedGainDb(), 0.0);  // Bypass is released
  // Nothing changed: another look finds the same settings and keeps the figures.
  match->Refresh();
  EXPECT_TRUE(match->Known());
  EXPECT_EQ(s.fp.matchReadout->text(),
            QString::fromStdString(kv::files::SignedDb(boosted, 1, "\u2212")) + QStringLiteral(" dB"));

  controls->SetBypass(true);
  EXPECT_EQ(match->AppliedGainDb(), match->MatchedGainDb());
  // Turned while bypassed, twice at once: the second setting is the one measured.
  controls->SetGainKnob(3, 3);
  match->Refresh();
  controls->SetGainKnob(3, -6);
  match->Refresh();
  EXPECT_FALSE(match->Known());
  ASSERT_TRUE(QTest::qWaitFor([match] { return match->Known(); }, 20000));
  const double matched = match->MatchedGainDb();
  EXPECT_LT(matched, 0.0);
  EXPECT_EQ(match->AppliedGainDb(), matched);

  // Bypass heard: the file at the matched gain, as loud as the equalised sound.
  const auto heard = s.PlayToEnd();
  ASSERT_FALSE(heard.empty());
  const double bypassLufs = Lufs(s.capture);
  controls->SetBypass(false);
  EXPECT_EQ(match->AppliedGainDb(), 0.0);
  EXPECT_NEAR(Lufs(s.file, BandStateOf(Program().Bands)) - Lufs(s.file), matched, 1e-9);
  const auto equalised = s.PlayToEnd();
  EXPECT_NEAR(bypassLufs, Lufs(s.capture), 0.1);
  EXPECT_GT(std::abs(bypassLufs - Lufs(s.file)), 1.0);  // and not the file's own loudness
}
