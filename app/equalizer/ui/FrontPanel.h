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

struct FrontPanel {
  // Panels: SSPanel1(0..3) are bands 0-2 and the shelf panel; SSPanel2 volume;
  // SSPanel3 display.
  std::array<Panel3D*, 4> bandPanel{};
  Panel3D* volumePanel = nullptr;
  Panel3D* displayPanel = nullptr;

  std::array<Knob*, 14> knob{};  // knob[1] .. knob[13]; knob[0] unused
  std::array<ToggleButton*, 5> mute{};
  std::array<ToggleButton*, 3> ftype{};
  std::array<ToggleButton*, 3> grange{};
  ToggleButton* bypass = nullptr;
  ToggleButton* displaySamples = nullptr;
  VolumeFader* slider1 = nullptr;

  std::array<CommandButton*, 5> rangeButton{};  // SSCommand1(0..4)
  CommandButton* play = nullptr;                // SSCommand2
  CommandButton* pause = nullptr;               // SSCommand3
  CommandButton* stop = nullptr;                // SSCommand4
  QPushButton* command1 = nullptr;              // focus sink beyond the display panel's edge

  std::array<Readout*, 3> label3{};  // frequency readouts of bands 0-2
  std::array<Readout*, 5> label4{};  // width readouts 0-2, shelf frequencies 3-4
  std::array<Readout*, 5> label5{};  // gain readouts
  Readout* label6 = nullptr;         // volume readout

  SurfaceWidget* picture1 = nullptr;  // left meter
  SurfaceWidget* picture2 = nullptr;  // right meter
  SurfaceWidget* picture4 = nullptr;  // play lamp
  SurfaceWidget* picture5 = nullptr;  // pause lamp
  SurfaceWidget* picture7 = nullptr;  // position counter
  SurfaceWidget* picture9 = nullptr;  // overload lamp
  std::array<SurfaceWidget*, 3> picture3{};  // gain range lamps
  std::array<SurfaceWidget*, 3> picture6{};  // filter type lamps
  std::array<SurfaceWidget*, 5> picture8{};  // on/off lamps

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
