// graph with five active bands at the monitor's size (311 x 198), in
// microseconds per call: the sweep and the painting together.
// - FiveBands: the same bands every call (a repaint);
// - KnobTurn: one band's gain changes at every call (a knob being turned);
// - Cold: the axis changes at every call (the rate alternates), so nothing
//   of an earlier sweep can be used.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "eqcalc/eqcalc25.h"
#include "eqplot/eqplot20.h"
#include "eqplot/eqplot_internal.h"
#include "platform/surface/kv_surface.h"

namespace {

// Times the graph drawing and its two halves on one fixed set of five bands, whose constructor
// works out the filter coefficients once, outside the timed loops. Three benchmarks call graph as
// a whole and differ in what changes between calls: nothing, one band's gain, or the sample rate.
// The last two call Sweep and PaintCurve on their own, through a view that points into the same
// arrays. Each benchmark runs twice, with its "log" argument 1 and then 0.
struct FiveBands {
  int32_t freq[5] = {120, 1000, 6000, 8000, 200};
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  int16_t gain[5] = {6, -9, 4, 3, -5};
  FiveBands() {
    // The frequencies here repeat the entries of freq, which graph receives beside the
    // coefficients, so a change to one must be made in the other too.
    CalcoloCoefMd(1, 120, 44100, gain[0], 80, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
    CalcoloCoefMd(0, 1000, 44100, gain[1], 400, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
    CalcoloCoefMd(1, 6000, 44100, gain[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
    CalcoloCoefHs(8000, 44100, gain[3], &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
    CalcoloCoefLs(200, 44100, gain[4], &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);
  }
};

void BM_GraphFiveBands(benchmark::State& state) {
  const FiveBands b;
  KvSurface* s = kv_surface_create(311, 198);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, 0xFF0000);
  KvGdiObject* brush = kv_create_brush(0xFF0000);
  KvGdiObject* old_pen = kv_select_object(s, pen);
  KvGdiObject* old_brush = kv_select_object(s, brush);
  const int16_t mode = static_cast<int16_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(graph(s, 311, 198, 44100, b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, mode));
  }
  // The earlier pen and brush go back first, so that the surface no longer has the new ones
  // selected when they are deleted.
  kv_select_object(s, old_pen);
  kv_select_object(s, old_brush);
  kv_delete_object(pen);
  kv_delete_object(brush);
  kv_surface_destroy(s);
}
BENCHMARK(BM_GraphFiveBands)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond);

void BM_GraphKnobTurn(benchmark::State& state) {
  FiveBands b;
  KvSurface* s = kv_surface_create(311, 198);
  const int16_t mode = static_cast<int16_t>(state.range(0));
  int16_t g = 0;
  for (auto _ : state) {
    // Starting from 0, this gives -9, -8, -9 and so on, so each call sees another gain than the
    // call before it.
    g = static_cast<int16_t>(g == -9 ? -8 : -9);
    b.gain[1] = g;
    // Only band 1 is worked out again, with the constructor's frequency and width. This runs
    // inside the loop, so its cost is part of the reported time.
    CalcoloCoefMd(0, 1000, 44100, g, 400, &b.b0[1], &b.b1[1], &b.b2[1], &b.a1[1], &b.a2[1]);
    benchmark::DoNotOptimize(graph(s, 311, 198, 44100, b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, mode));
  }
  kv_surface_destroy(s);
}
BENCHMARK(BM_GraphKnobTurn)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond);

void BM_GraphCold(benchmark::State& state) {
  const FiveBands b;
  KvSurface* s = kv_surface_create(311, 198);
  const int16_t mode = static_cast<int16_t>(state.range(0));
  int32_t rate = 44100;
  for (auto _ : state) {
    // The first call gets 44101, the next 44100. The coefficients stay those for 44100, so only
    // the axis moves.
    rate = rate == 44100 ? 44101 : 44100;
    benchmark::DoNotOptimize(graph(s, 311, 198, rate, b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, mode));
  }
  kv_surface_destroy(s);
}
BENCHMARK(BM_GraphCold)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond);

// The two halves apart: the sweep alone, and the curve's painting alone.
void BM_SweepFiveBands(benchmark::State& state) {
  const FiveBands b;
  const kv::eqplot::Bands view{b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain};
  double values[kv::eqplot::kStackWidth + 1];
  for (auto _ : state) {
    benchmark::DoNotOptimize(kv::eqplot::Sweep(view, 311, 44100, state.range(0) != 0, values));
    // Makes the compiler treat the values as read, so that the writes to the array are kept in
    // every round.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SweepFiveBands)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond);

void BM_PaintCurveFiveBands(benchmark::State& state) {
  const FiveBands b;
  const kv::eqplot::Bands view{b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain};
  double values[kv::eqplot::kStackWidth + 1];
  int32_t pts[4 * (kv::eqplot::kStackWidth + 3)];
  // Swept once before the loop, so that the timing covers the painting alone.
  kv::eqplot::Sweep(view, 311, 44100, state.range(0) != 0, values);
  KvSurface* s = kv_surface_create(311, 198);
  for (auto _ : state) {
    kv::eqplot::PaintCurve(s, 311, 198, values, true, pts);
    benchmark::ClobberMemory();
  }
  kv_surface_destroy(s);
}
BENCHMARK(BM_PaintCurveFiveBands)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond);

}  // namespace
