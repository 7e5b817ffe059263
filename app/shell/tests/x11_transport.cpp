// Key presses through a real X server with a window manager: run by
// shell_test_x11 on its display. xdotool types into the windows as a
// person's keyboard would, through focus and activation as the desktop gives
// them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <string>

#include "app/shell/FrmPref.h"
#include "app/shell/tests/transport_fixture.h"

using namespace kv::shell;
using namespace kvtest;

namespace {

// Activates the window through the window manager and waits for Qt to see it.
void Activate(QWidget* w) {
  const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w->winId());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 3000));
}

void Keys(const std::string& xdotoolArgs) {
  ASSERT_EQ(std::system(("xdotool " + xdotoolArgs).c_str()), 0) << xdotoolArgs;
}

}  // namespace

TEST(TransportX11, SpaceStartsAndStopsThePreviewAndNeverClicksTheFocusedToggle) {
  ASSERT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  Playing s;
  s.Open(3.0);
  Activate(s.main);
  s.fp.onToggle(1)->setFocus();
  const bool on = s.fp.onToggle(1)->isChecked();
  Keys("key space");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Program().PreviewRunning && Enabled(s.fp.stopButton); }, 3000));
  EXPECT_EQ(s.fp.onToggle(1)->isChecked(), on);
  Keys("key space");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Program().PreviewRunning && StoppedButtons(s.fp); }, 3000));
  EXPECT_EQ(s.fp.onToggle(1)->isChecked(), on);
}

TEST(FrmPrefX11, TypedLatencyKeepsDigitsAndTheSlashAndEnterIsOk) {
  Started s;
  FrmPref d(s.main, s.main->Monitor());
  d.show();
  Activate(&d);
  d.Tabs()->setCurrentIndex(1);
  QLineEdit* edit = d.LatencyBox()->lineEdit();
  edit->setFocus();
  edit->selectAll();
  Keys("key BackSpace");
  Keys("type --delay 5 'x1b5/0 q'");
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.LatencyBox()->currentText() == QStringLiteral("15/0"); }, 3000))
      << d.LatencyBox()->currentText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.BufferBytes()->text() == QStringLiteral("2646"); }, 1000));
  Keys("key Return");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 3000));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(Program().Settings.Latency, 15);
  EXPECT_EQ(Program().BlockBytes, 2644);
}
