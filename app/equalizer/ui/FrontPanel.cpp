/*
 * Builds the equalizer's front panel: places the controls on their panels at fixed twip positions
 * and connects the drawn pictures to their paint notices. BuildFrontPanel fills the pointers of a
 * FrontPanel in order, panels first because they are the parents of the rest, and the resting
 * pictures last because they need the finished lamps and toggles. The FrontPanel methods then walk
 * those pointers without null checks, so they need a built panel. Lamps, meters and counter hold
 * no picture state here; they are drawn again at each paint notice from the toggles and hasFile.
 */
#include "app/equalizer/ui/FrontPanel.h"

#include <QString>

#include "app/equalizer/ui/Twips.h"
#include "fittings/fittings.h"

namespace kv::ui {

namespace {

// Gives names of the form "SSPanel1(3)", a base name with the index in brackets.
QString Indexed(const char* name, int i) { return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i); }

// Every control, picture boxes included, keeps its mouse presses: the panel's
// pop-up menu opens only on the panel's own face.
template <class W>
W* Place(W* w, const QString& name, int left, int top, int width, int height) {
  w->setObjectName(name);
  // Panels are exempt, so a press on a bare panel can still travel up to the window. The cast
  // works at run time, which lets one template serve all widget types.
  if (!qobject_cast<Panel3D*>(w)) w->setAttribute(Qt::WA_NoMousePropagation);
  w->setGeometry(PxRect(left, top, width, height));
  return w;
}

// The number makes the object name: the parametric bands use 1 to 9, the shelf panel 10 to 13.
Knob* MakeKnob(QWidget* parent, int number, int left, int top) {
  return Place(new Knob(parent), QStringLiteral("Knob%1").arg(number), left, top, kKnobTwips, kKnobTwips);
}
Readout* MakeReadout(QWidget* parent, const QString& name, int left, int top) {
  return Place(new Readout(parent), name, left, top, kReadoutWidthTwips, kReadoutHeightTwips);
}
ToggleButton* MakeToggle(QWidget* parent, const QString& name, int left, int top) {
  return Place(new ToggleButton(parent), name, left, top, kWideToggleWidthTwips, kWideToggleHeightTwips);
}
SurfaceWidget* MakeLamp(QWidget* parent, const QString& name, int left, int top) {
  return Place(new SurfaceWidget(parent), name, left, top, kLampWidthTwips, kLampHeightTwips);
}
// The top is fixed at 3120, which keeps the three transport buttons in one row.
CommandButton* MakeTransportButton(QWidget* parent, CommandButton::Glyph glyph, const QString& name, int left) {
  return Place(new CommandButton(glyph, parent), name, left, 3120, kTransportWidthTwips, kTransportHeightTwips);
}
CommandButton* MakeRangeButton(QWidget* parent, int band, int left, int top) {
  auto* b = Place(new CommandButton(CommandButton::Glyph::Dots, parent), Indexed("SSCommand1", band), left, top,
                  kSmallButtonTwips, kSmallButtonTwips);
  b->setToolTip(QStringLiteral("Frequency range, scale and width factor"));
  return b;
}

// The lamp picture for a toggle's state, drawn whenever the picture is asked for.
void WireLamp(SurfaceWidget* lamp, QAbstractButton* toggle, const char* colour) {
  // The lamp is the context object, so the connection ends with it. The lambda keeps the bare
  // toggle and colour pointers: the toggle has to live as long as the lamp can be painted, and the
  // colour must be a string that stays, such as the literals passed below. With no toggle the lamp
  // is always drawn in state 0.
  QObject::connect(lamp, &SurfaceWidget::paintRequested, lamp, [lamp, toggle, colour] {
    Led(lamp->surface(), 0, 0, kLampSizePx, kLampRimPx, toggle != nullptr && toggle->isChecked() ? 1 : 0, colour);
  });
  // A change of the toggle draws nothing itself; it asks for a paint, and the handler above reads
  // the new state then.
  if (toggle != nullptr) QObject::connect(toggle, &QAbstractButton::toggled, lamp, [lamp] { lamp->requestPaint(); });
}

// Small legends under and beside the controls, in logical pixels of the panel.
QRect Under(int left, int top, int width) { return QRect(Px(left) - 4, Px(top) + 1, Px(width) + 8, 7); }

}  // namespace

// Each run is first cell, last cell (inclusive) and value, with cell 0 at the right as in
// MakeMetersAndDigits. The runs cover cells 0 to 7 without gaps in each mode.
std::vector<CounterRun> RestingCounterRuns(bool hasFile, bool samplesMode) {
  if (!hasFile) return {{0, 7, -1}};
  if (samplesMode) return {{0, 7, 0}};
  // Three pairs of zeros in cells 7-6, 4-3 and 1-0; cells 5 and 2 between them take the same -1
  // that fills the whole counter when there is no file.
  return {{0, 1, 0}, {2, 2, -1}, {3, 4, 0}, {5, 5, -1}, {6, 7, 0}};
}

// Sets up the two meters as numbers 0 and 1 and the digits by cell, the numbers the drawing calls
// in WireRestingPictures use. BuildFrontPanel does not call this, so it is a separate step for the
// program.
void MakeMetersAndDigits() {
  MakeVu(kMeterBarInsetPx, kMeterBarInsetPx, kMeterBarWidthPx, kMeterBarLengthPx, kMeterSegmentCount, "VER", "VUL", 0);
  MakeVu(kMeterBarInsetPx, kMeterBarInsetPx, kMeterBarWidthPx, kMeterBarLengthPx, kMeterSegmentCount, "VER", "VUR", 1);
  // Digit 0 is the rightmost cell.
  for (int digit = 0; digit < kCounterDigits; ++digit)
    MakeDisplay(kRightmostDigitLeftPx - digit * kDigitPitchPx, kDigitTopPx, kDigitWidthPx, kDigitHeightPx, 1, digit);
}

// The order follows the knobs' layout numbers: frequency, width and gain for each parametric band
// (1 to 9), then frequency and gain for each shelf (10 to 13). Shelves have no width knob, hence
// the second loop.
std::vector<Knob*> FrontPanel::Knobs() const {
  std::vector<Knob*> out;
  for (int b = 0; b < kPeakBandCount; ++b) {
    out.push_back(frequencyKnobs[b]);
    out.push_back(widthKnobs[b]);
    out.push_back(gainKnobs[b]);
  }
  for (int b = kPeakBandCount; b < kBandCount; ++b) {
    out.push_back(frequencyKnobs[b]);
    out.push_back(gainKnobs[b]);
  }
  return out;
}

// Gathers what the user operates, in a fixed order by kind. Readouts, lamps, meters, the counter
// and the focus sink are left out, so a new control that edits or plays has to be added here by
// hand.
std::vector<QWidget*> FrontPanel::EditingControls() const {
  std::vector<QWidget*> out;
  for (auto* w : Knobs()) out.push_back(w);
  for (auto* w : gainRangeToggles) out.push_back(w);
  for (auto* w : typeToggles) out.push_back(w);
  for (auto* w : onToggles) out.push_back(w);
  out.push_back(bypassToggle);
  out.push_back(samplesToggle);
  out.push_back(volumeSlider);
  for (auto* w : rangeButtons) out.push_back(w);
  out.push_back(playButton);
  out.push_back(pauseButton);
  out.push_back(stopButton);
  return out;
}

// Reaches the panels, knobs, toggles and fader; readouts, lamps and the command buttons keep their
// own look. A new control that shows the panel colour needs a line here.
void FrontPanel::SetBackColor(const QColor& c) {
  for (auto* p : bandPanel) p->SetBackColor(c);
  volumePanel->SetBackColor(c);
  displayPanel->SetBackColor(c);
  for (auto* w : Knobs()) w->SetBackColor(c);
  for (auto* w : gainRangeToggles) w->SetBackColor(c);
  for (auto* w : typeToggles) w->SetBackColor(c);
  for (auto* w : onToggles) w->SetBackColor(c);
  bypassToggle->SetBackColor(c);
  samplesToggle->SetBackColor(c);
  volumeSlider->SetBackColor(c);
}

namespace {

// The panels, left to right: the shelf panel, bands 0 to 2, volume, display.
void BuildPanels(QWidget* window, FrontPanel& fp) {
  // Maps the place on screen to the panel index: slot 0 holds panel 3, the shelves, so panel 0
  // starts one panel width in and panel 2 fills slot 3. The rest of the code uses the panel index,
  // not the slot.
  const int bandOrder[4] = {3, 0, 1, 2};
  for (int slot = 0; slot < 4; ++slot) {
    const int i = bandOrder[slot];
    fp.bandPanel[i] = Place(new Panel3D(window), Indexed("SSPanel1", i), slot * kBandPanelWidthTwips, 0,
                            kBandPanelWidthTwips, kMainHeightTwips);
  }
  // The volume panel begins where the four band panels end, and the display panel follows it, so a
  // changed width moves everything to its right.
  const int volumeLeft = 4 * kBandPanelWidthTwips;
  const int displayLeft = volumeLeft + kVolumePanelWidthTwips;
  fp.volumePanel = Place(new Panel3D(window), QStringLiteral("SSPanel2"), volumeLeft, 0, kVolumePanelWidthTwips,
                         kMainHeightTwips);
  fp.displayPanel = Place(new Panel3D(window), QStringLiteral("SSPanel3"), displayLeft, 0, kDisplayPanelWidthTwips,
                          kMainHeightTwips);
}

// Parametric band b (0 to 2) on its panel.
void BuildParametricBand(FrontPanel& fp, int b) {
  Panel3D* p = fp.bandPanel[b];
  // Band 0 gets knobs 1 to 3, band 1 gets 4 to 6 and band 2 gets 7 to 9, in the order frequency,
  // width, gain.
  const int k = 1 + 3 * b;  // layout number of the band's first knob
  fp.frequencyKnobs[b] = MakeKnob(p, k, 120, 120);
  fp.frequencyReadouts[b] = MakeReadout(p, Indexed("Label3", b), 600, 240);
  fp.rangeButtons[b] = MakeRangeButton(p, b, 600, 600);
  fp.widthKnobs[b] = MakeKnob(p, k + 1, 120, 840);
  fp.widthReadouts[b] = MakeReadout(p, Indexed("Label4", b), 600, 960);
  fp.gainKnobs[b] = MakeKnob(p, k + 2, 120, 1560);
  fp.gainReadouts[b] = MakeReadout(p, Indexed("Label5", b), 600, 1680);
  // Each lamp lies just above its toggle: 2280 over 2400, 2640 over 2760 and 3240 over 3360.
  fp.gainRangeLamps[b] = MakeLamp(p, Indexed("Picture3", b), 360, 2280);
  fp.gainRangeToggles[b] = MakeToggle(p, QStringLiteral("GRange%1").arg(b), 120, 2400);
  fp.typeLamps[b] = MakeLamp(p, Indexed("Picture6", b), 360, 2640);
  fp.typeToggles[b] = MakeToggle(p, QStringLiteral("FType%1").arg(b), 120, 2760);
  fp.onLamps[b] = MakeLamp(p, Indexed("Picture8", b), 840, 3240);
  fp.onToggles[b] = MakeToggle(p, QStringLiteral("Mute%1").arg(b), 240, 3360);

  // Each of these tops is its knob's top plus 375: 120 gives 495, 840 gives 1215 and 1560 gives
  // 1935. A moved knob needs its legend moved too.
  p->AddLegend(Under(120, 495, kKnobTwips), QStringLiteral("FREQ"));
  p->AddLegend(Under(120, 1215, kKnobTwips), QStringLiteral("WIDTH"));
  p->AddLegend(Under(120, 1935, kKnobTwips), QStringLiteral("GAIN"));
  p->AddLegend(QRect(Px(600), Px(240) - 8, Px(465), 7), QStringLiteral("Hz"));
  p->AddLegend(QRect(Px(600), Px(960) - 8, Px(465), 7), QStringLiteral("Hz"));
  p->AddLegend(QRect(Px(600), Px(1680) - 8, Px(465), 7), QStringLiteral("dB"));
  // Shows the band counted from 1, beside the range button, while names and arrays count from 0.
  p->AddLegend(QRect(Px(750) + 1, Px(600) - 3, Px(1140) - Px(750) - 3, 16), QString::number(b + 1), Qt::AlignCenter, 13);
  p->AddLegend(QRect(Px(540) + 2, Px(2280) - 2, 30, 8), QStringLiteral("\u00B124dB"), Qt::AlignLeft | Qt::AlignVCenter);
  p->AddLegend(QRect(Px(540) + 2, Px(2640) - 2, 30, 8), QStringLiteral("2/3 OCT"), Qt::AlignLeft | Qt::AlignVCenter);
  p->AddLegend(QRect(Px(240), Px(3240) - 2, Px(600) - 3, 8), QStringLiteral("ON"), Qt::AlignRight | Qt::AlignVCenter);
  // Separates the knobs from the toggles and stops 4 pixels short of each edge. It reads the
  // panel's width, so the panel must already have its geometry.
  p->AddRule(QLine(4, Px(2190), p->width() - 5, Px(2190)));
}

// The shelf panel: the high shelf above, the low shelf below.
void BuildShelves(FrontPanel& fp) {
  // One panel carries both shelves, bands 3 and 4. They have a frequency and a gain knob each, but
  // no width, gain range or filter type controls, so those arrays are filled for bands 0 to 2
  // only.
  Panel3D* p = fp.bandPanel[3];
  fp.frequencyKnobs[3] = MakeKnob(p, 10, 120, 120);
  // The frequency readouts of the shelves are named Label4(3) and Label4(4), though Label4 is the
  // width readout in bands 0 to 2 and Label3 their frequency. Code that looks controls up by name
  // has to allow for this.
  fp.frequencyReadouts[3] = MakeReadout(p, Indexed("Label4", 3), 600, 240);
  fp.rangeButtons[3] = MakeRangeButton(p, 3, 600, 600);
  fp.gainKnobs[3] = MakeKnob(p, 11, 120, 840);
  fp.gainReadouts[3] = MakeReadout(p, Indexed("Label5", 3), 600, 960);
  fp.onToggles[3] = MakeToggle(p, QStringLiteral("Mute3"), 240, 1560);
  fp.onLamps[3] = MakeLamp(p, Indexed("Picture8", 3), 840, 1440);
  fp.frequencyKnobs[4] = MakeKnob(p, 12, 120, 1920);
  fp.frequencyReadouts[4] = MakeReadout(p, Indexed("Label4", 4), 600, 2040);
  fp.rangeButtons[4] = MakeRangeButton(p, 4, 600, 2400);
  fp.gainKnobs[4] = MakeKnob(p, 13, 120, 2640);
  fp.gainReadouts[4] = MakeReadout(p, Indexed("Label5", 4), 600, 2760);
  fp.onLamps[4] = MakeLamp(p, Indexed("Picture8", 4), 840, 3240);
  fp.onToggles[4] = MakeToggle(p, QStringLiteral("Mute4"), 240, 3360);

  p->AddLegend(Under(120, 495, kKnobTwips), QStringLiteral("FREQ"));
  p->AddLegend(Under(120, 1215, kKnobTwips), QStringLiteral("GAIN"));
  p->AddLegend(Under(120, 2295, kKnobTwips), QStringLiteral("FREQ"));
  p->AddLegend(Under(120, 3015, kKnobTwips), QStringLiteral("GAIN"));
  p->AddLegend(QRect(Px(600), Px(240) - 8, Px(465), 7), QStringLiteral("Hz"));
  p->AddLegend(QRect(Px(600), Px(960) - 8, Px(465), 7), QStringLiteral("dB"));
  p->AddLegend(QRect(Px(600), Px(2040) - 8, Px(465), 7), QStringLiteral("Hz"));
  p->AddLegend(QRect(Px(600), Px(2760) - 8, Px(465), 7), QStringLiteral("dB"));
  p->AddLegend(QRect(Px(750) + 1, Px(600) - 3, Px(1140) - Px(750) - 3, 16), QStringLiteral("HI"), Qt::AlignCenter, 9);
  p->AddLegend(QRect(Px(750) + 1, Px(2400) - 3, Px(1140) - Px(750) - 3, 16), QStringLiteral("LO"), Qt::AlignCenter, 9);
  p->AddLegend(QRect(Px(240), Px(1440) - 2, Px(600) - 3, 8), QStringLiteral("ON"), Qt::AlignRight | Qt::AlignVCenter);
  p->AddLegend(QRect(Px(240), Px(3240) - 2, Px(600) - 3, 8), QStringLiteral("ON"), Qt::AlignRight | Qt::AlignVCenter);
  // Divides the two shelves: the high shelf's toggle starts at 1560 above it, the low shelf's knob
  // at 1920 below.
  p->AddRule(QLine(4, Px(1815), p->width() - 5, Px(1815)));
}

// The volume panel: the fader, its readout and Bypass.
void BuildVolumePanel(FrontPanel& fp) {
  Panel3D* p = fp.volumePanel;
  fp.volumeSlider = Place(new VolumeFader(p), QStringLiteral("Slider1"), 120, 120, 600, 2535);
  // Set while the fader is new, so handlers connected later do not hear of this first value.
  fp.volumeSlider->setValue(40);
  fp.volumeReadout = MakeReadout(p, QStringLiteral("Label6"), 195, 2760);
  fp.bypassToggle = MakeToggle(p, QStringLiteral("Bypass"), 120, 3360);
  p->AddLegend(QRect(0, Px(2760) - 8, p->width(), 7), QStringLiteral("VOLUME dB"));
  p->AddLegend(QRect(0, Px(3360) - 9, p->width(), 7), QStringLiteral("BYPASS"));
  // The matched gain, in the legends' size, in the strip under the toggle.
  fp.matchReadout = new QLabel(p);
  fp.matchReadout->setObjectName(QStringLiteral("Label7"));
  // Fills the strip from the toggle's lower edge to the panel's bottom, so the height is whatever
  // the toggle leaves over.
  fp.matchReadout->setGeometry(0, Px(3360 + kWideToggleHeightTwips), p->width(), p->height() - Px(3360 + kWideToggleHeightTwips));
  fp.matchReadout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont small = fp.matchReadout->font();
  small.setPixelSize(7);
  fp.matchReadout->setFont(small);
  // Starts hidden; whoever has a matched gain to show must also show the label.
  fp.matchReadout->hide();
}

// The display panel: meters, overload lamp, counter, its mode toggle, transport.
void BuildDisplayPanel(FrontPanel& fp) {
  Panel3D* p = fp.displayPanel;
  fp.overloadLamp = MakeLamp(p, QStringLiteral("Picture9"), 240, 480);
  fp.leftMeter = Place(new SurfaceWidget(p), QStringLiteral("Picture1"), 620, 540, kMeterWidthTwips, kMeterHeightTwips);
  fp.rightMeter = Place(new SurfaceWidget(p), QStringLiteral("Picture2"), 1065, 540, kMeterWidthTwips, kMeterHeightTwips);
  fp.samplesToggle = Place(new ToggleButton(p), QStringLiteral("DisplaySamples"), 120, 2040, kSmallButtonTwips,
                           kSmallButtonTwips);
  fp.positionCounter = Place(new SurfaceWidget(p), QStringLiteral("Picture7"), 120, 2280, kCounterWidthTwips,
                             kCounterHeightTwips);
  // Play and pause have a lamp above them; stop has none.
  fp.playLamp = MakeLamp(p, QStringLiteral("Picture4"), 375, 2895);
  fp.pauseLamp = MakeLamp(p, QStringLiteral("Picture5"), 885, 2895);
  fp.playButton = MakeTransportButton(p, CommandButton::Glyph::Play, QStringLiteral("SSCommand2"), 225);
  fp.pauseButton = MakeTransportButton(p, CommandButton::Glyph::Pause, QStringLiteral("SSCommand3"), 720);
  fp.stopButton = MakeTransportButton(p, CommandButton::Glyph::Stop, QStringLiteral("SSCommand4"), 1215);
  fp.playButton->setToolTip(QStringLiteral("Play"));
  fp.pauseButton->setToolTip(QStringLiteral("Pause"));
  fp.stopButton->setToolTip(QStringLiteral("Stop"));
  // Takes the keyboard focus after each transport click; it lies beyond the
  // panel's right edge, so it is never seen.
  fp.focusSink = Place(new QPushButton(p), QStringLiteral("Command1"), 2000, 2520, 375, 375);

  // The remaining legends name the lamp, the two meters and the mode toggle; those of the meters
  // start at the meters' own left edges, 620 and 1065.
  p->AddLegend(QRect(0, 4, p->width(), 10), QStringLiteral("KELVARA"), Qt::AlignCenter, 9);
  p->AddLegend(QRect(0, 14, p->width(), 7), QStringLiteral("PARAMETRIC EQUALIZER"), Qt::AlignCenter, 5);
  p->AddLegend(QRect(Px(120), Px(480) - 9, 30, 7), QStringLiteral("OVER"), Qt::AlignLeft);
  p->AddLegend(QRect(Px(620), Px(1810) + 1, Px(255), 7), QStringLiteral("L"));
  p->AddLegend(QRect(Px(1065), Px(1810) + 1, Px(255), 7), QStringLiteral("R"));
  p->AddLegend(QRect(Px(270) + 3, Px(2040), 60, Px(150)), QStringLiteral("SAMPLES"), Qt::AlignLeft | Qt::AlignVCenter);
}

// The resting pictures of the lamps, meters and counter, drawn on every paint notice.
void WireRestingPictures(FrontPanel& fp) {
  // The counts match the builders: five bands have an on toggle, three have a filter type and a
  // gain range.
  for (int b = 0; b < 5; ++b) WireLamp(fp.onLamps[b], fp.onToggles[b], "RED");
  for (int b = 0; b < 3; ++b) {
    WireLamp(fp.typeLamps[b], fp.typeToggles[b], "YELLOW");
    WireLamp(fp.gainRangeLamps[b], fp.gainRangeToggles[b], "GREEN");
  }
  // No toggle stands behind these three, so this wiring draws them in state 0 at each paint
  // notice; showing them lit takes a drawing from elsewhere.
  WireLamp(fp.playLamp, nullptr, "GREEN");
  WireLamp(fp.pauseLamp, nullptr, "RED");
  WireLamp(fp.overloadLamp, nullptr, "RED");
  SurfaceWidget* left = fp.leftMeter;
  SurfaceWidget* right = fp.rightMeter;
  // The surface is fetched at each paint instead of being kept, and the same level of -1 is drawn
  // for both meters.
  QObject::connect(left, &SurfaceWidget::paintRequested, left, [left] { DrawVu(left->surface(), 0, 0, -1); });
  QObject::connect(right, &SurfaceWidget::paintRequested, right, [right] { DrawVu(right->surface(), 1, 1, -1); });
  SurfaceWidget* counter = fp.positionCounter;
  ToggleButton* samples = fp.samplesToggle;
  // The counter's handler keeps this pointer, so the FrontPanel must stay at its address for as
  // long as the counter can be painted. In return, hasFile and the mode toggle are asked at paint
  // time, not while building.
  FrontPanel* self = &fp;
  QObject::connect(counter, &SurfaceWidget::paintRequested, counter, [counter, samples, self] {
    for (const CounterRun& r : RestingCounterRuns(self->hasFile(), samples->isChecked()))
      DrawDisplay(counter->surface(), r.first, r.last, r.value, "RED");
  });
}

}  // namespace

// Expects an empty window and an unfilled FrontPanel, and is meant to run once: a second call
// would create a second set of widgets and redirect the pointers to it.
void BuildFrontPanel(QWidget* window, FrontPanel& fp) {
  window->setFixedSize(PxSize(kMainWidthTwips, kMainHeightTwips));
  BuildPanels(window, fp);
  for (int b = 0; b < 3; ++b) BuildParametricBand(fp, b);
  BuildShelves(fp);
  BuildVolumePanel(fp);
  BuildDisplayPanel(fp);
  WireRestingPictures(fp);
}

}  // namespace kv::ui
