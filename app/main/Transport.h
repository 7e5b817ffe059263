// The preview transport on the main window: play, pause and stop, the
// counter's time/samples toggle, the Space key, and the messages for the
// preview engine's error codes. The engine enables and disables the three
// buttons itself once a preview has started or stopped.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "app/equalizer/ui/FrontPanel.h"

class QWidget;

namespace kv::shell {

// Bytes per preview block for a latency in milliseconds: latency / 500 x
// channels x rate in double precision from left to right, rounded half to
// even, then cut to whole 16-bit frames (a multiple of 4 for stereo, of 2
// for mono).
int32_t BlockBytesFor(double latencyMs, int32_t channels, int32_t sampleRate);

// The same figure before the cut to whole frames (the preferences dialog
// shows it while the latency is typed).
int32_t LatencyBytesFor(double latencyMs, int32_t channels, int32_t sampleRate);

// The text for an engine result code; code 9 names the device between double
// quotes. A code the engine never gives gets a plain text with its number.
QString PreviewErrorText(int32_t code, const QString& deviceName);

// The message box for an engine result code (stop icon, OK, "Kelvara"),
// naming the current output device.
void ShowPreviewError(QWidget* parent, int32_t code);

class Transport : public QObject {
  Q_OBJECT
 public:
  // Wires the front panel's transport buttons, the DisplaySamples toggle and
  // the Space key of `window`, and plugs the program's StopPreview.
  Transport(QWidget* window, kv::ui::FrontPanel& front);
  ~Transport() override;

  void PlayClick();
  void PauseClick();
  void StopClick();
  void DisplaySamplesClick();
  // Space: stops a playing or paused preview, else starts one when the play
  // button is enabled.
  void SpaceKey();

 private:
  QWidget* window_;
  kv::ui::FrontPanel& front_;
};

}  // namespace kv::shell
