// The behaviour of the front panel's band controls: every knob, toggle, the
// volume slider and the range buttons change the program's band model, and the
// change travels on to the readouts, the lamps, the monitor's curve and, while
// a file plays, the preview engine.
//
// BandControls owns no widget. It works on the FrontPanel it is given and on
// its host's BandModel, and keeps the state of the controls the model
// depends on (ControlState) in step with the widgets. A user's action and the
// public setters below take the same road, so a preset applied through them
// behaves exactly as if a person had set the controls.
//
// Knobs and the slider positioned from code send no notice of their own (the
// Knob widget is silent for code); each setter runs the handling named for it.
// Toggles set from code run their click handling when, and only when, their
// state changes (toggled() comes only on a change).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "app/equalizer/BandModel.h"
#include "app/equalizer/ui/BandHost.h"
#include "app/equalizer/ui/FrontPanel.h"

namespace kv::ui {

class BandControls : public QObject {
  Q_OBJECT
 public:
  // Connects the panel's controls and offers ResetBands and RedrawResponse
  // to `host` (withdrawn again on destruction). `window` is the parent of
  // the frequency parameters dialog.
  BandControls(FrontPanel& panel, BandHost& host, QWidget* window);
  ~BandControls() override;
  BandControls(const BandControls&) = delete;
  BandControls& operator=(const BandControls&) = delete;

  // The band defaults for SoundFile.SampleRate with every control to match:
  // PreviewRunning false, frequency knobs at 1, width knobs at 1, gain knobs
  // at 0, every band on, bypass, filter type and gain range released, the
  // curve redrawn, the slider at 40 with "0.00" (MasterGain stays 0.0).
  void ResetBands();

  // The three routines that carry a band change on.
  // Clears FrequencyTyped, writes the frequency readout and, for a parametric
  // band, recomputes Width and writes its readout. Designs nothing.
  void RefreshFrequencyDisplay(int band);
  // Draws the curve into the monitor's graph picture, when the monitor is shown.
  void RedrawResponse();
  // Unless Bypass is pressed or the band is off: RedrawResponse, then, while a
  // preview plays, ChangeFilter with `code` (-3 for a band parameter).
  void PublishBandChange(int band, int16_t code);

  // Setting the controls from code, as a preset apply does; each runs what a
  // user's action would. A band index out of range does nothing.
  // Positions the frequency knob (clamped to 1..100) and runs RefreshFrequencyDisplay.
  void SetFrequencyKnob(int band, int position);
  // The knob at PositionFromFrequency of the band's current Frequency.
  void PositionFrequencyKnob(int band) { SetFrequencyKnob(band, kv::eq::PositionFromFrequency(Model(), band)); }
  // Positions a width knob (bands 0-2) and runs its turn handling.
  void SetWidthKnob(int band, int position);
  // Sets a gain knob (clamped into its range) and runs its turn handling.
  void SetGainKnob(int band, int value);
  // Press or release a toggle; its click handling runs when the state changes.
  void SetBandOn(int band, bool on);
  void SetFilterTypePressed(int band, bool pressed);  // pressed: FilterType 0
  void SetGainRangePressed(int band, bool pressed);   // pressed: +-24 dB
  void SetBypass(bool pressed);

  // After the frequency dialog wrote RangeMin, RangeMax, Frequency and
  // ScaleMode: the knob to the new frequency, its readouts, the design (when
  // the band is active) and PublishBandChange with -3.
  void FrequencyParametersChanged(int band);

  // Opens the frequency parameters dialog for a band, modally (the range
  // button's click).
  void OpenFrequencyDialog(int band);

  const kv::eq::ControlState& Controls() const { return controls_; }
  kv::eq::BandModel& Model();
  const kv::eq::BandModel& Model() const;
  int32_t SampleRate() const;
  // The program's shared background colour (our default before start-up set one).
  QColor SharedBackColor() const;
  FrontPanel& Panel() { return panel_; }

   // The band model as it is with Bypass released: the switched-on bands at
  // their knobs' gains, designed (while Bypass is pressed the model's gains
  // are 0 and its coefficients may be older).
  kv::eq::BandModel EqualisedModel() const;
  bool BypassPressed() const { return controls_.Bypass; }

signals:
  // ChangeFilter was called with this code (only while a preview plays).
  void filterSent(int code);
  // A knob, toggle, the frequency dialog, the volume or a reset changed the bands.
  void bandsChanged();

 private:
  // The users' notices.
  void FrequencyKnobTurned(int band);
  void WidthKnobTurned(int band);
  void GainKnobTurned(int band);
  void OnToggled(int band, bool on);
  void FilterTypeToggled(int band, bool pressed);
  void GainRangeToggled(int band, bool pressed);
  void BypassToggled(bool pressed);
  void SliderMoved(int position);

  // Where a model handler asks its change to go.
  void Pass(const kv::eq::Notice& n);
  // After a band handler of the model: the band's controls, then the notice.
  void Show(int band, const kv::eq::Notice& n);
  void SendToPreview(int16_t code);
  // Knob positions, gain ranges and readouts of a band after the model.
  void ShowBand(int band);
  void Connect();

  FrontPanel& panel_;
  BandHost& host_;
  QWidget* window_;
  kv::eq::ControlState controls_;
};

// The readout text with its unit, as the knobs' tooltips show it: "1000 Hz", "-12 dB".
QString ValueTip(int32_t value, const char* unit);

}  // namespace kv::ui
