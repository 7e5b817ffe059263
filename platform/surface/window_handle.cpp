// Window handles: the enabled state of a widget, settable from any thread.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <mutex>

#include "platform/surface/SurfaceWidget.h"
#include "platform/surface/kv_surface.h"
#include "platform/surface/surface_internal.h"

namespace {

constexpr char kHolderName[] = "kv_window_handle";

// Child of the widget that owns its KvWindow, applies queued changes and
// follows changes made on the GUI thread.
class WindowHolder : public QObject {
  Q_OBJECT

 public:
  explicit WindowHolder(QWidget* widget) : QObject(widget), widget_(widget) {
    setObjectName(QString::fromLatin1(kHolderName));
    window_.enabled = !widget->testAttribute(Qt::WA_ForceDisabled);
    window_.holder = this;
    widget->installEventFilter(this);
  }
  ~WindowHolder() override {
    std::lock_guard lock(window_.mutex);
    window_.holder = nullptr;
  }
  WindowHolder(const WindowHolder&) = delete;
  WindowHolder& operator=(const WindowHolder&) = delete;

  KvWindow* window() { return &window_; }

  // GUI thread: the queued change; the latest state wins. Queued by name, so
  // that nothing of ours travels through Qt's event queue.
  Q_INVOKABLE void Apply() {
    bool enabled;
    {
      std::lock_guard lock(window_.mutex);
      enabled = window_.enabled;
    }
    if (widget_) widget_->setEnabled(enabled);
    std::lock_guard lock(window_.mutex);
    --window_.pending;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::EnabledChange) {
      std::lock_guard lock(window_.mutex);
      // A queued change not yet applied is newer than what the widget shows.
      if (window_.pending == 0) window_.enabled = !widget_->testAttribute(Qt::WA_ForceDisabled);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> widget_;
  KvWindow window_;
};

}  // namespace

namespace kv {

KvWindow* WindowHandleFor(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  // Only WindowHolder gives its children this name.
  auto* found = widget->findChild<QObject*>(QString::fromLatin1(kHolderName), Qt::FindDirectChildrenOnly);
  auto* holder = found != nullptr ? static_cast<WindowHolder*>(found) : new WindowHolder(widget);
  return holder->window();
}

}  // namespace kv

extern "C" {

void kv_window_set_enabled(KvWindow* w, int32_t enabled) {
  std::lock_guard lock(w->mutex);
  w->enabled = enabled != 0;
  if (w->holder == nullptr) return;
  ++w->pending;
  auto* holder = static_cast<WindowHolder*>(w->holder);
  QMetaObject::invokeMethod(holder, "Apply", Qt::QueuedConnection);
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

#include "window_handle.moc"
