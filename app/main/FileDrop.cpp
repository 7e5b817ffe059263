/*
 * Filters a window's drag and drop events so that one local WAV file can be dropped on it.
 * Dragging and dropping ask the same question through DroppedWaveFile(), so the pointer's promise
 * and the drop's outcome follow one rule. An accepted path reaches the callback by a queued call,
 * after the event has been answered.
 */
#include "app/main/FileDrop.h"

#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace kv::shell {

namespace {

bool LooksLikeWave(const std::string& path) {
  const QString suffix = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).suffix().toLower();
  // The name alone is enough here; the content is read only when the suffix says nothing.
  if (suffix == QLatin1String("wav") || suffix == QLatin1String("wave")) return true;
  QFile f(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(12);
  // A RIFF file starts with "RIFF", four bytes of size, which are skipped, and then the form type,
  // here "WAVE". A file shorter than 12 bytes fails.
  return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

// Takes the drag and drop events of the window it is installed on.
class DropFilter : public QObject {
 public:
  DropFilter(QObject* parent, std::function<void(const std::string&)> open) : QObject(parent), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // The enter and move events both derive from QDropEvent, so one cast serves for the two.
        auto* drag = static_cast<QDropEvent*>(e);
        if (!DroppedWaveFile(drag->mimeData()).empty()) {
          drag->acceptProposedAction();
        } else {
          drag->ignore();
        }
        // True ends the handling here; the window's own handlers do not see the event.
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(e);
        const std::string path = DroppedWaveFile(drop->mimeData());
        if (path.empty()) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        // After the drop has been answered: opening may run a modal loop,
        // and the program the file came from waits for the answer.
        QMetaObject::invokeMethod(this, [this, path] { open_(path); }, Qt::QueuedConnection);
        return true;
      }
      default:
        return QObject::eventFilter(watched, e);
    }
  }

 private:
  std::function<void(const std::string&)> open_;
};

}  // namespace

std::string DroppedWaveFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls[0].isLocalFile()) return {};
  const std::string path = QFile::encodeName(urls[0].toLocalFile()).toStdString();
  struct stat st {};
  // The file type is checked before LooksLikeWave() opens anything: opening a FIFO could block,
  // and a folder named "x.wav" must not pass by its suffix.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return LooksLikeWave(path) ? path : std::string();
}

void AcceptWaveFileDrops(QWidget* window, std::function<void(const std::string&)> open) {
  window->setAcceptDrops(true);
  // The window is the filter's parent and so deletes it.
  window->installEventFilter(new DropFilter(window, std::move(open)));
}

}  // namespace kv::shell
