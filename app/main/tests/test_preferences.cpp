// The preferences dialog as a person uses it: typed latencies and their
// block sizes, the range refusal, the device list, the colour dialog, and a
// running preview that a changed device or block size stops.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "app/commands/FileCommands.h"
#include "app/dialogs/FrmPref.h"
#include "app/main/tests/transport_fixture.h"

using namespace kv::shell;
using namespace kvtest;

namespace {

// Replaces the latency box's text by typing, as a person would.
void TypeLatency(FrmPref& d, const char* keys) {
  QLineEdit* edit = d.LatencyBox()->lineEdit();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, QLatin1String(keys));
}

struct Dialog {
  FrmPref dialog;
  explicit Dialog(FrmPar* main) : dialog(main, main->Monitor()) {
    dialog.show();  // the activation reads the program state
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }
};

}  // namespace

TEST(FrmPref, LeadingNumberReadsUpToTheFirstCharacterThatCannotContinueIt) {
  const std::vector<std::pair<const char*, double>> table = {
      {"150", 150}, {"150/2", 150}, {"", 0},   {"abc", 0},  {" 20", 20},  {"1.5", 1.5},
      {"/5", 0},    {"14", 14},     {"-3", -3}, {"12.", 12}, {"500x", 500}, {".5", 0.5}};
  for (const auto& [text, v] : table) EXPECT_EQ(LeadingNumber(QLatin1String(text)), v) << text;
}

TEST(FrmPref, ActivationShowsTheProgramStateOnTheMonitorPage) {
  Started s;
  Program().Settings.LogMode = false;
  Program().Settings.SavePositions = true;
  Program().Settings.Latency = 40;
  UseDevice(kv::audio::kVirtualDeviceName);
  Dialog d(s.main);
  FrmPref& f = d.dialog;
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Preferences"));
  EXPECT_TRUE(f.LinearOption()->isChecked());
  EXPECT_TRUE(f.SavePositions()->isChecked());
  EXPECT_EQ(f.Tabs()->currentIndex(), 0);
  EXPECT_TRUE(f.Page(0)->isVisible());
  EXPECT_FALSE(f.Page(1)->isVisible());
  EXPECT_FALSE(f.Page(2)->isVisible());
  EXPECT_EQ(f.LatencyBox()->currentText(), QStringLiteral("40"));
  EXPECT_EQ(f.BufferBytes()->text(), QStringLiteral("7056"));  // 40 / 500 x 2 x 44100
  std::vector<std::string> listed;
  for (int i = 0; i < f.DeviceList()->count(); ++i) listed.push_back(f.DeviceList()->itemText(i).toStdString());
  EXPECT_EQ(listed, OutputDeviceNames());
  EXPECT_EQ(f.DeviceList()->currentText().toStdString(), kv::audio::kVirtualDeviceName);
  EXPECT_EQ(f.SampleColour(), QColor(255, 0, 0));  // the default 255 holds red in its lowest byte

  // The tabs show one page each.
  QTest::mouseClick(f.Tabs(), Qt::LeftButton, {}, f.Tabs()->tabRect(1).center());
  EXPECT_FALSE(f.Page(0)->isVisible());
  EXPECT_TRUE(f.Page(1)->isVisible());
  QTest::mouseClick(f.Tabs(), Qt::LeftButton, {}, f.Tabs()->tabRect(2).center());
  EXPECT_TRUE(f.Page(2)->isVisible());
  EXPECT_FALSE(f.Page(1)->isVisible());
}

// The Player page's "Match loudness" shows the switch and sets it at OK
// only, telling the loudness match; Cancel leaves it.
TEST(FrmPref, MatchLoudnessIsTakenAtOk) {
  Started s;
  UseDevice(kv::audio::kVirtualDeviceName);
  int told = 0;
  for (const bool press : {true, false}) {
    SCOPED_TRACE(press ? "OK" : "Cancel");
    Program().Settings.MatchLoudness = false;
    Program().MatchLoudnessChanged = [&told] { ++told; };
    told = 0;
    Dialog d(s.main);
    FrmPref& f = d.dialog;
    EXPECT_EQ(f.MatchLoudness()->text(), QStringLiteral("Match loudness"));
    EXPECT_EQ(f.MatchLoudness()->parentWidget(), f.Page(1));
    EXPECT_FALSE(f.MatchLoudness()->isChecked());
    f.MatchLoudness()->setChecked(true);
    EXPECT_FALSE(Program().Settings.MatchLoudness);
    if (press) f.accept();
    else f.reject();
    EXPECT_EQ(Program().Settings.MatchLoudness, press);
    EXPECT_EQ(told, press ? 1 : 0);
  }
  Program().MatchLoudnessChanged = nullptr;
}

// A stored device that is no longer listed (unplugged since): the list
// shows the entry at the program's device index, or the last entry when the
// index is past the list's end, and OK stores the device shown.
TEST(FrmPref, AGoneDeviceFallsBackToItsIndexOrTheLastEntry) {
  Started s;
  const std::vector<std::string> names = OutputDeviceNames();
  ASSERT_GT(names.size(), 1u);
  const int last = static_cast<int>(names.size()) - 1;
  for (const int stale : {1, last, last + 1, 99}) {
    SCOPED_TRACE(stale);
    Program().Settings.DeviceName = "USB headset (unplugged)";
    Program().DeviceIndex = static_cast<int16_t>(stale);
    Dialog d(s.main);
    const int shown = std::min(stale, last);
    EXPECT_EQ(d.dialog.DeviceList()->currentIndex(), shown);
    d.dialog.Ok();
    EXPECT_EQ(Program().Settings.DeviceName, names[static_cast<size_t>(shown)]);
    EXPECT_EQ(Program().DeviceIndex, shown);
  }
}

// Only digits, the slash and backspace get into the latency box; other
// characters are dropped.
TEST(FrmPref, LatencyBoxTakesDigitsAndTheSlashOnly) {
  Started s;
  Dialog d(s.main);
  d.dialog.Tabs()->setCurrentIndex(1);
  TypeLatency(d.dialog, "a2b/0x 5");
  EXPECT_EQ(d.dialog.LatencyBox()->currentText(), QStringLiteral("2/05"));
  QTest::keyClick(d.dialog.LatencyBox()->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(d.dialog.LatencyBox()->currentText(), QStringLiteral("2/0"));
  // With the focus on the box itself, which hands keys to its line edit.
  d.dialog.LatencyBox()->lineEdit()->end(false);
  QTest::keyClicks(d.dialog.LatencyBox(), QStringLiteral("z9"));
  EXPECT_EQ(d.dialog.LatencyBox()->currentText(), QStringLiteral("2/09"));
}

TEST(FrmPref, LatencyExamples) {
  Started s;
  {
    Dialog d(s.main);
    FrmPref& f = d.dialog;
    TypeLatency(f, "15");
    EXPECT_EQ(f.BufferBytes()->text(), QStringLiteral("2646"));
    TypeLatency(f, "14");
    EXPECT_EQ(f.BufferBytes()->text(), QStringLiteral("2646"));  // keeps its figure
    // OK refuses 14 but has already taken the settings before the latency.
    f.LinearOption()->setChecked(true);
    f.SavePositions()->setChecked(true);
    ModalLog().clear();
    QTest::mouseClick(f.OkButton(), Qt::LeftButton);
    ASSERT_EQ(ModalLog().size(), 1);
    EXPECT_EQ(ModalLog()[0], QStringLiteral("Kelvara: Latency time is out of range. (Range: 15 - 500)"));
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(Program().Settings.LogMode);
    EXPECT_TRUE(Program().Settings.SavePositions);
    EXPECT_EQ(Program().Settings.Latency, 150);

    TypeLatency(f, "15");
    QTest::mouseClick(f.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(Program().Settings.Latency, 15);
    EXPECT_EQ(Program().BlockBytes, 2644);
  }
  {
    Dialog d(s.main);
    EXPECT_EQ(d.dialog.LatencyBox()->currentText(), QStringLiteral("15"));
    TypeLatency(d.dialog, "150/2");
    EXPECT_EQ(d.dialog.BufferBytes()->text(), QStringLiteral("26460"));
    // Enter is OK.
    QTest::keyClick(d.dialog.LatencyBox()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(d.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Program().Settings.Latency, 150);
    EXPECT_EQ(Program().BlockBytes, 26460);
  }
  {
    // Escape is Cancel: nothing changes.
    Dialog d(s.main);
    TypeLatency(d.dialog, "40");
    d.dialog.LogOption()->setChecked(true);
    QTest::keyClick(&d.dialog, Qt::Key_Escape);
    EXPECT_EQ(d.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Program().Settings.Latency, 150);
    EXPECT_FALSE(Program().Settings.LogMode);
  }
}

// The colour dialog: a chosen colour shows in the sample and reaches the
// graph colour only at OK; Cancel of the preferences drops it.
TEST(FrmPref, ColourChosenWithSetCountsOnlyAtOk) {
  Started s;
  qputenv("KELVARA_TEST_AUTOCLOSE", "5000");  // the test answers the colour dialog itself
  auto chooseBlue = [] {
    QTimer::singleShot(20, [] {
      auto* c = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(c, nullptr);
      c->setCurrentColor(QColor(0, 0, 255));
      c->accept();
    });
  };
  {
    Dialog d(s.main);
    chooseBlue();
    QTest::mouseClick(d.dialog.findChild<QPushButton*>(QStringLiteral("Command3")), Qt::LeftButton);
    EXPECT_EQ(d.dialog.SampleColour(), QColor(0, 0, 255));
    EXPECT_EQ(d.dialog.focusWidget(), d.dialog.OkButton());
    QTest::mouseClick(d.dialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(Program().Settings.GraphColor, 255);
  }
  {
    Dialog d(s.main);
    EXPECT_EQ(d.dialog.SampleColour(), QColor(255, 0, 0));
    chooseBlue();
    QTest::mouseClick(d.dialog.findChild<QPushButton*>(QStringLiteral("Command3")), Qt::LeftButton);
    QTest::mouseClick(d.dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(Program().Settings.GraphColor, 0xFF0000);  // blue in the third byte
  }
  {
    // A cancelled colour dialog leaves the sample as it was.
    Dialog d(s.main);
    QTimer::singleShot(20, [] {
      if (auto* c = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
        c->setCurrentColor(QColor(0, 255, 0));
        c->reject();
      }
    });
    QTest::mouseClick(d.dialog.findChild<QPushButton*>(QStringLiteral("Command3")), Qt::LeftButton);
    EXPECT_EQ(d.dialog.SampleColour(), QColor(0, 0, 255));
  }
  qputenv("KELVARA_TEST_AUTOCLOSE", "20");
}

// OK while a file plays: unchanged settings let it play on; a changed device
// or a latency with another block size stops it (and it stays stopped).
TEST(FrmPref, ChangedDeviceOrBlockSizeStopsThePreview) {
  Playing s;
  s.Open(5.0);
  auto play = [&] {
    QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
    ASSERT_TRUE(Program().PreviewRunning);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.stopButton); }, 2000));
  };
  play();
  {
    Dialog d(s.main);
    QTest::mouseClick(d.dialog.OkButton(), Qt::LeftButton);
  }
  EXPECT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(Enabled(s.fp.stopButton));
  {
    // 151 ms gives another block size: 26636 bytes against 26460.
    Dialog d(s.main);
    TypeLatency(d.dialog, "151");
    QTest::mouseClick(d.dialog.OkButton(), Qt::LeftButton);
  }
  EXPECT_FALSE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));

  play();
  {
    Dialog d(s.main);
    ASSERT_GT(d.dialog.DeviceList()->count(), 1);
    d.dialog.DeviceList()->setCurrentIndex(0);  // "default"
    QTest::mouseClick(d.dialog.OkButton(), Qt::LeftButton);
  }
  EXPECT_FALSE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 1000));
  EXPECT_EQ(Program().Settings.DeviceName, "default");
  EXPECT_EQ(Program().DeviceIndex, 0);
}

// Whether this process may set SCHED_FIFO itself, asked of a thread of its own.
bool MayRunRealtime() {
  bool ok = false;
  std::thread([&] {
    sched_param sp{};
    sp.sched_priority = 1;
    ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  }).join();
  return ok;
}

// Once a preview has played, the Player page says which priority the sound
// output runs at: real time where this process may have it, else that it is
// not permitted.
TEST(FrmPref, PlayerPageSaysWhichPriorityTheSoundOutputHas) {
  Playing s;
  s.Open(0.3);
  s.PlayToEnd();
  Dialog d(s.main);
  const QString text = d.dialog.PriorityText()->text();
  EXPECT_TRUE(d.dialog.Page(1)->isAncestorOf(d.dialog.PriorityText()));
  if (MayRunRealtime()) {
    EXPECT_TRUE(text.startsWith(QLatin1String("The sound output runs at real-time priority "))) << text.toStdString();
  } else {
    // RealtimeKit (a desktop's) may grant what the process may not take itself.
    EXPECT_TRUE(text.startsWith(QLatin1String("Real-time scheduling for the sound output is not permitted")) ||
                text.contains(QLatin1String("granted by RealtimeKit")))
        << text.toStdString();
  }
  QTest::mouseClick(d.dialog.CancelButton(), Qt::LeftButton);
}

// The menu item shows the dialog modally (the test hook answers it with OK).
TEST(FrmPref, MenuItemShowsTheDialog) {
  Started s;
  ModalLog().clear();
  s.Item("MenuPref")->trigger();
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0], QStringLiteral("Preferences: preferences"));
}
