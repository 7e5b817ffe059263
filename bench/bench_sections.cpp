// FiltraSezione2 over one full sample block of 16384 stereo values.
#include <benchmark/benchmark.h>

#include <random>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

static void BM_FiltraSezione2Stereo(benchmark::State& state) {
  double b0, b1, b2, a1, a2;
  CalcoloCoefMd(1, 1000, 44100, -12, 200, &b0, &b1, &b2, &a1, &a2);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-32768, 32767);
  for (double& v : eqcalc::g_block) v = d(rng);
  eqcalc::ResetSectionState();
  for (auto _ : state) {
    FiltraSezione2(0, eqcalc::kBlockValues, 2, b0, b1, b2, a1, a2);
    benchmark::DoNotOptimize(eqcalc::g_block[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * eqcalc::kBlockValues);
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * eqcalc::kBlockValues,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FiltraSezione2Stereo);
