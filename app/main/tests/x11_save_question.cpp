// Run by X11Captions.TheSaveQuestion (test_x11.cpp) as a child on its
// display: the main window in-process on the xcb platform, with the
// program's own application set-up, and its save question at exit.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "app/main/Application.h"
#include "app/main/FrmPar.h"
#include "app/main/Program.h"
#include "platform/testing/XSession.h"
#include "platform/testing/QtTestApp.h"

using kvtest::XSession;

TEST(X11InProcess, SaveQuestion) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  kvtest::TestApp();
  kv::shell::SetUpApplication();
  using namespace kv::shell;
  Program() = ProgramState{};
  FrmPar main;
  main.Load();
  Program().Settings.ShowTip1 = false;
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  Program().Modified = true;
  Program().WorkingSlot = kv::shell::kWorkingCopy1;
  Program().SourcePath = "/music/take1.wav";

  std::string seen;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const std::string w = XSession::ActiveWindow();
    if (w.empty() || XSession::Name(w).rfind("Current file", 0) != 0) return;
    seen = XSession::Name(w);
    poll.stop();
    XSession::Run("xdotool key Escape");
  });
  poll.start();
  EXPECT_FALSE(main.close());  // Cancel keeps the window
  EXPECT_EQ(seen, "Current file not saved");
  qputenv("KELVARA_TEST_AUTOCLOSE", "10");
  qputenv("KELVARA_TEST_ANSWER", "No");
  EXPECT_TRUE(main.close());
}
