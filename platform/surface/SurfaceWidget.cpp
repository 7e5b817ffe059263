#include "platform/surface/SurfaceWidget.h"

#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>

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

bool SurfaceWidget::FitSurface() {
  const double ratio = devicePixelRatioF();
  std::lock_guard lock(surface_->mutex);
  if (surface_->width == width() && surface_->height == height() && surface_->ratio == ratio) return false;
  surface::ResizeLocked(surface_, width(), height(), ratio, background_);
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
  std::lock_guard lock(surface_->mutex);
  p.drawImage(event->rect(), surface_->image, QRectF(QPointF(event->rect().topLeft()) * surface_->ratio,
                                                      QSizeF(event->rect().size()) * surface_->ratio));
}

}  // namespace kv
