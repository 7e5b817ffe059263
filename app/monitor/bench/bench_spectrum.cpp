// What the live spectrum costs the GUI thread per frame (30 frames a second
// while the monitor is shown and a file plays): the analysis of the latest
// window (FFT of each channel, columns, smoothing), and the drawing (a copy of
// the curve's picture, the spectrum under the curve, the copy to the screen's
// picture), at the monitor's 311 x 194 pixels and at twice as many device
// pixels a side (a 200 % window or a dense screen).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <random>
#include <vector>

#include "app/monitor/Spectrum.h"
#include "app/monitor/SpectrumPicture.h"
#include "eqcalc/eqcalc25.h"
#include "eqplot/eqplot20.h"
#include "platform/surface/kv_surface.h"
#include "platform/surface/kv_surface_qt.h"

namespace {

using namespace kv::monitor;

constexpr int kWidth = 311, kHeight = 194;

std::vector<int16_t> Music(uint32_t frames) {
  // Noise with a falling spectrum and two tones: a picture with an edge in
  // every column, the costliest case for the drawing.
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 3000.0);
  std::vector<int16_t> s(2 * static_cast<size_t>(frames));
  double lowL = 0, lowR = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    lowL = 0.97 * lowL + n(rng);
    lowR = 0.97 * lowR + n(rng);
    const double tone = 4000 * std::sin(2 * M_PI * 440 * i / 44100.0) + 1500 * std::sin(2 * M_PI * 3100 * i / 44100.0);
    s[2 * i] = static_cast<int16_t>(std::clamp(0.1 * lowL + tone, -32768.0, 32767.0));
    s[2 * i + 1] = static_cast<int16_t>(std::clamp(0.1 * lowR + tone, -32768.0, 32767.0));
  }
  return s;
}

KvSurface* CurvePicture(double ratio) {
  KvSurface* s = kv_surface_create_scaled(kWidth, kHeight, ratio);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, 0xFF0000);
  KvGdiObject* brush = kv_create_brush(0xFF0000);
  kv_select_object(s, pen);
  kv_select_object(s, brush);
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  const int16_t gains[5] = {6, -9, 4, 0, 0};
  const int32_t freq[5] = {120, 1000, 6000, 8000, 100};
  CalcoloCoefMd(1, freq[0], 44100, gains[0], 60, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
  CalcoloCoefMd(1, freq[1], 44100, gains[1], 300, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
  CalcoloCoefMd(1, freq[2], 44100, gains[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
  graph(s, kWidth, kHeight, 44100, freq, b0, b1, b2, a1, a2, gains, 1);
  return s;
}

void BM_Analyse(benchmark::State& state) {
  SpectrumAnalyser a;
  a.SetAxis({44100, kWidth, true});
  const auto samples = Music(a.Frames());
  const auto mode = state.range(0) ? SpectrumChannels::MonoSum : SpectrumChannels::Louder;
  for (auto _ : state) {
    a.Analyse(samples.data(), 2, mode, 1.0 / 30);
    benchmark::DoNotOptimize(a.Levels().data());
  }
  state.SetLabel(state.range(0) ? "mono sum" : "louder channel");
}
BENCHMARK(BM_Analyse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One frame's drawing as the monitor's spectrum view paints it.
void BM_Draw(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0));
  KvSurface* surface = CurvePicture(ratio);
  SpectrumAnalyser a;
  a.SetAxis({44100, kWidth, true});
  const auto samples = Music(a.Frames());
  for (int i = 0; i < 10; ++i) a.Analyse(samples.data(), 2, SpectrumChannels::Louder, 1.0 / 30);
  QImage screen(static_cast<int>(kWidth * ratio), static_cast<int>(kHeight * ratio), QImage::Format_RGB32);
  QImage composed;
  for (auto _ : state) {
    QImage curve;
    kv::PaintSurface(surface, [&](QPainter& p) { curve = static_cast<QImage*>(p.device())->copy(); });
    ComposeSpectrum(curve, 0xFF0000, a.Levels(), &a.Peaks(), composed);
    QPainter painter(&screen);
    painter.drawImage(QRectF(0, 0, screen.width(), screen.height()), composed,
                      QRectF(0, 0, composed.width(), composed.height()));
    benchmark::DoNotOptimize(screen.constBits());
  }
  kv_surface_destroy(surface);
  state.SetLabel(ratio == 1 ? "311 x 194" : "622 x 388 device pixels");
}
BENCHMARK(BM_Draw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // fonts for the scale's text
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
