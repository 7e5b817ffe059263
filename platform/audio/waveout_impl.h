// The part of an open wave output that every backend shares. A backend runs
// one feeding thread (the ALSA writer, or the virtual device's clock) that
// owns the queue of written blocks, plays them, and delivers each finished
// block's notice itself, in queue order.
//
// The feeding thread is the real-time thread: it takes no lock and waits on
// nothing but the device and its wake-up descriptor. Other threads reach it
// only through atomics: Write pushes onto a lock-free list that the thread
// drains, Pause/Restart/Reset/Close post a request and wait (the caller, not
// the feeding thread) until it has been carried out, and positions come from
// a snapshot the thread publishes.
//
// Frames are counted on one axis since Open or the last Reset: the head block
// of the queue starts at headStart, the queue ends at queuedEnd. A block is
// finished when the backend has played up to its end, so the data of every
// block not yet finished is still ours to read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/audio/priority.h"
#include "platform/audio/waveout.h"

namespace kv::audio {

using Clock = std::chrono::steady_clock;

// Frames that `elapsed` lasts at `rate`, exact in integers.
uint64_t FramesIn(Clock::duration elapsed, uint32_t rate);
// The time `frames` last at `rate`, rounded up to whole nanoseconds.
Clock::duration DurationOf(uint64_t frames, uint32_t rate);
int64_t NanosOf(Clock::time_point t);

struct WaveOut::Impl {
  Impl(const WaveFormat& format, DoneNotice notice, void* user);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Starts the backend's feeding thread.
  Result Start();
  Result Prepare(Block* block);
  Result Unprepare(Block* block);
  Result Write(Block* block);
  Result Pause() { return Ask(kPause); }
  Result Restart() { return Ask(kRestart); }
  Result Reset();
  Result Position(uint64_t* frames);
  Result SetPlaybackRate(uint32_t rate) { return DoSetRate(rate); }
  Result Close();  // on kOk the object may be deleted
  uint32_t Underruns() const { return underruns.load(std::memory_order_relaxed); }
  PriorityGrant Priority() const {
    return grantReady.load(std::memory_order_acquire) ? grant : PriorityGrant{};
  }

 protected:
  enum Request : uint32_t { kPause = 1u, kRestart = 2u, kReset = 4u, kQuit = 8u };

  // The feeding thread's body, run after RaiseFeeder: the backend's loop.
  virtual void Run() = 0;
  // Sets up what the feeding thread needs before it starts (descriptors).
  virtual Result PrepareBackend() { return kOk; }
  virtual Result DoSetRate(uint32_t rate) = 0;

  // --- for the feeding thread only ---
  // Requests posted since the last call (bits of Request).
  uint32_t TakeRequests() { return requests.exchange(0, std::memory_order_acq_rel); }
  // Tells the requesters that everything asked so far has been carried out.
  // Call every round with what AskedSoFar gave before TakeRequests.
  void Acknowledge(uint64_t seen) {
    if (acknowledged.load(std::memory_order_relaxed) != seen)
      acknowledged.store(seen, std::memory_order_release);
  }
  uint64_t AskedSoFar() const { return asked.load(std::memory_order_acquire); }
  // Moves blocks written since the last call to the end of the queue, in the
  // order they were written; calls queued(block, previousEnd) for each.
  template <class F>
  void DrainWrites(F&& queued);
  uint64_t Frames(const Block* b) const { return b->bytes / frameBytes; }
  uint64_t HeadEnd() const { return headStart + Frames(qHead); }
  // Takes the head block off the queue and delivers its notice; playedAt is
  // when its last frame was (or will be) heard.
  void CompleteHead(Clock::time_point playedAt);
  // Completes every queued block, in order.
  void FlushQueue(Clock::time_point now);
  // Publishes the position: `base` frames at `at`, running on from there at
  // the format's rate while `running`, never past `cap`.
  void PublishPosition(uint64_t base, Clock::time_point at, bool running, uint64_t cap);
  void ResetPositions() { lastReported.store(0, std::memory_order_relaxed); }
  bool WritesWaiting() const { return incoming.load(std::memory_order_relaxed) != nullptr; }
  bool OnFeedingThread() const {
    return std::this_thread::get_id() == feederId.load(std::memory_order_relaxed);
  }
  // Wakes the feeding thread from its sleep on wakeFd.
  void Wake();
  void ClearWake();

  const WaveFormat format;
  const uint32_t frameBytes;
  int wakeFd = -1;  // an eventfd the feeding thread sleeps on
  Block* qHead = nullptr;
  Block* qTail = nullptr;
  uint64_t headStart = 0;
  uint64_t queuedEnd = 0;
  std::atomic<int32_t> failed{kOk};  // set when the device is gone; Write answers it
  std::atomic<uint32_t> underruns{0};
  // What the feeding thread got from RaiseFeeder, set before its loop runs.
  PriorityGrant grant;
  std::atomic<bool> grantReady{false};

 private:
  Result Ask(Request r);
  void WaitAcknowledged(uint64_t ticket);

  const DoneNotice notice;
  void* const user;
  std::thread feeder;
  std::atomic<std::thread::id> feederId{};
  std::atomic<Block*> incoming{nullptr};  // written, not yet drained: newest first
  std::atomic<uint32_t> queuedCount{0};   // written and not yet handed back
  std::atomic<Block*> delivering{nullptr};
  std::atomic<uint32_t> requests{0};
  std::atomic<uint64_t> asked{0}, acknowledged{0};
  std::atomic<uint64_t> lastReported{0};  // positions never run backwards between resets
  // The position snapshot, a sequence lock over atomics.
  std::atomic<uint32_t> seq{0};
  std::atomic<uint64_t> posBase{0}, posCap{0};
  std::atomic<int64_t> posAtNs{0};
  std::atomic<bool> posRunning{false};
};

template <class F>
void WaveOut::Impl::DrainWrites(F&& queued) {
  Block* b = incoming.exchange(nullptr, std::memory_order_acquire);
  if (!b) return;
  Block* fifo = nullptr;  // reverse into writing order
  while (b) {
    Block* next = b->next;
    b->next = fifo;
    fifo = b;
    b = next;
  }
  while (fifo) {
    Block* next = fifo->next;
    fifo->next = nullptr;
    const uint64_t previousEnd = queuedEnd;
    if (qTail) qTail->next = fifo; else qHead = fifo;
    qTail = fifo;
    queuedEnd += Frames(fifo);
    queued(fifo, previousEnd);
    fifo = next;
  }
}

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
