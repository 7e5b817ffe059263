// What the monitor window needs of the program that shows it: the settings
// that hold its place, colour and scale, the panels' colour, the file's
// rate, whether it is shown, the band controls' drawing of the curve, a
// way to offer its picture to them, and news of the preview. The main window hands one over.
#pragma once

#include <QColor>
#include <cstdint>
#include <functional>

#include "app/settings/Settings.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::monitor {

class MonitorHost {
 public:
  virtual ~MonitorHost() = default;

  // MonitorLeft and MonitorTop (twips) are read at the load and written at
  // every move; GraphColor and LogMode are read at every drawing.
  virtual kv::settings::Settings& Settings() = 0;
  virtual QColor SharedBackColor() const = 0;
  // The opened file's rate, samples/s.
  virtual int32_t SampleRate() const = 0;
  virtual bool MonitorShown() const = 0;
  virtual void SetMonitorShown(bool shown) = 0;
  // Draws the curve into the picture (the band controls' RedrawResponse), when there is one.
  virtual void RedrawResponse() = 0;
  // The picture for the curve: the window's while shown, else null; an
  // empty function when the window goes.
  virtual void OfferPicture(std::function<kv::SurfaceWidget*()> picture) = 0;
  // What to call whenever a preview starts, pauses, goes on or stops (the
  // live spectrum follows it); an empty function when the window goes.
  virtual void OfferPreviewFollower(std::function<void()> changed) = 0;
};

}  // namespace kv::monitor
