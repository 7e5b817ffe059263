// The live spectrum's analysis: from the latest samples heard, the level of
// each column of the monitor's picture in dBFS, smoothed over time (fast
// attack, slower release), with an optional peak hold. Qt-free; the FFT is
// KissFFT's real transform in single precision.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kv::monitor {

// What the spectrum shows: nothing, what is heard (after the equalizer), or
// the file's own samples (before it).
enum class SpectrumSource : int32_t { Off = 0, After = 1, Before = 2 };

// How two channels make one spectrum: for each frequency the louder of the
// two, or the spectrum of their mean.
enum class SpectrumChannels : int32_t { Louder = 0, MonoSum = 1 };

// The levels the picture spans: 0 dBFS at the top row, kSpectrumFloorDb at
// the bottom one; a level at or below the floor draws nothing.
constexpr double kSpectrumTopDb = 0.0;
constexpr double kSpectrumFloorDb = -96.0;

// Frames analysed at a sample rate: 4096 at 44.1 and 48 kHz, and the power
// of two nearest to the same duration (about 89 ms) at other rates.
uint32_t SpectrumFrames(int32_t sampleRate);

// The frequency (Hz) at the centre of picture column x: the monitor's own
// axis, 11 octaves up to half the rate (log) or 0 to half the rate (linear).
double ColumnFrequency(double x, int width, int32_t sampleRate, bool log);

// The picture row of a level (dBFS) in a picture `height` rows high: the
// curve's scale at two dBFS to one of its dB, 0 dBFS on its +24 dB row.
int32_t SpectrumRow(double levelDb, int height);

struct SpectrumAxis {
  int32_t sampleRate = 44100;
  int width = 0;  // picture columns
  bool log = true;
  bool operator==(const SpectrumAxis&) const = default;
};

class SpectrumAnalyser {
 public:
  SpectrumAnalyser();
  ~SpectrumAnalyser();
  SpectrumAnalyser(const SpectrumAnalyser&) = delete;
  SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

  // A new axis (rate, width or scale) starts afresh; the same one keeps all.
  void SetAxis(const SpectrumAxis& axis);
  const SpectrumAxis& Axis() const { return axis_; }
  // Frames that Analyse takes: SpectrumFrames of the axis's rate.
  uint32_t Frames() const { return frames_; }

  // Analyses Frames() frames of 16-bit samples (interleaved, 1 or 2
  // channels) that came `seconds` after the previous ones, and moves the
  // smoothed levels and the peaks towards them.
  void Analyse(const int16_t* samples, int channels, SpectrumChannels mode, double seconds);

  // Levels per column (dBFS, smoothed) and the held peaks; all at or below
  // the floor before anything was analysed and after Reset.
  const std::vector<float>& Levels() const { return levels_; }
  const std::vector<float>& Peaks() const { return peaks_; }
  void Reset();

  // The same columns from one analysis without smoothing (for tests).
  const std::vector<float>& Instant() const { return instant_; }

 private:
  struct Fft;
  void PowerSpectrum(const float* frames, std::vector<float>& power);
  void MakeColumns();

  SpectrumAxis axis_;
  uint32_t frames_ = 0;
  std::unique_ptr<Fft> fft_;
  std::vector<float> window_;      // Blackman-Harris, 4 terms
  float scale_ = 1.0f;             // |X|^2 to the square of the amplitude in full scale
  std::vector<float> input_;       // one channel, windowed
  std::vector<float> power_[2];    // per bin, per channel
  // Per column: the bins in its span [first, last], or, when no bin falls in
  // it, the two around its centre and the weight of the upper one.
  struct Column {
    uint32_t first, last;
    float upper;
    bool between;
  };
  std::vector<Column> columns_;
  std::vector<float> instant_, levels_, peaks_, peakAge_;
};

}  // namespace kv::monitor
