#include "app/main/Application.h"

#include <signal.h>

#include <QApplication>
#include <QIcon>

#include "app/equalizer/ui/PanelStyle.h"

// The resource lives in a static library; its pictures are registered here.
static void InitIconResource() { Q_INIT_RESOURCE(kelva25); }

namespace kv::shell {

void SetUpApplication() {
  // A write past the file size limit (ulimit -f, prlimit) fails with EFBIG,
  // which every writer reports and cleans up after, instead of ending the
  // program with SIGXFSZ and leaving a partial file behind.
  ::signal(SIGXFSZ, SIG_IGN);
  InitIconResource();
  QApplication::setApplicationName(QStringLiteral("Kelvara"));
  // No application display name: Qt would append " — <name>" to every
  // caption on X11 and Wayland, and our captions are exactly our own texts.
  QApplication::setDesktopFileName(QStringLiteral("kelva25"));
  // Every window's icon: the pictures the icon theme installs, so the task
  // bar shows the same icon as the menus, also when run from the build.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/kelva25-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  // The program ends when the main window has unloaded, not when the splash
  // (the only window for a while) goes.
  QApplication::setQuitOnLastWindowClosed(false);
  // Indicators that grow with the window size and show their state on the dark panels.
  kv::ui::UsePanelStyle();
}

}  // namespace kv::shell
