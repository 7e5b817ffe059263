#include "app/shell/Application.h"

#include <QApplication>

namespace kv::shell {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Kelvara"));
  // No application display name: Qt would append " — <name>" to every
  // caption on X11 and Wayland, and our captions are exactly our own texts.
  QApplication::setDesktopFileName(QStringLiteral("kelva25"));
  // The program ends when the main window has unloaded, not when the splash
  // (the only window for a while) goes.
  QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace kv::shell
