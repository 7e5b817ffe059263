// Presets through the program's main window: states reached by driving the
// controls are stored with Add and come back with Load and OK exactly, and
// the apply goes through the controls (readouts and lamps follow).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/equalizer/ui/BandControls.h"
#include "app/commands/FileCommands.h"
#include "app/main/FrmPar.h"
#include "app/dialogs/FrmPresets.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "app/main/tests/program_runner.h"
#include "platform/testing/Files.h"
#include "platform/testing/QtTestApp.h"
#include "platform/testing/Wav.h"

namespace fs = std::filesystem;
using kv::shell::Program;

namespace {

struct MainWindow {
  kvtest::Home home;
  kv::shell::FrmPar* main = nullptr;
  kv::ui::BandControls* controls = nullptr;
  // ownBank: the bank in the test's home, else the program's own choice.
  explicit MainWindow(bool ownBank = true) {
    kvtest::TestApp();
    qputenv("XDG_DATA_HOME", (home.root / "data").c_str());
    qputenv("XDG_CONFIG_HOME", (home.root / "config").c_str());
    qputenv("XDG_CACHE_HOME", (home.root / "cache").c_str());
    qputenv("XDG_RUNTIME_DIR", (home.root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    qunsetenv("KELVARA_TEST_ANSWER");
    Program() = kv::shell::ProgramState{};
    main = new kv::shell::FrmPar;
    main->Load();
    if (ownBank) Program().PresetFile = QString::fromStdString((home.root / "kelva.prs").string());
    main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    EXPECT_TRUE(QTest::qWaitFor([] { return !Program().FirstActivation && !QApplication::activeModalWidget(); }));
    main->EnableEditing();
    controls = main->findChild<kv::ui::BandControls*>();
    controls->ResetBands();
  }
  ~MainWindow() { delete main; }
  kv::ui::FrontPanel& fp() { return main->Front(); }

  // Runs the presets dialog as the menu does, with `act` doing what a
  // person does in it before OK.
  void Presets(const std::function<void(kv::shell::FrmPresets&)>& act) {
    QTimer::singleShot(0, [act] {
      auto* d = qobject_cast<kv::shell::FrmPresets*>(QApplication::activeModalWidget());
      if (d == nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* p = qobject_cast<kv::shell::FrmPresets*>(w); p != nullptr && p->isVisible()) d = p;
      }
      ASSERT_NE(d, nullptr);
      act(*d);
      QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    // Runs before the dialog would answer itself; its message boxes still do.
    main->MenuItem(QStringLiteral("MenuPresets"))->trigger();
  }
};

void ClickEntry(kv::shell::FrmPresets& d, int row) {
  QListWidget* list = d.presetList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// What a preset holds, read from the model and the controls.
struct Held {
  kv::eq::BandModel m;
  kv::eq::ControlState c;
};

void ExpectSameBands(const Held& a, const Held& b) {
  for (int band = 0; band < 5; ++band) {
    SCOPED_TRACE(band);
    EXPECT_EQ(a.m.Frequency[band], b.m.Frequency[band]);
    EXPECT_EQ(a.m.RangeMin[band], b.m.RangeMin[band]);
    EXPECT_EQ(a.m.RangeMax[band], b.m.RangeMax[band]);
    EXPECT_EQ(a.m.ScaleMode[band], b.m.ScaleMode[band]);
    EXPECT_EQ(a.m.BandGains[band], b.m.BandGains[band]);
    EXPECT_EQ(a.c.BandOn[band], b.c.BandOn[band]);
    EXPECT_EQ(a.c.FrequencyKnob[band], b.c.FrequencyKnob[band]);
    if (a.m.BandGains[band] != 0) {
      // The filter itself, bit for bit.
      const auto& ka = a.m.Coefficients;
      const auto& kb = b.m.Coefficients;
      EXPECT_EQ(std::memcmp(&ka.b0[band], &kb.b0[band], sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&ka.b1[band], &kb.b1[band], sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&ka.b2[band], &kb.b2[band], sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&ka.a1[band], &kb.a1[band], sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&ka.a2[band], &kb.a2[band], sizeof(double)), 0);
    }
  }
  for (int band = 0; band < 3; ++band) {
    SCOPED_TRACE(band);
    EXPECT_EQ(a.m.FilterType[band], b.m.FilterType[band]);
    EXPECT_EQ(a.m.WidthFactor[band], b.m.WidthFactor[band]);
    EXPECT_EQ(a.m.Width[band], b.m.Width[band]);
    EXPECT_EQ(a.c.WidthKnob[band], b.c.WidthKnob[band]);
    EXPECT_EQ(a.c.RangePressed[band], b.c.RangePressed[band]);
    EXPECT_EQ(a.c.TypePressed[band], b.c.TypePressed[band]);
  }
}

// The user's bank is in the user's data folder. Opening the dialog, and OK
// with nothing stored, make nothing (not even the folder); the first preset
// stored makes the folder, private, and a bank of one record.
TEST(PresetsRoundTrip, TheUsersBankIsInTheDataFolderAndMadeOnlyForAPreset) {
  MainWindow w(false);
  const fs::path bank = w.home.root / "data" / "kelvara" / "kelva.prs";
  EXPECT_EQ(Program().PresetFile.toStdString(), bank.string());
  w.Presets([](kv::shell::FrmPresets& d) { EXPECT_EQ(d.presetList()->count(), 0); });
  EXPECT_FALSE(fs::exists(bank.parent_path()));
  EXPECT_FALSE(fs::exists(fs::current_path() / "kelva.prs"));
  // Added and deleted again: still nothing to store. (The dialog waits for
  // the test; the question answers itself.)
  qputenv("KELVARA_TEST_AUTOCLOSE", "60000");
  w.Presets([](kv::shell::FrmPresets& d) {
    QTest::keyClicks(d.nameBox(), QStringLiteral("Gone"));
    QTest::mouseClick(d.addButton(), Qt::LeftButton);
    qputenv("KELVARA_TEST_AUTOCLOSE", "0");
    qputenv("KELVARA_TEST_ANSWER", "Yes");
    QTest::mouseClick(d.deleteButton(), Qt::LeftButton);
    qunsetenv("KELVARA_TEST_ANSWER");
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    EXPECT_EQ(d.presetList()->count(), 0);
  });
  EXPECT_FALSE(fs::exists(bank.parent_path()));
  w.Presets([](kv::shell::FrmPresets& d) {
    QTest::keyClicks(d.nameBox(), QStringLiteral("First"));
    QTest::mouseClick(d.addButton(), Qt::LeftButton);
  });
  ASSERT_TRUE(fs::exists(bank));
  EXPECT_EQ(fs::file_size(bank), kv::presets::kRecordBytes);
  EXPECT_EQ(fs::status(bank.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The Bank button's dialog (Qt's own) starts where it was last used, and the
// first time in the folder of the bank that is open.
TEST(PresetsRoundTrip, TheBankDialogStartsWhereItWasLastUsed) {
  MainWindow w;
  const fs::path banks = w.home.root / "banks";
  fs::create_directories(banks);
  {
    std::ofstream(banks / "other.prs", std::ios::binary);
  }
  qputenv("KELVARA_TEST_AUTOCLOSE", "60000");  // the dialogs wait for the test
  std::vector<QString> started;
  auto bank = [&](const QString& choose) {
    w.Presets([&started, choose](kv::shell::FrmPresets& d) {
      QTimer::singleShot(0, [&started, choose] {
        auto* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        started.push_back(f->directory().absolutePath());
        if (choose.isEmpty()) {
          f->reject();
        } else {
          f->selectFile(choose);
          QMetaObject::invokeMethod(f, "accept");
        }
      });
      QTest::mouseClick(d.bankButton(), Qt::LeftButton);
    });
  };
  bank(QString::fromStdString((banks / "other.prs").string()));
  bank(QString());
  qputenv("KELVARA_TEST_AUTOCLOSE", "20");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], QString::fromStdString(w.home.root.string()));  // the open bank's folder
  EXPECT_EQ(started[1], QString::fromStdString(banks.string()));
  EXPECT_EQ(Program().Settings.BankFolder, banks.string());
}

TEST(PresetsRoundTrip, StatesReachedByTheControlsComeBackExactly) {
  MainWindow w;
  kv::ui::FrontPanel& fp = w.fp();
  // Turned and pressed as a person does it.
  QTest::mouseClick(fp.frequencyKnob(0), Qt::LeftButton, {}, QPoint(12, 12));
  for (int i = 0; i < 40; ++i) QTest::keyClick(fp.frequencyKnob(0), Qt::Key_Up);
  QTest::keyClick(fp.widthKnob(0), Qt::Key_PageDown);
  for (int i = 0; i < 7; ++i) QTest::keyClick(fp.gainKnob(0), Qt::Key_Up);
  QTest::mouseClick(fp.gainRangeToggle(1), Qt::LeftButton);
  for (int i = 0; i < 20; ++i) QTest::keyClick(fp.gainKnob(1), Qt::Key_Down);
  QTest::keyClick(fp.frequencyKnob(1), Qt::Key_End);
  QTest::mouseClick(fp.typeToggle(2), Qt::LeftButton);
  for (int i = 0; i < 5; ++i) QTest::keyClick(fp.gainKnob(2), Qt::Key_Up);
  QTest::mouseClick(fp.onToggle(2), Qt::LeftButton);  // off: stored with gain 0
  QTest::keyClick(fp.gainKnob(3), Qt::Key_PageUp);
  QTest::keyClick(fp.frequencyKnob(4), Qt::Key_PageUp);
  for (int i = 0; i < 3; ++i) QTest::keyClick(fp.gainKnob(4), Qt::Key_Down);
  ASSERT_NE(Program().Bands.BandGains[0], 0);

  w.Presets([](kv::shell::FrmPresets& d) {
    QTest::keyClicks(d.nameBox(), QStringLiteral("Driven"));
    QTest::mouseClick(d.addButton(), Qt::LeftButton);
  });
  ASSERT_EQ(fs::file_size(Program().PresetFile.toStdString()), kv::presets::kRecordBytes);
  Held saved{Program().Bands, w.controls->Controls()};
  // The band that was off comes back off with no gain.
  saved.m.BandGains[2] = 0;

  w.controls->ResetBands();
  ASSERT_EQ(Program().Bands.BandGains[0], 0);
  w.Presets([](kv::shell::FrmPresets& d) {
    ClickEntry(d, 0);
    QTest::mouseClick(d.loadButton(), Qt::LeftButton);
  });
  ExpectSameBands(saved, Held{Program().Bands, w.controls->Controls()});
  // The controls show it: readouts and lamps followed.
  EXPECT_EQ(fp.gainReadout(1)->text(), QString::fromStdString(kv::eq::NumberText(Program().Bands.BandGains[1])));
  EXPECT_TRUE(fp.gainRangeToggle(1)->isChecked());
  EXPECT_FALSE(fp.onToggle(2)->isChecked());
  EXPECT_TRUE(fp.typeToggle(2)->isChecked());
}

TEST(PresetsRoundTrip, TheTypeToggleExampleStoresAndLoads) {
  // On a type-1 band with width factor 3 (range 30 - 3600), press the type
  // toggle, take the range 3650 - 16000 at 3700 Hz, release the toggle: that
  // state must store and load again.
  MainWindow w;
  kv::eq::BandModel& m = w.controls->Model();
  m.WidthFactor[0] = 3.0f;
  m.RangeMin[0] = 30;
  m.RangeMax[0] = 3600;
  m.Frequency[0] = 1000;
  w.controls->FrequencyParametersChanged(0);
  for (int i = 0; i < 4; ++i) QTest::keyClick(w.fp().gainKnob(0), Qt::Key_Up);
  QTest::mouseClick(w.fp().typeToggle(0), Qt::LeftButton);
  m.RangeMin[0] = 3650;
  m.RangeMax[0] = 16000;
  m.Frequency[0] = 3700;
  w.controls->FrequencyParametersChanged(0);
  QTest::mouseClick(w.fp().typeToggle(0), Qt::LeftButton);
  ASSERT_LT(m.RangeMin[0], m.RangeMax[0]);

  w.Presets([](kv::shell::FrmPresets& d) {
    QTest::keyClicks(d.nameBox(), QStringLiteral("Example"));
    QTest::mouseClick(d.addButton(), Qt::LeftButton);
  });
  const Held saved{Program().Bands, w.controls->Controls()};
  w.controls->ResetBands();
  kv::shell::ModalLog().clear();
  w.Presets([](kv::shell::FrmPresets& d) {
    ClickEntry(d, 0);
    QTest::mouseClick(d.loadButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(kv::shell::ModalLog().filter(QStringLiteral("damaged")).isEmpty()) << kv::shell::ModalLog().join('\n').toStdString();
  ExpectSameBands(saved, Held{Program().Bands, w.controls->Controls()});
}

TEST(PresetsRoundTrip, ADamagedRecordChangesNothing) {
  MainWindow w;
  for (int i = 0; i < 3; ++i) QTest::keyClick(w.fp().gainKnob(0), Qt::Key_Up);
  const Held before{Program().Bands, w.controls->Controls()};
  kv::presets::PresetRecord r;
  kv::presets::CaptureSettings(r, Program().Bands, w.controls->Controls());
  r.Band[1].WidthKnob = 500;
  EXPECT_NE(kv::shell::ApplyPresetToControls(*w.controls, r).find("damaged"), std::string::npos);
  ExpectSameBands(before, Held{Program().Bands, w.controls->Controls()});
}

// The file's bytes with the INFO chunk's date (10 bytes at 60 into the chunk
// behind the data) blanked: the only bytes two runs may differ in.
std::string WithoutDate(std::string bytes) {
  if (bytes.size() < 44) return bytes;
  const size_t at = 44 + kvtest::GetLe32(bytes, 40) + 60;
  if (at + 10 <= bytes.size()) bytes.replace(at, 10, 10, '#');
  return bytes;
}

TEST(PresetsRoundTrip, APresetAddedInTheDialogProcessesAsKelva25ProcessAppliesIt) {
  MainWindow w;
  Program().Settings.ShowTip2 = false;
  const std::string src = (w.home.root / "song.wav").string();
  kvtest::WriteNoiseWav(src, 44100, 2, 2);
  ASSERT_TRUE(Program().OpenFile);
  Program().OpenFile(src);
  ASSERT_EQ(Program().SourcePath, src);
  kv::ui::FrontPanel& fp = w.fp();
  for (int i = 0; i < 30; ++i) QTest::keyClick(fp.frequencyKnob(1), Qt::Key_Up);
  for (int i = 0; i < 6; ++i) QTest::keyClick(fp.gainKnob(1), Qt::Key_Down);
  QTest::keyClick(fp.widthKnob(1), Qt::Key_PageUp);
  QTest::mouseClick(fp.typeToggle(0), Qt::LeftButton);
  for (int i = 0; i < 5; ++i) QTest::keyClick(fp.gainKnob(0), Qt::Key_Up);
  QTest::keyClick(fp.gainKnob(3), Qt::Key_PageDown);
  for (int i = 0; i < 4; ++i) QTest::keyClick(fp.gainKnob(4), Qt::Key_Up);
  w.Presets([](kv::shell::FrmPresets& d) {
    QTest::keyClicks(d.nameBox(), QStringLiteral("Live take"));
    QTest::mouseClick(d.addButton(), Qt::LeftButton);
  });

  w.main->Files()->ProcessOnly();
  ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.main->Files()->Running(); }, 30000));
  ASSERT_NE(Program().CurrentPath, src);
  const std::string cli = (w.home.root / "cli.wav").string();
  const std::string command = std::string(KV_BINARY_DIR "/bin/kelva25-process --quiet --preset ") +
                              kvtest::ShellQuote(Program().PresetFile.toStdString() + ":Live take") + " " +
                              kvtest::ShellQuote(src) + " " + kvtest::ShellQuote(cli);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string ours = kvtest::Slurp(Program().CurrentPath);
  ASSERT_GT(ours.size(), 300000u);
  EXPECT_TRUE(WithoutDate(ours) == WithoutDate(kvtest::Slurp(cli)));
}

}  // namespace
