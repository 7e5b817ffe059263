/*
 * Turns a block of 16-bit samples into one smoothed level and one held peak per picture column.
 * SetAxis must come before Analyse: it sizes the FFT, window and bin buffers for the sample rate,
 * then maps columns to bins. Analyse windows the samples, transforms them, picks each column's
 * level from the bin powers and moves the stored levels and peaks by the time elapsed. Those
 * per-column arrays carry state from one call to the next, and Reset puts them back to silence.
 */
#include "app/monitor/Spectrum.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::monitor {

namespace {

// Levels are kept down to here, well under the floor, so that a release
// from silence starts below what is drawn.
constexpr float kLowestDb = static_cast<float>(kSpectrumFloorDb - 24.0);
// The smoothing: a rise follows within milliseconds (time constant, s), a
// fall at most this fast, whatever the floor; then the peak hold.
constexpr double kAttack = 0.005;
constexpr double kReleaseDbPerSecond = 40.0;
constexpr double kPeakHold = 1.5;
constexpr double kPeakFallDbPerSecond = 15.0;

float ToDb(float powerInFullScale) {
  // The negated test also catches NaN, which would otherwise stay in the smoothed levels.
  if (!(powerInFullScale > 0.0f)) return kLowestDb;
  return std::max(kLowestDb, 10.0f * std::log10(powerInFullScale));
}

}  // namespace

uint32_t SpectrumFrames(int32_t sampleRate) {
  if (sampleRate <= 0) return 4096;
  // 4096 frames span about 89 ms between 44.1 and 48 kHz.
  const double octaves = std::log2(sampleRate * 4096.0 / 46050.0);
  // The clamp allows 256 to 32768 frames. At 96000 Hz the logarithm is about 13.06, which gives
  // 8192 frames, or 85 ms.
  const int n = std::clamp(static_cast<int>(std::lround(octaves)), 8, 15);
  return 1u << n;
}

double ColumnFrequency(double x, int width, int32_t sampleRate, bool log) {
  const double nyquist = sampleRate / 2.0;
  if (width <= 0) return 0.0;
  // x = 0 gives nyquist / 2048 (10.8 Hz at 44100) and x = width gives nyquist. Fractional x is
  // valid, as MakeColumns asks for column borders at x ± 0.5.
  if (log) return nyquist / 2048.0 * std::pow(2.0, 11.0 * x / width);
  return x * nyquist / width;
}

int32_t SpectrumRow(double levelDb, int height) {
  // The curve's rows: d dB at height/2 - s d with s = (height/2 - 1) / 24,
  // halves rounded up; 0 dBFS sits on +24 dB and the floor on -24 dB.
  const double d = (levelDb - kSpectrumTopDb) / 2.0 + 24.0;
  const double half = height / 2.0;
  const double s = (half - 1.0) / 24.0;
  // With height 194, s is 4: 0 dBFS lands on row 1, -48 on row 97 and -96 on row 193. The result
  // isn't clamped, so levels above 0 dBFS can give negative rows.
  return static_cast<int32_t>(std::floor(half - s * d + 0.5));
}

struct SpectrumAnalyser::Fft {
  kiss_fftr_cfg cfg = nullptr;
  std::vector<kiss_fft_cpx> out;
  ~Fft() {
    if (cfg) kiss_fftr_free(cfg);
  }
};

SpectrumAnalyser::SpectrumAnalyser() = default;
// Defaulted here, where Fft is complete, because unique_ptr needs the full type to delete it.
SpectrumAnalyser::~SpectrumAnalyser() = default;

void SpectrumAnalyser::SetAxis(const SpectrumAxis& axis) {
  if (axis == axis_ && fft_) return;
  axis_ = axis;
  const uint32_t n = SpectrumFrames(axis.sampleRate);
  // A rate change alone may keep the length (44100 and 48000 both use 4096), so the FFT and window
  // are reused while the columns are still rebuilt.
  if (n != frames_ || !fft_) {
    frames_ = n;
    fft_ = std::make_unique<Fft>();
    fft_->cfg = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    fft_->out.assign(n / 2 + 1, kiss_fft_cpx{});
    window_.resize(n);
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      const double t = 2.0 * std::numbers::pi * i / n;
      const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
      window_[i] = static_cast<float>(w);
      sum += w;
    }
    // A sine of amplitude A gives |X| = A sum / 2 at its bin: the window's
    // gain is taken out, and full scale is 32768.
    const double toAmplitude = 2.0 / sum / 32768.0;
    // Squared because it multiplies |X|^2, which spares a square root per bin.
    scale_ = static_cast<float>(toAmplitude * toAmplitude);
    input_.resize(n);
    for (auto& p : power_) p.assign(n / 2 + 1, 0.0f);
  }
  MakeColumns();
  Reset();
}

void SpectrumAnalyser::MakeColumns() {
  const int width = std::max(axis_.width, 0);
  columns_.assign(static_cast<size_t>(width), Column{});
  const double df = static_cast<double>(axis_.sampleRate) / frames_;
  const uint32_t lastBin = frames_ / 2;
  for (int x = 0; x < width; ++x) {
    const double lo = ColumnFrequency(x - 0.5, width, axis_.sampleRate, axis_.log);
    const double hi = ColumnFrequency(x + 0.5, width, axis_.sampleRate, axis_.log);
    const double first = std::max(0.0, std::ceil(lo / df));
    const double last = std::min(static_cast<double>(lastBin), std::floor(hi / df));
    Column& c = columns_[static_cast<size_t>(x)];
    // At 44100 Hz, log scale and width 311, column 0 spans bins 0.988 to 1.012 and takes bin 1.
    // Column 1 spans 1.012 to 1.037, holds no bin, and blends bins 1 and 2 with an upper weight of
    // about 0.025.
    if (first <= last) {
      c = {static_cast<uint32_t>(first), static_cast<uint32_t>(last), 0.0f, false};
    } else {
      // Narrower than a bin: between the two bins around its centre.
      const double k = std::clamp(ColumnFrequency(x, width, axis_.sampleRate, axis_.log) / df, 0.0,
                                  static_cast<double>(lastBin) - 1.0);
      // k is at most lastBin - 1, so k0 + 1 is still a valid bin.
      const auto k0 = static_cast<uint32_t>(k);
      c = {k0, k0 + 1, static_cast<float>(k - k0), true};
    }
  }
  instant_.assign(columns_.size(), kLowestDb);
  levels_.assign(columns_.size(), kLowestDb);
  peaks_.assign(columns_.size(), kLowestDb);
  peakAge_.assign(columns_.size(), 0.0f);
}

void SpectrumAnalyser::Reset() {
  std::fill(instant_.begin(), instant_.end(), kLowestDb);
  std::fill(levels_.begin(), levels_.end(), kLowestDb);
  std::fill(peaks_.begin(), peaks_.end(), kLowestDb);
  std::fill(peakAge_.begin(), peakAge_.end(), 0.0f);
}

void SpectrumAnalyser::PowerSpectrum(const float* frames, std::vector<float>& power) {
  kiss_fftr(fft_->cfg, frames, fft_->out.data());
  for (size_t k = 0; k < power.size(); ++k) {
    const kiss_fft_cpx& v = fft_->out[k];
    power[k] = v.r * v.r + v.i * v.i;
  }
}

void SpectrumAnalyser::Analyse(const int16_t* samples, int channels, SpectrumChannels mode, double seconds) {
  if (!fft_ || columns_.empty() || samples == nullptr) return;
  // Any count other than 2 is read as mono.
  channels = channels == 2 ? 2 : 1;
  const uint32_t n = frames_;
  const bool two = channels == 2 && mode == SpectrumChannels::Louder;
  for (int c = 0; c < (two ? 2 : 1); ++c) {
    for (uint32_t i = 0; i < n; ++i) {
      float x;
      if (channels == 1) {
        x = samples[i];
      } else if (two) {
        x = samples[2 * i + static_cast<uint32_t>(c)];
      } else {
        // The mean is taken before the transform, so opposite phases cancel: 1000 and -1000 give
        // 0.
        x = 0.5f * (static_cast<float>(samples[2 * i]) + static_cast<float>(samples[2 * i + 1]));
      }
      input_[i] = x * window_[i];
    }
    PowerSpectrum(input_.data(), power_[c]);
  }
  std::vector<float>& power = power_[0];
  if (two)
    for (size_t k = 0; k < power.size(); ++k) power[k] = std::max(power[k], power_[1][k]);

  // After a long gap one call moves levels by at most half a second's worth, a 20 dB release; a
  // negative time counts as zero.
  const double dt = std::clamp(seconds, 0.0, 0.5);
  const auto attack = static_cast<float>(1.0 - std::exp(-dt / kAttack));
  const auto release = static_cast<float>(kReleaseDbPerSecond * dt);
  const auto fall = static_cast<float>(kPeakFallDbPerSecond * dt);
  for (size_t x = 0; x < columns_.size(); ++x) {
    const Column& c = columns_[x];
    float db;
    if (c.between) {
      const float a = ToDb(power[c.first] * scale_), b = ToDb(power[c.last] * scale_);
      db = a + (b - a) * c.upper;
    } else {
      float p = 0.0f;
      // The strongest bin, not the sum, so a tone's level doesn't grow with the column's width.
      for (uint32_t k = c.first; k <= c.last; ++k) p = std::max(p, power[k]);
      db = ToDb(p * scale_);
    }
    instant_[x] = db;
    float& level = levels_[x];
    // After 33 ms a level falling from -20 towards -60 reaches -21.32; max stops it from passing
    // the new value.
    level = db > level ? level + (db - level) * attack : std::max(db, level - release);
    float& peak = peaks_[x];
    float& age = peakAge_[x];
    // Peaks follow the smoothed level, so it has to be updated first.
    if (level >= peak) {
      peak = level;
      age = 0.0f;
    } else if (age < kPeakHold) {
      age += static_cast<float>(dt);
    } else {
      peak = std::max(level, peak - fall);
    }
  }
}

}  // namespace kv::monitor
