// The program's windows driven in-process on the offscreen platform, as a
// person would: splash, main window in its no-file state, pop-up menu, tips,
// help and exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/main/Application.h"
#include "app/main/FrmLogo.h"
#include "app/main/FrmPar.h"
#include "app/dialogs/FrmTips.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "app/main/tests/shell_session.h"
#include "platform/testing/QtTestApp.h"

namespace fs = std::filesystem;
using namespace kv::shell;
using namespace kv::shell::testing;

namespace {

// Sends the press alone, without a release, so a menu seen after this call opened on the button
// going down.
void RightPress(QWidget* w, QPoint at) { QTest::mousePress(w, Qt::RightButton, {}, at); }

}  // namespace

TEST(FrmPar, FirstStartWritesDefaultsAndCentresAndShowsTip1) {
  Started s;
  // After the load the file holds the write-backs: the monitor scale, the
  // switch, both tips off (though tip 1 is shown in this run), both
  // positions centred on the screen.
  const QRect screen = QApplication::primaryScreen()->geometry();
  // The settings hold positions in twips, 15 to the pixel, so the screen is converted before it is
  // compared with them.
  const int sw = screen.width() * 15, sh = screen.height() * 15;
  // nearbyint rounds halves to the even number in the default rounding mode. On a screen 800
  // pixels wide, (12000 - 7395) / 2 = 2302.5 gives 2302, and plain rounding up would miss the
  // stored value by one.
  auto centred = [](int screenTwips, int windowTwips) {
    return static_cast<int>(std::nearbyint((screenTwips - windowTwips) / 2.0));
  };
  const std::string ini = s.box.Ini();
  // Both windows store a Top and a Left, and each line is searched for in the whole text, so the
  // two pairs are told apart by their values, not by their sections.
  for (const std::string& line :
       {std::string("Log. mode=True"), std::string("Save=False"), std::string("Show Tip1=False"),
        std::string("Show Tip2=False"), "Top= " + std::to_string(centred(sh, 3630)),
        "Left= " + std::to_string(centred(sw, 7395)), "Top= " + std::to_string(centred(sh, 3420 + 270)),
        "Left= " + std::to_string(centred(sw, 5310))})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
  // Adding 7 before the integer division by 15 rounds to the nearest pixel: 2302 twips become 2309
  // / 15 = 153, while a remainder of 8 or more goes up.
  EXPECT_EQ(s.main->pos(), QPoint((centred(sw, 7395) + 7) / 15, (centred(sh, 3630) + 7) / 15));  // nearest pixel
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara"));
  // The same size as above in pixels: 7395 / 15 = 493 and 3630 / 15 = 242.
  EXPECT_EQ(s.main->size(), QSize(493, 242));

  // An assertion, because the next line reads the first entry and an empty log must end the test
  // here.
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0], QStringLiteral("Tips: ") + FrmTips::TipText(1));
  // Tip 1 comes only with the first activation.
  s.main->Activate();
  EXPECT_EQ(ModalLog().size(), 1);
  // No stored device: device 0 is chosen and named.
  EXPECT_EQ(Program().DeviceIndex, 0);
  EXPECT_FALSE(Program().Settings.DeviceName.empty());
  // This instance's working copies are named, not made.
  EXPECT_EQ(Program().WorkingCopy1, (s.box.root / "cache" / "kelvara" / ("EQ1" + std::to_string(getpid()) + ".WAV")).string());
  EXPECT_FALSE(fs::exists(Program().WorkingCopy1));
}

TEST(FrmPar, BeforeAFileTheMenuOffersOnlyOpenPreferencesAndHelp) {
  Started s;
  QMenu* menu = s.main->PopupMenu();
  EXPECT_EQ(menu->objectName(), QStringLiteral("Menu"));
  EXPECT_EQ(menu->title(), QStringLiteral("menu"));
  std::vector<std::pair<std::string, std::string>> items;
  for (QAction* a : menu->actions()) items.emplace_back(a->objectName().toStdString(), a->text().toStdString());
  // The whole list is compared, so order and separators count, and a new item must be added here
  // in its place. The letter after each & is the access key that the X11 tests press, such as c
  // for Process and i for Info; moving an & breaks them too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"MenuOpen", "&Open"},       {"MenuSave", "&Save"},       {"MenuSaveAs", "Save &As..."}, {"MenuSpazio1", ""},
      {"MenuPresets", "&Presets"}, {"MenuSpazio2", ""},         {"MenuPref", "Pre&ferences"},  {"MenuSpazio3", ""},
      {"MenuUndo", "&Undo"},       {"MenuRedo", "&Redo"},       {"MenuSpazio4", ""},           {"MenuInfo", "&Info"},
      {"MenuMonitor", "&Monitor"}, {"MenuSpazio5", ""},         {"MenuProcess", "Pro&cess"},   {"MenuSpazio6", ""},
      {"MenuHelp", "&Help"}};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(s.EnabledItems(), (std::vector<std::string>{"MenuOpen", "MenuPref", "MenuHelp"}));
  // And every editing control waits for a file.
  for (QWidget* w : s.main->Front().EditingControls()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

TEST(FrmPar, RightClickOpensTheMenuOnlyOverTheBackgroundAndThePanels) {
  Started s;
  kv::ui::FrontPanel& fp = s.main->Front();
  QMenu* menu = s.main->PopupMenu();
  struct Spot {
    QWidget* w;
    QPoint at;
    bool opens;
  };
  // Each point is in its own widget's coordinates. In the first, x = 492 is the last column of the
  // 493-pixel window; the X11 tests right-click the same spot to open the menu, so a layout that
  // covers this strip breaks them as well.
  const Spot spots[] = {
      {s.main, QPoint(492, 100), true},  // the window's own strip beside the display panel
      {fp.bandPanel[3], QPoint(70, 121), true},
      {fp.bandPanel[0], QPoint(70, 140), true},
      {fp.bandPanel[1], QPoint(4, 4), true},
      {fp.bandPanel[2], QPoint(60, 200), true},
      {fp.volumePanel, QPoint(55, 200), true},
      {fp.displayPanel, QPoint(100, 140), true},
      {fp.frequencyKnob(0), QPoint(12, 12), false},
      {fp.gainKnob(4), QPoint(12, 12), false},
      {fp.onToggle(0), QPoint(5, 5), false},
      {fp.bypassToggle, QPoint(5, 5), false},
      {fp.playButton, QPoint(5, 5), false},
      {fp.rangeButton(2), QPoint(5, 5), false},
      {fp.volumeSlider, QPoint(20, 80), false},
      {fp.frequencyReadout(0), QPoint(5, 5), false},
      {fp.positionCounter, QPoint(20, 10), false},
  };
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.w->objectName().toStdString());
    RightPress(spot.w, spot.at);
    EXPECT_EQ(menu->isVisible(), spot.opens);
    // Hidden after each spot, or a menu left open by one panel would still be visible when the
    // next spot expects none.
    menu->hide();
  }
  // Other buttons open nothing, even on a panel.
  QTest::mousePress(fp.bandPanel[0], Qt::LeftButton, {}, QPoint(70, 140));
  QTest::mousePress(fp.bandPanel[0], Qt::MiddleButton, {}, QPoint(70, 140));
  EXPECT_FALSE(menu->isVisible());
}

TEST(FrmPar, HelpOpensOurHelpAtTopic10AndExitClosesIt) {
  Started s;
  s.Item("MenuHelp")->trigger();
  // The help window is fetched after the menu item has run, and checked for null before it is
  // used.
  HelpWindow* help = s.main->Help();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  ASSERT_TRUE(help->FileFound()) << Program().HelpFile.toStdString();
  EXPECT_TRUE(help->Browser()->source().toLocalFile().endsWith(QStringLiteral("kelva25.html")));
  const QString html = help->Browser()->toHtml();
  EXPECT_TRUE(html.contains(QStringLiteral("context10")));
  EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("kelva25-process")));
  s.main->close();
  // The pointer is used after the main window has closed, so the exit has to hide the help window
  // and leave the object alive.
  EXPECT_FALSE(help->isVisible());

  // A missing file is said in the window itself.
  HelpWindow lost;
  lost.ShowTopic(QStringLiteral("/nonexistent/kelva25.html"), 10);
  EXPECT_FALSE(lost.FileFound());
  EXPECT_TRUE(lost.Browser()->toPlainText().contains(QStringLiteral("not find it")));
}

TEST(FrmPar, EnableEditingEnablesTheControlsAndTheirItems) {
  Started s;
  s.main->EnableEditing();
  kv::ui::FrontPanel& fp = s.main->Front();
  for (QWidget* w : fp.EditingControls()) {
    // Pause and Stop stay disabled because nothing is playing yet, while Play is expected to be
    // enabled with the other controls.
    const bool transport = w == fp.pauseButton || w == fp.stopButton;  // the transport follows the engine
    EXPECT_EQ(w->isEnabled(), !transport) << w->objectName().toStdString();
  }
  // Save, Undo and Redo are absent: editing is enabled, but there is no processed result to save
  // or step through.
  EXPECT_EQ(s.EnabledItems(), (std::vector<std::string>{"MenuOpen", "MenuSaveAs", "MenuPresets", "MenuPref",
                                                        "MenuInfo", "MenuMonitor", "MenuProcess", "MenuHelp"}));
}

TEST(FrmTips, OkWritesTheSwitchFromTheBox) {
  kvtest::TestApp();
  bool on = true;
  {
    // The form gets the address of the switch and writes through it when OK is clicked, so the
    // variable has to outlive the form. The inner block ends the form before ShowTip makes its
    // own.
    FrmTips tip(2, &on);
    EXPECT_EQ(tip.objectName(), QStringLiteral("frmTips2"));
    EXPECT_EQ(tip.windowTitle(), QStringLiteral("Tips"));
    // 3870 x 2040 twips at the least, and room for all of its text.
    EXPECT_GE(tip.width(), 258);
    // Twips again: 3870 / 15 = 258 wide and 2040 / 15 = 136 high. These are lower bounds, since a
    // larger font may make the form grow.
    EXPECT_GE(tip.height(), 136);
    auto* text = tip.findChild<QLabel*>(QStringLiteral("Label1"));
    // The height that the wrapped text needs at the label's present width must fit in the label,
    // or the last lines would be cut off.
    EXPECT_LE(text->heightForWidth(text->width()), text->height());
    EXPECT_GE(tip.DontShowBox()->width(), tip.DontShowBox()->sizeHint().width());
    EXPECT_LE(tip.findChild<QPushButton*>(QStringLiteral("Command1"))->geometry().bottom(), tip.height());
    tip.show();
    EXPECT_FALSE(tip.DontShowBox()->isChecked());
    tip.DontShowBox()->setChecked(true);
    QTest::mouseClick(tip.findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    // The box means "don't show", so ticking it stores the opposite value: checked gives false.
    EXPECT_FALSE(on);
  }
  // Off: not shown at all.
  qputenv("KELVARA_TEST_AUTOCLOSE", "10");
  // The result tells whether the tip was shown. With the switch off there is no dialog; the short
  // autoclose time set above is for the next call, whose dialog would otherwise wait for a person.
  EXPECT_FALSE(ShowTip(2, &on, nullptr));
  // Turned on again because the click above left it off, and a tip that is off would not be shown.
  on = true;
  EXPECT_TRUE(ShowTip(1, &on, nullptr));  // OK with the box unticked: stays on
  EXPECT_TRUE(on);
}

TEST(FrmPar, ExitWritesTheSettingsAndDeletesOnlyThisInstancesCopies) {
  Started s;
  ProgramState& prog = Program();
  const fs::path folder = prog.WorkingFolder;
  // Real files stand in for both working copies, so that their absence after the close proves a
  // deletion.
  std::ofstream(prog.WorkingCopy1) << "1";
  std::ofstream(prog.WorkingCopy2) << "2";
  // Two near misses: one begins with this instance's full copy name, the other has the same
  // EQ...WAV form with another number. Deleting by prefix or by pattern would take them too; the
  // exit must match exact names.
  const fs::path keep1 = folder / ("EQ1" + std::to_string(getpid()) + ".WAV.bak");
  const fs::path keep2 = folder / "EQ3123.WAV";
  std::ofstream(keep1) << "k";
  std::ofstream(keep2) << "k";
  prog.Settings.SavePositions = true;
  prog.Settings.Latency = 40;
  prog.Settings.ShowTip2 = false;
  // Stored as twips at exit: 100 * 15 = 1500 for Left and 50 * 15 = 750 for Top, as looked for
  // below.
  s.main->move(100, 50);

  // close() returns true when the window accepted the close, which here means that no question
  // held it back.
  EXPECT_TRUE(s.main->close());
  EXPECT_FALSE(fs::exists(prog.WorkingCopy1));
  EXPECT_FALSE(fs::exists(prog.WorkingCopy2));
  EXPECT_TRUE(fs::exists(keep1));
  EXPECT_TRUE(fs::exists(keep2));
  const std::string ini = s.box.Ini();
  // Show Tip1 is True here although the first start writes it as False during loading: the exit
  // writes the switch as it stands in memory, which this run has not turned off.
  for (const char* line : {"Save=True", "Top= 750", "Left= 1500", "Latency Time= 40", "Show Tip1=True",
                           "Show Tip2=False", "Log. mode=True", "Color= 255"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
}

TEST(FrmPar, CancelAtTheSaveQuestionKeepsTheProgramRunning) {
  Started s;
  ProgramState& prog = Program();
  // These fields together describe an unsaved result: it is modified, it lives in working copy 1,
  // and the source path is the name the question shows.
  prog.Modified = true;
  prog.WorkingSlot = kv::shell::kWorkingCopy1;
  prog.SourcePath = "/music/take1.wav";
  std::ofstream(prog.WorkingCopy1) << "processed";
  const std::string before = s.box.Ini();
  // The start has already logged its tip, so the log is emptied to make the count below cover the
  // question alone.
  ModalLog().clear();
  // The message box takes its answer from this variable, so no click is needed; it stays set until
  // the next qputenv replaces it.
  qputenv("KELVARA_TEST_ANSWER", "Cancel");
  EXPECT_FALSE(s.main->close());
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0], QStringLiteral("Current file not saved: Save changes to /music/take1.wav ?"));
  EXPECT_TRUE(s.main->isVisible());
  EXPECT_TRUE(fs::exists(prog.WorkingCopy1));
  // A refused close must stop before the exit's work: the settings are unchanged to the byte and
  // the working copy is still there.
  EXPECT_EQ(s.box.Ini(), before);

  // No: nothing is saved, and the exit goes on.
  qputenv("KELVARA_TEST_ANSWER", "No");
  EXPECT_TRUE(s.main->close());
  EXPECT_FALSE(fs::exists(prog.WorkingCopy1));
  // The changed settings show that this close went through the exit's writing, which the cancelled
  // one did not reach.
  EXPECT_NE(s.box.Ini(), before);
}

TEST(FrmLogo, AnimatesAndClosesOnAClickOrAKey) {
  Sandbox box;
  // The program state is shared by the tests of this process, so it is reset to keep values from
  // an earlier test out of the checks on what Load sets.
  Program() = ProgramState{};
  // The first pass closes the splash with a click and the second with a key, each on a new form.
  for (int how = 0; how < 2; ++how) {
    qputenv("KELVARA_TEST_AUTOCLOSE", "5000");  // the closing timer is not what closes it here
    FrmLogo logo;
    ASSERT_TRUE(logo.Load());
    EXPECT_EQ(logo.size(), QSize(331, 246));
    EXPECT_EQ(Program().SharedBackColor, logo.palette().color(QPalette::Window));
    EXPECT_TRUE(Program().HelpFile.endsWith(QStringLiteral("kelva25.html")));
    // Connected before the form is shown, so that no closed signal can be missed.
    QSignalSpy closed(&logo, &FrmLogo::closed);
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    // Gives the animation timer time to step at least once; the next line then expects the levels
    // to have left their starting values.
    QTest::qWait(60);
    EXPECT_NE(logo.Levels().level, (std::array<int16_t, 4>{90, 140, 180, 230}));
    if (how == 0)
      QTest::mouseClick(logo.findChild<QWidget*>(QStringLiteral("SSPanel2")), Qt::LeftButton);
    else
      QTest::keyClick(&logo, Qt::Key_Return);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(logo.isVisible());
    // The lock is given back before the next pass loads another splash in this same process, and
    // for the tests that follow.
    Lock().Release();
  }
}

TEST(BusyPointer, HourglassOnAndBackToTheNormalPointer) {
  kvtest::TestApp();
  BusyPointerOn();
  // Qt keeps override cursors on a stack, and one restore removes one entry. If the second On
  // pushed another, the single Off below would leave the hourglass showing.
  BusyPointerOn();  // a second On does not stack
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  BusyPointerOff();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  BusyPointerOff();  // harmless
  EXPECT_FALSE(BusyPointerShown());
}

TEST(SplashLevels, RiseToTheTopAndFallBackToTheirFloors) {
  SplashLevels l;
  // Starting values outside the range of the levels, so the first step replaces both.
  int16_t lowest[4] = {999, 999, 999, 999}, highest[4] = {0, 0, 0, 0};
  for (int i = 0; i < 400; ++i) {
    // The levels are read after each step, so the starting values are not counted by themselves. A
    // lowest value of 90 for circle 1 therefore shows that it really came back down.
    l.Step();
    for (int k = 0; k < 4; ++k) {
      lowest[k] = std::min(lowest[k], l.level[k]);
      highest[k] = std::max(highest[k], l.level[k]);
    }
  }
  // Circle 1: 90 upward by 10 to 260 (the first above 254), then back down.
  EXPECT_EQ(highest[0], 260);
  EXPECT_EQ(lowest[0], 90);
  // This lies below the circle's starting level of 140, so its first rise begins above the floor
  // it later falls to.
  EXPECT_EQ(lowest[1], 130);  // circle 2's floor is the base + 40
  // Five steps: 230 + 5 * 5 = 255, the first value above 254.
  EXPECT_EQ(highest[3], 255); // circle 4 steps by 5 from 230
}

// Pictures for a person to look at: run by scripts/screenshots.sh, not by CTest.
TEST(Screenshots, MainWindowMenuAndSplash) {
  Started s;
  ASSERT_TRUE(s.main->grab().save(kvtest::TestOutputPath("kelva25_main_window.png")));
  // OpenMenu takes a screen position, hence the mapping from the window's own coordinates.
  s.main->OpenMenu(s.main->mapToGlobal(QPoint(40, 140)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.main->PopupMenu()));
  ASSERT_TRUE(s.main->PopupMenu()->grab().save(kvtest::TestOutputPath("kelva25_menu.png")));
  s.main->PopupMenu()->hide();
  s.logo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.logo));
  ASSERT_TRUE(s.logo->grab().save(kvtest::TestOutputPath("kelva25_splash.png")));
}

namespace {

// A drag carrying `data` entering the window and dropped on it, as the
// window system delivers them; whether the window took the drag.
bool DragAndDrop(QWidget* w, QMimeData* data) {
  const QPoint at(200, 100);
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once, so an event on the stack is enough, and its accepted flag can be
  // read after the call.
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // The drop is sent even if the window refused the drag, so the drop handler has to turn away
  // unsuitable data by itself.
  QApplication::sendEvent(w, &drop);
  QCoreApplication::processEvents();  // the open is queued behind the drop
  return enter.isAccepted() && drop.isAccepted();
}

// The caller owns the returned object and deletes it after use; the events do not take it over.
QMimeData* Files(const std::vector<fs::path>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const fs::path& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
  data->setUrls(urls);
  return data;
}

}  // namespace

TEST(FrmPar, DroppingOneWaveFileOpensItAndAnythingElseIsIgnored) {
  Started s;
  std::vector<std::string> opened;
  // A recorder takes the place of the Open command. It refers to a local variable, so it must not
  // stay in the shared program state after this test; it is replaced further down, and at last set
  // to null.
  Program().OpenFile = [&](const std::string& path) { opened.push_back(path); };
  const fs::path dir = s.box.root;
  std::ofstream(dir / "take 1.WAV") << "not checked here: the Open command says what is wrong";
  // The length is given because the text contains zero bytes: 4 for RIFF, 4 for the size, 4 for
  // WAVE and 4 for the format tag make 16. Without it the string would end at the first zero,
  // after 5 bytes.
  std::ofstream(dir / "recording.dat") << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
  // Begins with RIFF but has no WAVE at offset 8, so a check of the first four bytes alone would
  // wrongly take it.
  std::ofstream(dir / "notes.txt") << "RIFF? no";
  std::ofstream(dir / "short.dat") << "RIFF";
  // A folder with a sound file's extension: the name alone must not be enough.
  fs::create_directory(dir / "folder.wav");

  struct Case {
    const char* what;
    QMimeData* data;
    // The path expected to be opened; empty means that the drop must be refused and nothing
    // opened.
    std::string opened;
  };
  auto* text = new QMimeData;
  // The path of a file that would be opened if it came as a URL, here sent as plain text.
  text->setText(QString::fromStdString((dir / "take 1.WAV").string()));
  auto* remote = new QMimeData;
  remote->setUrls({QUrl(QStringLiteral("https://example.org/take.wav"))});
  const Case cases[] = {
      {"a WAV file by its name", Files({dir / "take 1.WAV"}), (dir / "take 1.WAV").string()},
      {"a WAV file by its header", Files({dir / "recording.dat"}), (dir / "recording.dat").string()},
      {"a text file", Files({dir / "notes.txt"}), ""},
      {"a file too short for a header", Files({dir / "short.dat"}), ""},
      {"two WAV files", Files({dir / "take 1.WAV", dir / "recording.dat"}), ""},
      {"a folder", Files({dir / "folder.wav"}), ""},
      {"a file that is not there", Files({dir / "gone.wav"}), ""},
      {"a remote address", remote, ""},
      {"a path as text", text, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    // Accepting and opening must agree: a window that accepts a drop it then ignores would show
    // the person a false sign.
    EXPECT_EQ(DragAndDrop(s.main, c.data), !c.opened.empty());
    if (c.opened.empty())
      EXPECT_TRUE(opened.empty());
    else
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    delete c.data;
  }
  // A file that comes while a modal dialog is up waits until it has gone.
  bool modalAtOpen = true;
  Program().OpenFile = [&](const std::string& path) {
    modalAtOpen = QApplication::activeModalWidget() != nullptr;
    opened.push_back(path);
  };
  opened.clear();
  // The zero timer fires inside the event loop that the message below runs, which is how the
  // request arrives while a modal dialog is up. A direct call here would come before the dialog.
  QTimer::singleShot(0, s.main, [&] { s.main->OpenFromOutside((dir / "take 1.WAV").string()); });
  ShowMessage(s.main, QMessageBox::Information, kAppTitle, QStringLiteral("a message"));  // answers itself
  // The wait runs the event loop, which the postponed open needs; the flag then tells whether a
  // dialog was still up at the moment of the call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }));
  EXPECT_FALSE(modalAtOpen);

  // Without an open routine plugged in, opening says it is not there yet.
  Program().OpenFile = nullptr;
  ModalLog().clear();
  s.main->OpenFromOutside((dir / "take 1.WAV").string());
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0], QStringLiteral("Kelvara: Opening a sound file is not available yet in this version of Kelvara."));
}

TEST(Application, CarriesTheIconInEverySizeOfTheThemeAndTheDesktopEntryName) {
  kvtest::TestApp();
  SetUpApplication();
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kelva25"));
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  // Each size must be present exactly, so an icon scaled from a single large picture would not
  // pass.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  // Drawn, not blank: the middle of the 32-pixel picture is not transparent.
  const QImage picture = QApplication::windowIcon().pixmap(32, 32).toImage();
  // Alpha runs from 0 to 255; the margin below 255 allows for smoothing at the edges of the
  // drawing.
  EXPECT_GT(qAlpha(picture.pixel(16, 16)), 200);
}
