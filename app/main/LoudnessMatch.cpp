/*
 * Measures the current file in the background and turns the figures into a playback gain and two
 * readouts. Refresh runs on the GUI thread, compares the present settings with the last request
 * and posts a new one under mu_. Work scans it on the worker thread and queues OnMeasured, which
 * takes the figures back to the GUI thread. Apply and Show then bring the engine and the labels up
 * to date. A generation number ties each result to its request.
 */
#include "app/main/LoudnessMatch.h"

#include <QMetaObject>
#include <algorithm>

#include "app/dialogs/HeadroomProbe.h"
#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/FrontPanel.h"
#include "app/main/Program.h"
#include "app/monitor/FrmMonitor.h"
#include "eqplay/eqplay25.h"

namespace kv::shell {

namespace {

constexpr int kPollMs = 250;
// The scan's meters beside its pass: a preview may be playing.
constexpr int kMeterThreads = 2;

bool Wanted() {
  const ProgramState& prog = Program();
  return (prog.Settings.MatchLoudness || prog.MonitorShown) && !prog.CurrentPath.empty();
}

}  // namespace

bool LoudnessMatch::Request::operator==(const Request& o) const {
  // Field by field: the band state has padding, whose bytes mean nothing.
  const auto same = [](const double* a, const double* b) { return std::equal(a, a + 5, b); };
  const kv::files::BandState& a = bands;
  const kv::files::BandState& b = o.bands;
  // The path alone is not enough: a file rewritten under the same name with another length or
  // format needs a new scan.
  return source == o.source && info.DataBytes == o.info.DataBytes && info.DataOffset == o.info.DataOffset &&
         info.Channels == o.info.Channels && info.SampleRate == o.info.SampleRate && same(a.b0, b.b0) &&
         same(a.b1, b.b1) && same(a.b2, b.b2) && same(a.a1, b.a1) && same(a.a2, b.a2) &&
         std::equal(a.gains, a.gains + 5, b.gains);
}

LoudnessMatch::LoudnessMatch(QObject* parent, kv::ui::FrontPanel& front, kv::ui::BandControls& controls)
    : QObject(parent), front_(front), controls_(controls) {
  setObjectName(QStringLiteral("LoudnessMatch"));
  // While Bypass is pressed a knob changes the bands without a notice of
  // the band controls: the timer catches those, and a file another command
  // made current.
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &LoudnessMatch::Refresh);
  connect(&controls_, &kv::ui::BandControls::bandsChanged, this, &LoudnessMatch::Refresh);
  // The hook captures this, so the destructor has to clear it.
  Program().MatchLoudnessChanged = [this] { Refresh(); };
  // Started last, once everything Work uses has been built.
  worker_ = std::thread([this] { Work(); });
}

LoudnessMatch::~LoudnessMatch() {
  Program().MatchLoudnessChanged = nullptr;
  {
    std::lock_guard l(mu_);
    quit_ = true;
    // Generations start at 1, so 0 matches no scan.
    newest_.store(0);  // the pass in hand stops at its next block
  }
  wake_.notify_all();
  worker_.join();
  // The engine would otherwise keep the matched gain after this object is gone.
  if (applied_ != 0.0) ChangeLevelMatch(0.0);
}

void LoudnessMatch::Refresh() {
  const bool wanted = Wanted();
  // Only a change of state touches the timer: starting a running QTimer again would restart its
  // interval, and frequent calls could keep putting off the next poll.
  if (wanted != poll_.isActive()) wanted ? poll_.start() : poll_.stop();
  if (wanted) {
    const ProgramState& prog = Program();
    Request r{prog.CurrentPath, prog.SoundFile, BandStateOf(controls_.EqualisedModel())};
    if (!hasAsked_ || !(r == asked_)) {
      asked_ = r;
      hasAsked_ = true;
      // The old figures no longer fit, so the Apply below takes the gain back to 0 until new ones
      // arrive.
      known_ = false;
      {
        std::lock_guard l(mu_);
        pending_ = std::move(r);
        // Requests are not queued: if generations 2, 3 and 4 arrive during scan 1, the worker goes
        // straight to 4.
        ++wanted_;
        newest_.store(wanted_);
      }
      wake_.notify_all();
    }
  }
  Apply();
  Show();
}

void LoudnessMatch::Work() {
  uint64_t taken = 0;
  for (;;) {
    Request req;
    {
      std::unique_lock l(mu_);
      wake_.wait(l, [&] { return quit_ || wanted_ != taken; });
      if (quit_) return;
      taken = wanted_;
      // Copied under the lock, so that the long scan runs without holding up Refresh.
      req = pending_;
    }
    const uint64_t gen = taken;
    const kv::files::LoudnessResult r = kv::files::ScanLoudnessFile(
        req.source, req.info, req.bands, 0.0, kv::files::kIntegrated | kv::files::kTruePeak,
        kv::files::kIntegrated, [this, gen](int32_t, int32_t) { return newest_.load() == gen; }, kMeterThreads);
    if (r.headroom.status == kv::files::HeadroomStatus::kStopped) continue;  // a newer request is there
    {
      std::lock_guard l(mu_);
      finished_ = r;
      doneFor_ = gen;
    }
    // The queued call runs OnMeasured in the GUI thread's event loop; it is found by name, hence
    // Q_INVOKABLE in the header.
    QMetaObject::invokeMethod(this, "OnMeasured", Qt::QueuedConnection);
  }
}

void LoudnessMatch::OnMeasured() {
  {
    std::lock_guard l(mu_);
    if (doneFor_ != wanted_) return;  // the bands changed since: a newer scan comes
    result_ = finished_;
  }
  known_ = true;
  Apply();
  Show();
  emit measured();
}

void LoudnessMatch::Apply() {
  // For a result at -14 LUFS and a file at -18 LUFS the gain is +4 dB. Both must be measurable,
  // since silence gives no usable difference.
  const bool match = Program().Settings.MatchLoudness && controls_.BypassPressed() && known_ &&
                     result_.result.Measurable() && result_.input.Measurable();
  const double gain = match ? MatchedGainDb() : 0.0;
  // Exact comparison is enough: unchanged figures give the same double, so timer calls do not send
  // the engine the same gain again.
  if (gain == applied_) return;
  applied_ = gain;
  ChangeLevelMatch(gain);
}

void LoudnessMatch::Show() {
  const char* minus = "\u2212";
  QLabel* readout = front_.matchReadout;
  if (readout != nullptr) {
    const bool on = Program().Settings.MatchLoudness && !Program().CurrentPath.empty();
    readout->setVisible(on);
    if (!known_) {
      readout->setText(QStringLiteral("\u2026"));
      readout->setToolTip(QStringLiteral("Measuring the loudness for Bypass"));
    } else if (!result_.result.Measurable() || !result_.input.Measurable()) {
      readout->setText(QStringLiteral("\u2013"));
      readout->setToolTip(QStringLiteral("No loudness to match: the file is silent or too short"));
    } else {
      const QString gain = QString::fromStdString(kv::files::SignedDb(MatchedGainDb(), 1, minus)) + QStringLiteral(" dB");
      readout->setText(gain);
      readout->setToolTip(QStringLiteral("Bypass plays at %1, the loudness of the equalised sound").arg(gain));
    }
  }
  if (monitor_) {
    QString line;
    if (known_ && result_.result.Measurable()) {
      // The scan's figures leave the volume out, so it is added here: -16 LUFS at a master gain of
      // -3 dB reads -19 LUFS. A new volume therefore needs no new scan.
      const double volume = Program().Bands.MasterGain;
      line = QStringLiteral("%1 LUFS, true peak %2 dBTP")
                 .arg(QString::fromStdString(kv::files::SignedDb(result_.result.integratedLufs + volume, 1, minus)),
                      QString::fromStdString(kv::files::SignedDb(result_.result.truePeakDbtp + volume, 2, minus)));
    } else if (known_) {
      line = QStringLiteral("no loudness (silence)");
    }
    monitor_->ShowLoudness(line);
  }
}

}  // namespace kv::shell
