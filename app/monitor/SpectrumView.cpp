#include "app/monitor/SpectrumView.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

#include "app/monitor/SpectrumPicture.h"
#include "eqplay/eqplay25.h"
#include "platform/surface/kv_surface_qt.h"

namespace kv::monitor {

namespace {

constexpr int kFrameMs = 33;  // about 30 analyses a second

int32_t TapSource(SpectrumSource s) {
  switch (s) {
    case SpectrumSource::After: return EQPLAY_TAP_AFTER;
    case SpectrumSource::Before: return EQPLAY_TAP_BEFORE;
    case SpectrumSource::Off: break;
  }
  return EQPLAY_TAP_OFF;
}

}  // namespace

SpectrumView::SpectrumView(kv::SurfaceWidget* picture) : QWidget(picture->parentWidget()), picture_(picture) {
  setObjectName(QStringLiteral("Spectrum"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(picture->geometry());
  hide();
  timer_.setObjectName(QStringLiteral("SpectrumTimer"));
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, &SpectrumView::Tick);
}

SpectrumView::~SpectrumView() {
  if (Wanted()) SetSpectrumTap(EQPLAY_TAP_OFF);
}

void SpectrumView::SetSource(SpectrumSource source) {
  if (source == source_) return;
  source_ = source;
  analyser_.Reset();
  UpdateTap();
  if (source_ == SpectrumSource::Off) Stop(true);
  Follow();
}

void SpectrumView::SetPeakHold(bool on) {
  peakHold_ = on;
  if (isVisible()) update();
}

void SpectrumView::SetCurve(uint32_t colour, bool logScale) {
  curveColour_ = colour & 0xFFFFFFu;
  if (logScale != log_) {
    log_ = logScale;
    analyser_.Reset();
  }
  if (isVisible()) update();
}

void SpectrumView::SetMonitorShown(bool shown) {
  shown_ = shown;
  UpdateTap();
  if (!shown) Stop(true);
  Follow();
}

// The engine copies blocks only while a spectrum may be wanted.
void SpectrumView::UpdateTap() { SetSpectrumTap(Wanted() ? TapSource(source_) : EQPLAY_TAP_OFF); }

void SpectrumView::Follow() {
  if (!Wanted()) return;
  EqplayHeard heard;
  ReadSpectrumTap(nullptr, 0, &heard);
  if (heard.state == 1) {
    if (!timer_.isActive()) {
      since_.start();
      timer_.start();
    }
  } else {
    // Paused: the last picture stays. Stopped: it goes.
    Stop(heard.state == 0);
  }
}

void SpectrumView::Stop(bool clear) {
  timer_.stop();
  if (clear) {
    analyser_.Reset();
    composed_ = QImage();
    hide();
  }
}

void SpectrumView::Tick() {
  const SpectrumAxis axis{analyser_.Axis().sampleRate, kv_surface_width(picture_->surface()), log_};
  if (!(axis == analyser_.Axis())) analyser_.SetAxis(axis);
  samples_.resize(2 * static_cast<size_t>(analyser_.Frames()));
  EqplayHeard heard;
  const bool whole = ReadSpectrumTap(samples_.data(), static_cast<int32_t>(analyser_.Frames()), &heard) == 1;
  if (heard.state != 1) {
    Stop(heard.state == 0);
    return;
  }
  if (heard.sampleRate != analyser_.Axis().sampleRate) {
    // A file of another rate: its window length and columns from the next tick on.
    analyser_.SetAxis({heard.sampleRate, axis.width, axis.log});
    return;
  }
  const double seconds = since_.nsecsElapsed() / 1e9;
  since_.restart();
  if (!whole) return;
  analyser_.Analyse(samples_.data(), heard.channels, channels_, seconds);
  // The window size's watcher places this widget with the picture, as it
  // places every control, so its geometry is left to it here.
  if (!isVisible()) {
    show();
    raise();
  }
  update();
}

void SpectrumView::paintEvent(QPaintEvent*) {
  // The curve as graph drew it last, then the spectrum under it.
  QImage curve;
  kv::PaintSurface(picture_->surface(), [&](QPainter& p) { curve = static_cast<QImage*>(p.device())->copy(); });
  ComposeSpectrum(curve, curveColour_, analyser_.Levels(), peakHold_ ? &analyser_.Peaks() : nullptr, composed_);
  // One to one onto the screen's pixels, as the picture itself is shown.
  QPainter painter(this);
  const double device = devicePixelRatioF();
  painter.drawImage(QRectF(rect()), composed_, QRectF(QPointF(0, 0), QSizeF(size()) * device));
}

}  // namespace kv::monitor
