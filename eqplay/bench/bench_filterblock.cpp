// FilterBlock on one 15 ms stereo block at 44.1 kHz (661 frames, 2644 bytes),
// as a share of the time that block takes to play. The "block_share_pct"
// counter is the figure to watch: it must stay well under 2 %.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqplay/eqplay_internal.h"

namespace {

constexpr uint32_t kFrames = 661;
constexpr uint32_t kBytes = kFrames * 4;
constexpr double kBlockSeconds = kFrames / 44100.0;

eqplay::LiveSet FiveBands(bool merge) {
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  const int16_t gains[5] = {6, -4, 9, 5, -3};
  CalcoloCoefMd(1, 120, 44100, gains[0], 60, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
  CalcoloCoefMd(0, 1000, 44100, gains[1], 300, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
  CalcoloCoefMd(1, 6000, 44100, gains[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
  CalcoloCoefHs(8000, 44100, gains[3], &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
  CalcoloCoefLs(100, 44100, gains[4], &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);
  eqplay::LiveSet live;
  eqplay::CopySettings(live, eqplay::CoefficientSetOf(b0, b1, b2, a1, a2), gains);
  live.masterGainDb = -2.0;
  if (merge) {
    eqplay::MergeShelves(live);
  } else {
    live.activeBands = 5;  // the worst case: five sections, no merge
  }
  return live;
}

void Run(benchmark::State& state, bool merge) {
  eqplay::LiveSet live = FiveBands(merge);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-12000, 12000);
  std::vector<int16_t> source(kBytes / 2), block(kBytes / 2);
  for (auto& x : source) x = static_cast<int16_t>(d(rng));
  std::vector<double> scratch(kBytes / 2);
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    block = source;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    eqplay::FilterBlock(live, block.data(), kBytes, 2, scratch.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["block_share_pct"] =
      seconds / static_cast<double>(state.iterations()) / kBlockSeconds * 100.0;
}

// What the real-time thread does for a matched Bypass: no band, the master
// gain and the level match (plain Bypass at -2 dB beside it, for scale).
void RunBypass(benchmark::State& state, double matchDb) {
  eqplay::LiveSet live;
  live.masterGainDb = -2.0;
  live.trimDb = matchDb;
  live.trimNow = eqplay::TrimFactor(matchDb);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-12000, 12000);
  std::vector<int16_t> source(kBytes / 2), block(kBytes / 2);
  for (auto& x : source) x = static_cast<int16_t>(d(rng));
  std::vector<double> scratch(kBytes / 2);
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    block = source;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    eqplay::FilterBlock(live, block.data(), kBytes, 2, scratch.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["block_share_pct"] =
      seconds / static_cast<double>(state.iterations()) / kBlockSeconds * 100.0;
}

void BM_FilterBlock_BypassPlain(benchmark::State& s) { RunBypass(s, 0.0); }
void BM_FilterBlock_BypassMatched(benchmark::State& s) { RunBypass(s, 3.4); }
BENCHMARK(BM_FilterBlock_BypassPlain);
BENCHMARK(BM_FilterBlock_BypassMatched);

void BM_FilterBlock_FiveBandsMerged(benchmark::State& s) { Run(s, true); }
void BM_FilterBlock_FiveSectionsUnmerged(benchmark::State& s) { Run(s, false); }
BENCHMARK(BM_FilterBlock_FiveBandsMerged);
BENCHMARK(BM_FilterBlock_FiveSectionsUnmerged);

}  // namespace
