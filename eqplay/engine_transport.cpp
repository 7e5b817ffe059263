// Transport and live changes: pause, stop, the filter changes, the playback
// rate, and what the engine shows of itself to its tests.
#include "eqplay/engine.h"
#include "fittings/fittings.h"

namespace eqplay {

// Steers a playback from outside the real-time thread. Pause, Stop and FF act on the device, while
// ChangeFilter and ChangeLevelMatch leave settings where the filter picks them up: published
// through changes_ while rt_owns_live_ is set, written straight into live_ otherwise. live_mu_
// guards those settings and device_mu_ the calls made here on wave_. Pause and the take-down in
// Stop both hold control_mu_, so they cannot overlap, and Pause takes it before device_mu_. The
// remaining methods report state without changing the playback.
int32_t Engine::Pause() {
  std::lock_guard ctl(control_mu_);
  const Phase now = phase_.load();
  if ((now != Phase::kPlaying && now != Phase::kPaused) || !timer_running_.load()) return 0;
  std::lock_guard lk(device_mu_);
  if (paused_.load() != 0) {
    wave_.Restart();
    paused_.store(0);
    phase_.store(Phase::kPlaying);
    Lamp(pause_lamp_dc_, 0, "RED");
  } else {
    wave_.Pause();
    paused_.store(1);
    phase_.store(Phase::kPaused);
    Lamp(pause_lamp_dc_, 1, "RED");
  }
  return 0;
}

void Engine::Stop() {
  const Phase now = phase_.load();
  if (now == Phase::kEnded) {
    JoinReader();
    return;  // controls, lamps and counter stay as the end of play left them
  }
  if (now == Phase::kPlaying || now == Phase::kPaused) {
    // The claim decides which side closes the playback. Without it, Stop and the end of play could
    // both take the same device down.
    if (!ClaimTimer()) {
      JoinReader();  // EndOfPlay is closing down; let it finish
      return;
    }
    std::lock_guard ctl(control_mu_);
    TakeDown(false);
    Meter(right_meter_dc_.load(), 0, -1);
    Meter(left_meter_dc_.load(), 1, -1);
  }
  reader_.Close();
  DrawStopped();
  if (KvSurface* dc = counter_dc_.load()) {
    // The layout for zero frames still depends on the counter mode, so the zeros appear in the
    // digit groups the user has chosen.
    const CounterLayout zero = CounterDigits(0, sample_rate_, counter_mode_.load());
    for (int i = 0; i < zero.count; ++i)
      DrawDisplay(dc, zero.calls[i].first, zero.calls[i].last, zero.calls[i].value, "RED");
  }
  {
    std::lock_guard lk(live_mu_);
    // The last inputs and outputs of the stopped file would otherwise feed into the first samples
    // filtered next.
    ResetFilterHistory(live_);
  }
  phase_.store(Phase::kIdle);
}

void Engine::ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter, int32_t code,
                          const FilterSettings& filter) {
  {
    std::lock_guard lk(live_mu_);
    // handed_ is the merged copy that Snapshot shows during playback. Gains 3, 0, 0, 2, -4 count
    // as three bands; the merge folds band 4 into band 3, zeroes its gain and leaves activeBands
    // at 2.
    CopySettings(handed_, filter.set, filter.gains);
    MergeShelves(handed_);
    handed_.masterGainDb = filter.masterGainDb;
    // raw_ keeps the settings unmerged, so that ChangeLevelMatch can publish them again just as
    // the caller gave them.
    CopySettings(raw_, filter.set, filter.gains);
    raw_.masterGainDb = filter.masterGainDb;
    if (rt_owns_live_) {
      // To the real-time thread, which takes the newest at its next block.
      if (code == -2) {
        // These are running counts, not flags. If code 2 is followed by -1 before the next block,
        // the second change replaces the first but still carries the raised count for band 2, so
        // the clearing is not lost.
        for (uint32_t& c : clears_) ++c;
      } else if (code >= 0 && code < kBands) {
        ++clears_[code];
      }
      FilterChange& c = changes_.Back();
      CopySettings(c.settings, filter.set, filter.gains);
      c.settings.masterGainDb = filter.masterGainDb;
      c.settings.trimDb = handed_.trimDb;
      std::copy(std::begin(clears_), std::end(clears_), std::begin(c.clears));
      changes_.Publish();
    } else {
      // The fresh copy must come before the merge: it brings back band 4's gain, which an earlier
      // merge set to zero, and the unmerged band 3.
      CopySettings(live_, filter.set, filter.gains);
      ApplyBandCode(live_, code);
      MergeShelves(live_);
      live_.masterGainDb = filter.masterGainDb;
    }
  }
  right_meter_dc_.store(rightMeter);
  left_meter_dc_.store(leftMeter);
}

void Engine::ChangeLevelMatch(double gainDb) {
  std::lock_guard lk(live_mu_);
  handed_.trimDb = gainDb;
  if (rt_owns_live_) {
    // The settings handed over last, with the new match and no clearing: the
    // real-time thread takes it at its next block, like any filter change.
    FilterChange& c = changes_.Back();
    CopySettings(c.settings, raw_);
    c.settings.masterGainDb = raw_.masterGainDb;
    c.settings.trimDb = gainDb;
    std::copy(std::begin(clears_), std::end(clears_), std::begin(c.clears));
    changes_.Publish();
  } else {
    // Nothing plays: the next playback starts at the match, without a ramp.
    live_.trimDb = gainDb;
    // With trimNow already at the target, the ramp in FilterTrimmed starts and ends at the same
    // factor. For -6 dB both are about 0.501.
    live_.trimNow = TrimFactor(gainDb);
  }
}

int32_t Engine::FF() {
  audio::Result r;
  {
    std::lock_guard lk(device_mu_);
    r = wave_.IsOpen() ? wave_.SetPlaybackRate(0x10000u) : audio::kInvalidHandle;
  }
  // FFResult turns 5..8 into 1..4, so these constants must keep their numbers. With no device
  // open, kInvalidHandle (5) comes out as 1.
  static_assert(audio::kInvalidHandle == 5 && audio::kNoDriver == 6 && audio::kNoMem == 7 &&
                audio::kNotSupported == 8);
  return FFResult(static_cast<int32_t>(r));
}

int32_t Engine::ReadSpectrumTap(int16_t* samples, int32_t frames, EqplayHeard* heard) {
  EqplayHeard h{};
  const Phase phase = phase_.load();
  int32_t whole = 0;
  if (phase == Phase::kPlaying || phase == Phase::kPaused) {
    uint64_t position = 0;
    bool known;
    {
      std::lock_guard lk(device_mu_);
      known = wave_.IsOpen() && wave_.Position(&position) == audio::kOk;
    }
    // If the device gives no position, heard stays all zero even though the phase says playing. A
    // null samples or a frame count out of range only makes the result 0; heard is still filled.
    if (known) {
      h.state = phase == Phase::kPaused ? 2 : 1;
      h.channels = channels_;
      h.sampleRate = static_cast<int32_t>(sample_rate_);
      h.position = position;
      if (samples && frames > 0 && frames <= EQPLAY_TAP_FRAMES_MAX)
        whole = tap_.Read(position, static_cast<uint32_t>(frames), samples) ? 1 : 0;
    }
  }
  if (heard) *heard = h;
  return whole;
}

LiveSet Engine::Snapshot() {
  std::lock_guard lk(live_mu_);
  return rt_owns_live_ ? handed_ : live_;
}

EngineStatus Engine::Status() {
  // Each group of fields is read under its own lock, one after the other, so the groups can stem
  // from slightly different moments.
  EngineStatus s;
  s.phase = static_cast<int>(phase_.load());
  s.started = started_.load();
  s.paused = paused_.load();
  s.counterMode = counter_mode_.load();
  s.streamState = static_cast<int32_t>(stream_.load());
  s.blockBytes = block_bytes_;
  s.starvedBlocks = starved_.load();
  s.underruns = underruns_.load();  // the last playback's, when no device is open
  {
    std::lock_guard lk(view_mu_);
    s.position = view_.position;
    s.levelFirst = view_.levelFirst;
    s.levelSecond = view_.levelSecond;
    s.ticks = view_.ticks;
  }
  {
    std::lock_guard lk(device_mu_);
    uint64_t frames = 0;
    if (wave_.IsOpen() && wave_.Position(&frames) == audio::kOk)
      s.devicePosition = static_cast<uint32_t>(frames);
    if (wave_.IsOpen()) s.underruns = wave_.Underruns();
    if (wave_.IsOpen()) s.feederPriority = static_cast<int32_t>(wave_.Priority().kind);
  }
  s.readerPriority = static_cast<int32_t>(reader_priority_.load());
  return s;
}

LiveSet SnapshotLiveSet() { return TheEngine().Snapshot(); }
EngineStatus Status() { return TheEngine().Status(); }
void SetRefillObserver(void (*observer)(bool entering)) { g_refill_observer.store(observer); }
void SetRefillTimer(RefillTimer timer) { g_refill_timer.store(timer); }

}  // namespace eqplay
