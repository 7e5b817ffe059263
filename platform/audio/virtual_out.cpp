// The virtual device: plays nothing, but consumes each block on the real-time
// clock of its format, so that positions, notices and underruns behave as a
// sound card's do. With KELVARA_VIRTUAL_CAPTURE set it also writes what it
// played to a WAV file.
//
// The clock: while it runs, frames played = f0 + elapsed since t0 at the
// format's rate, never more than was written. It stops when the queue has
// been played out (a refill after that is late: an underrun) and on Pause.
// The clock's thread is the feeding thread: it sleeps until the head block's
// end (or a write or a request), hands finished blocks back and publishes
// the position.
#include <poll.h>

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
  // Normal speed is all it knows.
  Result DoSetRate(uint32_t rate) override { return rate == 0x10000u ? kOk : kNotSupported; }

  void Run() override {
    for (;;) {
      const uint64_t seen = AskedSoFar();
      const uint32_t req = TakeRequests();
      if (req & kReset) DoReset();
      if (req & kPause) DoPause();
      if (req & kRestart) DoRestart();
      Acknowledge(seen);  // also a request taken in an earlier round
      if (req & kQuit) {
        FinishCapture();
        return;
      }
      DrainWrites([this](Block* b, uint64_t previousEnd) { Queued(b, previousEnd); });
      const Clock::time_point now = Clock::now();
      CompleteUpTo(Played(now));
      if (WritesWaiting()) continue;  // a notice wrote again
      if (running_ && !qHead) {
        running_ = false;
        f0_ = queuedEnd;
        ranDry_ = true;
      }
      PublishPosition(f0_, t0_, running_, queuedEnd);
      Sleep(running_ ? t0_ + DurationOf(HeadEnd() - f0_, format.sampleRate) : Clock::time_point::max());
    }
  }

 private:
  uint64_t Played(Clock::time_point now) const {
    if (!running_) return f0_;
    return std::min(f0_ + FramesIn(now - t0_, format.sampleRate), queuedEnd);
  }

  // A block has been written (it is now the queue's tail). What was played
  // is judged at the moment of the Write, not when this thread got to it.
  void Queued(const Block* b, uint64_t previousEnd) {
    const Clock::time_point now =
        std::min(Clock::now(), Clock::time_point(std::chrono::nanoseconds(b->writtenAtNs)));
    if (running_) {
      // Played out before this block came, though the clock may not have
      // been looked at since: late. The new block starts now, not in the past.
      if (Played(now) >= previousEnd) {
        underruns.fetch_add(1, std::memory_order_relaxed);
        CompleteUpTo(previousEnd);
        f0_ = previousEnd;
        t0_ = now;
      }
    } else if (!paused_) {
      if (ranDry_) underruns.fetch_add(1, std::memory_order_relaxed);
      ranDry_ = false;
      running_ = true;
      t0_ = now;
    }
  }

  void DoPause() {
    if (paused_) return;
    if (running_) {
      f0_ = Played(Clock::now());
      running_ = false;
    }
    paused_ = true;
  }

  void DoRestart() {
    if (!paused_) return;
    paused_ = false;
    if (qHead) {
      running_ = true;
      t0_ = Clock::now();
    }
  }

  void DoReset() {
    DrainWrites([](Block*, uint64_t) {});
    const Clock::time_point now = Clock::now();
    const uint64_t played = Played(now);
    CompleteUpTo(played);
    if (qHead) Capture(qHead, played - headStart);  // the part that was heard
    FlushQueue(now);
    headStart = queuedEnd = 0;
    f0_ = 0;
    running_ = false;
    ranDry_ = false;
    paused_ = false;
    ResetPositions();
    PublishPosition(0, now, false, 0);
  }

  void CompleteUpTo(uint64_t played) {
    while (qHead && HeadEnd() <= played) {
      Capture(qHead, Frames(qHead));
      // When the clock reached the block's end.
      const Clock::time_point due =
          running_ ? t0_ + DurationOf(HeadEnd() - f0_, format.sampleRate) : Clock::now();
      CompleteHead(due);
    }
  }

  // Sleeps until `until` or a wake-up (a write or a request).
  void Sleep(Clock::time_point until) {
    pollfd fd{wakeFd, POLLIN, 0};
    timespec ts{};
    timespec* timeout = nullptr;
    if (until != Clock::time_point::max()) {
      const auto left = std::max<Clock::duration>(until - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    if (::ppoll(&fd, 1, timeout, nullptr) > 0) ClearWake();
  }

  // The capture is a test facility: it writes from the feeding thread.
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

  // The feeding thread's own.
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
