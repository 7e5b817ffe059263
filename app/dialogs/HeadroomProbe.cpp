/*
 * Measures a sound file on a worker thread and brings the outcome back to the GUI thread. The
 * worker leaves its line and figures under lineLock_ and queues OnDone, which copies them, fills
 * the label and emits Measured.
 */
#include "app/dialogs/HeadroomProbe.h"

#include <QMetaObject>
#include <mutex>

namespace kv::shell {

namespace {

std::mutex g_hookLock;
HeadroomGate g_gate;
std::atomic<int> g_lastStatus{static_cast<int>(kv::files::HeadroomStatus::kOk)};

HeadroomGate Gate() {
  // Returns a copy, so the lock is not held while a gate blocks.
  std::lock_guard<std::mutex> l(g_hookLock);
  return g_gate;
}

}  // namespace

void SetHeadroomGate(HeadroomGate gate) {
  std::lock_guard<std::mutex> l(g_hookLock);
  g_gate = std::move(gate);
}

kv::files::HeadroomStatus LastHeadroomStatus() {
  return static_cast<kv::files::HeadroomStatus>(g_lastStatus.load());
}

kv::files::BandState BandStateOf(const kv::eq::BandModel& m) {
  kv::files::BandState s;
  static_cast<eqcalc::CoefficientSet&>(s) = m.Coefficients;
  for (int i = 0; i < 5; ++i) s.gains[i] = m.BandGains[i];
  return s;
}

HeadroomProbe::HeadroomProbe(QLabel* label, HeadroomRequest request) : label_(label) {
  label->setText(QString::fromUtf8(kv::files::kHeadroomMeasuring));
  worker_ = std::thread([this, req = std::move(request), gate = Gate()] {
    const kv::files::LoudnessResult r = kv::files::ScanLoudnessFile(
        req.source, req.info, req.bands, req.volumeDb, kv::files::kIntegrated | kv::files::kTruePeak, 0,
        [this, &gate](int32_t k, int32_t) {
          // The gate runs before the flag is read, so a stop raised while it holds the pass ends
          // the pass at this block.
          if (gate) gate(k, stop_);
          return !stop_.load();
        });
    g_lastStatus.store(static_cast<int>(r.headroom.status));
    // A stopped pass reports nothing: Done stays false and Measured is not emitted.
    if (r.headroom.status == kv::files::HeadroomStatus::kStopped) return;
    {
      std::lock_guard<std::mutex> l(lineLock_);
      line_ = kv::files::HeadroomLine(r.headroom);
      measured_ = r;
    }
    // Queued to the GUI thread; dropped when the probe is gone by then.
    QMetaObject::invokeMethod(this, "OnDone", Qt::QueuedConnection);
  });
}

void HeadroomProbe::OnDone() {
  std::string line;
  {
    std::lock_guard<std::mutex> l(lineLock_);
    line = line_;
    result_ = measured_;
  }
  done_ = true;
  if (label_) label_->setText(QString::fromStdString(line));
  emit Measured();
}

HeadroomProbe::~HeadroomProbe() {
  // The flag must be set before the join, which would otherwise last until the file's end.
  stop_.store(true);
  if (worker_.joinable()) worker_.join();
}

}  // namespace kv::shell
