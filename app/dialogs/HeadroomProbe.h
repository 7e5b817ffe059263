// The process preferences dialog's headroom line: a worker thread measures
// what a plain process would meet, and the equalised result's loudness and
// true peak, in one pass (kv::files::ScanLoudnessFile) while the dialog is
// open, puts the line into a label when it is done and tells the dialog.
//
// The pass stops at the next block once the probe is stopped or destroyed,
// so closing the dialog never waits for a whole file. The probe is owned by
// the modal dialog, which the Process command destroys before it starts a
// run: the pass is over before any process begins, and no two offline passes
// run at once.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/equalizer/BandModel.h"
#include "app/files/Headroom.h"
#include "app/files/Loudness.h"

namespace kv::shell {

// The band state a process filters with, from the band model.
kv::files::BandState BandStateOf(const kv::eq::BandModel& m);

struct HeadroomRequest {
  std::string source;             // the current file
  kv::files::SoundFileInfo info;  // its facts
  kv::files::BandState bands;
  double volumeDb = 0.0;          // MasterGain
};

// Test hook, called on the worker before each block with the stop flag, so a
// test can hold a pass where it wants (and let it go once stopped). Set it
// only while no probe runs.
using HeadroomGate = std::function<void(int32_t k, const std::atomic<bool>& stop)>;
void SetHeadroomGate(HeadroomGate gate);
// Test hook: how the last finished pass ended (on the worker's side).
kv::files::HeadroomStatus LastHeadroomStatus();

class HeadroomProbe : public QObject {
  Q_OBJECT
 public:
  // Shows kHeadroomMeasuring in label and starts the pass.
  HeadroomProbe(QLabel* label, HeadroomRequest request);
  ~HeadroomProbe() override;  // stops the pass and waits for its current block

  void Stop() { stop_.store(true); }
  bool Done() const { return done_; }
  // Once Done: the figures of the pass (the result's at the request's volume).
  const kv::files::LoudnessResult& Result() const { return result_; }

 signals:
  void Measured();  // on the GUI thread, once the figures are in

 private:
  Q_INVOKABLE void OnDone();  // queued from the worker

  QPointer<QLabel> label_;
  std::atomic<bool> stop_{false};
  bool done_ = false;  // GUI thread only
  // The worker's line, handed over under the lock (the queued call carries
  // no data of ours, so the hand-over is visible to the thread checker).
  std::mutex lineLock_;
  std::string line_;
  kv::files::LoudnessResult measured_;  // under lineLock_
  kv::files::LoudnessResult result_;    // GUI thread
  std::thread worker_;
};

}  // namespace kv::shell
