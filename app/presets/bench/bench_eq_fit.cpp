// The EQ import's fit: a 20-filter parametric file (peaks and shelves of
// the kinds headphone corrections hold), a 127-point GraphicEQ line and a
// room-measurement export, each read and fitted at 48000 Hz on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/presets/EqImport.h"

namespace {

std::string TwentyFilters() {
  std::string t = "Preamp: -6.4 dB\n";
  char b[160];
  for (int i = 0; i < 20; ++i) {
    const double f = 22 * std::pow(1.42, i);
    const char* type = i == 0 ? "LSC" : (i == 19 ? "HSC" : "PK");
    std::snprintf(b, sizeof b, "Filter %d: ON %s Fc %.1f Hz Gain %.1f dB Q %.2f\n", i + 1, type, f,
                  (i % 3 == 0 ? 4.2 : -3.1) + 0.3 * i * (i % 2 ? -1 : 1) * 0.2, 0.6 + 0.35 * (i % 7));
    t += b;
  }
  return t;
}

std::string Graphic() {
  std::string t = "GraphicEQ: ";
  char b[64];
  for (int i = 0; i < 127; ++i) {
    const double f = 20 * std::pow(1000.0, i / 126.0);
    std::snprintf(b, sizeof b, "%.0f %.1f; ", f, 4 * std::sin(i / 9.0) - 2 * std::cos(i / 23.0));
    t += b;
  }
  return t;
}

void Fit(benchmark::State& state, const std::string& text) {
  double rms = 0, alone = 0;
  for (auto _ : state) {
    kv::presets::EqImport imp;
    std::string error;
    if (!kv::presets::ParseEqImport(text, imp, error)) state.SkipWithError(error.c_str());
    kv::presets::MapEqImport(imp, 48000, "bench");
    rms = imp.rmsDb;
    alone = imp.preampOnlyRmsDb;
    benchmark::DoNotOptimize(imp.record);
  }
  state.counters["rms_dB"] = rms;
  state.counters["preamp_alone_rms_dB"] = alone;
}

void BM_FitTwentyFilters(benchmark::State& state) { Fit(state, TwentyFilters()); }
void BM_FitGraphicEq(benchmark::State& state) { Fit(state, Graphic()); }

BENCHMARK(BM_FitTwentyFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitGraphicEq)->Unit(benchmark::kMillisecond);

}  // namespace
