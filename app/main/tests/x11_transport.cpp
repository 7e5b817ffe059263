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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/dialogs/FrmInfo.h"
#include "app/dialogs/FrmPct.h"
#include "app/dialogs/FrmPref.h"
#include "app/dialogs/FrmPresets.h"
#include "app/dialogs/FrmTips.h"
#include "app/dialogs/FrmProcessPrefs.h"
#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/FreqPar.h"
#include "app/equalizer/ui/WindowScale.h"
#include "app/main/Transport.h"
#include "app/main/tests/transport_fixture.h"
#include "platform/testing/XSession.h"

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
    if (auto* pref = qobject_cast<FrmPref*>(d.get())) pref->Tabs()->setCurrentIndex(1);  // it opens on "Monitor"
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible(); }, 3000));
    box->lineEdit()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->lineEdit()->hasFocus(); }, 3000));
    box->clearEditText();  // the typing is what is tried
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

// The fixed-size dialogs under the window manager, at 100 and 200 %: no
// maximise and no resizing (what the manager allows is what it draws), a
// close button, and hints that ask for no minimise and no maximise button
// (which window managers that honour them follow; openbox keeps its minimise
// button whatever a window asks). The caption is ours.
TEST(DialogsX11, FixedDialogsOfferOnlyClose) {
  Started s;
  auto* controls = s.main->findChild<kv::ui::BandControls*>();
  ASSERT_NE(controls, nullptr);
  Program().ResetBands();
  std::string bank = (s.box.root / "kelva.prs").string();
  bool tipSwitch = true;
  QAction info;
  for (double scale : {1.0, 2.0}) {
    kv::ui::SetWindowScale(scale);
    std::vector<std::unique_ptr<QWidget>> dialogs;
    dialogs.emplace_back(new kv::ui::FreqPar(*controls, 0, s.main));
    dialogs.emplace_back(new FrmPref(s.main, s.main->Monitor()));
    dialogs.emplace_back(new FrmProcessPrefs(s.main));
    dialogs.emplace_back(new FrmPresets(MainWindowPresetsHost(*controls, &bank), s.main));
    dialogs.emplace_back(new FrmTips(1, &tipSwitch, s.main));
    dialogs.emplace_back(new FrmPct(s.main));
    dialogs.back()->setWindowTitle(QStringLiteral("Processing..."));
    dialogs.emplace_back(new FrmInfo(&info, s.main));
    for (auto& d : dialogs) {
      SCOPED_TRACE(d->objectName().toStdString() + " at " + std::to_string(scale));
      d->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get(), 5000));
      const std::string id = std::to_string(d->winId());
      std::string actions;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        actions = XSession::Run("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS");
        return actions.find("_NET_WM_ACTION_MOVE") != std::string::npos;
      }, 5000)) << actions;
      EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
      EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
      if (d->objectName() != QLatin1String("frmPct")) {  // the progress window has no close box
        EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
      }
      // Motif hints: flags, functions, decorations; minimise is 8, maximise 16 in both.
      unsigned flags = 0, functions = 0, decorations = 0;
      const std::string motif = XSession::Run("xprop -id " + id + " _MOTIF_WM_HINTS");
      ASSERT_EQ(std::sscanf(motif.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags, &functions,
                            &decorations), 3) << motif;
      EXPECT_EQ(flags & 1u, 1u) << motif;  // the functions are given
      EXPECT_EQ(functions & 0x18u, 0u) << motif;
      EXPECT_EQ((flags & 2u) != 0 ? decorations & 0x60u : 0u, 0u) << motif;
      EXPECT_EQ(XSession::Name(id), d->windowTitle().toStdString());
      d->hide();
    }
  }
  kv::ui::SetWindowScale(1.0);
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
