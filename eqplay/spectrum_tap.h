// The spectrum tap: the real-time thread copies each block it hands to the
// device (or the block's samples before the equalizer) into a ring that the
// window's analysis reads. One writer, one reader, neither ever waits:
//
// - the writer always writes; when the reader has not taken the oldest
//   frames yet they are simply overwritten (a full ring drops the oldest);
// - the reader copies the frames it wants and then checks that the writer
//   has not claimed any of them meanwhile; a torn copy is said to be one,
//   never handed on as if whole.
//
// Frames are kept on the device's axis (frame n of the playback at slot
// n mod capacity), each in one atomic word (first channel in the low half,
// second in the high half), so a slow reader and the writer may touch the
// same slot at once without a data race. Memory is obtained by Prepare, on
// the thread that starts a playback, never by the writer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace eqplay {

class SpectrumTap {
 public:
  // What the writer copies.
  enum Source : int32_t { kOff = 0, kAfter = 1, kBefore = 2 };

  // Sizes the ring for a playback (at least `frames` frames, a power of two)
  // and empties it. Only while no writer and no reader run. False when the
  // memory cannot be had (the tap then stays empty).
  bool Prepare(uint32_t frames, int channels) {
    uint32_t cap = 1024;
    while (cap < frames && cap < (1u << 30)) cap <<= 1;
    if (cap > capacity_) {
      slots_.reset(new (std::nothrow) std::atomic<uint32_t>[cap]);
      capacity_ = slots_ ? cap : 0;
    }
    channels_ = channels;
    claimed_.store(0, std::memory_order_relaxed);
    run_start_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_release);
    return capacity_ > 0;
  }

  void SetSource(int32_t source) { source_.store(source, std::memory_order_relaxed); }
  int32_t GetSource() const { return source_.load(std::memory_order_relaxed); }
  uint32_t Capacity() const { return capacity_; }
  int Channels() const { return channels_; }

  // Writer: `frames` frames of 16-bit samples (interleaved, Channels() per
  // frame) that start at frame `start` of the playback. Frames come in
  // order; after a gap (blocks not written while the tap was off) the ring
  // holds only what came after it.
  void Write(uint64_t start, const int16_t* samples, uint32_t frames) {
    if (capacity_ == 0 || frames == 0) return;
    const uint64_t end = start + frames;
    if (start != written_.load(std::memory_order_relaxed)) run_start_.store(start, std::memory_order_relaxed);
    // The claim goes out before any slot changes: each slot is stored with
    // release, so a reader that sees a new value in a slot (loaded with
    // acquire) sees the claim too.
    claimed_.store(end, std::memory_order_relaxed);
    // Only the newest capacity's worth of a very long write can survive.
    uint32_t skip = frames > capacity_ ? frames - capacity_ : 0;
    const uint32_t mask = capacity_ - 1;
    for (uint32_t i = skip; i < frames; ++i) {
      uint32_t word;
      if (channels_ == 2) {
        uint16_t a, b;
        std::memcpy(&a, samples + 2 * static_cast<size_t>(i), 2);
        std::memcpy(&b, samples + 2 * static_cast<size_t>(i) + 1, 2);
        word = a | (uint32_t{b} << 16);
      } else {
        uint16_t a;
        std::memcpy(&a, samples + i, 2);
        word = a | (uint32_t{a} << 16);
      }
      slots_[(start + i) & mask].store(word, std::memory_order_release);
    }
    written_.store(end, std::memory_order_release);
  }

  // Reader: how far the writer has written (one past its last frame).
  uint64_t Written() const { return written_.load(std::memory_order_acquire); }

  // Reader: copies frames [end - frames, end) as interleaved 16-bit samples
  // (Channels() a frame) into `out`; frames before the playback's start are
  // silence. Returns false when some of them are not in the ring (written
  // over, not written yet, or before a gap): then `out` holds nothing to use.
  bool Read(uint64_t end, uint32_t frames, int16_t* out) const {
    if (capacity_ == 0 || frames > capacity_) return false;
    const uint64_t written = written_.load(std::memory_order_acquire);
    if (end > written) return false;
    const uint64_t begin = end > frames ? end - frames : 0;
    if (begin < run_start_.load(std::memory_order_relaxed)) return false;
    const uint32_t silent = static_cast<uint32_t>(frames - (end - begin));
    std::memset(out, 0, static_cast<size_t>(silent) * static_cast<size_t>(channels_) * 2);
    int16_t* to = out + static_cast<size_t>(silent) * static_cast<size_t>(channels_);
    const uint32_t mask = capacity_ - 1;
    for (uint64_t f = begin; f < end; ++f) {
      const uint32_t word = slots_[f & mask].load(std::memory_order_acquire);
      const auto a = static_cast<int16_t>(word & 0xFFFFu);
      const auto b = static_cast<int16_t>(word >> 16);
      *to++ = a;
      if (channels_ == 2) *to++ = b;
    }
    // Whatever the writer claimed by now may have landed in what was copied.
    const uint64_t claimed = claimed_.load(std::memory_order_relaxed);
    return claimed <= begin + capacity_;
  }

 private:
  std::unique_ptr<std::atomic<uint32_t>[]> slots_;
  uint32_t capacity_ = 0;
  int channels_ = 2;
  std::atomic<int32_t> source_{kOff};
  alignas(64) std::atomic<uint64_t> claimed_{0};  // the writer's: frames it may be writing up to
  alignas(64) std::atomic<uint64_t> written_{0};  // the writer's: frames written whole
  std::atomic<uint64_t> run_start_{0};  // the writer's: the first frame after the last gap
};

}  // namespace eqplay
