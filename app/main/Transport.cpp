/*
 * Drives the preview from the main window: a play click turns the latency setting into a block
 * size, hands the current file, coefficients, gains and drawing surfaces to the engine, and shows
 * a message when the result code is not 0. PreviewRunning in Program() is the state shared with
 * the other parts; it is set before they are told of a change, since the callback carries no
 * argument. Parts without access to this class stop a preview through the function that the
 * constructor plugs into Program().
 */
#include "app/main/Transport.h"

#include <QShortcut>
#include <QWidget>

#include "app/equalizer/BandModel.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "eqplay/eqplay25.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::shell {

// The divisor 500 comes from two bytes a sample and 1000 milliseconds a second. At 100 ms, stereo,
// 44100 Hz: 0.2 x 2 x 44100 = 17640 bytes.
int32_t LatencyBytesFor(double latencyMs, int32_t channels, int32_t sampleRate) {
  const double bytes = latencyMs / 500.0 * channels * sampleRate;
  // Written as a negated comparison so that NaN also gives 0, along with zero and negative
  // products.
  if (!(bytes > 0.0)) return 0;
  // Capped before the cast, because converting a double outside the range of int32_t is undefined.
  if (bytes >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(kv::eq::RoundHalfEven(bytes));
}

// Cutting downwards keeps a block from ending inside a frame. At 33 ms and 44100 Hz, stereo gives
// 5821.2, rounded to 5821 and cut to 5820; mono gives 2910.6, rounded to 2911 and cut to 2910. A
// latency too short for one frame gives 0.
int32_t BlockBytesFor(double latencyMs, int32_t channels, int32_t sampleRate) {
  const int32_t bytes = LatencyBytesFor(latencyMs, channels, sampleRate);
  return bytes - (channels != 1 ? bytes % 4 : bytes % 2);
}

// Takes the device name as a parameter, so the text depends on nothing in Program(). Code 0 has no
// case of its own, as PlayClick asks for a text only after a failure.
QString PreviewErrorText(int32_t code, const QString& deviceName) {
  switch (code) {
    case 1: return QStringLiteral("An error occurred while opening the soundfile.");
    case 2: return QStringLiteral("Internal buffer cannot be allocated.");
    case 3: return QStringLiteral("This is not a WAV file.");
    case 4: return QStringLiteral("WAV file is corrupted.");
    case 5: return QStringLiteral("Out of memory. Format chunk cannot be allocated.");
    case 6: return QStringLiteral("Failed to lock memory for format chunk.");
    case 7: return QStringLiteral("Failed to read format chunk.");
    case 8: return QStringLiteral("This is not a PCM file.");
    case 9:
      return QStringLiteral("The \"") + deviceName +
             QStringLiteral("\" playback device does not support this audio format.");
    case 10: return QStringLiteral("WAV file has no data chunk.");
    case 11: return QStringLiteral("The data chunk has no data.");
    case 12:
      return QStringLiteral(
          "Playback device is in use by another application. Close the application that is using the "
          "device and try again.");
    case 13: return QStringLiteral("Out of memory. Try to reduce the player latency time.");
    case 14: return QStringLiteral("Failed to lock memory for data chunk 1.");
    case 15: return QStringLiteral("Out of memory. Try to reduce the player latency time.");
    case 16: return QStringLiteral("Failed to lock memory for data chunk 2.");
    case 17: return QStringLiteral("Failed to set timer.");
    case 18: return QStringLiteral("Not enough memory for header.");
    case 19: return QStringLiteral("Failed to lock memory for header.");
    case 20: return QStringLiteral("Not enough memory for instance data.");
    case 21: return QStringLiteral("Failed to lock memory for instance data.");
    case 22: return QStringLiteral("Unable to prepare wave header.");
    case 23: return QStringLiteral("Unable to prepare wave header1.");
    case 24: return QStringLiteral("Unable to prepare wave header2.");
    case 25: return QStringLiteral("Unable to get file position");
    case 26: return QStringLiteral("The player can only play 16-bit mono or stereo files.");
    case -1: return QStringLiteral("Failed to read data chunk 1.");
    case -2: return QStringLiteral("Failed to read data chunk 2.");
    default: return QStringLiteral("The player could not start (error %1).").arg(code);
  }
}

namespace {

// The check is needed because calling an empty std::function throws, and the slot is empty until a
// follower is offered.
void TellPreviewChanged() {
  if (Program().PreviewChanged) Program().PreviewChanged();
}

}  // namespace

void ShowPreviewError(QWidget* parent, int32_t code) {
  ShowMessage(parent, QMessageBox::Critical, kAppTitle,
              PreviewErrorText(code, QString::fromStdString(Program().Settings.DeviceName)));
}

// The window is the QObject parent and deletes this object with itself. The front panel is held by
// reference only, so it must outlive the clicks connected here.
Transport::Transport(QWidget* window, kv::ui::FrontPanel& front) : QObject(window), window_(window), front_(front) {
  connect(front_.playButton, &QAbstractButton::clicked, this, &Transport::PlayClick);
  connect(front_.pauseButton, &QAbstractButton::clicked, this, &Transport::PauseClick);
  connect(front_.stopButton, &QAbstractButton::clicked, this, &Transport::StopClick);
  connect(front_.samplesToggle, &QAbstractButton::clicked, this, &Transport::DisplaySamplesClick);
  // A window-wide shortcut: it wins over a focused toggle or knob (which would
  // otherwise take Space as a click), while text boxes keep their Space.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), window);
  space->setObjectName(QStringLiteral("SpaceShortcut"));
  space->setContext(Qt::WindowShortcut);
  connect(space, &QShortcut::activated, this, &Transport::SpaceKey);
  // Captures nothing and works on Program() alone. Unlike StopClick it leaves the keyboard focus
  // where it is, so a caller elsewhere does not lose it.
  Program().StopPreview = [] {
    ::StopPreview();
    Program().PreviewRunning = false;
    TellPreviewChanged();
  };
}

// Empties the slot, so that callers who check before calling find nothing plugged in once the
// transport is gone.
Transport::~Transport() { Program().StopPreview = nullptr; }

void Transport::PlayClick() {
  ProgramState& prog = Program();
  // Disabled before the engine is called, so that another click cannot start a second preview
  // meanwhile.
  front_.playButton->setEnabled(false);
  const int32_t channels = prog.SoundFile.Channels;
  // Worked out anew for each start, so a changed latency or a file with another rate or channel
  // count takes effect at the next play.
  prog.BlockBytes = BlockBytesFor(prog.Settings.Latency, channels, prog.SoundFile.SampleRate);
  kv::eq::BandModel& m = prog.Bands;
  // Bypass plays the file with the master gain only.
  if (front_.bypassToggle->isChecked())
    for (int16_t& g : m.BandGains) g = 0;
  const kv::eq::BandCoefficients& c = m.Coefficients;
  const int32_t result =
      Preview(kv::WindowHandleFor(front_.playButton), kv::WindowHandleFor(front_.stopButton),
              kv::WindowHandleFor(front_.pauseButton), front_.rightMeter->surface(), front_.leftMeter->surface(),
              front_.overloadLamp->surface(), front_.playLamp->surface(), front_.pauseLamp->surface(),
              front_.positionCounter->surface(), prog.DeviceIndex, prog.CurrentPath.c_str(), 0, prog.BlockBytes,
              c.b0, c.b1, c.b2, c.a1, c.a2, m.MasterGain, m.MasterGain, m.BandGains);
  if (result == 0) {
    prog.PreviewRunning = true;
    TellPreviewChanged();
  } else {
    // The flag and the engine are settled before the message appears, so code that runs while the
    // box is open does not see a running preview.
    prog.PreviewRunning = false;
    ::StopPreview();
    ShowPreviewError(window_, result);
  }
  front_.focusSink->setFocus();
}

// Serves both pausing and going on. PreviewRunning is left alone, so a paused preview still counts
// as running.
void Transport::PauseClick() {
  PausePreview();
  TellPreviewChanged();
  front_.focusSink->setFocus();
}

void Transport::StopClick() {
  ::StopPreview();
  Program().PreviewRunning = false;
  TellPreviewChanged();
  front_.focusSink->setFocus();
}

void Transport::DisplaySamplesClick() {
  // The engine's display mode is -1 for samples and 0 for time.
  ChangeDisplayMode(front_.samplesToggle->isChecked() ? -1 : 0, front_.positionCounter->surface());
  // While a file plays the engine's next tick draws the new layout.
  if (!Program().PreviewRunning) front_.positionCounter->requestPaint();
}

void Transport::SpaceKey() {
  // Stop is tested first, so Space ends a preview rather than starting another. The state is read
  // from the window handles, the same ones through which the engine is given the buttons; with
  // both disabled, Space does nothing.
  if (kv_window_is_enabled(kv::WindowHandleFor(front_.stopButton)) != 0)
    StopClick();
  else if (kv_window_is_enabled(kv::WindowHandleFor(front_.playButton)) != 0)
    PlayClick();
}

}  // namespace kv::shell
