// The equalizer's front panel: every panel and control of the main window,
// placed as the layout tables give them (twips, 15 to a logical pixel) and
// named after them. An element of a control array carries its index in
// parentheses in its object name: "SSPanel1(3)", "Label3(0)", "Picture8(4)",
// "SSCommand1(2)"; single controls carry their plain name: "Knob1", "Mute0",
// "Slider1", "Picture7". Tests and later work find them with findChild.
//
// The picture boxes (lamps, meters, counter) are surface widgets drawn through
// fittings. Their resting pictures are drawn here on every paint notice: the
// meters idle, the lamps after their toggles, the counter after the file and
// counter mode.
#pragma once

#include <QLabel>

#include <QColor>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "app/equalizer/ui/Widgets.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::ui {

// Sizes in twips.
inline constexpr int kMainWidthTwips = 7395;
inline constexpr int kMainHeightTwips = 3630;
inline constexpr int kBandPanelWidthTwips = 1140;
inline constexpr int kVolumePanelWidthTwips = 885;
inline constexpr int kDisplayPanelWidthTwips = 1920;

// Sizes of the controls and picture boxes, twips.
inline constexpr int kKnobTwips = 375;                 // knobs are square
inline constexpr int kReadoutWidthTwips = 465;
inline constexpr int kReadoutHeightTwips = 225;
inline constexpr int kSmallButtonTwips = 150;          // range buttons, the samples toggle
inline constexpr int kWideToggleWidthTwips = 630;
inline constexpr int kWideToggleHeightTwips = 150;
inline constexpr int kLampWidthTwips = 180;
inline constexpr int kLampHeightTwips = 100;
inline constexpr int kMeterWidthTwips = 255;
inline constexpr int kMeterHeightTwips = 1270;
inline constexpr int kCounterWidthTwips = 1695;
inline constexpr int kCounterHeightTwips = 495;
inline constexpr int kTransportWidthTwips = 495;
inline constexpr int kTransportHeightTwips = 345;

// What fittings draws into them, logical pixels: a lamp 7 pixels across set
// 2 pixels in, meter bars of 15 x 83 one pixel in from the corner, counter
// digits of 9 x 16 three pixels from the top, 13 pixels apart.
inline constexpr int kLampSizePx = 7;
inline constexpr int kLampRimPx = 2;
inline constexpr int kMeterBarInsetPx = 1;
inline constexpr int kMeterBarWidthPx = 15;
inline constexpr int kMeterBarLengthPx = 83;
inline constexpr int kMeterSegmentCount = 28;
inline constexpr int kCounterDigits = 8;
inline constexpr int kDigitWidthPx = 9;
inline constexpr int kDigitHeightPx = 16;
inline constexpr int kDigitTopPx = 3;
inline constexpr int kDigitPitchPx = 13;
inline constexpr int kRightmostDigitLeftPx = 94;

// One run of counter digits drawn with DrawDisplay: digits first..last, value.
struct CounterRun {
  int first;
  int last;
  int value;
  bool operator==(const CounterRun&) const = default;
};

// What the resting counter shows: no number without a file; with a file,
// zeros in the time layout (mm ss hh, with blank separators) or in the
// sample-count layout.
std::vector<CounterRun> RestingCounterRuns(bool hasFile, bool samplesMode);

// Draws meters and digits for the whole program; call once, before any
// drawing into a meter or the counter (the main window's load does it).
void MakeMetersAndDigits();

// Bands are numbered as the model numbers them: 0-2 the parametric bands,
// 3 the high shelf, 4 the low shelf.
inline constexpr int kBandCount = 5;
inline constexpr int kPeakBandCount = 3;

struct FrontPanel {
  // Panels: bands 0-2 and the shelf panel (index 3); volume; display.
  std::array<Panel3D*, 4> bandPanel{};
  Panel3D* volumePanel = nullptr;
  Panel3D* displayPanel = nullptr;

  Knob* frequencyKnob(int band) const { return frequencyKnobs.at(band); }  // bands 0-4
  Knob* widthKnob(int band) const { return widthKnobs.at(band); }          // bands 0-2
  Knob* gainKnob(int band) const { return gainKnobs.at(band); }            // bands 0-4
  ToggleButton* onToggle(int band) const { return onToggles.at(band); }    // bands 0-4
  ToggleButton* typeToggle(int band) const { return typeToggles.at(band); }            // bands 0-2
  ToggleButton* gainRangeToggle(int band) const { return gainRangeToggles.at(band); }  // bands 0-2
  CommandButton* rangeButton(int band) const { return rangeButtons.at(band); }         // bands 0-4
  Readout* frequencyReadout(int band) const { return frequencyReadouts.at(band); }     // bands 0-4
  Readout* widthReadout(int band) const { return widthReadouts.at(band); }             // bands 0-2
  Readout* gainReadout(int band) const { return gainReadouts.at(band); }               // bands 0-4
  SurfaceWidget* onLamp(int band) const { return onLamps.at(band); }                   // bands 0-4
  SurfaceWidget* typeLamp(int band) const { return typeLamps.at(band); }               // bands 0-2
  SurfaceWidget* gainRangeLamp(int band) const { return gainRangeLamps.at(band); }     // bands 0-2

  // Every knob, in the order of their layout numbers (Knob1 .. Knob13).
  std::vector<Knob*> Knobs() const;

  ToggleButton* bypassToggle = nullptr;
  QLabel* matchReadout = nullptr;  // under Bypass: the gain Bypass plays at while loudness is matched
  ToggleButton* samplesToggle = nullptr;  // the counter shows samples instead of time
  VolumeFader* volumeSlider = nullptr;
  Readout* volumeReadout = nullptr;

  CommandButton* playButton = nullptr;
  CommandButton* pauseButton = nullptr;
  CommandButton* stopButton = nullptr;
  QPushButton* focusSink = nullptr;  // takes the focus after a transport click; beyond the panel's edge

  SurfaceWidget* leftMeter = nullptr;
  SurfaceWidget* rightMeter = nullptr;
  SurfaceWidget* playLamp = nullptr;
  SurfaceWidget* pauseLamp = nullptr;
  SurfaceWidget* positionCounter = nullptr;
  SurfaceWidget* overloadLamp = nullptr;

  std::array<Knob*, kBandCount> frequencyKnobs{};
  std::array<Knob*, kPeakBandCount> widthKnobs{};
  std::array<Knob*, kBandCount> gainKnobs{};
  std::array<ToggleButton*, kBandCount> onToggles{};
  std::array<ToggleButton*, kPeakBandCount> typeToggles{};
  std::array<ToggleButton*, kPeakBandCount> gainRangeToggles{};
  std::array<CommandButton*, kBandCount> rangeButtons{};
  std::array<Readout*, kBandCount> frequencyReadouts{};
  std::array<Readout*, kPeakBandCount> widthReadouts{};
  std::array<Readout*, kBandCount> gainReadouts{};
  std::array<SurfaceWidget*, kBandCount> onLamps{};
  std::array<SurfaceWidget*, kPeakBandCount> typeLamps{};
  std::array<SurfaceWidget*, kPeakBandCount> gainRangeLamps{};

  // Whether a current file exists; decides the resting counter picture.
  std::function<bool()> hasFile = [] { return false; };

  // The editing controls that stay disabled until a file is opened.
  std::vector<QWidget*> EditingControls() const;
  // Every control and panel that takes the shared background colour.
  void SetBackColor(const QColor& c);
};

// Builds the front panel as children of `window` (which becomes 7395 x 3630
// twips) and wires the resting pictures. The window keeps ownership.
void BuildFrontPanel(QWidget* window, FrontPanel& fp);

}  // namespace kv::ui
