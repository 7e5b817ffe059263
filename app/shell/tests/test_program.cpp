// kelva25 run as a program, the way a person starts it: a private home
// (config, cache and runtime folders), the offscreen platform, and the test
// hook that answers modals and reports them on stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/equalizer/ui/tests/qt_test_app.h"

namespace fs = std::filesystem;

namespace {

struct Home {
  fs::path root;
  Home() {
    TestApp();
    char tmpl[] = "/tmp/kv_shell_prog_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"config", "cache", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Home() { fs::remove_all(root); }
  fs::path Copies() const { return root / "cache" / "kelvara"; }
  std::string Ini() const {
    std::ifstream in(root / "config" / "kelva25.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Touch(const std::string& name) const {
    fs::create_directories(Copies());
    std::ofstream(Copies() / name) << "RIFF";
  }
};

struct Kelvara {
  QProcess p;
  QString err;
  explicit Kelvara(const Home& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home.root / "config").string()));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home.root / "cache").string()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((home.root / "run").string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KELVARA_TEST_AUTOCLOSE"), QStringLiteral("100"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(home.root.string()));
    p.start(QStringLiteral(KV_BINARY_DIR "/bin/kelva25"), {});
  }
  ~Kelvara() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  // Reads stderr until `text` appears or 20 s pass.
  bool WaitFor(const QString& text) {
    QElapsedTimer t;
    t.start();
    while (!err.contains(text) && t.elapsed() < 20000) {
      p.waitForReadyRead(100);
      err += QString::fromLocal8Bit(p.readAllStandardError());
      if (p.state() == QProcess::NotRunning) {
        err += QString::fromLocal8Bit(p.readAllStandardError());
        break;
      }
    }
    return err.contains(text);
  }
  bool Finish(int ms = 20000) {
    const bool done = p.waitForFinished(ms);
    err += QString::fromLocal8Bit(p.readAllStandardError());
    return done;
  }
};

long EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

}  // namespace

TEST(Kelva25Program, FirstStartWritesTheDefaultsShowsTip1AndExitWritesTheSettings) {
  Home home;
  Kelvara k(home);
  ASSERT_TRUE(k.WaitFor(QStringLiteral("activated"))) << k.err.toStdString();
  ASSERT_TRUE(k.WaitFor(QStringLiteral("modal: Tips: To enter the menu, please, click the right mouse button")))
      << k.err.toStdString();
  const std::string loaded = home.Ini();
  for (const char* line : {"Log. mode=True", "Save=False", "Show Tip1=False", "Show Tip2=False"})
    EXPECT_NE(loaded.find(line), std::string::npos) << line << "\n" << loaded;

  k.p.terminate();  // a logout's request: the main window closes as by its close box
  ASSERT_TRUE(k.Finish()) << k.err.toStdString();
  EXPECT_EQ(k.p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(k.p.exitCode(), 0);
  EXPECT_TRUE(k.err.contains(QStringLiteral("unloaded")));
  const std::string written = home.Ini();
  // OK in tip 1 without the box ticked: the tip comes again next time.
  EXPECT_NE(written.find("Show Tip1=True"), std::string::npos) << written;
  EXPECT_NE(written.find("Latency Time= 150"), std::string::npos) << written;
  EXPECT_NE(written.find("Device="), std::string::npos) << written;
}

TEST(Kelva25Program, ASecondInstanceIsRefusedAndTouchesNothingOfTheFirst) {
  Home home;
  const std::string dead = std::to_string(EndedPid());
  home.Touch("EQ1" + dead + ".WAV");  // left by a run that ended
  home.Touch("EQ2" + dead + ".WAV");
  home.Touch("EQ1" + dead + ".txt");  // not of the working-copy form

  Kelvara first(home);
  ASSERT_TRUE(first.WaitFor(QStringLiteral("activated"))) << first.err.toStdString();
  EXPECT_FALSE(fs::exists(home.Copies() / ("EQ1" + dead + ".WAV")));
  EXPECT_FALSE(fs::exists(home.Copies() / ("EQ2" + dead + ".WAV")));
  EXPECT_TRUE(fs::exists(home.Copies() / ("EQ1" + dead + ".txt")));

  // The first instance's working copies, as processing would leave them.
  const std::string pid = std::to_string(first.p.processId());
  home.Touch("EQ1" + pid + ".WAV");
  home.Touch("EQ2" + pid + ".WAV");
  const std::string ini = home.Ini();

  Kelvara second(home);
  ASSERT_TRUE(second.Finish()) << second.err.toStdString();
  EXPECT_EQ(second.p.exitCode(), 1);
  EXPECT_TRUE(second.err.contains(QStringLiteral("modal: Kelvara: Kelvara is already active !"))) << second.err.toStdString();
  EXPECT_FALSE(second.err.contains(QStringLiteral("activated")));
  EXPECT_TRUE(fs::exists(home.Copies() / ("EQ1" + pid + ".WAV")));
  EXPECT_TRUE(fs::exists(home.Copies() / ("EQ2" + pid + ".WAV")));
  EXPECT_EQ(home.Ini(), ini);
  EXPECT_EQ(first.p.state(), QProcess::Running);

  // The first one's exit takes its own copies and nothing else.
  first.p.terminate();
  ASSERT_TRUE(first.Finish()) << first.err.toStdString();
  EXPECT_EQ(first.p.exitCode(), 0);
  EXPECT_FALSE(fs::exists(home.Copies() / ("EQ1" + pid + ".WAV")));
  EXPECT_FALSE(fs::exists(home.Copies() / ("EQ2" + pid + ".WAV")));
  EXPECT_TRUE(fs::exists(home.Copies() / ("EQ1" + dead + ".txt")));

  // With the first one gone, a new start is welcome again.
  Kelvara third(home);
  ASSERT_TRUE(third.WaitFor(QStringLiteral("activated"))) << third.err.toStdString();
  third.p.terminate();
  EXPECT_TRUE(third.Finish());
}
