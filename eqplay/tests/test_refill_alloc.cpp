// The refill path allocates nothing: this binary replaces the global
// allocation functions and counts every allocation made on the block thread
// while a refill runs, over a thousand refills with filter changes between.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "eqplay/tests/engine_fixture.h"

namespace {

thread_local bool t_inRefill = false;
std::atomic<uint64_t> g_refillAllocs{0};
std::atomic<uint64_t> g_refills{0};

void* Allocate(std::size_t n) {
  if (t_inRefill) g_refillAllocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}

void* AllocateAligned(std::size_t n, std::size_t align) {
  if (t_inRefill) g_refillAllocs.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n ? n : 1) == 0 ? p
                                                                                          : nullptr;
}

void OnRefill(bool entering) {
  t_inRefill = entering;
  if (!entering) g_refills.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = AllocateAligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = AllocateAligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace eqtest;

TEST(Refill, AThousandRefillsWithChangesAllocateNothing) {
  Panel p;
  Settings a, b;
  Parametric(a, 0, 1, 200, 8, 80);
  Parametric(a, 2, 0, 3000, -9, 600);
  HighShelf(a, 8000, 4);
  LowShelf(a, 100, 5);
  Parametric(b, 1, 1, 900, 6, 300);
  HighShelf(b, 6000, -3);
  b.masterDb = 7.0;  // overloads now and then, so the lamp changes too
  const std::string src =
      WriteFile("alloc_src.wav", Wav(Fmt{}, Noise(44100 * 2 * 3, 20000, 31)));
  CaptureTo("alloc_capture.wav");
  eqplay::SetRefillObserver(&OnRefill);
  // 1 ms blocks: a thousand refills in about a second.
  ASSERT_EQ(Play(p, VirtualDevice(), src, BlockBytesFor(1, 2, 44100), a), 0);
  const int32_t codes[] = {-3, -1, 0, 2, 3, -2};
  int i = 0;
  while (g_refills.load() < 1000 && PhaseNow() == Phase::kPlaying) {
    Change(p, codes[i % 6], i % 2 ? a : b);
    ++i;
    std::this_thread::sleep_for(1ms);
  }
  StopPreview();
  eqplay::SetRefillObserver(nullptr);
  EXPECT_GE(g_refills.load(), 1000u);
  EXPECT_GT(i, 100);
  EXPECT_EQ(g_refillAllocs.load(), 0u);
}

}  // namespace
