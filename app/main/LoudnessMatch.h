// Loudness-matched Bypass and the monitor's loudness line.
//
// While "Match loudness" is on (Preferences, Player) or the monitor is
// shown, a worker thread scans the current file with the bands as Bypass
// released would have them (kv::files::ScanLoudnessFile: the equalised
// result's integrated loudness and true peak, and the file's own
// integrated loudness) again after each change of the bands. The latest
// change wins: a scan in progress stops at its next block once a newer
// request is there, and a result that is no longer current is dropped.
//
// The matched gain is the equalised result's loudness less the file's:
// while Bypass is pressed and the match is on, the engine plays the file at
// that gain on top of the volume (ChangeLevelMatch, the filter mailbox's
// lock-free path; the real-time thread reaches it over one block). The gain
// shows under Bypass; the monitor shows the result's loudness and true peak
// at the volume.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/files/Loudness.h"
#include "app/files/WaveFile.h"

namespace kv::ui {
class BandControls;
struct FrontPanel;
}  // namespace kv::ui
namespace kv::monitor {
class FrmMonitor;
}

namespace kv::shell {

class LoudnessMatch : public QObject {
  Q_OBJECT
 public:
  LoudnessMatch(QObject* parent, kv::ui::FrontPanel& front, kv::ui::BandControls& controls);
  ~LoudnessMatch() override;  // stops the scan at its next block and joins

  void SetMonitor(kv::monitor::FrmMonitor* monitor) { monitor_ = monitor; }

  // Looks at the file, the bands, the switch and Bypass: asks for a scan
  // when the measured settings are no longer current, and hands the engine
  // the gain Bypass should play at now. Cheap; called on every change and
  // on a timer while measuring is wanted.
  void Refresh();

  // The current figures, when known (GUI thread).
  bool Known() const { return known_; }
  double MatchedGainDb() const { return known_ ? result_.result.integratedLufs - result_.input.integratedLufs : 0.0; }
  const kv::files::LoudnessResult& Figures() const { return result_; }
  // The gain last handed to the engine (0: none).
  double AppliedGainDb() const { return applied_; }

 signals:
  void measured();  // new figures are in (GUI thread)

 private:
  struct Request {
    std::string source;
    kv::files::SoundFileInfo info;
    kv::files::BandState bands;
    bool operator==(const Request& o) const;
  };
  Q_INVOKABLE void OnMeasured();  // queued from the worker
  void Work();
  void Apply();
  void Show();

  kv::ui::FrontPanel& front_;
  kv::ui::BandControls& controls_;
  QPointer<kv::monitor::FrmMonitor> monitor_;
  QTimer poll_;

  // GUI thread.
  Request asked_;          // the settings of the newest request
  bool hasAsked_ = false;
  bool known_ = false;     // result_ is for asked_
  kv::files::LoudnessResult result_;
  double applied_ = 0.0;

  // Between the GUI and the worker, under mu_.
  std::mutex mu_;
  std::condition_variable wake_;
  Request pending_;
  uint64_t wanted_ = 0;      // generation of the newest request
  uint64_t doneFor_ = 0;     // generation the finished result is for
  kv::files::LoudnessResult finished_;
  bool quit_ = false;
  std::atomic<uint64_t> newest_{0};  // read by the pass at every block
  std::thread worker_;
};

}  // namespace kv::shell
