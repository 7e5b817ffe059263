/*
 * Finds the HTML help page and shows it in one reusable window, centred on the primary screen's
 * free area. ShowTopic keeps the path it was last given, so repeated calls for the same page only
 * scroll to another anchor and bring the window forward.
 */
#include "app/main/HelpWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace kv::shell {

QString HelpFileFor(const QString& programFolder) {
  const QString name = QStringLiteral("kelva25.html");
  const QString own = QDir(programFolder).filePath(name);
  if (QFileInfo::exists(own)) return own;
  const QDir programDir(QCoreApplication::applicationDirPath());
  // KV_BIN_TO_DATA must be a string literal, because it is joined to "/" at compile time; the
  // result is resolved against the program's own folder.
  const QString installed = QDir::cleanPath(programDir.filePath(QStringLiteral(KV_BIN_TO_DATA "/") + name));
  if (QFileInfo::exists(installed)) return installed;
  return programDir.filePath(name);
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("frmHelp"));
  setWindowTitle(QStringLiteral("Kelvara Help"));
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(620, 520);
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->availableGeometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

void HelpWindow::ShowTopic(const QString& file, int context) {
  if (file != loaded_) {
    // Remembered before the check, so a path that failed keeps its message and is not tried again
    // until another path is asked for.
    loaded_ = file;
    found_ = QFileInfo(file).isReadable();
    if (found_) {
      browser_->setSource(QUrl::fromLocalFile(file));
    } else {
      browser_->setHtml(QStringLiteral("<h2>Help file not found</h2><p>Kelvara looked for its help file "
                                       "at <tt>%1</tt> and did not find it.</p>")
                            .arg(file.toHtmlEscaped()));
    }
  }
  // Context 10 scrolls to the anchor "context10"; the message page has no anchors.
  if (found_) browser_->scrollToAnchor(QStringLiteral("context%1").arg(context));
  show();
  raise();
  activateWindow();
}

}  // namespace kv::shell
