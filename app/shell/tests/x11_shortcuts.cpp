// The main window's shortcuts as the desktop's keyboard gives them: run by
// shell_test_x11 on its display; xdotool presses the keys.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <string>

#include "app/shell/tests/program_fixture.h"

using namespace kvtest;

namespace {

void Activate(QWidget* w) {
  const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w->winId());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 3000));
}

void Keys(const std::string& xdotoolArgs) {
  ASSERT_EQ(std::system(("xdotool " + xdotoolArgs).c_str()), 0) << xdotoolArgs;
}

}  // namespace

// Ctrl+Z reaches Undo only while the item is enabled; the menu key opens
// the pop-up menu.
TEST(ShortcutsX11, CtrlZFollowsUndoAndTheMenuKeyOpensTheMenu) {
  ASSERT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  Started s;
  Activate(s.main);
  QAction* undo = s.Item("MenuUndo");
  QObject::disconnect(undo, &QAction::triggered, nullptr, nullptr);  // the key's road only
  QSignalSpy spy(undo, &QAction::triggered);
  ASSERT_FALSE(undo->isEnabled());
  Keys("key ctrl+z");
  // Keys arrive in order: once the menu key has opened the menu, the Ctrl+Z
  // before it has been handled.
  Keys("key Menu");
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.main->PopupMenu()->isVisible(); }, 3000));
  EXPECT_EQ(spy.count(), 0);
  Keys("key Escape");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.main->PopupMenu()->isVisible(); }, 3000));
  undo->setEnabled(true);
  Activate(s.main);
  Keys("key ctrl+z");
  EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 3000));
}
