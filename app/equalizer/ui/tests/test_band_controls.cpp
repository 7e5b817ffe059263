// The band controls and the frequency parameters dialog, driven as a person
// would on the offscreen platform: clicks, knob turns by mouse and keyboard,
// typed text. Expected values are worked out here from the formulas, or come
// from the designers called directly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>

#include "app/equalizer/ui/FreqPar.h"
#include "app/equalizer/ui/tests/band_fixture.h"
#include "app/presets/Presets.h"
#include "eqplot/eqplot20.h"

using namespace eqtest;


// ---- reset ---------------------------------------------------------------------

TEST(BandControls, ResetPutsEveryControlToItsDefaultAfterAnyChange) {
  Front f;
  // Change a little of everything first.
  f.Click(f.fp.typeToggle(0));
  f.Click(f.fp.gainRangeToggle(1));
  f.Click(f.fp.onToggle(2));
  f.Click(f.fp.bypassToggle);
  f.fp.frequencyKnob(3)->setFocus();
  f.Key(f.fp.frequencyKnob(3), Qt::Key_End);
  f.Key(f.fp.volumeSlider, Qt::Key_Up, 10);
  f.prog.SoundFile.SampleRate = 22050;
  f.prog.ResetBands();

  EXPECT_FALSE(f.prog.PreviewRunning);
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(f.Text(f.fp.frequencyReadout(b)), " 30");
    EXPECT_EQ(f.Text(f.fp.widthReadout(b)), " 1");  // 30 Hz at the narrowest width
    EXPECT_EQ(f.m().RangeMax[b], 5500);
    EXPECT_EQ(f.fp.frequencyKnob(b)->Value(), 1);
    EXPECT_EQ(f.fp.widthKnob(b)->Value(), 1);
    EXPECT_EQ(f.fp.gainKnob(b)->Minimum(), -12);
    EXPECT_EQ(f.fp.gainKnob(b)->Maximum(), 12);
    EXPECT_FALSE(f.fp.typeToggle(b)->isChecked());
    EXPECT_FALSE(f.fp.gainRangeToggle(b)->isChecked());
    EXPECT_FALSE(LampLit(f.fp.typeLamp(b), "YELLOW"));
    EXPECT_FALSE(LampLit(f.fp.gainRangeLamp(b), "GREEN"));
  }
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(3)), " 1000");
  EXPECT_EQ(f.m().RangeMax[3], 8000);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(4)), " 30");
  for (int b = 0; b < 5; ++b) {
    EXPECT_EQ(f.Text(f.fp.gainReadout(b)), " 0");
    EXPECT_TRUE(f.fp.onToggle(b)->isChecked());
    EXPECT_TRUE(LampLit(f.fp.onLamp(b), "RED")) << b;
  }
  EXPECT_EQ(f.fp.gainKnob(3)->Maximum(), 24);
  EXPECT_FALSE(f.fp.bypassToggle->isChecked());
  EXPECT_EQ(f.fp.volumeSlider->value(), 40);
  EXPECT_EQ(f.Text(f.fp.volumeReadout), "0.00");
  EXPECT_EQ(f.m().MasterGain, 0.0);
}

// ---- knobs -----------------------------------------------------------------------

TEST(BandControls, KnobsTurnByMouseAndKeyboardAndShowTheirValue) {
  Front f;
  Knob* freq = f.fp.frequencyKnob(0);
  f.Click(freq);
  EXPECT_TRUE(freq->hasFocus());
  EXPECT_EQ(freq->Value(), 1);
  // One wheel notch: position 2 lies at 54 Hz on the log scale of 30-11000;
  // a fine wheel's eighth of a notch moves nothing until a notch is full.
  auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(12, 12), freq->mapToGlobal(QPointF(12, 12)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(freq, &e);
  };
  wheel(120);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 54");
  for (int i = 0; i < 7; ++i) wheel(15);
  EXPECT_EQ(freq->Value(), 2);
  wheel(15);
  EXPECT_EQ(freq->Value(), 3);
  f.Key(freq, Qt::Key_End);
  EXPECT_EQ(f.m().Frequency[0], 11000);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 11000");
  EXPECT_EQ(QToolTip::text(), QStringLiteral("11000 Hz"));
  // The width follows the frequency: the narrowest width of 11000 Hz (n = 11000 / 26.66667).
  EXPECT_EQ(f.Text(f.fp.widthReadout(0)), " 412");
  f.Key(freq, Qt::Key_Home);
  f.Key(freq, Qt::Key_PageUp);  // a tenth of the travel: 1 + 9
  EXPECT_EQ(freq->Value(), 10);
  // Positions 25 and 50 of the same scale give 684 and 1634 Hz.
  f.Key(freq, Qt::Key_Up, 15);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 684");
  QTest::mousePress(freq, Qt::LeftButton, {}, QPoint(12, 100));
  QMouseEvent drag(QEvent::MouseMove, QPointF(12, 60), freq->mapToGlobal(QPointF(12, 60)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(freq, &drag);  // 40 of 160 pixels: a quarter of 99 steps, about 25
  QTest::mouseRelease(freq, Qt::LeftButton, {}, QPoint(12, 60));
  EXPECT_EQ(freq->Value(), 50);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 1634");

  // Width: knob position 100 is the widest, the frequency itself at factor 1.
  Knob* width = f.fp.widthKnob(0);
  f.Click(width);
  f.Key(width, Qt::Key_End);
  EXPECT_EQ(f.m().WidthPosition[0], 1);
  EXPECT_EQ(f.Text(f.fp.widthReadout(0)), " 1634");
  EXPECT_EQ(QToolTip::text(), QStringLiteral("1634 Hz"));
  // Each turn went on with -3, though the band's gain is still 0 and nothing
  // is designed.
  const std::vector<int> turns = f.Sent();
  EXPECT_EQ(turns.size(), 22u);
  EXPECT_EQ(std::count(turns.begin(), turns.end(), -3), 22);
  EXPECT_EQ(f.Redraws(), 22);
  EXPECT_EQ(BandCoefs(f.m(), 0), ParametricDesign(1, 30, 44100, 0, 1));  // as the reset left it

  // Gain: five steps up design the band and send it on.
  Knob* gain = f.fp.gainKnob(0);
  f.Click(gain);
  f.Key(gain, Qt::Key_Up, 5);
  EXPECT_EQ(f.Text(f.fp.gainReadout(0)), " 5");
  EXPECT_EQ(QToolTip::text(), QStringLiteral("5 dB"));
  EXPECT_EQ(f.m().BandGains[0], 5);
  EXPECT_EQ(BandCoefs(f.m(), 0), ParametricDesign(1, 1634, 44100, 5, 1634));
  EXPECT_EQ(f.Sent(), (std::vector<int>{-3, -3, -3, -3, -3}));
  EXPECT_EQ(f.Redraws(), 5);
  f.Key(gain, Qt::Key_Down, 8);
  EXPECT_EQ(f.Text(f.fp.gainReadout(0)), "-3");
  EXPECT_EQ(QToolTip::text(), QStringLiteral("-3 dB"));
  f.Key(gain, Qt::Key_End);
  EXPECT_EQ(f.m().BandGains[0], 12);
}

TEST(BandControls, TheCurveIsDrawnFromTheModelInTheGraphColour) {
  Front f;
  f.prog.Settings.GraphColor = 0x00FF00;  // green, red in the lowest byte
  f.prog.Settings.LogMode = false;
  f.Key(f.fp.frequencyKnob(1), Qt::Key_PageUp, 3);
  f.Key(f.fp.gainKnob(1), Qt::Key_End);
  auto expected = [&](bool flat) {
    KvSurface* ref = kv_surface_create(315, 198);
    KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, 0x00FF00);
    KvGdiObject* brush = kv_create_brush(0x00FF00);
    KvGdiObject* oldPen = kv_select_object(ref, pen);
    KvGdiObject* oldBrush = kv_select_object(ref, brush);
    int16_t gains[5] = {};
    if (!flat) std::copy(std::begin(f.m().BandGains), std::end(f.m().BandGains), gains);
    const auto& k = f.m().Coefficients;
    graph(ref, 315, 198, 44100, f.m().Frequency, k.b0, k.b1, k.b2, k.a1, k.a2, gains, 0);
    kv_select_object(ref, oldPen);
    kv_select_object(ref, oldBrush);
    kv_delete_object(pen);
    kv_delete_object(brush);
    return ref;
  };
  auto same = [&](KvSurface* ref) {
    bool equal = true;
    int green = 0;
    for (int y = 0; y < 198; ++y)
      for (int x = 0; x < 315; ++x) {
        const uint32_t p = kv_surface_pixel(f.monitor.surface(), x, y);
        equal = equal && p == kv_surface_pixel(ref, x, y);
        green += p == 0x00FF00;
      }
    kv_surface_destroy(ref);
    return equal && green > 100;
  };
  EXPECT_TRUE(same(expected(false)));
  // With Bypass pressed the picture is flat, whatever the bands hold.
  f.Click(f.fp.bypassToggle);
  EXPECT_TRUE(same(expected(true)));
  // A closed monitor is not drawn.
  f.monitorShown = false;
  f.Redraws();
  f.Click(f.fp.bypassToggle);
  EXPECT_EQ(f.Redraws(), 0);
}

// ---- toggles -------------------------------------------------------------------

TEST(BandControls, ABandThatIsOffKeepsItsGainAndSendsNothing) {
  Front f;
  f.Key(f.fp.gainKnob(2), Qt::Key_Up, 4);
  f.Sent();
  f.Redraws();
  f.Click(f.fp.onToggle(2));
  EXPECT_FALSE(LampLit(f.fp.onLamp(2), "RED"));
  EXPECT_EQ(f.m().BandGains[2], 0);
  EXPECT_EQ(f.Sent(), std::vector<int>{2});  // its own index clears its history
  EXPECT_EQ(f.Redraws(), 1);
  const Coefs before = BandCoefs(f.m(), 2);
  f.Key(f.fp.gainKnob(2), Qt::Key_Up, 2);
  EXPECT_EQ(f.Text(f.fp.gainReadout(2)), " 6");
  EXPECT_EQ(f.m().KnobGain[2], 6);
  EXPECT_EQ(f.m().BandGains[2], 0);
  EXPECT_EQ(BandCoefs(f.m(), 2), before);  // no design
  EXPECT_TRUE(f.Sent().empty());
  EXPECT_EQ(f.Redraws(), 0);
  f.Click(f.fp.onToggle(2));
  EXPECT_TRUE(LampLit(f.fp.onLamp(2), "RED"));
  EXPECT_EQ(f.m().BandGains[2], 6);
  EXPECT_EQ(f.Sent(), std::vector<int>{2});
  // Set from code to the state it has: nothing runs.
  f.controls->SetBandOn(2, true);
  EXPECT_TRUE(f.Sent().empty());
}

TEST(BandControls, BypassSilencesChangesAndItsReleaseDesignsEveryBandThatIsOn) {
  Front f;
  f.Key(f.fp.gainKnob(0), Qt::Key_Up, 3);
  f.Key(f.fp.gainKnob(4), Qt::Key_Down, 6);
  f.Click(f.fp.onToggle(1));  // band 1 off
  f.Sent();
  f.Click(f.fp.bypassToggle);
  EXPECT_EQ(f.Sent(), std::vector<int>{-2});
  for (int b = 0; b < 5; ++b) EXPECT_EQ(f.m().BandGains[b], 0);
  f.Redraws();
  // Knobs still move the readouts and the model, but nothing goes on.
  f.Key(f.fp.gainKnob(0), Qt::Key_Up);
  f.Key(f.fp.frequencyKnob(0), Qt::Key_PageUp);
  EXPECT_EQ(f.Text(f.fp.gainReadout(0)), " 4");
  EXPECT_EQ(f.m().KnobGain[0], 4);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 255");
  EXPECT_TRUE(f.Sent().empty());
  EXPECT_EQ(f.Redraws(), 0);
  // Band 1 on while bypassed: its lamp lights and it is designed with its
  // knob's gain, but its effective gain stays 0.
  f.Key(f.fp.gainKnob(1), Qt::Key_Up, 2);
  f.Click(f.fp.onToggle(1));
  EXPECT_TRUE(LampLit(f.fp.onLamp(1), "RED"));
  EXPECT_EQ(f.m().BandGains[1], 0);
  EXPECT_EQ(BandCoefs(f.m(), 1), ParametricDesign(1, 30, 44100, 2, 1));
  EXPECT_TRUE(f.Sent().empty());
  // The volume still goes to the engine, with five zero gains.
  f.Key(f.fp.volumeSlider, Qt::Key_Down);
  EXPECT_EQ(f.Sent(), std::vector<int>{-1});
  // Release: every band that is on gets its knob's gain and is designed.
  f.Click(f.fp.bypassToggle);
  EXPECT_EQ(f.Sent(), std::vector<int>{-2});
  EXPECT_EQ(f.m().BandGains[0], 4);
  EXPECT_EQ(f.m().BandGains[1], 2);
  EXPECT_EQ(f.m().BandGains[4], -6);
  EXPECT_EQ(BandCoefs(f.m(), 0), ParametricDesign(1, 255, 44100, 4, 10));
}

TEST(BandControls, GainRangeDoublesAndHalvesTheGainAtTheSameAngle) {
  Front f;
  Knob* gain = f.fp.gainKnob(1);
  f.Key(gain, Qt::Key_Up, 5);
  const double angle = gain->PointerAngle();
  f.Sent();
  f.Click(f.fp.gainRangeToggle(1));
  EXPECT_TRUE(LampLit(f.fp.gainRangeLamp(1), "GREEN"));
  EXPECT_EQ(gain->Maximum(), 24);
  EXPECT_EQ(gain->Value(), 10);
  EXPECT_DOUBLE_EQ(gain->PointerAngle(), angle);
  EXPECT_EQ(f.Text(f.fp.gainReadout(1)), " 10");
  EXPECT_EQ(f.m().BandGains[1], 10);
  EXPECT_EQ(f.Sent(), std::vector<int>{-3});
  f.Click(f.fp.gainRangeToggle(1));
  EXPECT_EQ(gain->Value(), 5);
  EXPECT_EQ(gain->Maximum(), 12);
  // 5 dB set in the +-24 range halves to 2 (halves to even).
  f.Click(f.fp.gainRangeToggle(1));
  f.Key(gain, Qt::Key_Down, 5);
  EXPECT_EQ(gain->Value(), 5);
  f.Click(f.fp.gainRangeToggle(1));
  EXPECT_EQ(f.Text(f.fp.gainReadout(1)), " 2");
  EXPECT_EQ(f.m().KnobGain[1], 2);
}

TEST(BandControls, VolumeSliderAt39And41AndBypassedStillSends) {
  Front f;
  QAbstractSlider* slider = f.fp.volumeSlider;
  f.Click(f.fp.onToggle(0));
  f.Sent();
  f.Redraws();
  f.Key(slider, Qt::Key_Up);  // the cap moves up: louder
  EXPECT_EQ(slider->value(), 39);
  EXPECT_EQ(f.Text(f.fp.volumeReadout), "-0.50");
  f.Key(slider, Qt::Key_Down, 2);
  EXPECT_EQ(slider->value(), 41);
  EXPECT_EQ(f.Text(f.fp.volumeReadout), "-0.59");
  EXPECT_EQ(f.Sent(), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(f.Redraws(), 0);  // the curve does not show the volume
  f.Key(slider, Qt::Key_Home);
  EXPECT_EQ(f.Text(f.fp.volumeReadout), "3.00");
  f.Key(slider, Qt::Key_End);
  EXPECT_EQ(f.Text(f.fp.volumeReadout), "-90.00");
}

// ---- the frequency parameters dialog -----------------------------------------------

namespace {

// The dialog of a band, shown as its button shows it but without running it
// modally, so that a test can type into it and press its buttons.
struct Dialog {
  FreqPar d;
  Dialog(Front& f, int band) : d(*f.controls, band, &f.window) {
    d.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
  }
  void Type(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }
  void Fill(const QString& min, const QString& max, const QString& freq = QString()) {
    Type(d.minBox(), min);
    Type(d.maxBox(), max);
    if (!freq.isEmpty()) Type(d.frequencyBox(), freq);
  }
  void Factor(const QString& text) { Type(d.factorBox()->lineEdit(), text); }
  void Ok() { QTest::mouseClick(d.okButton(), Qt::LeftButton); }
  // Enter in the box that has the focus presses the default button.
  void Enter() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }
};

}  // namespace

TEST(FreqPar, OpensWithTheBandsValuesAndLayout) {
  Front f;
  Dialog a(f, 0);
  EXPECT_EQ(a.d.windowTitle(), QStringLiteral("Freq. parameters"));
  EXPECT_EQ(a.d.size(), QSize(210, 186));  // 3150 x 2790 twips
  EXPECT_EQ(a.d.minBox()->text(), QStringLiteral("30"));
  EXPECT_EQ(a.d.maxBox()->text(), QStringLiteral("11000"));
  EXPECT_EQ(a.d.frequencyBox()->text(), QStringLiteral("30"));
  EXPECT_EQ(a.d.frequencyBox()->maxLength(), 5);
  EXPECT_TRUE(a.d.logOption()->isChecked());
  EXPECT_TRUE(a.d.factorBox()->isVisible());
  EXPECT_EQ(a.d.factorBox()->currentText(), QStringLiteral(" 1"));
  EXPECT_FALSE(a.d.noticeLabel()->isVisible());
  EXPECT_EQ(f.m().FrequencyTyped[0], 1);  // filling the box counts as typing it
  EXPECT_TRUE(a.d.grab().save(kvtest::TestOutputPath("freq_par_dialog.png"), "PNG"));
  a.d.reject();

  // A type-0 band shows its limit instead of the factor; a shelf shows neither.
  f.Click(f.fp.typeToggle(1));
  Dialog b(f, 1);
  EXPECT_FALSE(b.d.factorBox()->isVisible());
  EXPECT_TRUE(b.d.noticeLabel()->isVisible());
  EXPECT_EQ(b.d.noticeLabel()->text(), QStringLiteral("Notice:  range max allowed is 16000 Hz."));
  b.d.reject();
  Dialog c(f, 3);
  EXPECT_FALSE(c.d.factorBox()->isVisible());
  EXPECT_FALSE(c.d.noticeLabel()->isVisible());
  EXPECT_EQ(c.d.minBox()->text(), QStringLiteral("1000"));
  EXPECT_EQ(c.d.maxBox()->text(), QStringLiteral("16000"));
}

TEST(FreqPar, KeysOtherThanDigitsAreSwallowed) {
  Front f;
  Dialog a(f, 0);
  a.Type(a.d.minBox(), QStringLiteral("1a2.-3 45678"));
  EXPECT_EQ(a.d.minBox()->text(), QStringLiteral("12345"));  // five digits at most
  a.Factor(QStringLiteral("x2/.5e"));
  EXPECT_EQ(a.d.factorBox()->currentText(), QStringLiteral("2/.5"));
  // Keys given to the combo box itself are filtered the same way.
  QTest::keyClicks(a.d.factorBox(), QStringLiteral("a7"));
  EXPECT_EQ(a.d.factorBox()->currentText(), QStringLiteral("2/.57"));
  EXPECT_DOUBLE_EQ(LenientNumber(QStringLiteral("2/.5"), true), 2.0);
  EXPECT_DOUBLE_EQ(LenientNumber(QStringLiteral(" 1.5"), true), 1.5);
  EXPECT_DOUBLE_EQ(LenientNumber(QString(), false), 0.0);
  // Pasted text is held to digits as well.
  a.d.frequencyBox()->selectAll();
  a.d.frequencyBox()->insert(QStringLiteral("9z"));
  EXPECT_EQ(a.d.frequencyBox()->text(), QStringLiteral("30"));
}

// Each refusal: its message, the box it selects, and a model left as it was.
TEST(FreqPar, EveryRefusalSaysWhyAndSelectsTheBoxToMend) {
  struct Case {
    int band;
    const char* factor;  // nullptr: leave the box
    const char* min;
    const char* max;
    const char* freq;
    const char* message;
    const char* box;  // object name; "" for no selection
  };
  const Case cases[] = {
      {0, nullptr, "10", "11000", "", "Min frequency too low for the selected filter. (Range:  30 -  10950)", "Text1"},
      {0, nullptr, "10", "20000", "", "Min frequency too low for the selected filter. (Range:  30 -  10950)", "Text1"},
      {0, nullptr, "", "900", "", "Min frequency too low for the selected filter. (Range:  30 -  850)", "Text1"},
      {0, nullptr, "100", "12000", "", "Max frequency too high for the selected filter. (Range:  150 -  11000)", "Text2"},
      {0, nullptr, "12000", "12500", "", "Max frequency too high for the selected filter. (Range:  80 -  11000)", "Text2"},
      {0, nullptr, "99999", "99999", "99999", "Max frequency too high for the selected filter. (Range:  80 -  11000)", "Text2"},
      {0, nullptr, "1000", "1020", "", "Range incorrect. (Minimum range:  1000 -  1050)", "Text2"},
      {0, nullptr, "10990", "11000", "", "Range incorrect. (Minimum range:  10950 -  11000)", "Text1"},
      {0, nullptr, "500", "400", "", "Min is greater than max.", ""},
      {0, nullptr, "100", "5000", "6000", "Incompatible center frequency. (Range:  100 -  5000)", "Text3"},
      {0, nullptr, "100", "5000", "99", "Incompatible center frequency. (Range:  100 -  5000)", "Text3"},
      {1, "0.5", "30", "11000", "", "Width factor is out of range. (Range: 1 - 3)", "Combo1"},
      {1, "3.01", "30", "11000", "", "Width factor is out of range. (Range: 1 - 3)", "Combo1"},
      {1, "", "30", "11000", "", "Width factor is out of range. (Range: 1 - 3)", "Combo1"},
      {1, "1.5", "30", "11000", "", "Max frequency too high for the selected filter. (Range:  80 -  7300)", "Text2"},
      {2, "3", "30", "3650", "", "Max frequency too high for the selected filter. (Range:  80 -  3600)", "Text2"},
      {3, nullptr, "900", "16000", "", "Min frequency too low for the selected filter. (Range:  1000 -  15900)", "Text1"},
      {3, nullptr, "2000", "2050", "", "Range incorrect. (Minimum range:  2000 -  2100)", "Text2"},
      {3, nullptr, "1000", "17000", "", "Max frequency too high for the selected filter. (Range:  1100 -  16000)", "Text2"},
      {4, nullptr, "30", "1200", "", "Max frequency too high for the selected filter. (Range:  80 -  1000)", "Text2"},
  };
  Front f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    SCOPED_TRACE(k.min);
    const kv::eq::BandModel before = f.m();
    Dialog a(f, k.band);
    if (k.factor != nullptr) a.Factor(QLatin1String(k.factor));
    a.Fill(QLatin1String(k.min), QLatin1String(k.max), QLatin1String(k.freq));
    QWidget* focusBefore = a.d.focusWidget();
    ModalLog().clear();
    a.Enter();
    ASSERT_EQ(ModalLog().size(), 1);
    EXPECT_EQ(ModalLog()[0], QStringLiteral("Kelvara: ") + QLatin1String(k.message));
    EXPECT_TRUE(a.d.isVisible());  // the dialog stays open
    if (*k.box == '\0') {
      EXPECT_EQ(a.d.focusWidget(), focusBefore);
    } else {
      QWidget* box = a.d.findChild<QWidget*>(QLatin1String(k.box));
      ASSERT_NE(box, nullptr);
      QLineEdit* edit = qobject_cast<QComboBox*>(box) ? qobject_cast<QComboBox*>(box)->lineEdit() : qobject_cast<QLineEdit*>(box);
      EXPECT_TRUE(a.d.focusWidget() == box || a.d.focusWidget() == edit);
      EXPECT_EQ(edit->selectedText(), edit->text());
    }
    a.d.reject();
    // Nothing of the band changed (the factor went back as the dialog closed).
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(f.m().RangeMin[b], before.RangeMin[b]);
      EXPECT_EQ(f.m().RangeMax[b], before.RangeMax[b]);
      EXPECT_EQ(f.m().Frequency[b], before.Frequency[b]);
    }
    for (int b = 0; b < 3; ++b) EXPECT_EQ(f.m().WidthFactor[b], before.WidthFactor[b]);
  }
}

// A refused OK applies the typed factor for its checks; closing without a
// committed OK, after any number of them, brings back the factor the dialog
// opened with, so the widths stay within what the rate allows.
TEST(FreqPar, CancelAfterRefusalsRestoresTheFactorItOpenedWith) {
  Front f;
  for (const char* close : {"Cancel", "Escape", "close box"}) {
    SCOPED_TRACE(close);
    ModalLog().clear();
    {
      Dialog a(f, 0);
      a.Factor(QStringLiteral("3"));
      a.Ok();  // refused: max 11000 is above the 3600 of factor 3, but the factor is applied
      EXPECT_EQ(f.m().WidthFactor[0], 3.0f);
      a.Ok();  // refused again
      EXPECT_EQ(ModalLog().size(), 2);
      if (std::string(close) == "Cancel")
        QTest::mouseClick(a.d.cancelButton(), Qt::LeftButton);
      else if (std::string(close) == "Escape")
        QTest::keyClick(&a.d, Qt::Key_Escape);
      else
        a.d.close();
      EXPECT_FALSE(a.d.isVisible());
    }
    EXPECT_EQ(f.m().WidthFactor[0], 1.0f);
    Dialog again(f, 0);
    EXPECT_EQ(again.d.factorBox()->currentText(), QStringLiteral(" 1"));
    again.d.reject();
  }
  // At the top of the range the width knob's whole travel stays within rate / 4.
  f.Key(f.fp.frequencyKnob(0), Qt::Key_End);
  EXPECT_EQ(f.m().Frequency[0], 11000);
  for (int pos : {1, 50, 99, 100}) {
    f.fp.widthKnob(0)->SetValue(pos);
    f.Key(f.fp.widthKnob(0), Qt::Key_Up);
    f.Key(f.fp.widthKnob(0), Qt::Key_Down);
    EXPECT_GT(f.m().Width[0], 0.0) << pos;
    EXPECT_LE(f.m().Width[0], 44100 / 4) << pos;
  }
}

// After a cancelled dialog the frequency box no longer stands for the knob:
// the knob's next move sets the frequency. The scale chosen stays chosen.
TEST(FreqPar, ScaleChoiceSurvivesCancelAndTheNextKnobMoveCounts) {
  Front f;
  {
    Dialog a(f, 4);
    QTest::mouseClick(a.d.linearOption(), Qt::LeftButton);
    EXPECT_EQ(f.m().ScaleMode[4], 2);  // at once
    a.Type(a.d.frequencyBox(), QStringLiteral("500"));
    EXPECT_EQ(f.m().FrequencyTyped[4], 1);
    QTest::keyClick(&a.d, Qt::Key_Escape);
    EXPECT_FALSE(a.d.isVisible());
  }
  EXPECT_EQ(f.m().ScaleMode[4], 2);
  EXPECT_EQ(f.m().Frequency[4], 30);
  EXPECT_EQ(f.m().FrequencyTyped[4], 0);
  // On the linear scale of 30-1000, position 2 is 1000 - 98 x 970/99, about 40.
  f.Key(f.fp.frequencyKnob(4), Qt::Key_Up);
  EXPECT_EQ(f.m().Frequency[4], 40);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(4)), " 40");
}

TEST(FreqPar, OkWritesTheBandAndSendsItOnLikeAKnobTurn) {
  Front f;
  f.Key(f.fp.gainKnob(0), Qt::Key_Up, 6);
  f.Sent();
  f.Redraws();
  {
    Dialog a(f, 0);
    QTest::mouseClick(a.d.linearOption(), Qt::LeftButton);
    a.Factor(QStringLiteral("2"));
    a.Fill(QStringLiteral("100"), QStringLiteral("5000"), QStringLiteral("1000"));
    QTest::keyClick(a.d.frequencyBox(), Qt::Key_Return);  // Enter: the default button
    EXPECT_TRUE(ModalLog().empty()) << ModalLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(a.d.Committed());
    EXPECT_FALSE(a.d.isVisible());
  }
  EXPECT_EQ(f.m().RangeMin[0], 100);
  EXPECT_EQ(f.m().RangeMax[0], 5000);
  EXPECT_EQ(f.m().Frequency[0], 1000);
  EXPECT_EQ(f.m().ScaleMode[0], 2);
  EXPECT_EQ(f.m().WidthFactor[0], 2.0f);
  EXPECT_EQ(f.m().FrequencyTyped[0], 0);
  // Linear scale of 100-5000: k = 4900/99, position (1000 - 5000)/k + 100 = 19.18.
  EXPECT_EQ(f.fp.frequencyKnob(0)->Value(), 19);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 1000");
  // The narrowest width of 2000 Hz (the width knob is at 1): 2000 / 26.66667 = 75.
  EXPECT_EQ(f.Text(f.fp.widthReadout(0)), " 75");
  EXPECT_EQ(BandCoefs(f.m(), 0), ParametricDesign(1, 1000, 44100, 6, 75));
  EXPECT_EQ(f.Sent(), std::vector<int>{-3});
  EXPECT_EQ(f.Redraws(), 1);

  // The ends of the range are frequencies too.
  for (const char* freq : {"100", "5000"}) {
    Dialog a(f, 0);
    a.Type(a.d.frequencyBox(), QLatin1String(freq));
    a.Ok();
    EXPECT_TRUE(a.d.Committed()) << freq;
  }
}

// The range button opens the dialog modally; a person types and presses OK.
TEST(FreqPar, TheRangeButtonOpensItModally) {
  Front f;
  qunsetenv("KELVARA_TEST_AUTOCLOSE");  // the dialog waits for the person here
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<FreqPar*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_EQ(d->Band(), 3);
    EXPECT_TRUE(d->isModal());
    d->frequencyBox()->selectAll();
    QTest::keyClicks(d->frequencyBox(), QStringLiteral("4000"));
    QTest::keyClick(d->frequencyBox(), Qt::Key_Return);
  });
  f.Click(f.fp.rangeButton(3));
  qputenv("KELVARA_TEST_AUTOCLOSE", "20");
  EXPECT_TRUE(seen);
  EXPECT_EQ(f.m().Frequency[3], 4000);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(3)), " 4000");
  EXPECT_EQ(ModalLog().value(0), QStringLiteral("Freq. parameters: band 3"));
}

// Releasing the filter type toggle at factor 3, set up through the dialog as a
// person would: the range follows the type-1 limit and stays a range that the
// preset check accepts when it is stored.
TEST(BandControls, FilterTypeReleaseAtFactor3KeepsAStorableRange) {
  struct Case {
    const char *min, *max, *freq;
    int16_t wantMin, wantMax;
    int32_t wantFreq;
  };
  const Case cases[] = {{"30", "16000", "5000", 30, 3600, 3600}, {"3650", "16000", "3700", 30, 3600, 3600}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.min);
    Front f;
    {
      Dialog a(f, 0);
      a.Factor(QStringLiteral("3"));
      a.Fill(QStringLiteral("30"), QStringLiteral("3600"), QStringLiteral("1000"));
      a.Ok();
      ASSERT_TRUE(a.d.Committed());
    }
    f.Click(f.fp.typeToggle(0));
    EXPECT_TRUE(LampLit(f.fp.typeLamp(0), "YELLOW"));
    EXPECT_EQ(f.m().FilterType[0], 0);
    EXPECT_EQ(f.m().RangeLimit[0], 16000);
    {
      Dialog a(f, 0);
      a.Fill(QLatin1String(k.min), QLatin1String(k.max), QLatin1String(k.freq));
      a.Ok();
      ASSERT_TRUE(a.d.Committed());
    }
    f.Sent();
    f.Click(f.fp.typeToggle(0));
    EXPECT_FALSE(LampLit(f.fp.typeLamp(0), "YELLOW"));
    EXPECT_EQ(f.m().FilterType[0], 1);
    EXPECT_EQ(f.m().RangeMin[0], k.wantMin);
    EXPECT_EQ(f.m().RangeMax[0], k.wantMax);
    EXPECT_EQ(f.m().Frequency[0], k.wantFreq);
    EXPECT_EQ(f.fp.frequencyKnob(0)->Value(), 100);
    EXPECT_EQ(f.Text(f.fp.frequencyReadout(0)), " 3600");
    EXPECT_EQ(f.Sent(), std::vector<int>{-3});
    kv::presets::PresetRecord r{};
    kv::presets::CaptureSettings(r, f.m(), f.controls->Controls());
    EXPECT_EQ(kv::presets::CheckRecord(r), "");
    // And the dialog accepts the state as it stands.
    Dialog a(f, 0);
    a.Ok();
    EXPECT_TRUE(a.d.Committed()) << ModalLog().join(QLatin1Char('\n')).toStdString();
  }
}

// The setters a preset apply uses take the user's road: a knob set from code
// runs the handling named for it, a toggle its click handling on a change only.
TEST(BandControls, SettersFromCodeRunTheHandlingOfTheirControl) {
  Front f;
  kv::eq::BandModel& m = f.m();
  // The frequency knob: the model's frequency stands, the knob goes to it and
  // the readouts follow (the width with it); nothing is designed or sent.
  m.Frequency[1] = 1000;
  m.FrequencyTyped[1] = 1;
  f.controls->PositionFrequencyKnob(1);
  EXPECT_EQ(f.fp.frequencyKnob(1)->Value(), 34);  // 1000 Hz on the log scale of 30-11000
  EXPECT_EQ(m.Frequency[1], 1000);
  EXPECT_EQ(m.FrequencyTyped[1], 0);
  EXPECT_EQ(f.Text(f.fp.frequencyReadout(1)), " 1000");
  EXPECT_EQ(f.Text(f.fp.widthReadout(1)), " 37");  // the narrowest width of 1000 Hz
  EXPECT_TRUE(f.Sent().empty());
  // Width and gain knobs run their turn handling.
  f.controls->SetWidthKnob(1, 50);
  EXPECT_EQ(f.Text(f.fp.widthReadout(1)), " 514");
  f.controls->SetGainKnob(1, -7);
  EXPECT_EQ(f.Text(f.fp.gainReadout(1)), "-7");
  EXPECT_EQ(BandCoefs(m, 1), ParametricDesign(1, 1000, 44100, -7, 514));
  EXPECT_EQ(f.Sent(), (std::vector<int>{-3, -3}));
  f.controls->SetGainKnob(1, 30);  // clamped into the knob's range
  EXPECT_EQ(m.KnobGain[1], 12);
  f.Sent();
  // Toggles: the click handling once for a change, nothing for the same state.
  f.controls->SetGainRangePressed(1, true);
  EXPECT_EQ(m.BandGains[1], 24);
  f.controls->SetGainRangePressed(1, true);
  EXPECT_EQ(m.BandGains[1], 24);
  f.controls->SetFilterTypePressed(1, true);
  EXPECT_TRUE(LampLit(f.fp.typeLamp(1), "YELLOW"));
  f.controls->SetBandOn(1, false);
  f.controls->SetBandOn(1, false);
  f.controls->SetBypass(true);
  f.controls->SetBypass(true);
  EXPECT_EQ(f.Sent(), (std::vector<int>{-3, -3, 1, -2}));
  f.controls->SetGainKnob(7, 3);  // no such band: nothing
  EXPECT_TRUE(f.Sent().empty());
}
