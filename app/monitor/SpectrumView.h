// The live spectrum over the monitor's picture: a widget of the picture's
// size on top of it that, while it has a spectrum to show, shows the curve's
// picture with the spectrum drawn under the curve; otherwise it is hidden
// and the picture shows as graph drew it.
//
// It analyses only while the monitor is shown, the spectrum is on and a
// file plays (not paused): then a timer reads the engine's spectrum tap
// about 30 times a second. Paused, the last spectrum stays without a timer;
// stopped or ended, it goes.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/monitor/Spectrum.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::monitor {

class SpectrumView : public QWidget {
  Q_OBJECT
 public:
  // Sits over `picture`, with the same parent and place.
  explicit SpectrumView(kv::SurfaceWidget* picture);
  ~SpectrumView() override;

  void SetSource(SpectrumSource source);
  SpectrumSource Source() const { return source_; }
  void SetChannels(SpectrumChannels channels) { channels_ = channels; }
  SpectrumChannels Channels() const { return channels_; }
  void SetPeakHold(bool on);
  bool PeakHold() const { return peakHold_; }
  // The curve's colour (0x00RRGGBB) and the frequency scale the picture is drawn with.
  void SetCurve(uint32_t colour, bool logScale);

  // The monitor window was shown or hidden.
  void SetMonitorShown(bool shown);
  // Looks again whether to analyse: after the preview started, paused,
  // went on or stopped.
  void Follow();

  // Whether the analysis timer runs.
  bool Analysing() const { return timer_.isActive(); }
  // The analysis, for tests and the benchmark.
  const SpectrumAnalyser& Analyser() const { return analyser_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();
  void Stop(bool clear);
  void UpdateTap();
  bool Wanted() const { return shown_ && source_ != SpectrumSource::Off; }

  kv::SurfaceWidget* picture_;
  SpectrumSource source_ = SpectrumSource::After;
  SpectrumChannels channels_ = SpectrumChannels::Louder;
  bool peakHold_ = true;
  bool shown_ = false;
  uint32_t curveColour_ = 0xFF0000;
  bool log_ = true;
  QTimer timer_{this};
  QElapsedTimer since_;  // since the last analysis
  SpectrumAnalyser analyser_;
  std::vector<int16_t> samples_;
  QImage composed_;
};

}  // namespace kv::monitor
