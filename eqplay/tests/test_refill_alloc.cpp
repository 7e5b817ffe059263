// The refill path allocates and frees nothing: this binary replaces the
// global allocation functions and also counts every malloc and free (through
// the sanitizer's allocator hooks in a sanitized build, by replacing malloc
// itself otherwise) made on the real-time thread while a refill runs, over a
// thousand refills with filter changes between, on the virtual device and
// through ALSA (the timed test device).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "eqplay/tests/engine_fixture.h"
#include "platform/audio/tests/audio_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

thread_local bool t_inRefill = false;
std::atomic<uint64_t> g_refillAllocs{0};
std::atomic<uint64_t> g_refillFrees{0};
std::atomic<uint64_t> g_refills{0};

void CountMalloc() {
  if (t_inRefill) g_refillAllocs.fetch_add(1, std::memory_order_relaxed);
}
void CountFree() {
  if (t_inRefill) g_refillFrees.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t n) {
  CountMalloc();
  return std::malloc(n ? n : 1);
}

void* AllocateAligned(std::size_t n, std::size_t align) {
  CountMalloc();
  void* p = nullptr;
  return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n ? n : 1) == 0 ? p
                                                                                          : nullptr;
}

void OnRefill(bool entering) {
  t_inRefill = entering;
  if (!entering) g_refills.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef KV_SANITIZED_ALLOCATOR
// The sanitizer's allocator calls these for every malloc and free of the
// process, from the thread that makes it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));
namespace {
void MallocHook(const volatile void*, std::size_t) { CountMalloc(); }
void FreeHook(const volatile void* p) {
  if (p) CountFree();
}
const bool gHooked = __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook) != 0;
}  // namespace
#else
// glibc routes its own allocations through these too.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
void* malloc(std::size_t n) {
  CountMalloc();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  CountMalloc();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  CountMalloc();
  return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  CountMalloc();
  return __libc_memalign(align, n);
}
void* memalign(std::size_t align, std::size_t n) {
  CountMalloc();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  CountMalloc();
  *out = __libc_memalign(align, n);
  return *out ? 0 : ENOMEM;
}
void free(void* p) {
  if (p) CountFree();
  __libc_free(p);
}
}
namespace {
const bool gHooked = true;
}  // namespace
#endif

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

// Before main, so before libasound reads any configuration.
const bool gConfigured = [] {
  kvtest::ConfigureAlsa(kvtest::TimedPcm(), "kvtimed");
  return true;
}();

class Refill : public testing::TestWithParam<const char*> {};  // the ALSA pcm, or "" (virtual)

TEST_P(Refill, AThousandRefillsWithChangesAllocateNothing) {
  ASSERT_TRUE(gConfigured);
  ASSERT_TRUE(gHooked);
  g_refillAllocs = 0;
  g_refillFrees = 0;
  g_refills = 0;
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
  const int32_t device = *GetParam() ? DeviceNamed(GetParam()) : VirtualDevice();
  eqplay::SetRefillObserver(&OnRefill);
  // 1 ms blocks: a thousand refills in about a second.
  ASSERT_EQ(Play(p, device, src, BlockBytesFor(1, 2, 44100), a), 0);
  const int32_t codes[] = {-3, -1, 0, 2, 3, -2};
  // The spectrum tap changes its source along the way and is read as the
  // window reads it.
  std::vector<int16_t> heard(2 * 4096);
  int i = 0;
  while (g_refills.load() < 1000 && PhaseNow() == Phase::kPlaying) {
    Change(p, codes[i % 6], i % 2 ? a : b);
    SetSpectrumTap(i / 7 % 3);
    EqplayHeard h;
    ReadSpectrumTap(heard.data(), 4096, &h);
    ++i;
    std::this_thread::sleep_for(1ms);
  }
  StopPreview();
  SetSpectrumTap(EQPLAY_TAP_OFF);
  eqplay::SetRefillObserver(nullptr);
  EXPECT_GE(g_refills.load(), 1000u);
  EXPECT_GT(i, 100);
  EXPECT_EQ(g_refillAllocs.load(), 0u);
  EXPECT_EQ(g_refillFrees.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, Refill, testing::Values("", "kvtimed"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(*param.param ? "Alsa" : "Virtual");
                         });

}  // namespace
