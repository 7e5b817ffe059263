// The live spectrum drawn under the monitor's curve: into a copy of the
// curve's picture, where graph left black (above the curve) the spectrum's
// area and its upper edge; inside the curve's fill only that edge, in a
// shade of the curve's colour; nothing on the grid or on the curve's own
// edge, so the curve reads as it was drawn. The
// spectrum's scale (dBFS) is written at the picture's right edge. Qt Gui
// only (QImage, QPainter for the scale's text).
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace kv::monitor {

struct SpectrumColours {
  uint32_t fill;   // 0x00RRGGBB: the spectrum where the picture was black
  uint32_t shade;  // the edge where it runs inside the curve's fill
  uint32_t line;   // the spectrum's upper edge, and the scale's text
  uint32_t peak;   // the held peaks
};

// Colours that stand apart from the curve's colour `curve` (0x00RRGGBB):
// blues beside a warm curve, ambers beside a blue one.
SpectrumColours SpectrumColoursFor(uint32_t curve);

// Draws into `out` (a copy of `curve`, made here) the spectrum of `levels`
// (dBFS, one per logical column of the picture) and, when given, the held
// `peaks`. `curve` is graph's picture at its device pixel ratio, drawn with
// the curve colour `curveColour` (0x00RRGGBB).
void ComposeSpectrum(const QImage& curve, uint32_t curveColour, const std::vector<float>& levels,
                     const std::vector<float>* peaks, QImage& out);

}  // namespace kv::monitor
