// kelva25 run as a program, the way a person starts it: a private home
// (config, cache and runtime folders) and the test hook that answers modals
// and reports them on stderr.
#pragma once

#include <stdlib.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/Files.h"

namespace kvtest {

// A throwaway set of folders for one or more runs. `root` is initialised from `folder`, so
// `folder` must stay declared before it.
struct Home {
  TempFolder folder;
  std::filesystem::path root = folder.path();
  Home() {
    for (const char* d : {"config", "cache", "run", "data"}) std::filesystem::create_directories(root / d);
    // A runtime folder must be open to its owner alone; replacing the mode drops whatever group
    // and other bits the umask left.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  std::filesystem::path Copies() const { return root / "cache" / "kelvara"; }
  std::filesystem::path IniPath() const { return root / "config" / "kelva25.ini"; }
  std::string Ini() const { return Slurp(IniPath()); }
  // Leaves a four-byte stub, enough for tests that look only at whether a working copy exists. An
  // existing file of that name is truncated.
  void Touch(const std::string& name) const {
    std::filesystem::create_directories(Copies());
    std::ofstream(Copies() / name) << "RIFF";
  }
};

struct RunOptions {
  QStringList args;
  QString platform = QStringLiteral("offscreen");
  QString autoCloseMs = QStringLiteral("100");
  QString program = QStringLiteral(KV_BINARY_DIR "/bin/kelva25");
  std::vector<std::pair<QString, QString>> env;  // further variables
};

// One run of the program: the constructor starts it without waiting, and the destructor kills it
// if it still runs.
struct Kelvara {
  QProcess p;
  // Collects stderr over the whole run and is never cleared, so WaitFor succeeds at once for a
  // text that came earlier.
  QString err;
  Kelvara(const Home& home, const RunOptions& o) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home.root / "config").string()));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home.root / "cache").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home.root / "data").string()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((home.root / "run").string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), o.platform);
    env.insert(QStringLiteral("KELVARA_TEST_AUTOCLOSE"), o.autoCloseMs);
    // Inserted last, so a test's own variables override the ones set above.
    for (const auto& [name, value] : o.env) env.insert(name, value);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(home.root.string()));
    p.start(o.program, o.args);
  }
  explicit Kelvara(const Home& home) : Kelvara(home, RunOptions{}) {}
  ~Kelvara() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  Kelvara(const Kelvara&) = delete;
  Kelvara& operator=(const Kelvara&) = delete;
  long Pid() const { return static_cast<long>(p.processId()); }
  // Reads stderr until `text` appears or `ms` pass.
  bool WaitFor(const QString& text, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!err.contains(text) && t.elapsed() < ms) {
      // Waits in short slices because readiness follows the read channel, stdout by default;
      // stderr is polled after each slice.
      p.waitForReadyRead(50);
      err += QString::fromLocal8Bit(p.readAllStandardError());
      if (p.state() == QProcess::NotRunning) {
        // Picks up what was written between the read above and the exit.
        err += QString::fromLocal8Bit(p.readAllStandardError());
        break;
      }
    }
    return err.contains(text);
  }
  // Call it while the program still runs: waitForFinished also returns false for a process that
  // has already ended.
  bool Finish(int ms = 20000) {
    const bool done = p.waitForFinished(ms);
    err += QString::fromLocal8Bit(p.readAllStandardError());
    return done;
  }
  // A logout's request (SIGTERM): the program's exit code, -1 when it did
  // not end normally in time.
  int EndByRequest() {
    // Sends SIGTERM on Unix. A program killed by the signal, rather than closing itself, counts as
    // a crash exit and gives -1.
    p.terminate();
    if (!Finish() || p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
  }
};

}  // namespace kvtest
