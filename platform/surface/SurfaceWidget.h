// The Qt widgets behind the surface and window handles.
//
// SurfaceWidget is a picture box: it owns a KvSurface sized to the widget (at
// the widget's device pixel ratio) and shows it. Anything may draw into the
// surface from any thread and then call kv_surface_flush; the widget repaints
// on the GUI thread. When the picture has lost its contents (first show, a new
// size or device pixel ratio) or requestPaint() asks for it, the widget emits
// paintRequested() before it shows the picture, so that its owner draws the
// picture again, as a picture box's paint notice would.
//
// WindowHandleFor gives a KvWindow for any widget: enabled-state changes made
// through it from any thread reach the widget on the GUI thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

namespace kv {

class KV_EXPORT SurfaceWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SurfaceWidget(QWidget* parent = nullptr);
  ~SurfaceWidget() override;
  SurfaceWidget(const SurfaceWidget&) = delete;
  SurfaceWidget& operator=(const SurfaceWidget&) = delete;

  // The surface this widget shows; owned by the widget, alive as long as it
  // is. Draw into it from any thread, but not after the widget is destroyed.
  KvSurface* surface() const { return surface_; }

  // The colour (0x00RRGGBB) that a fresh or enlarged picture starts with;
  // black unless set.
  void setBackground(uint32_t colour);
  uint32_t background() const { return background_; }

  // Draws the picture `scale` times larger than its logical size: the
  // surface keeps width() / scale x height() / scale logical pixels (rounded
  // up) at a device pixel ratio of the widget's times `scale`, so what is
  // drawn in those unscaled coordinates fills the widget sharply, one device
  // pixel of the surface on one of the screen. 1 unless set. GUI thread.
  void setDrawingScale(double scale);
  double drawingScale() const { return drawing_scale_; }

  // Asks for paintRequested() and a repaint (for example after the owner's
  // colours or scale changed). GUI thread.
  void requestPaint();

 signals:
  // The owner should draw the whole picture now (into surface()). Emitted on
  // the GUI thread from within the widget's paint handling.
  void paintRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static void FlushFromAnyThread(void* ctx);
  // Queued by name, so that nothing of ours travels through Qt's event queue
  // (which the thread checker cannot see into).
  Q_INVOKABLE void RepaintAfterFlush();
  bool FitSurface();  // GUI thread; true when the picture was remade

  KvSurface* surface_ = nullptr;
  uint32_t background_ = 0x000000;
  double drawing_scale_ = 1.0;
  bool needs_paint_ = true;
  std::atomic<bool> update_queued_{false};
};

// The window handle of `widget`, made on first use and owned by the widget
// (freed with it). Call on the GUI thread; use the handle from any thread
// while the widget lives. kv_window_set_enabled queues the change to the GUI
// thread; kv_window_is_enabled gives the last state set at once. A change made
// on the GUI thread with QWidget::setEnabled is seen by the handle too.
KV_EXPORT KvWindow* WindowHandleFor(QWidget* widget);

}  // namespace kv
