// kelva25: the start-up window, then the main equalizer window.
//
//   kelva25 [FILE.wav]
//
// FILE opens once the main window is up. When Kelvara already runs, FILE
// goes to the running instance, and this start ends without a window.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "app/main/Application.h"
#include "app/main/FrmLogo.h"
#include "app/main/FrmPar.h"
#include "app/instance/InstanceChannel.h"
#include "app/instance/InstanceLock.h"
#include "app/main/Program.h"
#include "app/messages/Messages.h"

namespace {

const char* const kUsage =
    "Usage: kelva25 [FILE.wav]\n"
    "Kelvara, the real-time parametric equalizer for 16-bit PCM WAV files.\n"
    "FILE opens once the window is up; when Kelvara already runs, the running\n"
    "one opens it.\n"
    "\n"
    "  --help, --version\n";

// The file named on the command line (absolute, native bytes), empty when
// none; false on a usage error (said on stderr). Qt has taken its own options.
bool FileArgument(const QStringList& args, std::string& file) {
  bool options = true;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (options && a == QLatin1String("--")) {
      options = false;
    } else if (options && a.startsWith(QLatin1Char('-'))) {
      std::fprintf(stderr, "kelva25: unknown option %s\n%s", a.toLocal8Bit().constData(), kUsage);
      return false;
    } else if (file.empty()) {
      file = QFile::encodeName(QFileInfo(a).absoluteFilePath()).toStdString();
    } else {
      std::fprintf(stderr, "kelva25: one file at a time; %s is not opened\n", a.toLocal8Bit().constData());
    }
  }
  return true;
}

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
  // Answered before Qt starts, so that they need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kelva25 %s\n", KV_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  kv::shell::SetUpApplication();
  std::string file;
  if (!FileArgument(QApplication::arguments(), file)) return 1;

  auto* logo = new kv::shell::FrmLogo;
  int endCode = 1;  // when this start ends at the checks
  if (!file.empty())
    logo->SetHandOver([&file, &endCode] {
      switch (kv::shell::HandFileToRunningInstance(kv::shell::RuntimeFolder(), file)) {
        case kv::shell::HandOverResult::Taken:
          endCode = 0;
          return true;
        case kv::shell::HandOverResult::Refused:
          std::fprintf(stderr, "kelva25: %s is not a file that Kelvara can open\n", file.c_str());
          // Started from a file manager there is no terminal: the reason is shown.
          kv::shell::ShowMessage(nullptr, QMessageBox::Critical, kv::shell::kAppTitle,
                                 kv::shell::HandOverRefusal(file));
          return true;
        case kv::shell::HandOverResult::NoServer:
          break;
      }
      return false;  // the running one does not answer: say that it runs
    });
  else
    // The running window comes to the front; the notice still says why no new one opens.
    logo->SetHandOver([] {
      kv::shell::AskRunningInstanceForward(kv::shell::RuntimeFolder(), 2000);
      return false;
    });
  if (!logo->Load()) {
    delete logo;
    return endCode;
  }
  // Files of later starts come here, beside the lock this instance holds.
  QPointer<kv::shell::FrmPar> main;
  std::string startFile = file;
  kv::shell::InstanceServer server;
  if (kv::shell::Lock().Held()) server.Listen(kv::shell::RuntimeFolder());
  QObject::connect(&server, &kv::shell::InstanceServer::fileReceived, &app,
                   [&main, &startFile](const std::string& path) {
                     if (main)
                       main->OpenFromOutside(path);
                     else
                       startFile = path;  // still at the splash
                   });
  QObject::connect(&server, &kv::shell::InstanceServer::forwardRequested, &app, [&main] {
    if (main) main->ComeForward();
  });
  QObject::connect(logo, &kv::shell::FrmLogo::closed, &app, [&main, &startFile, logo] {
    logo->deleteLater();
    main = new kv::shell::FrmPar;
    main->Load();
    if (!startFile.empty()) main->OpenAtStart(startFile);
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
