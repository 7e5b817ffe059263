// The part of an open wave output that every backend shares: the queue of
// written blocks, the list of finished blocks and the thread that delivers
// their notices, in queue order. A backend adds the thing that consumes the
// queue (an ALSA writer thread, or the virtual device's clock).
//
// Frames are counted on one axis since Open or the last Reset: the head block
// of the queue starts at headStart, the queue ends at queuedEnd. A block is
// finished when the backend has played up to its end, so the data of every
// block not yet finished is still ours to read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/audio/waveout.h"

namespace kv::audio {

using Clock = std::chrono::steady_clock;

// Frames that `elapsed` lasts at `rate`, exact in integers.
uint64_t FramesIn(Clock::duration elapsed, uint32_t rate);
// The time `frames` last at `rate`, rounded up to whole nanoseconds.
Clock::duration DurationOf(uint64_t frames, uint32_t rate);

struct WaveOut::Impl {
  Impl(const WaveFormat& format, DoneNotice notice, void* user);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Starts the notice thread and the backend's own work.
  Result Start();
  Result Prepare(Block* block);
  Result Unprepare(Block* block);
  Result Write(Block* block);
  Result Pause();
  Result Restart();
  Result Reset();
  Result Position(uint64_t* frames);
  Result SetPlaybackRate(uint32_t rate) { return DoSetRate(rate); }
  Result Close();  // on kOk the object may be deleted
  uint32_t Underruns() const { return underruns.load(std::memory_order_relaxed); }

 protected:
  // Backend hooks; "Locked" ones run with mu held.
  virtual Result StartBackend() = 0;
  virtual void StopBackend() = 0;  // mu not held; joins the backend's thread
  virtual void OnWriteLocked(std::unique_lock<std::mutex>& lk, uint64_t previousEnd) = 0;
  virtual void PauseLocked(std::unique_lock<std::mutex>& lk) = 0;
  virtual void RestartLocked(std::unique_lock<std::mutex>& lk) = 0;
  // Hands every queued block to the done list and puts the frame axis to 0.
  virtual void ResetLocked(std::unique_lock<std::mutex>& lk) = 0;
  virtual uint64_t PlayedLocked(Clock::time_point now) = 0;
  virtual Result DoSetRate(uint32_t rate) = 0;

  uint64_t Frames(const Block* b) const { return b->bytes / frameBytes; }
  uint64_t HeadEnd() const { return headStart + Frames(qHead); }
  // Moves the head block to the done list.
  void CompleteHeadLocked();
  // Moves every queued block to the done list, in order.
  void FlushQueueLocked();
  bool OnNoticeThread() const { return std::this_thread::get_id() == noticeThread.get_id(); }

  std::mutex mu;
  std::condition_variable cv;  // state changes: deliveries, acknowledgements, the clock
  const WaveFormat format;
  const uint32_t frameBytes;
  Block* qHead = nullptr;
  Block* qTail = nullptr;
  uint64_t headStart = 0;
  uint64_t queuedEnd = 0;
  Result failed = kOk;  // set when the device is gone; Write answers it
  std::atomic<uint32_t> underruns{0};

 private:
  void NoticeLoop();

  const DoneNotice notice;
  void* const user;
  std::condition_variable noticeCv;
  Block* dHead = nullptr;
  Block* dTail = nullptr;
  Block* delivering = nullptr;
  bool noticeQuit = false;
  uint64_t lastReported = 0;  // positions never run backwards between resets
  std::thread noticeThread;
};

// Backend factories; they open the device or fail with a result.
Result OpenVirtual(const WaveFormat& format, DoneNotice notice, void* user, WaveOut::Impl** out);
Result OpenAlsa(const char* pcmName, const WaveFormat& format, DoneNotice notice, void* user,
                WaveOut::Impl** out);
// Format test for an ALSA pcm, without keeping it open.
Result QueryAlsa(const char* pcmName, const WaveFormat& format, bool lenient);
// Checks a format for sense before any backend looks at it.
Result CheckFormat(const WaveFormat& format);
// Silences libasound's stderr messages unless asked for them; idempotent.
void QuietAlsa();

}  // namespace kv::audio
