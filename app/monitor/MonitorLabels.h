// Captions and places of the monitor window's labels, as pure functions of
// the sample rate: frequency labels under the picture for both scales, and
// decibel labels beside it. Places are in twips of the window.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace kv::monitor {

inline constexpr int kFrequencyLabels = 12;  // SSPanel2(0) .. SSPanel2(11)
inline constexpr int kDecibelLabels = 7;     // SSPanel2(13) .. SSPanel2(19)
inline constexpr int kDivisions = 11;        // the label count: grid divisions of graph

// The response picture (Picture1) and the label sizes, twips.
inline constexpr int kPictureLeft = 360;
inline constexpr int kPictureTop = 135;
inline constexpr int kPictureWidth = 4725;
inline constexpr int kPictureHeight = 2970;
inline constexpr int kFrequencyLabelWidth = 375;
// Drawn 405 twips wide, still centred under their grid lines, so that "11.0K"
// fits the label's face in our fonts.
inline constexpr int kFrequencyLabelDrawnWidth = 405;
inline constexpr int kFrequencyLabelHeight = 255;
inline constexpr int kFrequencyLabelTop = 3150;
inline constexpr int kDecibelLabelWidth = 210;
inline constexpr int kDecibelLabelHeight = 255;
// The decibel labels as drawn: 11 pixels high from their places, so that the
// rows 0.0625 of the picture apart (+3, 0, -3) and the -24 just above the
// frequency row never cover each other.
inline constexpr int kDecibelLabelDrawnHeight = 165;
inline constexpr int kDecibelLabelLeft = 45;
// Number 0 of each row is 15 twips lower than the others.
inline constexpr int kFirstLabelHeight = 240;

// A number formatted with one decimal, halves away from zero ("0.0").
QString OneDecimal(double value);

// Linear scale: "0", grid line i's frequency in kHz with one decimal, "KHz".
std::array<QString, kFrequencyLabels> LinearCaptions(int32_t sampleRate);
// Logarithmic scale: grid line i's frequency (whole Hz below 1000, else kHz
// with one decimal and "K"), then "Hz".
std::array<QString, kFrequencyLabels> LogCaptions(int32_t sampleRate);

// Left edge of frequency label i (as drawn), centred under grid line i, twips.
float FrequencyLabelLeft(int i);

struct DecibelLabel {
  int number;       // SSPanel2(number)
  float top;        // twips
  const char* caption;
};
// The seven decibel labels, top (+24) to bottom (-24).
std::array<DecibelLabel, kDecibelLabels> DecibelLabels();

}  // namespace kv::monitor
