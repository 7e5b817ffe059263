// The file commands' windows as a person meets them under a window manager:
// run by shell_test_x11 on its display (the main window in-process on the
// xcb platform, keys and clicks through xdotool). Ctrl+O with a processed
// result not saved brings the exit's question to the front, and Escape
// answers Cancel; the progress window's Cancel, clicked while the main window
// waits for the run, stops it and leaves everything as it was.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include "app/commands/FileCommands.h"
#include "app/dialogs/FrmPct.h"
#include "app/equalizer/BandModel.h"
#include "app/main/tests/shell_session.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"
#include "platform/testing/XSession.h"

using namespace kv::shell;
using namespace kv::shell::testing;
using kvtest::XSession;

namespace {

void Keys(const std::string& xdotoolArgs) {
  ASSERT_EQ(std::system(("xdotool " + xdotoolArgs).c_str()), 0) << xdotoolArgs;
}

void Activate(QWidget* w) {
  Keys("windowactivate --sync " + std::to_string(w->winId()));
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 3000));
}

// The program started with tip 1 answered, then modals left to the test.
struct OnDisplay : Started {
  OnDisplay() : Started(true) {
    Program().Settings.ShowTip2 = false;
    qputenv("KELVARA_TEST_AUTOCLOSE", "30000");
  }
  ~OnDisplay() {
    SetFileChooser(nullptr);
    SetProcessGate(nullptr);
    qputenv("KELVARA_TEST_AUTOCLOSE", "10");
    qputenv("KELVARA_TEST_ANSWER", "No");
  }
  // A stereo noise file opened through the Open command, band 0 turned up.
  std::string OpenNoise(const char* name, int frames) {
    const std::string path = (box.root / name).string();
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    uint32_t x = 7;
    for (int16_t& v : samples) v = static_cast<int16_t>((x = x * 1664525u + 1013904223u) >> 20);
    kvtest::Spit(path, kvtest::Wav(kvtest::Fmt{}, samples));
    SetFileChooser([path](QWidget*, const FileDialogRequest&) { return QString::fromStdString(path); });
    Item("MenuOpen")->trigger();
    SetFileChooser(nullptr);
    kv::eq::ControlState controls;
    kv::eq::ResetBands(Program().Bands, controls, 44100);
    kv::eq::OnGainKnob(Program().Bands, controls, 0, 6, 44100);
    return path;
  }
};

}  // namespace

TEST(FilesX11, CtrlOWithAResultNotSavedAsksFirstAndEscapeKeepsIt) {
  ASSERT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  OnDisplay s;
  const std::string src = s.OpenNoise("take.wav", 20000);
  s.main->Files()->ProcessOnly();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.main->Files()->Running(); }, 20000));
  ASSERT_TRUE(Program().Modified);
  Activate(s.main);
  const QString caption = s.main->windowTitle();
  const size_t windows = XSession::WindowsOf(static_cast<long>(QCoreApplication::applicationPid())).size();

  std::string seen;
  bool openDialogSeen = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const std::string w = XSession::ActiveWindow();
    const std::string name = w.empty() ? std::string() : XSession::Name(w);
    if (name == "Open File") openDialogSeen = true;
    if (name != "Current file not saved") return;
    seen = name;
    poll.stop();
    Keys("key Escape");
  });
  poll.start();
  Keys("key ctrl+o");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000)) << "the question never came to the front";
  // Cancel: no Open dialog, nothing changed.
  QTest::qWait(300);  // a dialog that would follow the answer has had its time to come (none may)
  EXPECT_FALSE(openDialogSeen);
  EXPECT_EQ(XSession::WindowsOf(static_cast<long>(QCoreApplication::applicationPid())).size(), windows);
  EXPECT_TRUE(Program().Modified);
  EXPECT_EQ(Program().SourcePath, src);
  EXPECT_EQ(s.main->windowTitle(), caption);
}

TEST(FilesX11, TheProgressWindowsCancelStopsTheRunAndKeepsEverything) {
  ASSERT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  OnDisplay s;
  const std::string src = s.OpenNoise("long.wav", 50000);  // seven blocks
  const std::string before = kvtest::Slurp(src);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> reached{-1};
  SetProcessGate([&reached, released](kv::files::ProcessStage, int32_t k, int32_t) {
    reached.store(k);
    if (k == 2) released.wait();
  });
  s.main->Files()->ProcessOnly();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reached.load() == 2; }, 20000));
  FrmPct* pct = s.main->Files()->Progress();
  ASSERT_NE(pct, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pct, 5000));
  EXPECT_FALSE(s.main->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return pct->PercentLabel()->text() == QStringLiteral("28 %"); }, 5000));
  // The window manager shows it under its own caption; a person clicks Cancel.
  EXPECT_EQ(XSession::Name(std::to_string(pct->winId())), "Processing...");
  const QPoint at = pct->CancelButton()->mapToGlobal(pct->CancelButton()->rect().center());
  Keys("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !pct->CancelButton()->isEnabled(); }, 5000)) << "the click never arrived";
  release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.main->Files()->Running(); }, 20000));
  EXPECT_EQ(s.main->Files()->Progress(), nullptr);
  EXPECT_FALSE(Program().Modified);
  EXPECT_EQ(Program().WorkingSlot, 1);
  EXPECT_EQ(Program().CurrentPath, src);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - long.wav"));
  EXPECT_FALSE(s.Item("MenuUndo")->isEnabled());
  EXPECT_FALSE(s.Item("MenuSave")->isEnabled());
  EXPECT_TRUE(s.main->isEnabled());
  EXPECT_EQ(kvtest::Slurp(src), before);
  EXPECT_TRUE(kvtest::Entries(s.box.cache.string() + "/kelvara").empty());
}
