// The ALSA backend. One writer thread, the feeding thread, owns the pcm: it
// copies queued blocks into ALSA's ring buffer as space comes free, finishes
// a block once the device has played its last frame (frames written minus
// snd_pcm_delay) and delivers its notice, and carries out Pause, Restart and
// Reset, which other threads only ask for.
// It sleeps in poll() on the pcm (only while it has frames to write), on an
// eventfd for requests, and with a timeout at the end of the head block.
//
// Pause drops the ring and moves the write cursor back to the frame last
// played: every unplayed frame is still in our queue, so this works on every
// device, whether or not it can pause itself.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/audio/waveout_impl.h"

namespace kv::audio {

namespace {

constexpr unsigned kBufferUs = 100000;  // ALSA ring: 100 ms
constexpr unsigned kPeriodUs = 10000;   // woken every 10 ms while filling it
constexpr int kMaxPollFds = 16;
constexpr int kMaxSleepMs = 50;
// How long a position may stand still, with everything written, before the
// rest counts as played: well past the ring's 100 ms.
constexpr std::chrono::milliseconds kTailStall{300};

bool PcmFormatOf(const WaveFormat& f, snd_pcm_format_t* out) {
  switch (f.bitsPerSample) {
    case 8: *out = SND_PCM_FORMAT_U8; return true;
    case 16: *out = SND_PCM_FORMAT_S16_LE; return true;
    case 24: *out = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: *out = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
  }
}

Result OpenError(int err) {
  switch (-err) {
    case EBUSY:
    case EAGAIN: return kAllocated;
    case ENOMEM: return kNoMem;
    default: return kNoDriver;
  }
}

bool DeviceGone(int err) {
  return err == -ENODEV || err == -EBADFD || err == -EIO || err == -ENXIO || err == -ENOTTY;
}

Result SetHwParams(snd_pcm_t* pcm, const WaveFormat& f, bool apply) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_format_t pf;
  if (!PcmFormatOf(f, &pf)) return kBadFormat;
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return kNoDriver;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, pf) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, f.channels) < 0)
    return kBadFormat;
  snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (snd_pcm_hw_params_set_rate(pcm, hw, f.sampleRate, 0) < 0) return kBadFormat;
  if (!apply) return kOk;
  unsigned buffer = kBufferUs, period = kPeriodUs;
  int dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);  // a wish, not a must
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
  if (snd_pcm_hw_params(pcm, hw) < 0) return kBadFormat;
  return kOk;
}

Result SetSwParams(snd_pcm_t* pcm) {
  snd_pcm_uframes_t period = 0;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_current(pcm, hw) < 0) return kNoDriver;
  int dir = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return kNoDriver;
  // Start with the first frame written, as a wave device does.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period ? period : 1);
  if (snd_pcm_sw_params(pcm, sw) < 0) return kNoDriver;
  return kOk;
}

class AlsaOut final : public WaveOut::Impl {
 public:
  AlsaOut(snd_pcm_t* pcm, const WaveFormat& f, DoneNotice n, void* u)
      : Impl(f, n, u), pcm_(pcm) {}
  ~AlsaOut() override {
    if (pcm_) snd_pcm_close(pcm_);
  }

 protected:
  Result PrepareBackend() override {
    pcmFds_ = snd_pcm_poll_descriptors_count(pcm_);
    if (pcmFds_ < 0 || pcmFds_ > kMaxPollFds - 1) return kNoDriver;
    snapTime_ = Clock::now();
    return kOk;
  }

  Result DoSetRate(uint32_t) override { return kNotSupported; }

  void Run() override {
    for (;;) {
      const uint64_t seen = AskedSoFar();
      const uint32_t req = TakeRequests();
      Requests(req);
      Acknowledge(seen);  // also a request taken in an earlier round
      if (req & kQuit) {
        // Every block was handed back once played; nothing audible is cut off.
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return;
      }
      DrainWrites([this](Block*, uint64_t) {
        if (!wBlock_) {
          wBlock_ = qTail;
          wOff_ = 0;
        }
      });
      if (failed.load(std::memory_order_relaxed) != kOk) {
        FlushQueue(Clock::now());  // written after the device went: handed straight back
        Sleep(-1, false);          // the device is gone: wait for requests only
        continue;
      }
      const uint64_t played = Measure();
      const Clock::time_point now = Clock::now();
      // The position goes out before the notices, so that a notice's receiver
      // asking for it at once sees at least the frames of its own block.
      snapPlayed_ = played;
      snapTime_ = now;
      snapRunning_ = pcmActive_ && !paused_;
      PublishPosition(snapPlayed_, snapTime_, snapRunning_, written_);
      CompleteUpTo(played, now);
      if (failed.load(std::memory_order_relaxed) != kOk) continue;
      if (WritesWaiting()) continue;  // a notice wrote again
      snapPlayed_ = played;
      snapTime_ = now;
      snapRunning_ = pcmActive_ && !paused_;
      PublishPosition(snapPlayed_, snapTime_, snapRunning_, written_);
      if (!paused_ && Fill()) continue;  // measure again before sleeping
      if (failed.load(std::memory_order_relaxed) != kOk) continue;
      int timeout = -1;
      if (qHead && pcmActive_ && !paused_) {
        const uint64_t left = HeadEnd() > played ? HeadEnd() - played : 0;
        const uint64_t ms = (left * 1000 + format.sampleRate - 1) / format.sampleRate;
        timeout = static_cast<int>(std::clamp<uint64_t>(ms, 1, kMaxSleepMs));
      }
      Sleep(timeout, !paused_ && wBlock_ != nullptr);
    }
  }

 private:
  // Puts the pcm back to the prepared state with an empty ring.
  void DropRing() {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    pcmActive_ = false;
  }

  void Fail() {
    failed.store(kNoDriver, std::memory_order_release);
    snd_pcm_drop(pcm_);
    pcmActive_ = false;
    wBlock_ = nullptr;
    snapRunning_ = false;
    PublishPosition(snapPlayed_, Clock::now(), false, written_);
    FlushQueue(Clock::now());  // every block comes back; the caller sees Write fail
    headStart = queuedEnd;
  }

  bool Recover(int err) {
    const int r = snd_pcm_recover(pcm_, err, 1);
    pcmActive_ = false;
    if (r < 0) {
      Fail();
      return false;
    }
    return true;
  }

  // Frames the device has played; handles the states it may have fallen in.
  uint64_t Measure() {
    if (!pcmActive_) return written_;
    // avail_delay syncs with the device first, so a device that has run dry
    // says so now, before a refill is written into a stream that has stopped.
    snd_pcm_sframes_t avail = 0, delay = 0;
    int err = snd_pcm_avail_delay(pcm_, &avail, &delay);
    if (err == 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN) err = -EPIPE;
    if (err == 0) {
      const uint64_t d = delay > 0 ? static_cast<uint64_t>(delay) : 0;
      return SettleTail(std::max(written_ - std::min(d, written_), snapPlayed_));
    }
    if (err == -EPIPE || err == -ESTRPIPE) {
      // Ran dry (or was suspended) while we held frames not yet written: the
      // refill came too late. Running dry after the last frame is only idle,
      // and counts only if a refill comes after all.
      if (wBlock_ || err == -ESTRPIPE)
        underruns.fetch_add(1, std::memory_order_relaxed);
      else
        ranDry_ = true;
      Recover(err);
      return written_;
    }
    if (DeviceGone(err) || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
      Fail();
      return written_;
    }
    Recover(err);
    return written_;
  }

  // Some devices stop counting short of the end once nothing more is
  // written: ALSA's pulse plugin stays RUNNING with the last part of a period
  // in its delay for ever. When everything queued has been written and the
  // position has stood still for longer than the whole ring takes to play,
  // the rest counts as played, so that the last block still comes back.
  // The watch starts again whenever the position moves or more is written,
  // so a stream that has just started (its position still 0) is never taken
  // for a stuck one.
  uint64_t SettleTail(uint64_t at) {
    const Clock::time_point now = Clock::now();
    if (wBlock_ != nullptr || at >= written_ || at != stillAt_ || written_ != stillWritten_) {
      stillAt_ = at;
      stillWritten_ = written_;
      stillSince_ = now;
      return at;
    }
    return now - stillSince_ >= kTailStall ? written_ : at;
  }

  void CompleteUpTo(uint64_t played, Clock::time_point now) {
    while (qHead && HeadEnd() <= played && failed.load(std::memory_order_relaxed) == kOk) {
      if (wBlock_ == qHead) {  // only an empty block can finish unwritten
        wBlock_ = qHead->next;
        wOff_ = 0;
      }
      // Its last frame was heard (played - end) frames ago.
      CompleteHead(now - DurationOf(played - HeadEnd(), format.sampleRate));
    }
  }

  // Moves the write cursor back to `played` after the ring was dropped.
  void Rewind(uint64_t played) {
    written_ = played;
    wBlock_ = nullptr;
    wOff_ = 0;
    uint64_t start = headStart;
    for (Block* b = qHead; b; b = b->next) {
      const uint64_t end = start + Frames(b);
      if (end > played) {
        wBlock_ = b;
        wOff_ = played - start;
        return;
      }
      start = end;
    }
  }

  // Copies as much as the ring takes; true when anything was written.
  bool Fill() {
    bool wrote = false;
    while (wBlock_ && failed.load(std::memory_order_relaxed) == kOk) {
      const uint64_t frames = Frames(wBlock_);
      if (wOff_ >= frames) {
        wBlock_ = wBlock_->next;
        wOff_ = 0;
        continue;
      }
      const snd_pcm_sframes_t n =
          snd_pcm_writei(pcm_, wBlock_->data + wOff_ * frameBytes, frames - wOff_);
      if (n == -EAGAIN) break;
      if (n == -EPIPE || n == -ESTRPIPE) {
        // The device had run dry before this refill came: late.
        underruns.fetch_add(1, std::memory_order_relaxed);
        ranDry_ = false;
        if (!Recover(static_cast<int>(n))) break;
        continue;
      }
      if (n < 0) {
        if (DeviceGone(static_cast<int>(n)) || !Recover(static_cast<int>(n))) {
          if (failed.load(std::memory_order_relaxed) == kOk) Fail();
          break;
        }
        continue;
      }
      if (n == 0) break;
      if (ranDry_) {  // the first refill after the device ran dry: late
        underruns.fetch_add(1, std::memory_order_relaxed);
        ranDry_ = false;
      }
      wOff_ += static_cast<uint64_t>(n);
      written_ += static_cast<uint64_t>(n);
      pcmActive_ = true;
      wrote = true;
    }
    if (pcmActive_ && failed.load(std::memory_order_relaxed) == kOk &&
        snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
      snd_pcm_start(pcm_);
    return wrote;
  }

  void Requests(uint32_t req) {
    const bool gone = failed.load(std::memory_order_relaxed) != kOk;
    if (req & kReset) {
      DrainWrites([](Block*, uint64_t) {});
      if (!gone) DropRing();
      FlushQueue(Clock::now());
      headStart = queuedEnd = written_ = 0;
      wBlock_ = nullptr;
      wOff_ = 0;
      snapPlayed_ = 0;
      snapRunning_ = false;
      paused_ = false;
      ranDry_ = false;
      ResetPositions();
      PublishPosition(0, Clock::now(), false, 0);
    }
    if (req & kPause) {
      if (!paused_ && !gone) {
        const uint64_t played = Measure();
        if (failed.load(std::memory_order_relaxed) == kOk) {
          CompleteUpTo(played, Clock::now());
          DropRing();
          Rewind(played);
          snapPlayed_ = played;
        }
        snapRunning_ = false;
        PublishPosition(snapPlayed_, Clock::now(), false, written_);
      }
      paused_ = true;
      ranDry_ = false;
    }
    if (req & kRestart) paused_ = false;
  }

  void Sleep(int timeoutMs, bool onPcm) {
    pollfd fds[kMaxPollFds];
    fds[0] = pollfd{wakeFd, POLLIN, 0};
    int n = 1;
    if (onPcm && snd_pcm_poll_descriptors(pcm_, fds + 1, static_cast<unsigned>(pcmFds_)) ==
                     pcmFds_)
      n += pcmFds_;
    const int r = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
    if (r > 0 && (fds[0].revents & POLLIN)) ClearWake();
    if (r > 0 && n > 1) {
      unsigned short rev = 0;
      snd_pcm_poll_descriptors_revents(pcm_, fds + 1, static_cast<unsigned>(pcmFds_), &rev);
      // An error here shows as a state or an error code in the next Measure.
    }
  }

  // The feeding thread's own.
  snd_pcm_t* pcm_;
  int pcmFds_ = 0;
  bool paused_ = false;
  bool ranDry_ = false;     // it ran dry after the last frame; a refill is late
  bool pcmActive_ = false;  // frames were written since the ring was last emptied
  Block* wBlock_ = nullptr; // write cursor: next frame to hand to ALSA
  uint64_t wOff_ = 0;
  uint64_t written_ = 0;    // frames handed to ALSA, on the queue's frame axis
  uint64_t snapPlayed_ = 0;  // last measurement
  uint64_t stillAt_ = 0;       // the position and frames written SettleTail last
  uint64_t stillWritten_ = 0;  // saw, and since when
  Clock::time_point stillSince_{};
  Clock::time_point snapTime_{};
  bool snapRunning_ = false;
};

}  // namespace

Result OpenAlsa(const char* name, const WaveFormat& format, DoneNotice notice, void* user,
                WaveOut::Impl** out) {
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  // Non-blocking: a device in use answers EBUSY at once instead of waiting.
  const int err = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) return OpenError(err);
  Result r = SetHwParams(pcm, format, true);
  if (r == kOk) r = SetSwParams(pcm);
  if (r != kOk) {
    snd_pcm_close(pcm);
    return r;
  }
  auto* a = new (std::nothrow) AlsaOut(pcm, format, notice, user);
  if (!a) {
    snd_pcm_close(pcm);
    return kNoMem;
  }
  *out = a;
  return kOk;
}

Result QueryAlsa(const char* name, const WaveFormat& format, bool lenient) {
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return lenient ? kOk : kNoDriver;  // busy or absent: Open will say which
  const Result r = SetHwParams(pcm, format, false);
  snd_pcm_close(pcm);
  return r;
}

}  // namespace kv::audio
