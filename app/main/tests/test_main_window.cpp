// The band controls inside the program's main window: plugged into the
// program state, put to their defaults at the first enabling, and a picture
// of the window with settings changed (test-output/main_window_controls.png).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>

#include "app/equalizer/ui/BandControls.h"
#include "platform/testing/QtTestApp.h"
#include "app/main/FrmPar.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "app/main/tests/program_runner.h"

namespace fs = std::filesystem;
using kv::shell::Program;

namespace {

struct MainWindow {
  kvtest::Home home;  // a private config, cache and runtime folder
  const fs::path& root = home.root;
  kv::shell::FrmPar* main = nullptr;
  MainWindow() {
    kvtest::TestApp();
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("XDG_CACHE_HOME", (root / "cache").c_str());
    qputenv("XDG_RUNTIME_DIR", (root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    Program() = kv::shell::ProgramState{};
    Program().SharedBackColor = QColor(56, 60, 66);
    main = new kv::shell::FrmPar;
    main->Load();
    main->show();
    main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    EXPECT_TRUE(QTest::qWaitFor([] { return !Program().FirstActivation && !QApplication::activeModalWidget(); }));
  }
  ~MainWindow() { delete main; }
  kv::ui::FrontPanel& fp() { return main->Front(); }
  std::string Text(QLabel* l) { return l->text().toStdString(); }
};

}  // namespace

TEST(MainWindow, AnOpenPutsTheBandsToTheirDefaults) {
  MainWindow w;
  auto* controls = w.main->findChild<kv::ui::BandControls*>();
  ASSERT_NE(controls, nullptr);
  ASSERT_TRUE(Program().ResetBands);
  ASSERT_TRUE(Program().RedrawResponse);
  EXPECT_FALSE(w.fp().gainKnob(0)->isEnabled());
  // What an open does after the header read: the first one enables, every one resets.
  w.main->EnableEditing();
  Program().ResetBands();
  EXPECT_TRUE(w.fp().gainKnob(0)->isEnabled());
  EXPECT_EQ(Program().Bands.RangeMax[0], 11000);
  EXPECT_EQ(w.Text(w.fp().frequencyReadout(3)), " 1000");
  EXPECT_EQ(w.Text(w.fp().volumeReadout), "0.00");
  for (int b = 0; b < 5; ++b) EXPECT_TRUE(w.fp().onToggle(b)->isChecked());

  // Settings changed as a person would change them, then the picture.
  kv::ui::FrontPanel& fp = w.fp();
  QTest::mouseClick(fp.frequencyKnob(0), Qt::LeftButton, {}, QPoint(12, 12));
  for (int i = 0; i < 49; ++i) QTest::keyClick(fp.frequencyKnob(0), Qt::Key_Up);
  QTest::keyClick(fp.widthKnob(0), Qt::Key_End);
  for (int i = 0; i < 9; ++i) QTest::keyClick(fp.gainKnob(0), Qt::Key_Up);
  QTest::keyClick(fp.frequencyKnob(1), Qt::Key_End);
  QTest::mouseClick(fp.gainRangeToggle(1), Qt::LeftButton);
  for (int i = 0; i < 18; ++i) QTest::keyClick(fp.gainKnob(1), Qt::Key_Down);
  QTest::mouseClick(fp.typeToggle(2), Qt::LeftButton);
  QTest::mouseClick(fp.onToggle(2), Qt::LeftButton);
  QTest::keyClick(fp.gainKnob(3), Qt::Key_PageUp);
  QTest::keyClick(fp.volumeSlider, Qt::Key_PageUp);
  EXPECT_EQ(w.Text(fp.frequencyReadout(0)), " 1634");
  EXPECT_EQ(w.Text(fp.gainReadout(0)), " 9");
  EXPECT_EQ(w.Text(fp.gainReadout(1)), "-18");
  EXPECT_EQ(w.Text(fp.gainReadout(3)), " 4");
  EXPECT_EQ(w.Text(fp.volumeReadout), "1.73");  // position 10
  QTest::qWait(30);
  const QString png = kvtest::TestOutputPath("main_window_controls.png");
  ASSERT_TRUE(w.main->grab().save(png, "PNG"));
  EXPECT_TRUE(fs::file_size(png.toStdString()) > 1000);

  // Once the Open command is plugged, it resets the bands itself.
  Program().OpenFile = [](const std::string&) {};
  w.main->EnableEditing();
  EXPECT_EQ(w.Text(fp.gainReadout(0)), " 9");
}
