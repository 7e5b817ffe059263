// Window handles of widgets: the holder that applies the enabled state set
// from any thread (kv_window.cpp) to its widget on the GUI thread.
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

#include "window_widget.moc"
