// A long playback at 15 ms latency on the virtual device while two other
// threads keep two cores busy: counts the underruns (refills that came too
// late) and times every step of every refill on the real-time thread: from
// the moment the device heard the returned block's last frame to the start of
// the refill (the thread's wake-up), taking the samples read ahead, the
// filter change and the filter, the queueing. Prints the worst and the
// 99.9th percentile of each. Not a Google Benchmark: it plays in real time.
// With a spectrum source (1 after the equalizer, 2 before it) the spectrum
// tap copies every block and this thread reads its latest 4096 frames about
// 30 times a second, as the monitor does.
//   bench_playback [seconds=60] [busy threads=2] [spectrum source=0]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqplay/eqplay25.h"
#include "eqplay/eqplay_engine.h"
#include "fittings/fittings.h"
#include "platform/audio/waveout.h"
#include "platform/surface/kv_surface.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};

// Per step, one duration per refill, in storage obtained before the playback
// (the timer runs on the real-time thread).
constexpr int kSteps = 4;
const char* const kStepNames[kSteps] = {"notice to production", "read (samples read ahead)",
                                        "filter change and filter", "queue"};
std::vector<int64_t> g_stepNs[kSteps];
std::atomic<size_t> g_stepCount[kSteps];
std::vector<int64_t> g_refillNs;  // read + filter + queue: the refill's own time
std::atomic<size_t> g_refillCount{0};
int64_t g_refillBegin = 0;  // the real-time thread's

void OnStep(eqplay::RefillStep step, int64_t beginNs, int64_t endNs) {
  const int i = static_cast<int>(step);
  const size_t at = g_stepCount[i].fetch_add(1, std::memory_order_relaxed);
  if (at < g_stepNs[i].size()) g_stepNs[i][at] = endNs - beginNs;
  if (step == eqplay::RefillStep::kRead) g_refillBegin = beginNs;
  if (step == eqplay::RefillStep::kQueue) {
    const size_t r = g_refillCount.fetch_add(1, std::memory_order_relaxed);
    if (r < g_refillNs.size()) g_refillNs[r] = endNs - g_refillBegin;
  }
}

struct Figures {
  double worstMs, p999Ms;
};

Figures Summarise(std::vector<int64_t>& v, size_t n) {
  n = std::min(n, v.size());
  if (n == 0) return {0.0, 0.0};
  std::sort(v.begin(), v.begin() + static_cast<long>(n));
  const size_t k = std::min(n - 1, static_cast<size_t>(std::ceil(n * 0.999)) - 1);
  return {v[n - 1] / 1e6, v[k] / 1e6};
}

void Spin() {
  volatile double x = 1.0;
  while (!g_stop.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
}

void Put(std::ofstream& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int busyThreads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2;
  const int spectrum = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 2) : 0;
  std::vector<int16_t> heard(2 * 4096);
  uint32_t heardWhole = 0, heardReads = 0;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string path = "/tmp/eqplay_bench_" + std::to_string(::getpid()) + ".wav";
  {
    const uint32_t frames = 44100u * static_cast<uint32_t>(seconds);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    Put(f, 36 + frames * 4, 4);
    f.write("WAVEfmt ", 8);
    Put(f, 16, 4);
    Put(f, 1, 2);
    Put(f, 2, 2);
    Put(f, 44100, 4);
    Put(f, 176400, 4);
    Put(f, 4, 2);
    Put(f, 16, 2);
    f.write("data", 4);
    Put(f, frames * 4, 4);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-12000, 12000);
    for (uint32_t i = 0; i < frames * 2; ++i) Put(f, static_cast<uint16_t>(d(rng)), 2);
  }

  double b0[5], b1[5], b2[5], a1[5], a2[5];
  const int16_t gains[5] = {6, -4, 9, 5, -3};
  CalcoloCoefMd(1, 120, 44100, gains[0], 60, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
  CalcoloCoefMd(0, 1000, 44100, gains[1], 300, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
  CalcoloCoefMd(1, 6000, 44100, gains[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
  CalcoloCoefHs(8000, 44100, gains[3], &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
  CalcoloCoefLs(100, 44100, gains[4], &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);

  MakeVu(1, 1, 15, 83, 28, "VER", "VUL", 0);
  MakeVu(1, 1, 15, 83, 28, "VER", "VUR", 1);
  const int32_t left[8] = {94, 81, 68, 55, 42, 29, 16, 3};
  for (int32_t i = 0; i < 8; ++i) MakeDisplay(left[i], 3, 9, 16, 1, i);
  KvWindow* buttons[3] = {kv_window_create_detached(), kv_window_create_detached(),
                          kv_window_create_detached()};
  KvSurface* meters[2] = {kv_surface_create(17, 85), kv_surface_create(17, 85)};
  KvSurface* lamps[3] = {kv_surface_create(12, 7), kv_surface_create(12, 7),
                         kv_surface_create(12, 7)};
  KvSurface* counter = kv_surface_create(113, 33);

  std::vector<std::thread> busy;
  for (int i = 0; i < busyThreads; ++i) busy.emplace_back(Spin);
  const size_t expected = static_cast<size_t>(seconds) * 1000 / 15 + 1000;
  for (auto& v : g_stepNs) v.assign(expected, 0);
  g_refillNs.assign(expected, 0);
  eqplay::SetRefillTimer(&OnStep);
  const int32_t device = FindWaveOutNumDevs() - 1;  // the virtual device is listed last
  const int32_t blockBytes = 2644;                  // 15 ms of 44.1 kHz stereo
  SetSpectrumTap(spectrum);
  const auto t0 = Clock::now();
  const int32_t code = Preview(buttons[0], buttons[1], buttons[2], meters[0], meters[1],
                               lamps[0], lamps[1], lamps[2], counter, device, path.c_str(), 0,
                               blockBytes, b0, b1, b2, a1, a2, -2.0, -2.0, gains);
  if (code != 0) {
    std::fprintf(stderr, "Preview failed with %d\n", code);
    g_stop = true;
    for (auto& t : busy) t.join();
    return 1;
  }
  // Live changes along the way, as a person turning a knob would make them.
  int changes = 0;
  uint32_t underruns = 0;
  for (int tick = 0; eqplay::Status().phase != static_cast<int>(eqplay::Phase::kEnded); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t u = eqplay::Status().underruns;
    if (u != underruns) {
      std::printf("underrun at %.3f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
      underruns = u;
    }
    if (spectrum != 0 && tick % 7 == 0) {
      EqplayHeard h;
      heardWhole += static_cast<uint32_t>(ReadSpectrumTap(heard.data(), 4096, &h));
      ++heardReads;
    }
    if (tick % 10 != 0) continue;
    ChangeFilter(meters[0], meters[1], -3, b0, b1, b2, a1, a2, -2.0 + (changes % 3), -2.0, gains);
    ++changes;
  }
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  const eqplay::EngineStatus st = eqplay::Status();
  g_stop = true;
  for (auto& t : busy) t.join();
  StopPreview();
  SetSpectrumTap(EQPLAY_TAP_OFF);
  eqplay::SetRefillTimer(nullptr);
  std::remove(path.c_str());
  std::printf("played %d s of 44.1 kHz stereo at 15 ms blocks (five bands, %d live changes, "
              "%d busy threads) in %.2f s\n",
              seconds, changes, busyThreads, took);
  if (spectrum != 0)
    std::printf("spectrum tap %s the equalizer: %u of %u reads of 4096 frames whole\n",
                spectrum == 1 ? "after" : "before", heardWhole, heardReads);
  const size_t refills = g_refillCount.load();
  std::printf("refills: %zu; per step on the real-time thread (worst / 99.9th percentile):\n",
              refills);
  for (int i = 0; i < kSteps; ++i) {
    const Figures f = Summarise(g_stepNs[i], g_stepCount[i].load());
    std::printf("  %-28s %8.3f ms / %8.3f ms\n", kStepNames[i], f.worstMs, f.p999Ms);
  }
  const Figures r = Summarise(g_refillNs, refills);
  std::printf("  %-28s %8.3f ms / %8.3f ms (%.2f %% of a block at worst)\n",
              "whole refill (no waits)", r.worstMs, r.p999Ms, r.worstMs / 15.0 * 100.0);
  std::printf("blocks played as silence (read-ahead empty): %u\n", st.starvedBlocks);
  std::printf("underruns: %u\n", st.underruns);
  return st.underruns == 0 && st.starvedBlocks == 0 ? 0 : 2;
}
