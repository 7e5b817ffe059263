// What the band controls need of the program that holds them: the band
// model they change, the file's rate, the colours and scale of the curve,
// the monitor's picture and the preview's running flag. The main window
// hands one over (over its program state); tests hand over their own.
#pragma once

#include <QColor>
#include <cstdint>
#include <functional>

#include "app/equalizer/BandModel.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::ui {

class BandHost {
 public:
  virtual ~BandHost() = default;

  virtual eq::BandModel& Bands() = 0;
  // The opened file's rate, samples/s.
  virtual int32_t SampleRate() const = 0;
  // The panels' colour; invalid when none was set.
  virtual QColor SharedBackColor() const = 0;
  // The curve's colour, 0x00BBGGRR (red in the lowest byte, as the settings store it).
  virtual int32_t GraphColor() const = 0;
  // True for the logarithmic frequency axis.
  virtual bool LogMode() const = 0;
  // The monitor's picture while the monitor is shown, else null.
  virtual kv::SurfaceWidget* MonitorPicture() = 0;
  virtual bool PreviewRunning() const = 0;
  virtual void SetPreviewRunning(bool running) = 0;
  // The band controls' ResetBands and RedrawResponse for the rest of the
  // program; both empty again when the controls go.
  virtual void OfferCommands(std::function<void()> resetBands, std::function<void()> redrawResponse) = 0;
};

}  // namespace kv::ui
