// The two lock-free handoffs of the preview engine: a single-producer
// single-consumer ring of fixed-size records (file samples read ahead for the
// real-time thread, filtered blocks for the meters), and a mailbox that hands
// the newest of a series of values from one thread to another (filter
// changes). Neither side ever waits; memory is obtained once, at Init.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace eqplay {

// Records of `recordBytes` bytes each (kept 8-byte aligned). The producer
// fills Back() and Pushes it; the consumer reads Front() and Pops it. One
// thread at a time on each side; a side may move to another thread once the
// threads have synchronised (a thread start or join, an acquire of a flag).
class RecordRing {
 public:
  RecordRing() = default;
  ~RecordRing() { Free(); }
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  bool Init(uint32_t records, uint32_t recordBytes) {
    Free();
    stride_ = (recordBytes + 7u) & ~7u;
    slots_ = records + 1;  // one stays empty: full and empty look different
    data_ = new (std::nothrow) uint64_t[static_cast<size_t>(stride_ / 8) * slots_]();
    head_.store(0);
    tail_.store(0);
    return data_ != nullptr;
  }
  void Free() {
    delete[] data_;
    data_ = nullptr;
  }

  // Producer: the next free record, or nullptr when the ring is full.
  void* Back() {
    const uint32_t t = tail_.load(std::memory_order_relaxed);
    if (Next(t) == head_.load(std::memory_order_acquire)) return nullptr;
    return At(t);
  }
  void Push() { tail_.store(Next(tail_.load(std::memory_order_relaxed)), std::memory_order_release); }

  // Consumer: the oldest record, or nullptr when the ring is empty.
  void* Front() {
    const uint32_t h = head_.load(std::memory_order_relaxed);
    if (h == tail_.load(std::memory_order_acquire)) return nullptr;
    return At(h);
  }
  void Pop() { head_.store(Next(head_.load(std::memory_order_relaxed)), std::memory_order_release); }

 private:
  uint32_t Next(uint32_t i) const { return i + 1 == slots_ ? 0 : i + 1; }
  void* At(uint32_t i) { return reinterpret_cast<char*>(data_) + static_cast<size_t>(i) * stride_; }

  uint64_t* data_ = nullptr;
  uint32_t stride_ = 8, slots_ = 1;
  alignas(64) std::atomic<uint32_t> head_{0};  // the consumer's
  alignas(64) std::atomic<uint32_t> tail_{0};  // the producer's
};

// A triple buffer: the writer fills Back() and Publishes it; the reader's
// Take() gives the newest published value not yet taken, or nullptr.
template <class T>
class Mailbox {
 public:
  void Reset() {
    mid_.store(1);
    back_ = 2;
    front_ = 0;
  }
  T& Back() { return slot_[back_]; }
  void Publish() { back_ = mid_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex; }
  const T* Take() {
    if (!(mid_.load(std::memory_order_relaxed) & kFresh)) return nullptr;
    front_ = mid_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return &slot_[front_];
  }

 private:
  static constexpr uint32_t kIndex = 3u, kFresh = 4u;
  T slot_[3] = {};
  std::atomic<uint32_t> mid_{1};
  uint32_t back_ = 2;   // the writer's
  uint32_t front_ = 0;  // the reader's
};

}  // namespace eqplay
