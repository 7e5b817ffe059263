// The virtual device: plays nothing, but consumes each block on the real-time
// clock of its format, so that positions, notices and underruns behave as a
// sound card's do. With KELVARA_VIRTUAL_CAPTURE set it also writes what it
// played to a WAV file.
//
// The clock: while it runs, frames played = f0 + elapsed since t0 at the
// format's rate, never more than was written. It stops when the queue has
// been played out (a refill after that is late: an underrun) and on Pause.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/audio/waveout_impl.h"

namespace kv::audio {

namespace {

void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

void WaveHeader(unsigned char (&h)[44], const WaveFormat& f, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes + (dataBytes & 1u));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, f.formatTag);
  Put16(h + 22, f.channels);
  Put32(h + 24, f.sampleRate);
  Put32(h + 28, f.sampleRate * f.blockAlign);
  Put16(h + 32, f.blockAlign);
  Put16(h + 34, f.bitsPerSample);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

class VirtualOut final : public WaveOut::Impl {
 public:
  VirtualOut(const WaveFormat& f, DoneNotice n, void* u) : Impl(f, n, u) {}
  ~VirtualOut() override { FinishCapture(); }

  Result OpenCapture() {
    const char* path = std::getenv(kVirtualCaptureEnv);
    if (!path || !*path) return kOk;
    capture_ = std::fopen(path, "wb");
    if (!capture_) return kError;
    unsigned char h[44];
    WaveHeader(h, format, 0);
    if (std::fwrite(h, 1, sizeof h, capture_) != sizeof h) return kError;
    return kOk;
  }

 protected:
  Result StartBackend() override {
    worker_ = std::thread([this] { Run(); });
    return kOk;
  }

  void StopBackend() override {
    {
      std::lock_guard lk(mu);
      quit_ = true;
    }
    cv.notify_all();
    worker_.join();
    FinishCapture();
  }

  void OnWriteLocked(std::unique_lock<std::mutex>&, uint64_t previousEnd) override {
    const Clock::time_point now = Clock::now();
    if (running_) {
      // Played out before this block came, though the worker may not have
      // noticed yet: late. The new block starts now, not in the past.
      if (PlayedLocked(now) >= previousEnd) {
        underruns.fetch_add(1, std::memory_order_relaxed);
        f0_ = previousEnd;
        t0_ = now;
      }
    } else if (!paused_) {
      if (ranDry_) underruns.fetch_add(1, std::memory_order_relaxed);
      ranDry_ = false;
      running_ = true;
      t0_ = now;
    }
    cv.notify_all();
  }

  void PauseLocked(std::unique_lock<std::mutex>&) override {
    if (paused_) return;
    if (running_) {
      f0_ = PlayedLocked(Clock::now());
      running_ = false;
    }
    paused_ = true;
    cv.notify_all();
  }

  void RestartLocked(std::unique_lock<std::mutex>&) override {
    if (!paused_) return;
    paused_ = false;
    if (qHead) {
      running_ = true;
      t0_ = Clock::now();
    }
    cv.notify_all();
  }

  void ResetLocked(std::unique_lock<std::mutex>&) override {
    const uint64_t played = PlayedLocked(Clock::now());
    CompleteUpTo(played);
    if (qHead) Capture(qHead, played - headStart);  // the part that was heard
    FlushQueueLocked();
    headStart = queuedEnd = 0;
    f0_ = 0;
    running_ = false;
    ranDry_ = false;
    paused_ = false;
    cv.notify_all();
  }

  uint64_t PlayedLocked(Clock::time_point now) override {
    if (!running_) return f0_;
    return std::min(f0_ + FramesIn(now - t0_, format.sampleRate), queuedEnd);
  }

  // Normal speed is all it knows.
  Result DoSetRate(uint32_t rate) override { return rate == 0x10000u ? kOk : kNotSupported; }

 private:
  void CompleteUpTo(uint64_t played) {
    while (qHead && HeadEnd() <= played) {
      Capture(qHead, Frames(qHead));
      CompleteHeadLocked();
    }
  }

  void Capture(const Block* b, uint64_t frames) {
    if (!capture_ || frames == 0) return;
    const size_t n = static_cast<size_t>(frames) * frameBytes;
    if (std::fwrite(b->data, 1, n, capture_) == n) captureBytes_ += n;
  }

  void FinishCapture() {
    if (!capture_) return;
    const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(captureBytes_, 0xFFFFFFF0u));
    if (data & 1u) std::fputc(0, capture_);
    unsigned char h[44];
    WaveHeader(h, format, data);
    if (std::fseek(capture_, 0, SEEK_SET) == 0) std::fwrite(h, 1, sizeof h, capture_);
    std::fclose(capture_);
    capture_ = nullptr;
  }

  void Run() {
    std::unique_lock lk(mu);
    while (!quit_) {
      CompleteUpTo(PlayedLocked(Clock::now()));
      if (running_ && !qHead) {
        running_ = false;
        f0_ = queuedEnd;
        ranDry_ = true;
      }
      if (running_)
        cv.wait_until(lk, t0_ + DurationOf(HeadEnd() - f0_, format.sampleRate));
      else
        cv.wait(lk);
    }
  }

  std::thread worker_;
  bool quit_ = false;
  bool running_ = false;
  bool paused_ = false;
  bool ranDry_ = false;
  Clock::time_point t0_{};
  uint64_t f0_ = 0;
  std::FILE* capture_ = nullptr;
  uint64_t captureBytes_ = 0;
};

}  // namespace

Result OpenVirtual(const WaveFormat& format, DoneNotice notice, void* user, WaveOut::Impl** out) {
  auto* v = new (std::nothrow) VirtualOut(format, notice, user);
  if (!v) return kNoMem;
  const Result r = v->OpenCapture();
  if (r != kOk) {
    delete v;
    return r;
  }
  *out = v;
  return kOk;
}

}  // namespace kv::audio
