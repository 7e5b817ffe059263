/*
 * Computes captions from half the sample rate and label places from the picture's geometry,
 * keeping no state. Array index i is grid line i for frequencies, while decibel entries carry
 * their own label number.
 */
#include "app/monitor/MonitorLabels.h"

#include <cmath>

#include "app/equalizer/BandModel.h"
#include "eqplot/eqplot20.h"

namespace kv::monitor {

QString OneDecimal(double value) {
  // Tenths rounded halves away from zero, as number formats of desktop tools do.
  return QString::number(std::round(value * 10.0) / 10.0, 'f', 1);
}

std::array<QString, kFrequencyLabels> LinearCaptions(int32_t sampleRate) {
  std::array<QString, kFrequencyLabels> out;
  out[0] = QStringLiteral("0");
  for (int i = 1; i < kDivisions; ++i) out[i] = OneDecimal(double(sampleRate) / 2 / kDivisions * i / 1000);
  out[kDivisions] = QStringLiteral("KHz");
  return out;
}

std::array<QString, kFrequencyLabels> LogCaptions(int32_t sampleRate) {
  std::array<QString, kFrequencyLabels> out;
  const double nyquist = kv::eq::RoundHalfEven(double(sampleRate) / 2);
  for (int i = 0; i < kDivisions; ++i) {
    const double v = nyquist * power(2, i - kDivisions);
    out[i] = v >= 1000 ? OneDecimal(v / 1000) + QStringLiteral("K")
                       : QString::number(static_cast<long long>(kv::eq::RoundHalfEven(v)));
  }
  out[kDivisions] = QStringLiteral("Hz");
  return out;
}

float FrequencyLabelLeft(int i) {
  return float(kPictureLeft) + float(i) * (float(kPictureWidth) / float(kDivisions)) -
         float(kFrequencyLabelDrawnWidth) / 2.0f;
}

std::array<DecibelLabel, kDecibelLabels> DecibelLabels() {
  const float a = float(kv::eq::RoundHalfEven(kPictureTop - kFirstLabelHeight / 2.0));
  // One sixteenth of the height is 3 dB, as 48 dB span the picture: a is 15 and u 185.625, so "0"
  // sits at 15 + 8 * 185.625 = 1500.
  const float u = float(kPictureHeight) / 16.0f;
  return {{{19, a, "+24"},
           {18, a + 4 * u, "+12"},
           {17, a + 7 * u, "+3"},
           {16, a + 8 * u, "0"},
           {15, a + 9 * u, "-3"},
           {14, a + 12 * u, "-12"},
           {13, a + 16 * u, "-24"}}};
}

}  // namespace kv::monitor
