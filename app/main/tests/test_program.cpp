// kelva25 run as a program, the way a person starts it: a private home
// (config, cache and runtime folders), the offscreen platform, and the test
// hook that answers modals and reports them on stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/main/tests/program_runner.h"
#include "platform/testing/Files.h"
#include "platform/testing/QtTestApp.h"

namespace fs = std::filesystem;
using kvtest::Home;
using kvtest::Kelvara;

TEST(Kelva25Program, FirstStartWritesTheDefaultsShowsTip1AndExitWritesTheSettings) {
  kvtest::TestApp();
  Home home;
  Kelvara k(home);
  ASSERT_TRUE(k.WaitFor(QStringLiteral("activated"))) << k.err.toStdString();
  ASSERT_TRUE(k.WaitFor(QStringLiteral("modal: Tips: To enter the menu, please, click the right mouse button")))
      << k.err.toStdString();
  const std::string loaded = home.Ini();
  for (const char* line : {"Log. mode=True", "Save=False", "Show Tip1=False", "Show Tip2=False"})
    EXPECT_NE(loaded.find(line), std::string::npos) << line << "\n" << loaded;

  // A logout's request: the main window closes as by its close box.
  ASSERT_EQ(k.EndByRequest(), 0) << k.err.toStdString();
  EXPECT_TRUE(k.err.contains(QStringLiteral("unloaded")));
  const std::string written = home.Ini();
  // OK in tip 1 without the box ticked: the tip comes again next time.
  EXPECT_NE(written.find("Show Tip1=True"), std::string::npos) << written;
  EXPECT_NE(written.find("Latency Time= 150"), std::string::npos) << written;
  EXPECT_NE(written.find("Device="), std::string::npos) << written;
}

TEST(Kelva25Program, ASecondInstanceIsRefusedAndTouchesNothingOfTheFirst) {
  kvtest::TestApp();
  Home home;
  const std::string dead = std::to_string(kvtest::EndedPid());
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
  ASSERT_EQ(first.EndByRequest(), 0) << first.err.toStdString();
  EXPECT_FALSE(fs::exists(home.Copies() / ("EQ1" + pid + ".WAV")));
  EXPECT_FALSE(fs::exists(home.Copies() / ("EQ2" + pid + ".WAV")));
  EXPECT_TRUE(fs::exists(home.Copies() / ("EQ1" + dead + ".txt")));

  // With the first one gone, a new start is welcome again.
  Kelvara third(home);
  ASSERT_TRUE(third.WaitFor(QStringLiteral("activated"))) << third.err.toStdString();
  EXPECT_EQ(third.EndByRequest(), 0);
}

namespace {

// How often `text` occurs in `log`.
int Count(const QString& log, const QString& text) { return static_cast<int>(log.count(text)); }

}  // namespace

TEST(Kelva25Program, AFileNamedAtStartOpensOnceTheWindowIsUp) {
  kvtest::TestApp();
  Home home;
  std::ofstream(home.root / "take 1.wav") << "RIFF";
  kvtest::RunOptions o;
  o.args = {QStringLiteral("take 1.wav")};  // relative to the folder it was started in
  Kelvara k(home, o);
  const QString opened = QStringLiteral("kelva25: open from outside: ") +
                         QString::fromStdString((home.root / "take 1.wav").string()) + QStringLiteral("\n");
  // It opens as Open does: this one is refused, being no sound file.
  ASSERT_TRUE(k.WaitFor(QStringLiteral("modal: NOTICE !: "))) << k.err.toStdString();
  EXPECT_EQ(Count(k.err, opened), 1) << k.err.toStdString();
  // After the window's first activation and its tip.
  EXPECT_LT(k.err.indexOf(QStringLiteral("modal: Tips")), k.err.indexOf(opened));
  EXPECT_EQ(k.EndByRequest(), 0);
}

TEST(Kelva25Program, ASecondStartWithAFileHandsItToTheRunningOneAndEnds) {
  kvtest::TestApp();
  Home home;
  std::ofstream(home.root / "b.wav") << "RIFF";
  std::ofstream(home.root / "c.wav") << "RIFF";
  fs::create_directory(home.root / "folder.wav");
  Kelvara first(home);
  ASSERT_TRUE(first.WaitFor(QStringLiteral("modal: Tips"))) << first.err.toStdString();

  struct Case {
    const char* what;
    QString arg;
    int exit;
    std::string opened;  // what the running one opens; empty: nothing
    QString notice;      // the refusal's notice, shown by the second start
  };
  const QString longPath = QLatin1Char('/') + QString(100000, QLatin1Char('a')) + QStringLiteral(".wav");
  const Case cases[] = {
      {"a relative path", QStringLiteral("b.wav"), 0, (home.root / "b.wav").string(), {}},
      {"an absolute path", QString::fromStdString((home.root / "c.wav").string()), 0, (home.root / "c.wav").string(), {}},
      {"a file that is not there", QStringLiteral("gone.wav"), 1, "",
       QStringLiteral("gone.wav cannot be opened: No such file or directory.")},
      {"a folder", QStringLiteral("folder.wav"), 1, "", QStringLiteral("folder.wav cannot be opened: Is a directory.")},
      {"a 100000-character path", longPath, 1, "",
       QStringLiteral("The file /") + QString(59, QLatin1Char('a')) + QChar(0x2026) + QString(56, QLatin1Char('a')) +
           QStringLiteral(".wav cannot be opened: File name too long.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qsizetype seen = first.err.size();
    kvtest::RunOptions o;
    o.args = {c.arg};
    Kelvara second(home, o);
    ASSERT_TRUE(second.Finish()) << second.err.toStdString();
    EXPECT_EQ(second.p.exitCode(), c.exit) << second.err.toStdString();
    // No window of its own; a notice only when the file was refused, saying why.
    EXPECT_FALSE(second.err.contains(QStringLiteral("activated")));
    if (c.notice.isEmpty()) {
      EXPECT_FALSE(second.err.contains(QStringLiteral("modal:"))) << second.err.toStdString();
    } else {
      EXPECT_EQ(Count(second.err, QStringLiteral("modal: ")), 1) << second.err.toStdString();
      EXPECT_TRUE(second.err.contains(QStringLiteral("modal: Kelvara: The file "))) << second.err.toStdString();
      EXPECT_TRUE(second.err.contains(c.notice)) << second.err.left(500).toStdString();
    }
    if (c.opened.empty()) {
      EXPECT_TRUE(second.err.contains(QStringLiteral("is not a file that Kelvara can open"))) << second.err.left(500).toStdString();
      first.WaitFor(QStringLiteral("(nothing to wait for: read what came)"), 300);
      EXPECT_FALSE(first.err.mid(seen).contains(QStringLiteral("open from outside"))) << first.err.toStdString();
    } else {
      const QString opened = QStringLiteral("kelva25: open from outside: ") + QString::fromStdString(c.opened) +
                             QStringLiteral("\n");
      ASSERT_TRUE(first.WaitFor(opened)) << first.err.toStdString();
      EXPECT_EQ(Count(first.err, opened), 1) << first.err.toStdString();
    }
  }
  EXPECT_EQ(first.p.state(), QProcess::Running);
  ASSERT_EQ(first.EndByRequest(), 0);
  // The socket goes with the instance.
  EXPECT_FALSE(fs::exists(home.root / "run" / "kelvara" / "kelva25.socket"));
}

TEST(Kelva25Program, UsageAndVersionNeedNoWindowAndUnknownOptionsAreRefused) {
  kvtest::TestApp();
  Home home;
  struct Case {
    QStringList args;
    int exit;
    const char* out;  // on stdout
    const char* err;  // on stderr
  };
  const Case cases[] = {
      {{QStringLiteral("--version")}, 0, "kelva25 " KV_VERSION "\n", ""},
      {{QStringLiteral("--help")}, 0, "Usage: kelva25 [FILE.wav]", ""},
      {{QStringLiteral("--bogus")}, 1, "", "kelva25: unknown option --bogus\nUsage: kelva25 [FILE.wav]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    kvtest::RunOptions o;
    o.args = c.args;
    // --help and --version are answered before any window system is asked for.
    o.platform = QString::fromLatin1(c.exit == 0 ? "no-such-platform" : "offscreen");
    Kelvara k(home, o);
    ASSERT_TRUE(k.Finish());
    EXPECT_EQ(k.p.exitCode(), c.exit);
    const QString out = QString::fromLocal8Bit(k.p.readAllStandardOutput());
    // Empty where nothing is expected, else starting with the text.
    auto begins = [](const QString& text, const char* start) {
      return *start == '\0' ? text.isEmpty() : text.startsWith(QLatin1String(start));
    };
    EXPECT_TRUE(begins(out, c.out)) << out.toStdString();
    EXPECT_TRUE(begins(k.err, c.err)) << k.err.toStdString();
  }
}
