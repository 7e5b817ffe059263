// Key presses through a real X server with a window manager: run by
// shell_test_x11 on its display. xdotool types into the windows as a
// person's keyboard would, through focus and activation as the desktop gives
// them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/dialogs/FrmPref.h"
#include "app/dialogs/FrmProcessPrefs.h"
#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/FreqPar.h"
#include "app/main/Transport.h"
#include "app/main/tests/transport_fixture.h"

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

// The three editable drop-down boxes keep what is typed, as the keyboard
// types it with the box focused: the list's entries that begin the same way
// ("150" for "15", "1.5" for "1.", "-1" for "-") are offered, never filled in.
TEST(ComboBoxesX11, TypedTextStaysAsTyped) {
  Started s;
  struct Case {
    const char* box;
    const char* typed;
  };
  const Case cases[] = {{"latency", "15"}, {"latency", "50"}, {"factor", "1."}, {"factor", "2"}, {"peak", "-"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.box) + " " + k.typed);
    std::unique_ptr<QDialog> d;
    QComboBox* box = nullptr;
    const std::string box_name = k.box;
    if (box_name == "latency") {
      auto* pref = new FrmPref(s.main, s.main->Monitor());
      d.reset(pref);
      pref->Tabs()->setCurrentIndex(1);
      box = pref->LatencyBox();
    } else if (box_name == "factor") {
      auto* controls = s.main->findChild<kv::ui::BandControls*>();
      ASSERT_NE(controls, nullptr);
      Program().ResetBands();  // the defaults of an opened file: band 0 of type 1 shows its factor
      auto* freq = new kv::ui::FreqPar(*controls, 0, s.main);
      d.reset(freq);
      box = freq->factorBox();
    } else {
      auto* process = new FrmProcessPrefs(s.main);
      d.reset(process);
      process->NormalizeOption()->setChecked(true);
      box = process->LevelBox();
    }
    const int entries = box->count();
    d->show();
    Activate(d.get());
    box->lineEdit()->setFocus();
    box->lineEdit()->selectAll();
    Keys("key BackSpace");
    Keys(std::string("type --delay 5 '") + k.typed + "'");
    const QString typed = QLatin1String(k.typed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->currentText() == typed; }, 3000)) << box->currentText().toStdString();
    EXPECT_EQ(box->count(), entries);
    if (box_name == "latency") {
      const QString bytes = QString::number(kv::shell::LatencyBytesFor(typed.toInt(), 2, 44100));
      EXPECT_EQ(static_cast<FrmPref*>(d.get())->BufferBytes()->text(), bytes);
    }
    d->reject();
  }
}

// The main window's shortcuts as the desktop's keyboard gives them.
// Ctrl+Z reaches Undo only while the item is enabled; the menu key opens
// the pop-up menu.
TEST(ShortcutsX11, CtrlZFollowsUndoAndTheMenuKeyOpensTheMenu) {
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
