// The block pipeline: the finished-block notice and the refill on the
// device's real-time thread, and the reader that keeps samples read ahead.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "eqplay/engine.h"

namespace eqplay {

std::atomic<void (*)(bool entering)> g_refill_observer{nullptr};
std::atomic<RefillTimer> g_refill_timer{nullptr};

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// --- on the real-time thread ------------------------------------------------------

void Engine::OnNotice(void* user, audio::Block*) {
  // The returned block is known from the stream state; the header is not examined.
  static_cast<Engine*>(user)->BlockDone();
}

void Engine::BlockDone() {
  StreamState was = stream_.load(std::memory_order_acquire);
  switch (was) {
    case StreamState::kBlock1Queued:
    case StreamState::kBlock2Queued:
      Refill(was);
      return;
    case StreamState::kLastQueued:
      // The block before the last has come back (the reader closed the file
      // when it read the last data).
      stream_.compare_exchange_strong(was, StreamState::kDrained);
      return;
    case StreamState::kDrained:
      ended_.store(true, std::memory_order_release);  // the reader runs EndOfPlay
      WakeReader();
      return;
    default:  // stopping: returned blocks are not refilled
      return;
  }
}

// The block that came back is refilled from the samples read ahead, filtered
// with the newest filter set and queued again.
void Engine::Refill(StreamState was) {
  auto* const observer = g_refill_observer.load(std::memory_order_acquire);
  const RefillTimer timer = g_refill_timer.load(std::memory_order_acquire);
  if (observer) observer(true);
  const int64_t t0 = timer ? NowNs() : 0;
  const int n = was == StreamState::kBlock1Queued ? 2 : 1;
  Slot& b = BlockN(n);
  const int64_t heardAt = b.header.playedAtNs;
  wave_.Unprepare(&b.header);  // not queued: returns at once
  uint32_t bytes;
  if (auto* rec = static_cast<ReadRecord*>(samples_.Front())) {
    // A failing read ends the playback as the end of the data would.
    bytes = rec->got < 0 ? 0u : WholeFrames(static_cast<uint32_t>(rec->got));
    std::memcpy(b.data, rec + 1, bytes);
    samples_.Pop();
    WakeReader();  // a record is free: the reader reads the next block into it
  } else {
    // The reader has fallen behind: silence keeps the device going.
    bytes = block_bytes_;
    std::memset(b.data, 0, bytes);
    starved_.fetch_add(1, std::memory_order_relaxed);
  }
  const int64_t t1 = timer ? NowNs() : 0;
  TakeChange();
  TapBlock(n, bytes, SpectrumTap::kBefore);
  over_lit_.store(Filter(n, bytes) ? 1 : 0, std::memory_order_relaxed);
  const int64_t t2 = timer ? NowNs() : 0;
  const StreamState next = QueueBlock(n, bytes);
  CopyForMeters(n, bytes);
  // Unless StopPreview has turned the stream to stopping meanwhile.
  stream_.compare_exchange_strong(was, next, std::memory_order_acq_rel);
  if (timer) {
    const int64_t t3 = NowNs();
    timer(RefillStep::kNotice, heardAt, t0);
    timer(RefillStep::kRead, t0, t1);
    timer(RefillStep::kFilter, t1, t2);
    timer(RefillStep::kQueue, t2, t3);
  }
  if (observer) observer(false);
}

// Takes the newest filter change into the live set, as ChangeFilter would
// have applied it: the settings, the history clearings since the last one
// taken, the shelf merge, the master gain. Run by the live set's owner.
void Engine::TakeChange() {
  const FilterChange* c = changes_.Take();
  if (!c) return;
  const LiveSet& s = c->settings;
  CopySettings(live_, s);
  for (int band = 0; band < kBands; ++band) {
    if (c->clears[band] != clears_applied_[band]) ApplyBandCode(live_, band);
    clears_applied_[band] = c->clears[band];
  }
  MergeShelves(live_);
  live_.masterGainDb = s.masterGainDb;
  live_.trimDb = s.trimDb;  // the block filter moves trimNow there
}

// Filters block n with the live set; returns whether a sample overloaded.
bool Engine::Filter(int n, uint32_t bytes) {
  FilterBlock(live_, BlockN(n).data, bytes, channels_, scratch_);
  const bool over = live_.overloaded;
  live_.overloaded = false;
  return over;
}

StreamState Engine::QueueBlock(int n, uint32_t bytes) {
  if (bytes == 0) return StreamState::kDrained;
  Slot& b = BlockN(n);
  b.header.data = reinterpret_cast<char*>(b.data);
  b.header.bytes = bytes;
  b.header.flags.store(0);
  // A block the device will not take ends the playback as the end of the
  // data would: the block already queued is the last one heard.
  if (wave_.Prepare(&b.header) != audio::kOk) return StreamState::kDrained;
  if (wave_.Write(&b.header) != audio::kOk) {
    wave_.Unprepare(&b.header);
    return StreamState::kDrained;
  }
  return bytes == block_bytes_ ? static_cast<StreamState>(n) : StreamState::kLastQueued;
}

// What the meters measure: a copy of each queued block with the frame where
// it starts. When the display is behind, the copy is dropped.
void Engine::CopyForMeters(int n, uint32_t bytes) {
  if (bytes == 0) return;
  TapBlock(n, bytes, SpectrumTap::kAfter);
  if (auto* rec = static_cast<MeterRecord*>(meter_copies_.Back())) {
    rec->start = queued_frames_;
    rec->bytes = bytes;
    std::memcpy(rec + 1, BlockN(n).data, bytes);
    meter_copies_.Push();
  }
  queued_frames_ += bytes / frame_bytes_;
}

// The spectrum tap's copy of block n, when the tap takes its samples at this
// point of the refill (before the filter, or as queued).
void Engine::TapBlock(int n, uint32_t bytes, SpectrumTap::Source at) {
  if (bytes == 0 || tap_.GetSource() != at) return;
  tap_.Write(queued_frames_, BlockN(n).data, bytes / frame_bytes_);
}

// Wakes the reader if it sleeps: one write to an eventfd, which never blocks.
// Also called from other threads (StopReader).
void Engine::WakeReader() {
  if (!reader_asleep_.exchange(false, std::memory_order_seq_cst)) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(reader_wake_fd_, &one, sizeof one);
}

// --- the reader -------------------------------------------------------------------

// Reads as many bytes as are left of the data chunk, at most one block.
int32_t Engine::ReadBlock(void* into) {
  const uint32_t want = std::min(block_bytes_, remaining_);
  if (want == 0) return 0;
  const int32_t got = reader_.Read(into, static_cast<int32_t>(want));
  if (got < 0) return -1;
  remaining_ -= static_cast<uint32_t>(got);
  return got;
}

// Fills the free records of the read-ahead ring. A read shorter than a block
// (the end of the data, a file cut short, a failure) is the last one.
void Engine::ReadAhead() {
  while (!reading_done_) {
    auto* rec = static_cast<ReadRecord*>(samples_.Back());
    if (!rec) return;
    const int32_t got = ReadBlock(rec + 1);
    rec->got = got;
    samples_.Push();
    if (got < static_cast<int32_t>(block_bytes_)) {
      reading_done_ = true;
      reader_.Close();
    }
  }
}

void Engine::ReaderLoop() {
  pthread_setname_np(pthread_self(), "kv-reader");
  const kv::audio::PriorityGrant feeder = [this] {
    std::lock_guard lk(device_mu_);
    return wave_.Priority();
  }();
  reader_priority_.store(kv::audio::RaiseHelper(feeder).kind);
  // The reader sleeps until the real-time thread has taken a block or
  // returned the last one, or StopReader wakes it: no timed naps, so a reader
  // woken late is never the reason for an empty ring.
  while (!reader_quit_.load(std::memory_order_acquire)) {
    if (ended_.load(std::memory_order_acquire)) {
      EndOfPlay();
      return;
    }
    ReadAhead();
    // Announce the sleep, then look once more: a block taken or an end set
    // after this point finds the flag set and writes to the eventfd.
    reader_asleep_.store(true, std::memory_order_seq_cst);
    const bool work = reader_quit_.load(std::memory_order_seq_cst) ||
                      ended_.load(std::memory_order_seq_cst) ||
                      (!reading_done_ && samples_.Back() != nullptr);
    if (!work) {
      pollfd p{reader_wake_fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
    }
    reader_asleep_.store(false, std::memory_order_relaxed);
    uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(reader_wake_fd_, &v, sizeof v);  // non-blocking
  }
}

void Engine::StopReader() {
  reader_quit_.store(true, std::memory_order_seq_cst);
  WakeReader();
  JoinReader();
}

}  // namespace eqplay
