/*
 * Carries a control change through the band model to the screen and the preview. A widget signal
 * reaches a handler here, which calls the matching eq::On function; that updates the host's
 * BandModel and controls_ and returns a Notice. ShowBand then writes a band's state back to its
 * widgets, and Pass redraws the curve, sends the coefficients and emits bandsChanged as the Notice
 * asks. Panel and host are held by reference and must outlive the object, whose destructor still
 * calls the host.
 */
#include "app/equalizer/ui/BandControls.h"

#include <QSignalBlocker>
#include <algorithm>

#include "app/equalizer/ui/FreqPar.h"
#include "app/messages/Messages.h"
#include "eqplot/eqplot20.h"
#if defined(KV_HAVE_EQPLAY)
#include "eqplay/eqplay25.h"
#endif

namespace kv::ui {

namespace eq = kv::eq;

namespace {

QString Text(int32_t value) { return QString::fromStdString(eq::NumberText(value)); }

// The settings keep the graph colour as red in the lowest byte; surfaces
// take 0x00RRGGBB.
uint32_t SurfaceColour(int32_t settingsColour) {
  // Swaps the outer two of the three colour bytes: 0x00112233 becomes 0x00332211. The masks drop
  // the top byte.
  const auto c = static_cast<uint32_t>(settingsColour);
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

constexpr int16_t kBandParameterCode = -3;

// Band indices from callers outside are checked; a wrong one does nothing.
bool IsBand(int band) { return band >= 0 && band < eq::kBands; }
bool IsParametric(int band) { return band >= 0 && band < eq::kParametricBands; }
constexpr int kSliderResetPosition = 40;

}  // namespace

QString ValueTip(int32_t value, const char* unit) {
  return QString::number(value) + QLatin1Char(' ') + QLatin1String(unit);
}

BandControls::BandControls(FrontPanel& panel, BandHost& host, QWidget* window)
    : QObject(window), panel_(panel), host_(host), window_(window) {
  setObjectName(QStringLiteral("BandControls"));
  Connect();
  host_.OfferCommands([this] { ResetBands(); }, [this] { RedrawResponse(); });
}

// The offered closures hold this object, so they are withdrawn before it goes; otherwise the host
// could call into freed memory.
BandControls::~BandControls() { host_.OfferCommands(nullptr, nullptr); }

eq::BandModel& BandControls::Model() { return host_.Bands(); }
const eq::BandModel& BandControls::Model() const { return host_.Bands(); }
int32_t BandControls::SampleRate() const { return host_.SampleRate(); }
QColor BandControls::SharedBackColor() const {
  const QColor c = host_.SharedBackColor();
  return c.isValid() ? c : DefaultBackColor();
}

// Toggles are joined through toggled, which setChecked raises too, so a change from code runs the
// same handling as a click. The band index is captured by value, since the loop variable is gone
// when a signal arrives.
void BandControls::Connect() {
  for (int b = 0; b < eq::kBands; ++b) {
    Knob* freq = panel_.frequencyKnob(b);
    connect(freq, &Knob::valueChanged, this, [this, b] { FrequencyKnobTurned(b); });
    connect(freq, &Knob::refreshNotice, this, [this, b] { RefreshFrequencyDisplay(b); });
    freq->SetTipText([this, b] { return ValueTip(Model().Frequency[b], "Hz"); });
    Knob* gain = panel_.gainKnob(b);
    connect(gain, &Knob::valueChanged, this, [this, b] { GainKnobTurned(b); });
    // The tip shows the knob's gain, because BandGains is 0 while the band is off or bypassed.
    gain->SetTipText([this, b] { return ValueTip(controls_.GainKnob[b], "dB"); });
    connect(panel_.onToggle(b), &QAbstractButton::toggled, this, [this, b](bool on) { OnToggled(b, on); });
    connect(panel_.rangeButton(b), &QAbstractButton::clicked, this, [this, b] { OpenFrequencyDialog(b); });
  }
  for (int b = 0; b < eq::kParametricBands; ++b) {
    Knob* width = panel_.widthKnob(b);
    connect(width, &Knob::valueChanged, this, [this, b] { WidthKnobTurned(b); });
    width->SetTipText([this, b] { return ValueTip(Model().Width[b], "Hz"); });
    connect(panel_.typeToggle(b), &QAbstractButton::toggled, this,
            [this, b](bool pressed) { FilterTypeToggled(b, pressed); });
    connect(panel_.gainRangeToggle(b), &QAbstractButton::toggled, this,
            [this, b](bool pressed) { GainRangeToggled(b, pressed); });
  }
  connect(panel_.bypassToggle, &QAbstractButton::toggled, this, [this](bool pressed) { BypassToggled(pressed); });
  connect(panel_.volumeSlider, &QAbstractSlider::valueChanged, this, [this](int v) { SliderMoved(v); });
}

// ---- the three routines ------------------------------------------------------

void BandControls::RefreshFrequencyDisplay(int band) {
  if (!IsBand(band)) return;
  eq::RefreshFrequencyDisplay(Model(), band);
  ShowBand(band);
}

void BandControls::RedrawResponse() {
  kv::SurfaceWidget* picture = host_.MonitorPicture();
  if (picture == nullptr) return;
  KvSurface* s = picture->surface();
  const int32_t width = kv_surface_width(s);
  const int32_t height = kv_surface_height(s);
  if (width <= 0 || height <= 0) return;
  const eq::BandModel& m = Model();
  // The copy starts at zero and is filled only without bypass, so a bypassed response is drawn
  // with zero gains.
  int16_t gains[eq::kBands] = {};
  if (!controls_.Bypass) std::copy(std::begin(m.BandGains), std::end(m.BandGains), gains);
  // The picture's fill and line colour is the graph colour; a remade surface
  // starts with its own, so it is chosen again for every drawing.
  const uint32_t colour = SurfaceColour(host_.GraphColor());
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, colour);
  KvGdiObject* brush = kv_create_brush(colour);
  KvGdiObject* oldPen = kv_select_object(s, pen);
  KvGdiObject* oldBrush = kv_select_object(s, brush);
  const eq::BandCoefficients& k = m.Coefficients;
  // graph takes 16-bit sizes: without the limit, a width of 40000 would arrive as -25536.
  graph(s, static_cast<int16_t>(std::min<int32_t>(width, INT16_MAX)),
        static_cast<int16_t>(std::min<int32_t>(height, INT16_MAX)), SampleRate(), m.Frequency, k.b0, k.b1, k.b2,
        k.a1, k.a2, gains, host_.LogMode() ? 1 : 0);
  // Ours are never left selected: the next select would hand them back
  // (graph selects what it found back in), freed.
  kv_select_object(s, oldPen);
  kv_select_object(s, oldBrush);
  kv_delete_object(pen);
  kv_delete_object(brush);
}

void BandControls::PublishBandChange(int band, int16_t code) {
  // The index is tested first, since BandOn would otherwise be read outside its array. The band
  // must already be designed, because curve and preview take the model's coefficients as they
  // stand.
  if (!IsBand(band) || controls_.Bypass || !controls_.BandOn[band]) return;
  RedrawResponse();
  SendToPreview(code);
  emit bandsChanged();
}

void BandControls::SendToPreview(int16_t code) {
  // filterSent follows only a ChangeFilter call, so a build without KV_HAVE_EQPLAY sends and emits
  // nothing even while a preview runs.
  if (!host_.PreviewRunning()) return;
#if defined(KV_HAVE_EQPLAY)
  const eq::BandModel& m = Model();
  const eq::BandCoefficients& k = m.Coefficients;
  ChangeFilter(panel_.rightMeter->surface(), panel_.leftMeter->surface(), code, k.b0, k.b1, k.b2, k.a1, k.a2,
               m.MasterGain, m.MasterGain, m.BandGains);
  emit filterSent(code);
#else
  (void)code;
#endif
}

void BandControls::Pass(const eq::Notice& n) {
  if (n.Redraw) RedrawResponse();
  if (n.Send) SendToPreview(n.Code);
  // A notice asking for both redraw and send still raises the signal once, and one asking for
  // neither raises none.
  if (n.Redraw || n.Send) emit bandsChanged();
}

// Works on a copy, so the running model keeps its bypassed gains. A band at gain 0 is not designed
// and keeps the coefficients it was copied with, so read them only beside a gain other than 0.
eq::BandModel BandControls::EqualisedModel() const {
  eq::BandModel m = Model();
  for (int b = 0; b < eq::kBands; ++b) {
    m.BandGains[b] = controls_.BandOn[b] ? controls_.GainKnob[b] : int16_t{0};
    if (m.BandGains[b] != 0) eq::DesignBand(m, b, SampleRate());
  }
  return m;
}

// The widgets are updated first, so receivers of bandsChanged find them in step, and they are
// updated even if the notice asks for nothing.
void BandControls::Show(int band, const eq::Notice& n) {
  ShowBand(band);
  Pass(n);
}

// ---- reset -------------------------------------------------------------------

void BandControls::ResetBands() {
  // Comes first, so that toggled handlers run by the setChecked calls below send nothing to the
  // preview.
  host_.SetPreviewRunning(false);
  // The model runs the click handling of every toggle whose state changes;
  // the widgets then follow, and each toggled() finds the model already there.
  eq::ResetBands(Model(), controls_, SampleRate());
  for (int b = 0; b < eq::kBands; ++b) {
    ShowBand(b);
    panel_.onToggle(b)->setChecked(controls_.BandOn[b]);
  }
  for (int b = 0; b < eq::kParametricBands; ++b) {
    panel_.typeToggle(b)->setChecked(controls_.TypePressed[b]);
    panel_.gainRangeToggle(b)->setChecked(controls_.RangePressed[b]);
  }
  panel_.bypassToggle->setChecked(controls_.Bypass);
  // Drawn explicitly, because toggles that already stood right raise no signal and so cause no
  // drawing.
  RedrawResponse();
  // The slider is positioned without running its rule: MasterGain stays 0.0
  // and the readout says so until the user moves it.
  {
    // Unblocked, a move to 40 would run SliderMoved and turn the gain into -0.54.
    const QSignalBlocker quiet(panel_.volumeSlider);
    panel_.volumeSlider->setValue(kSliderResetPosition);
  }
  panel_.volumeReadout->setText(QString::fromStdString(eq::MasterGainText(Model().MasterGain)));
  emit bandsChanged();
}

// ---- the user's notices ------------------------------------------------------

void BandControls::FrequencyKnobTurned(int band) {
  Show(band, eq::OnFrequencyKnob(Model(), controls_, band, panel_.frequencyKnob(band)->Value(), SampleRate()));
}

void BandControls::WidthKnobTurned(int band) {
  Show(band, eq::OnWidthKnob(Model(), controls_, band, panel_.widthKnob(band)->Value(), SampleRate()));
}

void BandControls::GainKnobTurned(int band) {
  const auto value = static_cast<int16_t>(panel_.gainKnob(band)->Value());
  Show(band, eq::OnGainKnob(Model(), controls_, band, value, SampleRate()));
}

void BandControls::OnToggled(int band, bool on) {
  Show(band, eq::OnBandToggle(Model(), controls_, band, on, SampleRate()));
}

// Releasing the toggle can lower the range, and with it the frequency and its knob, so the whole
// band is shown again, not just the width.
void BandControls::FilterTypeToggled(int band, bool pressed) {
  Show(band, eq::OnFilterTypeToggle(Model(), controls_, band, pressed, SampleRate()));
}

void BandControls::GainRangeToggled(int band, bool pressed) {
  Show(band, eq::OnGainRangeToggle(Model(), controls_, band, pressed, SampleRate()));
}

// No band is shown again, because bypass changes the applied gains and leaves the knobs' gains
// alone.
void BandControls::BypassToggled(bool pressed) { Pass(eq::OnBypass(Model(), controls_, pressed, SampleRate())); }

void BandControls::SliderMoved(int position) {
  const eq::Notice n = eq::OnSlider(Model(), controls_, position);
  // The text comes from the model, so OnSlider must run first; position 100 then reads -2.13.
  panel_.volumeReadout->setText(QString::fromStdString(eq::MasterGainText(Model().MasterGain)));
  Pass(n);
}

// ---- setting the controls from code ------------------------------------------

void BandControls::SetFrequencyKnob(int band, int position) {
  if (!IsBand(band)) return;
  controls_.FrequencyKnob[band] = std::clamp(position, 1, 100);
  panel_.frequencyKnob(band)->SetValue(controls_.FrequencyKnob[band]);
  RefreshFrequencyDisplay(band);
}

void BandControls::SetWidthKnob(int band, int position) {
  if (!IsParametric(band)) return;
  panel_.widthKnob(band)->SetValue(position);
  WidthKnobTurned(band);
}

// GainKnobTurned reads the knob back, so the model gets the clamped value: 20 on the narrow range
// arrives as 12. Press the wide range before setting a larger gain.
void BandControls::SetGainKnob(int band, int value) {
  if (!IsBand(band)) return;
  panel_.gainKnob(band)->SetValue(value);
  GainKnobTurned(band);
}

void BandControls::SetBandOn(int band, bool on) {
  if (IsBand(band)) panel_.onToggle(band)->setChecked(on);
}
void BandControls::SetFilterTypePressed(int band, bool pressed) {
  if (IsParametric(band)) panel_.typeToggle(band)->setChecked(pressed);
}
void BandControls::SetGainRangePressed(int band, bool pressed) {
  if (IsParametric(band)) panel_.gainRangeToggle(band)->setChecked(pressed);
}
void BandControls::SetBypass(bool pressed) { panel_.bypassToggle->setChecked(pressed); }

void BandControls::FrequencyParametersChanged(int band) {
  if (!IsBand(band)) return;
  // The order counts: positioning the knob recomputes a parametric band's Width, the design below
  // uses it, and publishing reads the designed coefficients.
  PositionFrequencyKnob(band);
  if (Model().BandGains[band] != 0) eq::DesignBand(Model(), band, SampleRate());
  PublishBandChange(band, kBandParameterCode);
}

void BandControls::OpenFrequencyDialog(int band) {
  if (!IsBand(band)) return;
  // The button gives the focus away first, so that it does not keep a focus
  // frame behind the dialog.
  panel_.focusSink->setFocus(Qt::OtherFocusReason);
  FreqPar dialog(*this, band, window_);
  kv::shell::RunModal(&dialog, QStringLiteral("band %1").arg(band));
}

// ---- showing the model -------------------------------------------------------

void BandControls::ShowBand(int band) {
  const eq::BandModel& m = Model();
  panel_.frequencyKnob(band)->SetValue(controls_.FrequencyKnob[band]);
  panel_.frequencyReadout(band)->setText(Text(m.Frequency[band]));
  Knob* gain = panel_.gainKnob(band);
  // The range goes before the value: after a switch to the wide range, a gain of 20 would be
  // clamped to 12 by a knob still on the narrow one.
  gain->SetRange(eq::GainKnobMin(controls_, band), eq::GainKnobMax(controls_, band));
  gain->SetValue(controls_.GainKnob[band]);
  panel_.gainReadout(band)->setText(Text(controls_.GainKnob[band]));
  if (band < eq::kParametricBands) {
    panel_.widthKnob(band)->SetValue(controls_.WidthKnob[band]);
    panel_.widthReadout(band)->setText(Text(m.Width[band]));
  }
}

}  // namespace kv::ui
