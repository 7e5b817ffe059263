// The front panel and its controls on the offscreen platform.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <map>

#include "app/equalizer/ui/ScreenFit.h"
#include "app/equalizer/ui/FrontPanel.h"
#include "app/equalizer/ui/Twips.h"
#include "platform/testing/QtTestApp.h"

using namespace kv::ui;

namespace {

struct AppFirst {
  AppFirst() { kvtest::TestApp(); }
};

struct Built : AppFirst {
  QWidget window;
  FrontPanel fp;
  Built() {
    MakeMetersAndDigits();
    BuildFrontPanel(&window, fp);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QWidget* Find(const QString& name) { return window.findChild<QWidget*>(name); }
};

// The layout tables, typed in again: control, its panel, place and size in twips.
struct Placed {
  const char* name;
  const char* panel;
  int left, top, width, height;
};

const Placed kLayout[] = {
    // Panels across the window.
    {"SSPanel1(3)", "", 0, 0, 1140, 3630},
    {"SSPanel1(0)", "", 1140, 0, 1140, 3630},
    {"SSPanel1(1)", "", 2280, 0, 1140, 3630},
    {"SSPanel1(2)", "", 3420, 0, 1140, 3630},
    {"SSPanel2", "", 4560, 0, 885, 3630},
    {"SSPanel3", "", 5445, 0, 1920, 3630},
    // A parametric band (band 1 stands for all three; bands 0 and 2 below).
    {"Knob4", "SSPanel1(1)", 120, 120, 375, 375},
    {"Label3(1)", "SSPanel1(1)", 600, 240, 465, 225},
    {"SSCommand1(1)", "SSPanel1(1)", 600, 600, 150, 150},
    {"Knob5", "SSPanel1(1)", 120, 840, 375, 375},
    {"Label4(1)", "SSPanel1(1)", 600, 960, 465, 225},
    {"Knob6", "SSPanel1(1)", 120, 1560, 375, 375},
    {"Label5(1)", "SSPanel1(1)", 600, 1680, 465, 225},
    {"Picture3(1)", "SSPanel1(1)", 360, 2280, 180, 100},
    {"GRange1", "SSPanel1(1)", 120, 2400, 630, 150},
    {"Picture6(1)", "SSPanel1(1)", 360, 2640, 180, 100},
    {"FType1", "SSPanel1(1)", 120, 2760, 630, 150},
    {"Picture8(1)", "SSPanel1(1)", 840, 3240, 180, 100},
    {"Mute1", "SSPanel1(1)", 240, 3360, 630, 150},
    {"Knob1", "SSPanel1(0)", 120, 120, 375, 375},
    {"Knob3", "SSPanel1(0)", 120, 1560, 375, 375},
    {"Mute0", "SSPanel1(0)", 240, 3360, 630, 150},
    {"Knob7", "SSPanel1(2)", 120, 120, 375, 375},
    {"Knob9", "SSPanel1(2)", 120, 1560, 375, 375},
    {"FType2", "SSPanel1(2)", 120, 2760, 630, 150},
    // The shelf panel.
    {"Knob10", "SSPanel1(3)", 120, 120, 375, 375},
    {"Label4(3)", "SSPanel1(3)", 600, 240, 465, 225},
    {"SSCommand1(3)", "SSPanel1(3)", 600, 600, 150, 150},
    {"Knob11", "SSPanel1(3)", 120, 840, 375, 375},
    {"Label5(3)", "SSPanel1(3)", 600, 960, 465, 225},
    {"Mute3", "SSPanel1(3)", 240, 1560, 630, 150},
    {"Picture8(3)", "SSPanel1(3)", 840, 1440, 180, 100},
    {"Knob12", "SSPanel1(3)", 120, 1920, 375, 375},
    {"Label4(4)", "SSPanel1(3)", 600, 2040, 465, 225},
    {"SSCommand1(4)", "SSPanel1(3)", 600, 2400, 150, 150},
    {"Knob13", "SSPanel1(3)", 120, 2640, 375, 375},
    {"Label5(4)", "SSPanel1(3)", 600, 2760, 465, 225},
    {"Picture8(4)", "SSPanel1(3)", 840, 3240, 180, 100},
    {"Mute4", "SSPanel1(3)", 240, 3360, 630, 150},
    // Volume panel.
    {"Slider1", "SSPanel2", 120, 120, 600, 2535},
    {"Label6", "SSPanel2", 195, 2760, 465, 225},
    {"Bypass", "SSPanel2", 120, 3360, 630, 150},
    // Display panel.
    {"SSCommand2", "SSPanel3", 225, 3120, 495, 345},
    {"SSCommand3", "SSPanel3", 720, 3120, 495, 345},
    {"SSCommand4", "SSPanel3", 1215, 3120, 495, 345},
    {"Picture4", "SSPanel3", 375, 2895, 180, 100},
    {"Picture5", "SSPanel3", 885, 2895, 180, 100},
    {"Picture9", "SSPanel3", 240, 480, 180, 100},
    {"Picture1", "SSPanel3", 620, 540, 255, 1270},
    {"Picture2", "SSPanel3", 1065, 540, 255, 1270},
    {"Picture7", "SSPanel3", 120, 2280, 1695, 495},
    {"DisplaySamples", "SSPanel3", 120, 2040, 150, 150},
    {"Command1", "SSPanel3", 2000, 2520, 375, 375},
};

}  // namespace

TEST(FrontPanel, EveryControlSitsWhereTheLayoutTablesPutIt) {
  Built b;
  EXPECT_EQ(b.window.size(), QSize(493, 242));  // 7395 x 3630 twips
  for (const Placed& p : kLayout) {
    SCOPED_TRACE(p.name);
    QWidget* w = b.Find(QLatin1String(p.name));
    ASSERT_NE(w, nullptr);
    const QString parent = w->parentWidget() == &b.window ? QString() : w->parentWidget()->objectName();
    EXPECT_EQ(parent, QLatin1String(p.panel));
    // 15 twips to the pixel, to the nearest pixel.
    EXPECT_EQ(w->geometry(), QRect((p.left + 7) / 15, (p.top + 7) / 15, (p.width + 7) / 15, (p.height + 7) / 15));
  }
}

TEST(FrontPanel, ArraysAndNamesAreComplete) {
  Built b;
  for (int i = 1; i <= 13; ++i) EXPECT_NE(b.Find(QStringLiteral("Knob%1").arg(i)), nullptr) << i;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.fp.onToggle(i)->objectName(), QStringLiteral("Mute%1").arg(i));
    EXPECT_EQ(b.fp.onLamp(i)->objectName(), QStringLiteral("Picture8(%1)").arg(i));
    EXPECT_EQ(b.fp.rangeButton(i)->objectName(), QStringLiteral("SSCommand1(%1)").arg(i));
    EXPECT_EQ(b.fp.gainReadout(i)->objectName(), QStringLiteral("Label5(%1)").arg(i));
  }
  // The roles against the layout's numbering: three knobs to a parametric
  // band, then the high shelf's pair and the low shelf's pair.
  const char* freqKnob[5] = {"Knob1", "Knob4", "Knob7", "Knob10", "Knob12"};
  const char* gainKnob[5] = {"Knob3", "Knob6", "Knob9", "Knob11", "Knob13"};
  const char* freqReadout[5] = {"Label3(0)", "Label3(1)", "Label3(2)", "Label4(3)", "Label4(4)"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.fp.frequencyKnob(i)->objectName(), QLatin1String(freqKnob[i]));
    EXPECT_EQ(b.fp.gainKnob(i)->objectName(), QLatin1String(gainKnob[i]));
    EXPECT_EQ(b.fp.frequencyReadout(i)->objectName(), QLatin1String(freqReadout[i]));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.fp.widthKnob(i)->objectName(), QStringLiteral("Knob%1").arg(2 + 3 * i));
    EXPECT_EQ(b.fp.widthReadout(i)->objectName(), QStringLiteral("Label4(%1)").arg(i));
    EXPECT_EQ(b.fp.typeToggle(i)->objectName(), QStringLiteral("FType%1").arg(i));
    EXPECT_EQ(b.fp.gainRangeToggle(i)->objectName(), QStringLiteral("GRange%1").arg(i));
    EXPECT_EQ(b.fp.typeLamp(i)->objectName(), QStringLiteral("Picture6(%1)").arg(i));
    EXPECT_EQ(b.fp.gainRangeLamp(i)->objectName(), QStringLiteral("Picture3(%1)").arg(i));
  }
  EXPECT_EQ(b.fp.leftMeter->objectName(), QStringLiteral("Picture1"));
  EXPECT_EQ(b.fp.rightMeter->objectName(), QStringLiteral("Picture2"));
  EXPECT_EQ(b.fp.positionCounter->objectName(), QStringLiteral("Picture7"));
  EXPECT_EQ(b.fp.volumeReadout->objectName(), QStringLiteral("Label6"));
  // 13 knobs, 3+3+5 toggles, Bypass, DisplaySamples, Slider1, 5 range
  // buttons and the three transport buttons.
  EXPECT_EQ(b.fp.EditingControls().size(), 13u + 11u + 3u + 5u + 3u);
}

TEST(KnobWidget, UserTurnsSendNoticesCodeSetsDoNot) {
  kvtest::TestApp();
  Knob k;
  k.resize(25, 25);
  k.SetRange(-12, 12);
  k.SetValue(0);
  QSignalSpy changed(&k, &Knob::valueChanged);
  QSignalSpy refresh(&k, &Knob::refreshNotice);

  k.SetValue(30);  // clamped, silent
  EXPECT_EQ(k.Value(), 12);
  k.SetRange(-6, 6);  // the value follows the range, silently
  EXPECT_EQ(k.Value(), 6);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(refresh.count(), 0);

  k.show();
  k.setFocus();
  QTest::keyClick(&k, Qt::Key_Down);
  EXPECT_EQ(k.Value(), 5);
  QTest::keyClick(&k, Qt::Key_Home);
  EXPECT_EQ(k.Value(), -6);
  QTest::keyClick(&k, Qt::Key_Left);  // already at the minimum: nothing
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(refresh.count(), 2);
  EXPECT_EQ(changed.at(1).at(0).toInt(), -6);

  // Dragging up turns it clockwise; the second notice comes at the release.
  QTest::mousePress(&k, Qt::LeftButton, {}, QPoint(12, 20));
  QMouseEvent move(QEvent::MouseMove, QPointF(12, -60), k.mapToGlobal(QPointF(12, -60)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&k, &move);
  EXPECT_EQ(k.Value(), 0);  // 80 pixels are half of the 12-step range
  EXPECT_EQ(refresh.count(), 2);
  QTest::mouseRelease(&k, Qt::LeftButton, {}, QPoint(12, -60));
  EXPECT_EQ(refresh.count(), 3);
  EXPECT_DOUBLE_EQ(k.PointerAngle(), 0.0);
}

TEST(FrontPanel, RightClickOnAControlNeverReachesThePanel) {
  Built b;
  Panel3D* panel = b.fp.bandPanel[0];
  QSignalSpy pressed(panel, &Panel3D::pressed);
  // Disabled controls too: Qt would otherwise pass their clicks on.
  b.fp.frequencyKnob(0)->setEnabled(false);
  b.fp.onToggle(0)->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{b.fp.frequencyKnob(0), b.fp.widthKnob(0), b.fp.onToggle(0), b.fp.frequencyReadout(0),
                                                    b.fp.rangeButton(0), b.fp.onLamp(0)}) {
    SCOPED_TRACE(w->objectName().toStdString());
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(2, 2));
  }
  EXPECT_EQ(pressed.count(), 0);
  QTest::mouseClick(panel, Qt::RightButton, {}, QPoint(70, 140));  // the bare face between controls
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
}

TEST(FrontPanel, LampsFollowTheirToggles) {
  Built b;
  kv::SurfaceWidget* lamp = b.fp.onLamp(2);
  const QImage dark = lamp->grab().toImage();
  b.fp.onToggle(2)->setChecked(true);
  QTest::qWait(20);
  const QImage lit = lamp->grab().toImage();
  EXPECT_NE(dark, lit);
  b.fp.onToggle(2)->setChecked(false);
  QTest::qWait(20);
  EXPECT_EQ(lamp->grab().toImage(), dark);
  // Lit red: the brightest pixel is clearly red.
  int bestRed = 0, itsGreen = 0;
  for (int y = 0; y < lit.height(); ++y)
    for (int x = 0; x < lit.width(); ++x) {
      const QColor c = lit.pixelColor(x, y);
      if (c.red() > bestRed) bestRed = c.red(), itsGreen = c.green();
    }
  EXPECT_GT(bestRed, 150);
  EXPECT_LT(itsGreen, bestRed / 2);
}

TEST(FrontPanel, RestingCounterLayouts) {
  using R = CounterRun;
  EXPECT_EQ(RestingCounterRuns(false, false), (std::vector<R>{{0, 7, -1}}));
  EXPECT_EQ(RestingCounterRuns(false, true), (std::vector<R>{{0, 7, -1}}));
  EXPECT_EQ(RestingCounterRuns(true, true), (std::vector<R>{{0, 7, 0}}));
  EXPECT_EQ(RestingCounterRuns(true, false), (std::vector<R>{{0, 1, 0}, {2, 2, -1}, {3, 4, 0}, {5, 5, -1}, {6, 7, 0}}));
}

TEST(VolumeFader, TopIsZeroAndDragFollowsTheCap) {
  kvtest::TestApp();
  VolumeFader f;
  f.resize(40, 169);
  f.show();
  f.setValue(0);
  EXPECT_LT(f.CapRect(0).top(), f.CapRect(300).top());
  QSignalSpy moved(&f, &QAbstractSlider::sliderMoved);
  const QPoint grab = f.CapRect(0).center();
  QTest::mousePress(&f, Qt::LeftButton, {}, grab);
  const QPoint bottom = f.CapRect(300).center();
  QMouseEvent move(QEvent::MouseMove, QPointF(bottom), f.mapToGlobal(QPointF(bottom)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&f, &move);
  QTest::mouseRelease(&f, Qt::LeftButton, {}, bottom);
  EXPECT_EQ(f.value(), 300);
  EXPECT_GE(moved.count(), 1);
}

// The first start's window size for a table of screens (available widths in
// layout pixels): the main window (493 at 100 %) within 40 % of the width,
// the monitor (354) beside it.
TEST(ScreenFit, FirstWindowSizeForTheScreen) {
  const struct {
    int width;
    int percent;
  } cases[] = {{800, 100}, {1280, 100}, {1366, 100}, {1600, 100}, {1850, 150}, {1920, 150},
               {2465, 200}, {2560, 200}, {3840, 200}, {0, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(kv::ui::FirstWindowSizePercent(c.width, 493, 354), c.percent) << c.width;
  // Where 40 % would allow more, the monitor must still fit beside the main window.
  EXPECT_EQ(kv::ui::FirstWindowSizePercent(1000, 100, 900), 100);
}

// A window's frame moved onto the available area, keeping its size; one
// larger than the area keeps its top-left corner (the title bar) in reach.
TEST(ScreenFit, PlacedWithinMovesTheLeastAndKeepsTheSize) {
  const QRect area(0, 30, 1280, 994);  // a panel across the top
  const struct {
    QRect frame;
    QPoint at;
  } cases[] = {
      {{100, 100, 500, 260}, {100, 100}},    // already on it
      {{-200, -200, 500, 260}, {0, 30}},     // negative
      {{3000, 2000, 500, 260}, {780, 764}},  // beyond, as after a second screen went
      {{1000, 900, 500, 260}, {780, 764}},   // grown past the corner
      {{-50, 500, 1400, 260}, {0, 500}},     // wider than the screen
      {{200, 10, 500, 1200}, {200, 30}},     // taller than the screen
  };
  for (const auto& c : cases) {
    const QRect placed = kv::ui::PlacedWithin(c.frame, area);
    EXPECT_EQ(placed.topLeft(), c.at) << c.frame.x() << "," << c.frame.y();
    EXPECT_EQ(placed.size(), c.frame.size());
  }
}
