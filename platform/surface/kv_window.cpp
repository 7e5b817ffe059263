// Window handles: the enabled state of a window, settable from any thread.
// Here only Qt Core: a handle backed by a widget hands each change to the
// widget's holder (window_widget.cpp, in the widget library) by name, queued
// to the GUI thread.
#include <QMetaObject>
#include <QObject>

#include <mutex>

#include "platform/surface/kv_surface.h"
#include "platform/surface/surface_internal.h"

extern "C" {

void kv_window_set_enabled(KvWindow* w, int32_t enabled) {
  std::lock_guard lock(w->mutex);
  w->enabled = enabled != 0;
  if (w->holder == nullptr) return;
  ++w->pending;
  QMetaObject::invokeMethod(w->holder, "Apply", Qt::QueuedConnection);
}

int32_t kv_window_is_enabled(KvWindow* w) {
  std::lock_guard lock(w->mutex);
  return w->enabled ? 1 : 0;
}

KvWindow* kv_window_create_detached(void) { return new KvWindow; }

void kv_window_destroy(KvWindow* w) {
  if (w == nullptr) return;
  {
    std::lock_guard lock(w->mutex);
    if (w->holder != nullptr) return;  // owned by its widget
  }
  delete w;
}

}  // extern "C"

