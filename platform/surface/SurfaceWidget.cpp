#include "platform/surface/SurfaceWidget.h"

#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>

#include <cmath>
#include <mutex>

#include "platform/surface/surface_internal.h"

namespace kv {

SurfaceWidget::SurfaceWidget(QWidget* parent) : QWidget(parent) {
  // The picture covers the whole widget: Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  surface_ = surface::Create(width(), height(), devicePixelRatioF(), background_);
  std::lock_guard lock(surface_->mutex);
  surface_->flush_fn = &SurfaceWidget::FlushFromAnyThread;
  surface_->flush_ctx = this;
}

SurfaceWidget::~SurfaceWidget() {
  {
    // After this no flush from another thread can reach the widget.
    std::lock_guard lock(surface_->mutex);
    surface_->flush_fn = nullptr;
    surface_->flush_ctx = nullptr;
  }
  kv_surface_destroy(surface_);
}

void SurfaceWidget::setBackground(uint32_t colour) { background_ = colour & 0x00FFFFFFu; }

void SurfaceWidget::requestPaint() {
  needs_paint_ = true;
  update();
}

void SurfaceWidget::FlushFromAnyThread(void* ctx) {
  // Runs with the surface's lock held, so the widget is alive here; the
  // queued call is dropped by Qt if the widget goes before it is delivered.
  auto* self = static_cast<SurfaceWidget*>(ctx);
  if (self->update_queued_.exchange(true)) return;  // one repaint covers many flushes
  QMetaObject::invokeMethod(self, "RepaintAfterFlush", Qt::QueuedConnection);
}

void SurfaceWidget::RepaintAfterFlush() {
  update_queued_.store(false);
  update();
}

void SurfaceWidget::setDrawingScale(double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
  if (scale == drawing_scale_) return;
  drawing_scale_ = scale;
  if (FitSurface()) needs_paint_ = true;
  update();
}

bool SurfaceWidget::FitSurface() {
  const double ratio = devicePixelRatioF() * drawing_scale_;
  // Rounded up, so that the picture covers the whole widget; the tiny
  // margin keeps an exact quotient from rounding up past itself.
  const auto logical = [this](int extent) {
    return static_cast<int32_t>(std::ceil(extent / drawing_scale_ - 1e-9));
  };
  const int32_t w = logical(width());
  const int32_t h = logical(height());
  std::lock_guard lock(surface_->mutex);
  if (surface_->width == w && surface_->height == h && surface_->ratio == ratio) return false;
  surface::ResizeLocked(surface_, w, h, ratio, background_);
  return true;
}

void SurfaceWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (FitSurface()) needs_paint_ = true;
}

void SurfaceWidget::paintEvent(QPaintEvent* event) {
  if (FitSurface()) needs_paint_ = true;  // the device pixel ratio may have changed
  if (needs_paint_) {
    needs_paint_ = false;
    emit paintRequested();
  }
  QPainter p(this);
  // The picture's device pixels are the screen's: copied one to one.
  const double device = devicePixelRatioF();
  std::lock_guard lock(surface_->mutex);
  p.drawImage(event->rect(), surface_->image, QRectF(QPointF(event->rect().topLeft()) * device,
                                                      QSizeF(event->rect().size()) * device));
}

}  // namespace kv
