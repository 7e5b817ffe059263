// The offline block pass over one full block of 16384 stereo values:
// - one section over the sample block (FiltraSezione2);
// - the whole block as a run did it section by section: convert, each active
//   section's pass in turn, then gain, clip and round;
// - the whole block in one walk (FiltraCascata), on the plain and the SSE2
//   kernel.
// Three peaks and both shelves (merged into one section): four sections.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

namespace {

struct Bands {
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  Bands() {
    CalcoloCoefMd(1, 120, 44100, -6, 80, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
    CalcoloCoefMd(1, 1000, 44100, 4, 300, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
    CalcoloCoefMd(1, 5000, 44100, -8, 1500, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
    CalcoloCoefHs(6000, 44100, 6, &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
    CalcoloCoefLs(200, 44100, 5, &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);
    ImpacCoef(&b0[3], &b1[3], &b2[3], &a1[3], &a2[3], &b0[4], &b1[4], &a1[4]);
  }
};

std::vector<int16_t> Noise() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-12000, 12000);
  std::vector<int16_t> v(eqcalc::kBlockValues);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

void PerValue(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * eqcalc::kBlockValues);
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * eqcalc::kBlockValues,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FiltraSezione2Stereo(benchmark::State& state) {
  const Bands b;
  const auto pcm = Noise();
  for (int i = 0; i < eqcalc::kBlockValues; ++i) eqcalc::g_block[i] = pcm[static_cast<size_t>(i)];
  eqcalc::ResetSectionState();
  for (auto _ : state) {
    FiltraSezione2(0, eqcalc::kBlockValues, 2, b.b0[1], b.b1[1], b.b2[1], b.a1[1], b.a2[1]);
    benchmark::DoNotOptimize(eqcalc::g_block[0]);
    benchmark::ClobberMemory();
  }
  PerValue(state);
}
BENCHMARK(BM_FiltraSezione2Stereo);

void BM_BlockSectionBySection(benchmark::State& state) {
  const Bands b;
  const auto in = Noise();
  std::vector<int16_t> pcm(in.size());
  eqcalc::ResetSectionState();
  int32_t clips = 0;
  for (auto _ : state) {
    for (int i = 0; i < eqcalc::kBlockValues; ++i) eqcalc::g_block[i] = in[static_cast<size_t>(i)];
    for (int16_t band = 0; band < 4; ++band)
      FiltraSezione2(band, eqcalc::kBlockValues, 2, b.b0[band], b.b1[band], b.b2[band], b.a1[band],
                     b.a2[band]);
    for (int i = 0; i < eqcalc::kBlockValues; ++i) {
      double v = eqcalc::g_block[i];
      if (v > 32767.0) v = 32767.0, ++clips;
      if (v < -32768.0) v = -32768.0, ++clips;
      pcm[static_cast<size_t>(i)] = eqcalc::RoundSample(v);
    }
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(clips);
  PerValue(state);
}
BENCHMARK(BM_BlockSectionBySection);

void BM_BlockOneWalk(benchmark::State& state) {
  const eqcalc::Kernel saved = eqcalc::ActiveKernel();
  const auto kernel = static_cast<eqcalc::Kernel>(state.range(0));
  if (kernel == eqcalc::Kernel::kSse2 && !eqcalc::HaveSse2Kernel()) {
    state.SkipWithError("no SSE2 kernel in this build");
    return;
  }
  eqcalc::SetKernel(kernel);
  const Bands b;
  eqcalc::Cascade c;
  c.n = 4;
  for (int j = 0; j < 4; ++j) {
    c.b0[j] = b.b0[j];
    c.b1[j] = b.b1[j];
    c.b2[j] = b.b2[j];
    c.a1[j] = b.a1[j];
    c.a2[j] = b.a2[j];
  }
  const auto in = Noise();
  std::vector<int16_t> pcm(in.size());
  eqcalc::CascadeState st;
  for (auto _ : state) {
    pcm = in;  // the walk works in place; a run reads each block afresh
    benchmark::DoNotOptimize(eqcalc::FiltraCascata(c, st, pcm.data(), eqcalc::kBlockValues, 2, 1.0));
    benchmark::ClobberMemory();
  }
  eqcalc::SetKernel(saved);
  PerValue(state);
}
BENCHMARK(BM_BlockOneWalk)->Arg(static_cast<int>(eqcalc::Kernel::kPlain))
    ->Arg(static_cast<int>(eqcalc::Kernel::kSse2))->ArgName("sse2");

}  // namespace
