// kelva25: the start-up window, then the main equalizer window.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "app/shell/Application.h"
#include "app/shell/FrmLogo.h"
#include "app/shell/FrmPar.h"

namespace {

int g_signalPipe[2] = {-1, -1};

// A termination request (logout, kill) closes the main window as the close
// box would, so that the working copies go and the settings are written.
void OnTerminate(int) {
  const char c = 1;
  if (write(g_signalPipe[1], &c, 1) < 0) {
    // Nothing more can be done inside a signal handler.
  }
}

void InstallTerminationHandler(std::function<void()> handler) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [handler] {
    char c;
    if (read(g_signalPipe[0], &c, 1) > 0) handler();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kv::shell::SetUpApplication();

  auto* logo = new kv::shell::FrmLogo;
  if (!logo->Load()) {
    delete logo;
    return 1;
  }
  QPointer<kv::shell::FrmPar> main;
  QObject::connect(logo, &kv::shell::FrmLogo::closed, &app, [&main, logo] {
    logo->deleteLater();
    main = new kv::shell::FrmPar;
    main->Load();
    main->show();
    main->activateWindow();
  });
  // Open dialogs go first (as a person would close them), then the main window.
  std::function<void()> terminate;
  terminate = [&main, &terminate] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->close();
      QTimer::singleShot(0, qApp, terminate);
    } else if (main) {
      main->close();
    } else {
      QCoreApplication::quit();
    }
  };
  InstallTerminationHandler([&terminate] { terminate(); });
  logo->show();
  const int result = app.exec();
  // Only here, outside every event loop, may the windows go.
  delete main.data();
  return result;
}
