// The desktop side of the main window: its keyboard shortcuts (real key
// events through the offscreen window system) and the window size, with
// every window and picture box at 150 % and 200 %.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTabBar>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <map>

#include "app/equalizer/ui/Twips.h"
#include "app/equalizer/ui/WindowScale.h"
#include "app/commands/FileCommands.h"
#include "app/dialogs/FrmPref.h"
#include "app/dialogs/FrmProcessPrefs.h"
#include "app/equalizer/ui/PanelStyle.h"
#include "app/main/tests/shell_session.h"
#include "eqplay/tests/wav_fixture.h"
#include "platform/surface/kv_surface_qt.h"

namespace fs = std::filesystem;
using namespace kv::shell;
using namespace kv::shell::testing;

namespace {

// A key pressed and released on the main window, as the window system hands it on.
void Press(FrmPar* w, const QKeySequence& key) {
  const QKeyCombination k = key[0];
  QTest::keyClick(w->windowHandle(), k.key(), k.keyboardModifiers());
}

std::string OutputPath(const std::string& name) {
  const fs::path dir = fs::path(KV_BINARY_DIR) / "test-output";
  fs::create_directories(dir);
  return (dir / name).string();
}

// An edge at scale s, nearest pixel, halves up: written here on its own.
int Edge(int v, double s) { return int(std::floor(v * s + 0.5)); }

// Every named control below `root`, with its place in its parent.
std::map<QString, QRect> Places(QWidget* root) {
  std::map<QString, QRect> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) && !w->isWindow())
      out[w->objectName() + QLatin1Char('@') + w->parentWidget()->objectName()] = w->geometry();
  return out;
}

void ExpectScaled(const std::map<QString, QRect>& base, const std::map<QString, QRect>& now, double s) {
  ASSERT_EQ(base.size(), now.size());
  for (const auto& [name, r] : base) {
    const QRect& n = now.at(name);
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(n.left(), Edge(r.left(), s));
    EXPECT_EQ(n.top(), Edge(r.top(), s));
    EXPECT_EQ(n.left() + n.width(), Edge(r.left() + r.width(), s));
    EXPECT_EQ(n.top() + n.height(), Edge(r.top() + r.height(), s));
  }
}

struct Desktop : Started {
  ~Desktop() { kv::ui::SetWindowScale(1.0); }
};

}  // namespace

// Each key triggers its menu item only while the item is enabled, and the
// menu shows it beside the caption.
TEST(Shortcuts, EachKeyTriggersItsItemOnlyWhileEnabled) {
  Desktop s;
  const struct {
    const char* item;
    QKeySequence key;
  } cases[] = {
      {"MenuOpen", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"MenuSave", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"MenuSaveAs", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {"MenuUndo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"MenuRedo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
      {"MenuRedo", QKeySequence(Qt::CTRL | Qt::Key_Y)},
      {"MenuProcess", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {"MenuHelp", QKeySequence(Qt::Key_F1)},
  };
  s.main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.main));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.key.toString().toStdString());
    QAction* a = s.Item(c.item);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->shortcuts().contains(c.key));
    EXPECT_TRUE(a->isShortcutVisibleInContextMenu());
    // Only the key's road is under test here: the commands do nothing.
    QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
    QSignalSpy spy(a, &QAction::triggered);
    for (const bool enabled : {false, true}) {
      a->setEnabled(enabled);
      Press(s.main, c.key);
      EXPECT_EQ(spy.count(), enabled ? 1 : 0) << "enabled " << enabled;
    }
    // Another item's key leaves this one alone.
    Press(s.main, QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(spy.count(), 1);
  }
  // The menu shows the first key of an item beside its caption.
  EXPECT_EQ(s.Item("MenuSaveAs")->shortcut().toString(), QStringLiteral("Ctrl+Shift+S"));
  EXPECT_EQ(s.Item("MenuRedo")->shortcut().toString(), QStringLiteral("Ctrl+Shift+Z"));
}

TEST(Shortcuts, AtTheStartOnlyOpenAndHelpAnswer) {
  Desktop s;
  s.main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.main));
  std::vector<QString> asked;
  SetFileChooser([&](QWidget*, const FileDialogRequest& r) {
    asked.push_back(r.title);
    return QString();  // cancelled
  });
  ModalLog().clear();
  for (const char* k : {"Ctrl+S", "Ctrl+Shift+S", "Ctrl+Z", "Ctrl+Y", "Ctrl+P"}) Press(s.main, QKeySequence(k));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(ModalLog().empty());
  Press(s.main, QKeySequence(QStringLiteral("Ctrl+O")));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QStringLiteral("Open File"));
  SetFileChooser(nullptr);
  Press(s.main, QKeySequence(Qt::Key_F1));
  ASSERT_NE(s.main->Help(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return s.main->Help()->isVisible(); }));
}

TEST(Shortcuts, CtrlOOpensAFileAndThenSaveAsAndProcessAnswer) {
  Desktop s;
  s.main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.main));
  const std::string wav = (s.box.root / "tone.wav").string();
  {
    std::vector<int16_t> samples(2 * 20000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 37) % 2000 - 1000);
    eqtest::Fmt f;
    QFile out(QString::fromStdString(wav));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const std::string bytes = eqtest::Wav(f, samples);
    out.write(bytes.data(), qint64(bytes.size()));
  }
  std::vector<QString> asked;
  SetFileChooser([&](QWidget*, const FileDialogRequest& r) {
    asked.push_back(r.title);
    return asked.size() == 1 ? QString::fromStdString(wav) : QString();
  });
  Press(s.main, QKeySequence(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - tone.wav"));
  // Save As is enabled by the open; Save and Undo are not.
  Press(s.main, QKeySequence(QStringLiteral("Ctrl+S")));
  Press(s.main, QKeySequence(QStringLiteral("Ctrl+Z")));
  EXPECT_EQ(asked.size(), 1u);
  Press(s.main, QKeySequence(QStringLiteral("Ctrl+Shift+S")));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], QStringLiteral("Save File As"));
  SetFileChooser(nullptr);
  // Process runs its checks: with every gain at zero it says so.
  ModalLog().clear();
  Press(s.main, QKeySequence(QStringLiteral("Ctrl+P")));
  ASSERT_EQ(ModalLog().size(), 1u);
  EXPECT_TRUE(ModalLog()[0].contains(QStringLiteral("All gains are zero !"))) << ModalLog()[0].toStdString();
}

TEST(Shortcuts, MenuKeyAndShiftF10OpenThePopUpMenuAtTheCentre) {
  Desktop s;
  s.main->move(0, 0);  // room for the menu below the centre
  s.main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.main));
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    SCOPED_TRACE(key.toString().toStdString());
    QMenu* menu = s.main->PopupMenu();
    Press(s.main, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_EQ(menu->pos(), s.main->mapToGlobal(s.main->rect().center()));
    menu->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
  }
}

// Every control of the main window sits at s times its 100 % place, to the
// nearest pixel, and comes back exactly at 100 %.
TEST(WindowSize, MainWindowAndEveryControlScale) {
  Desktop s;
  const QSize base = s.main->size();
  const auto places = Places(s.main);
  ASSERT_GT(places.size(), 80u);
  for (const double scale : {1.5, 2.0}) {
    SCOPED_TRACE(scale);
    kv::ui::SetWindowScale(scale);
    EXPECT_EQ(s.main->size(), QSize(Edge(base.width(), scale), Edge(base.height(), scale)));
    ExpectScaled(places, Places(s.main), scale);
    // Fonts of the readouts grow with it.
    EXPECT_DOUBLE_EQ(s.main->Front().gainReadout(0)->font().pointSizeF(), 6.0 * scale);
  }
  kv::ui::SetWindowScale(1.0);
  EXPECT_EQ(s.main->size(), base);
  EXPECT_EQ(Places(s.main), places);
}

// A dialog made while the scale is 200 % takes it when it is shown, centred.
TEST(WindowSize, ADialogShownLaterTakesTheScale) {
  Desktop s;
  std::map<QString, QRect> base;
  QSize baseSize;
  {
    FrmProcessPrefs d(s.main);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    base = Places(&d);
    baseSize = d.size();
  }
  kv::ui::SetWindowScale(2.0);
  FrmProcessPrefs d(s.main);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.size(), baseSize * 2);
  ExpectScaled(base, Places(&d), 2.0);
  const QRect screen = d.screen()->geometry();
  // Within the roundings of the two centrings.
  EXPECT_LE(std::abs(d.geometry().center().x() - screen.center().x()), 2);
  EXPECT_LE(std::abs(d.geometry().center().y() - screen.center().y()), 2);
}

// A picture box at 200 % has twice the device pixels: what is drawn in its
// unscaled coordinates lands on the screen's own pixels, not stretched.
TEST(WindowSize, PictureBoxesDrawAtTheScale) {
  Desktop s;
  kv::SurfaceWidget* meter = s.main->Front().leftMeter;
  KvSurface* surface = meter->surface();
  const int logicalWidth = kv_surface_width(surface);
  const int logicalHeight = kv_surface_height(surface);
  const double screenRatio = meter->devicePixelRatioF();
  kv::ui::SetWindowScale(2.0);
  s.main->repaint();
  EXPECT_EQ(kv_surface_width(surface), logicalWidth);
  EXPECT_EQ(kv_surface_height(surface), logicalHeight);
  EXPECT_EQ(kv_surface_device_pixel_ratio(surface), 2.0 * screenRatio);
  EXPECT_EQ(meter->size(), QSize(2 * logicalWidth, 2 * logicalHeight));

  // A one-pixel line of the meter's coordinates, and a half-pixel one that
  // only a picture of twice the pixels can hold.
  kv_fill_rect(surface, 0, 0, logicalWidth, logicalHeight, 0x000000);
  kv_fill_rect(surface, 5, 0, 6, logicalHeight, 0xFFFFFF);
  kv::PaintSurface(surface, [&](QPainter& p) { p.fillRect(QRectF(8.5, 0, 0.5, logicalHeight), Qt::white); });
  const QImage shown = meter->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.width(), int(std::lround(2 * logicalWidth * screenRatio)));
  const int row = shown.height() / 2;
  const int k = int(std::lround(screenRatio));  // screen pixels per logical pixel at 100 %
  for (int x = 0; x < shown.width(); ++x) {
    const bool line = (x >= 10 * k && x < 12 * k) || (x >= 17 * k && x < 18 * k);
    EXPECT_EQ(shown.pixel(x, row) & 0xFFFFFFu, line ? 0xFFFFFFu : 0x000000u) << "x " << x;
  }
  ASSERT_EQ(kv_surface_save_png(surface, OutputPath("meter-200.png").c_str()), 0);
  const QImage saved(QString::fromStdString(OutputPath("meter-200.png")));
  EXPECT_EQ(saved.size(), QSize(int(std::ceil(2 * logicalWidth * screenRatio)), int(std::ceil(2 * logicalHeight * screenRatio))));
}

// The choice on the Misc. page: applied to every window at OK, stored at exit.
TEST(WindowSize, ChosenInThePreferencesAppliedAtOnceAndStored) {
  auto* s = new Desktop;
  const QSize base = s->main->size();
  {
    FrmPref d(s->main, s->main->Monitor());
    d.show();
    QComboBox* box = d.WindowSizeBox();
    ASSERT_EQ(box->objectName(), QStringLiteral("Combo3"));
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("100 %"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("150 %"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("200 %"));
    EXPECT_EQ(box->currentIndex(), 0);
    // Below the check box of its page.
    d.Tabs()->setCurrentIndex(2);
    EXPECT_EQ(box->parentWidget(), d.Page(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->geometry().top() > d.SavePositions()->geometry().bottom(); }));
    box->setCurrentIndex(2);
    ASSERT_TRUE(d.Ok());
    EXPECT_EQ(s->main->size(), base * 2);
    EXPECT_EQ(d.OkButton()->minimumSize(), kv::ui::PxSize(975, 375) * 2);
    // The dialog took its new size at once: its buttons lie inside it.
    EXPECT_TRUE(d.rect().contains(d.CancelButton()->geometry())) << d.width();
    d.grab().save(QString::fromStdString(OutputPath("preferences-200.png")));
  }
  EXPECT_EQ(Program().Settings.WindowSize, 200);
  s->main->grab().save(QString::fromStdString(OutputPath("main-200.png")));
  if (kv::monitor::FrmMonitor* m = s->main->Monitor()) {
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    m->grab().save(QString::fromStdString(OutputPath("monitor-200.png")));
    m->close();
  }
  s->main->close();
  const std::string ini = s->box.Ini();
  EXPECT_NE(ini.find("[Window size]\nPercent= 200\n"), std::string::npos) << ini;
  delete s;
}

// The painted controls answer the mouse in their layout pixels: a drag of s
// times the distance at scale s does what the distance does at 100 %.
TEST(WindowSize, KnobAndFaderDragsScaleWithTheWindow) {
  Desktop s;
  s.main->EnableEditing();
  kv::ui::FrontPanel& fp = s.main->Front();
  kv::ui::VolumeFader* fader = fp.volumeSlider;
  // A knob of our own on a panel, so that no band rule re-ranges it.
  auto* knob = new kv::ui::Knob(fp.bandPanel[0]);
  knob->setGeometry(fp.gainKnob(0)->geometry().translated(0, 30));
  knob->show();
  const auto drag = [](QWidget* w, QPoint from, int dy) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)), w->mapToGlobal(QPointF(from + QPoint(0, dy))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, from + QPoint(0, dy));
  };
  std::vector<int> moved;
  for (const double scale : {1.0, 2.0}) {
    kv::ui::SetWindowScale(scale);
    fader->setValue(40);
    // The cap is where it is drawn: its layout centre, at the scale.
    const QPoint cap = fader->CapRect(fader->value()).center() * scale;
    drag(fader, cap, int(30 * scale));
    knob->SetRange(0, 160);  // one step a layout pixel of travel
    knob->SetValue(0);
    drag(knob, QPoint(knob->width() / 2, knob->height() / 2), int(-40 * scale));
    moved.push_back(fader->value());
    moved.push_back(knob->Value());
  }
  EXPECT_GT(moved[0], 40);
  EXPECT_EQ(moved[1], 40);
  EXPECT_EQ(moved[2], moved[0]);
  EXPECT_EQ(moved[3], moved[1]);
}

namespace {

// The indicator, check box and drop-down arrow sizes the style gives `w`.
int RadioIndicator(const QWidget* w) { return w->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w); }
int CheckIndicator(const QWidget* w) { return w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w); }
int ComboArrow(QComboBox* box) {
  QStyleOptionComboBox o;
  o.initFrom(box);
  o.editable = box->isEditable();
  o.subControls = QStyle::SC_All;
  return box->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxArrow, box).width();
}

double Lightness(const QImage& image, const QRect& area) {
  double sum = 0;
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x, ++n) sum += QColor(image.pixel(x, y)).lightness();
  return n > 0 ? sum / n : 0;
}

}  // namespace

// Radio buttons, check boxes and drop-down arrows grow with the window size,
// in the preferences and the process dialog, as everything around them does.
TEST(WindowSize, IndicatorsScaleWithTheWindow) {
  Desktop s;
  kv::ui::UsePanelStyle();
  std::map<double, std::vector<int>> sizes;
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    kv::ui::SetWindowScale(scale);
    FrmPref pref(s.main, s.main->Monitor());
    FrmProcessPrefs process(s.main);
    pref.show();
    process.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pref) && QTest::qWaitForWindowExposed(&process));
    sizes[scale] = {RadioIndicator(pref.LogOption()), CheckIndicator(pref.SavePositions()),
                    ComboArrow(pref.LatencyBox()), ComboArrow(pref.WindowSizeBox()),
                    RadioIndicator(process.NormalizeOption()), ComboArrow(process.LevelBox())};
    // What is drawn is as large: the button's own size makes room for it.
    EXPECT_GE(pref.LogOption()->height(), RadioIndicator(pref.LogOption()));
  }
  for (size_t i = 0; i < sizes[1.0].size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(sizes[1.0][i], 0);
    EXPECT_NEAR(sizes[1.5][i], sizes[1.0][i] * 1.5, 1.0);
    EXPECT_NEAR(sizes[2.0][i], sizes[1.0][i] * 2.0, 1.0);
  }
}

// On the dark panels a radio button and a check box look different chosen or
// not: a dark recess when not chosen (not a white disc), a bright mark when
// chosen. The panel's toggle keys look different pressed and released.
TEST(PanelLook, ControlsShowTheirStateOnThePanelColour) {
  Desktop s;
  kv::ui::UsePanelStyle();
  FrmPref pref(s.main, s.main->Monitor());
  pref.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pref));
  // The middle half of the indicator: its mean lightness (what it looks like
  // not chosen) and its brightest pixel (the chosen mark).
  auto inner = [](QAbstractButton* b) {
    QStyleOptionButton o;
    o.initFrom(b);
    const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
    const QRect r = b->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &o, b);
    return r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4);
  };
  auto indicator = [&](QAbstractButton* b) { return Lightness(b->grab().toImage(), inner(b)); };
  auto brightest = [&](QAbstractButton* b) {
    const QImage image = b->grab().toImage();
    const QRect r = inner(b);
    int most = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, QColor(image.pixel(x, y)).lightness());
    return double(most);
  };
  const int panel = Program().SharedBackColor.lightness();
  const struct {
    QAbstractButton* on;   // checked
    QAbstractButton* off;  // not checked, when `on` is
  } pairs[] = {{pref.LogOption(), pref.LinearOption()}, {pref.LinearOption(), pref.LogOption()}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.on->text().toStdString());
    p.on->setChecked(true);
    const double on = brightest(p.on);
    const double off = indicator(p.off);
    EXPECT_LE(off, panel + 20) << "a chosen-looking disc on the dark panel";
    EXPECT_GE(on - off, 80) << on << " vs " << off;
  }
  {
    QAbstractButton* b = pref.SavePositions();
    b->setChecked(false);
    const double off = indicator(b);
    b->setChecked(true);
    const double on = brightest(b);
    EXPECT_LE(off, panel + 20) << "a chosen-looking disc on the dark panel";
    EXPECT_GE(on - off, 80) << on << " vs " << off;
  }
  kv::ui::ToggleButton* toggle = s.main->Front().gainRangeToggle(0);
  toggle->setEnabled(true);
  toggle->setChecked(false);
  const double released = Lightness(toggle->grab().toImage(), toggle->rect().adjusted(2, 2, -2, -2));
  toggle->setChecked(true);
  const double pressed = Lightness(toggle->grab().toImage(), toggle->rect().adjusted(2, 2, -2, -2));
  EXPECT_GE(released - pressed, 80) << released << " vs " << pressed;
}

// The knob's tooltip sits beside the knob, level with it (under it where the
// screen ends left of it: the 200 % window fills this 800-pixel screen), and
// never over the readout it repeats.
TEST(KnobTip, BesideTheKnobNotOverItsReadout) {
  Desktop s;
  s.main->EnableEditing();
  kv::ui::FrontPanel& fp = s.main->Front();
  s.main->move(200, 100);  // room on the screen left of every knob
  const struct {
    kv::ui::Knob* knob;
    QWidget* readout;
  } cases[] = {{fp.frequencyKnob(0), fp.frequencyReadout(0)},
               {fp.widthKnob(1), fp.widthReadout(1)},
               {fp.gainKnob(2), fp.gainReadout(2)},
               {fp.frequencyKnob(4), fp.frequencyReadout(4)}};
  for (double scale : {1.0, 2.0}) {
    kv::ui::SetWindowScale(scale);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.knob->objectName().toStdString() + " at " + std::to_string(scale));
      c.knob->setFocus();
      QTest::keyClick(c.knob, Qt::Key_Up);
      QWidget* tip = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
        return tip != nullptr;
      }, 2000));
      const QRect tipRect = tip->geometry();
      const QRect knob(c.knob->mapToGlobal(QPoint(0, 0)), c.knob->size());
      const QRect readout(c.readout->mapToGlobal(QPoint(0, 0)), c.readout->size());
      EXPECT_FALSE(tipRect.intersects(readout));
      EXPECT_FALSE(tipRect.intersects(knob));
      if (knob.left() - tipRect.width() - 2 >= c.knob->screen()->geometry().left()) {
        EXPECT_LE(tipRect.right(), knob.left());
        EXPECT_TRUE(tipRect.top() <= knob.bottom() && tipRect.bottom() >= knob.top());  // level with it
      } else {
        EXPECT_GT(tipRect.top(), knob.bottom());  // at the screen's edge: under the knob
      }
    }
  }
}

// The preferences keep one size whichever page is shown: sized once, for the
// widest page, at every window size.
TEST(Preferences, OneSizeForEveryPage) {
  Desktop s;
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    kv::ui::SetWindowScale(scale);
    FrmPref d(s.main, s.main->Monitor());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QSize first = d.size();
    for (int tab : {1, 2, 0, 1}) {
      d.Tabs()->setCurrentIndex(tab);
      QTest::qWait(0);
      QApplication::processEvents();
      EXPECT_EQ(d.size(), first) << "tab " << tab;
      // Everything on the page lies within it: none of it is cut off.
      for (QWidget* w : d.Page(tab)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(!w->isVisible() || d.Page(tab)->rect().contains(w->geometry())) << w->objectName().toStdString();
      auto* strip = d.findChild<QTabWidget*>();
      const QRect page(d.Page(tab)->mapTo(strip, QPoint(0, 0)), d.Page(tab)->size());
      EXPECT_TRUE(strip->rect().contains(page)) << "tab " << tab;
      EXPECT_GE(d.Page(tab)->height(), d.Page(tab)->minimumSizeHint().height()) << "tab " << tab;
    }
  }
}
