/*
 * Edits one band's range, frequency, scale mode and width factor in a fixed-size dialog laid out
 * in twips. Build makes the widgets, then Load fills them from the band model reached through
 * BandControls. Confirm reads the boxes back, checks them in a fixed order and stores the range
 * and the frequency once the checks have passed. Other values reach the model earlier: the typed
 * mark and the scale mode as the controls change, the width factor while OK is still checking.
 * Accepting and rejecting both end in done, where committed_ decides whether the factor and the
 * typed mark are put back.
 */
#include "app/equalizer/ui/FreqPar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <algorithm>

#include "app/equalizer/BandModel.h"
#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/Twips.h"
#include "app/messages/Messages.h"

namespace kv::ui {

namespace eq = kv::eq;

namespace {

// Layout, twips.
constexpr int kDialogWidth = 3150;
constexpr int kDialogHeight = 2790;
constexpr int kPanelHeight = 2055;
constexpr int kBoxWidth = 615;
constexpr int kBoxHeight = 285;
constexpr int kButtonWidth = 975;
constexpr int kButtonHeight = 375;
constexpr int kBoxDigits = 5;  // 99999 at most, which every check meets before a 16-bit store

// Cuts the fraction off toward zero, so 399.9 would appear as 399.
QString NT(double value) { return QString::fromStdString(eq::NumberText(static_cast<int32_t>(value))); }

// adjustSize measures the text in the font inherited from the parent, so that font has to be set
// before a legend is made.
QLabel* Legend(QWidget* parent, const QString& text, int left, int top) {
  auto* l = new QLabel(text, parent);
  l->adjustSize();
  l->move(Px(left), Px(top));
  return l;
}

// A caption centred over a box that starts at `left`.
QLabel* Heading(QWidget* parent, const QString& text, int left, int top) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setGeometry(Px(left), Px(top), Px(kBoxWidth), Px(240));
  return l;
}

// The pattern also accepts an empty box; LenientNumber reads that as 0 and Confirm's limits then
// judge it. The validator is a child of the box and is deleted with it.
QLineEdit* NumberBox(QWidget* parent, const char* name, int left, int top) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QLatin1String(name));
  box->setMaxLength(kBoxDigits);
  // Typed keys are filtered one by one; the validator keeps pasted text to digits too.
  box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
  box->setGeometry(PxRect(left, top, kBoxWidth, kBoxHeight));
  return box;
}

// Compares with the ASCII digits; QChar::isDigit would also accept digits of other scripts, which
// the arithmetic in LenientNumber would turn into wrong values.
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

// Works in one pass over the text with a single index: blanks, whole part, then the optional
// fraction. It has no error result, so callers must check the range of what comes back.
double LenientNumber(const QString& text, bool allowFraction) {
  int i = 0;
  while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
  double value = 0.0;
  // "440Hz" builds 4, 44, 440 and stops at the H.
  for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10.0 + (text[i].unicode() - '0');
  if (allowFraction && i < text.size() && text[i] == QLatin1Char('.')) {
    double scale = 0.1;
    // "2.25" gives 2 + 2 * 0.1 + 5 * 0.01; when no fraction is allowed, the scan has already ended
    // at the point with 2.
    for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10.0) value += (text[i].unicode() - '0') * scale;
  }
  return value;
}

// The blank in front does no harm when the text is read back, as LenientNumber skips it. Seven
// digits hide the tail a float shows once widened: 1.1f is about 1.10000002 as a double and prints
// as 1.1.
QString FactorText(float factor) {
  const QString digits = QString::number(static_cast<double>(factor), 'g', 7);
  return factor >= 0.0f ? QLatin1Char(' ') + digits : digits;
}

// The band is clamped because it indexes the model's arrays without further checks. Load writes
// into the widgets, so Build has to run first.
FreqPar::FreqPar(BandControls& controls, int band, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      controls_(controls),
      band_(std::clamp(band, 0, eq::kBands - 1)) {
  Build();
  Load();
}

void FreqPar::Build() {
  setObjectName(QStringLiteral("freqPar"));
  setWindowTitle(QStringLiteral("Freq. parameters"));
  setFixedSize(PxSize(kDialogWidth, kDialogHeight));
  // Set before the children exist, because they inherit it and Legend sizes its labels from it.
  QFont f(QStringLiteral("Sans Serif"));
  f.setPointSize(8);
  setFont(f);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel"));
  panel->setGeometry(PxRect(0, 0, kDialogWidth, kPanelHeight));
  panel->setAutoFillBackground(true);
  const QColor back = controls_.SharedBackColor();
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, back);
  // Picks near-white text on a dark panel colour and black on a light one, split at the middle of
  // the 0 to 255 lightness scale.
  pal.setColor(QPalette::WindowText, back.lightness() < 128 ? QColor(235, 235, 235) : QColor(0, 0, 0));
  panel->setPalette(pal);

  Legend(panel, QStringLiteral("Range"), 120, 360);
  Heading(panel, QStringLiteral("min"), 720, 120);
  minBox_ = NumberBox(panel, "Text1", 720, 360);
  Legend(panel, QStringLiteral("Hz"), 1440, 360);
  Heading(panel, QStringLiteral("max"), 1920, 120);
  maxBox_ = NumberBox(panel, "Text2", 1920, 360);
  Legend(panel, QStringLiteral("Hz"), 2640, 360);
  Legend(panel, QStringLiteral("Freq."), 120, 840);
  freqBox_ = NumberBox(panel, "Text3", 720, 840);
  Legend(panel, QStringLiteral("Hz"), 1440, 840);

  scaleFrame_ = new QGroupBox(QStringLiteral("Scale mode"), panel);
  scaleFrame_->setObjectName(QStringLiteral("Frame1"));
  scaleFrame_->setGeometry(PxRect(1920, 840, 1095, 975));
  logOption_ = new QRadioButton(QStringLiteral("Log."), scaleFrame_);
  logOption_->setObjectName(QStringLiteral("Option1"));
  logOption_->move(Px(120), Px(360));
  linearOption_ = new QRadioButton(QStringLiteral("Linear"), scaleFrame_);
  linearOption_->setObjectName(QStringLiteral("Option2"));
  linearOption_->move(Px(120), Px(600));

  factorLabel_ = new QLabel(QStringLiteral("Width factor"), panel);
  factorLabel_->setObjectName(QStringLiteral("Label1(7)"));
  factorLabel_->setWordWrap(true);  // two short lines beside the box
  factorLabel_->setGeometry(PxRect(120, 1440, 585, 420));
  factorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  factorBox_ = new QComboBox(panel);
  factorBox_->setObjectName(QStringLiteral("Combo1"));
  factorBox_->setEditable(true);
  factorBox_->setInsertPolicy(QComboBox::NoInsert);
  // What is typed stays as typed ("1." must not become "1.5"); the list still offers its entries.
  factorBox_->setCompleter(nullptr);
  factorBox_->addItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2"), QStringLiteral("2.5"),
                        QStringLiteral("3")});
  factorBox_->setGeometry(PxRect(720, 1440, kBoxWidth, 315));
  // The pattern has to admit the blank that FactorText puts first: a line edit undoes an edit
  // whose result its validator rejects, so without it the filled box could hardly be changed.
  factorBox_->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[ ./0-9]*")), factorBox_));
  notice_ = new QLabel(QStringLiteral("Notice:  range max allowed is"), panel);
  notice_->setObjectName(QStringLiteral("Label2"));
  notice_->setWordWrap(true);
  notice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice_->setGeometry(PxRect(120, 1320, 1695, 615));

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("Command1"));
  ok_->setGeometry(PxRect(120, 2280, kButtonWidth, kButtonHeight));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Command2"));
  cancel_->setGeometry(PxRect(2040, 2280, kButtonWidth, kButtonHeight));
  // Keeps Enter on OK even while Cancel has the focus; an auto-default button would take over as
  // the default there.
  cancel_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &FreqPar::Confirm);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The combo box forwards its keys to its line edit itself, past any filter
  // of the line edit's: both are watched.
  for (QObject* o : {static_cast<QObject*>(minBox_), static_cast<QObject*>(maxBox_),
                     static_cast<QObject*>(freqBox_), static_cast<QObject*>(factorBox_),
                     static_cast<QObject*>(factorBox_->lineEdit())})
    o->installEventFilter(this);
}

void FreqPar::Load() {
  eq::BandModel& m = controls_.Model();
  committed_ = false;
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QApplication::primaryScreen();
  // Places the middle of the dialog on the middle of the parent's screen, or of the primary screen
  // when there is no parent.
  if (screen != nullptr) move(screen->geometry().center() - rect().center());

  // The box's change marks the frequency as typed, also while it is filled here.
  connect(freqBox_, &QLineEdit::textChanged, this, [this] { controls_.Model().FrequencyTyped[band_] = 1; });
  freqBox_->setText(QString::number(m.Frequency[band_]));
  minBox_->setText(QString::number(m.RangeMin[band_]));
  maxBox_->setText(QString::number(m.RangeMax[band_]));

  // Both options are connected before the initial setChecked, so that call already writes the mode
  // to the model. A stored mode other than 1 selects Linear and is thereby written as 2. The `on`
  // test skips the button that is being switched off.
  connect(logOption_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) controls_.Model().ScaleMode[band_] = 1;
  });
  connect(linearOption_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) controls_.Model().ScaleMode[band_] = 2;
  });
  (m.ScaleMode[band_] == 1 ? logOption_ : linearOption_)->setChecked(true);

  // Three cases: a shelf shows neither factor nor notice, a parametric band of filter type 1 shows
  // the factor, and one of another type shows the notice with its range limit.
  if (band_ >= eq::kParametricBands) {
    factorBox_->hide();
    factorLabel_->hide();
    notice_->hide();
  } else if (m.FilterType[band_] == 1) {
    notice_->hide();
    // Kept before the box is filled, since Confirm overwrites the model's factor even when it
    // later refuses; done restores from here.
    savedFactor_ = m.WidthFactor[band_];
    factorBox_->setEditText(FactorText(m.WidthFactor[band_]));
  } else {
    factorBox_->hide();
    factorLabel_->hide();
    notice_->setText(notice_->text() + NT(m.RangeLimit[band_]) + QStringLiteral(" Hz."));
  }
}

// Uses isHidden, which reports an explicit hide(). isVisible would also be false while the dialog
// itself is not on screen, and the factor would be skipped then.
bool FreqPar::FactorShown() const { return band_ < eq::kParametricBands && !factorBox_->isHidden(); }

bool FreqPar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Keys without a character (arrows, Delete), control characters
    // (Backspace, Enter, Esc, Tab, Ctrl+C) go on as usual.
    if (!text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F) {
      const QChar c = text[0];
      const bool factor = watched == factorBox_ || watched == factorBox_->lineEdit();
      // The span from '.' to '9' in character order is the point, the slash and the ten digits. A
      // typed blank is refused here although the validator admits one.
      const bool allowed = factor ? (c >= QLatin1Char('.') && c <= QLatin1Char('9')) : IsDigit(c);
      if (!allowed) {
        QApplication::beep();
        // Returning true swallows the key, so the box never sees it.
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FreqPar::Refuse(const QString& text, QWidget* box) {
  kv::shell::RefuseTypedValue(this, text);
  if (box == nullptr) return;
  // The combo box is no line edit itself, so its inner one is fetched; the other boxes are cast
  // directly.
  QLineEdit* edit = box == factorBox_ ? factorBox_->lineEdit() : qobject_cast<QLineEdit*>(box);
  if (edit != nullptr) edit->selectAll();
  box->setFocus(Qt::OtherFocusReason);
}

// The order of the checks matters: the factor settles the limit, the limit bounds min and max, and
// only a valid range can judge the frequency. Each refusal returns at once and leaves the dialog
// open.
void FreqPar::Confirm() {
  eq::BandModel& m = controls_.Model();
  const int32_t rate = controls_.SampleRate();
  const double min = LenientNumber(minBox_->text(), false);
  const double max = LenientNumber(maxBox_->text(), false);
  const double freq = LenientNumber(freqBox_->text(), false);
  const double low = band_ == eq::kHighShelf ? eq::kHighShelfLowest : eq::kLowestFrequency;
  const double span = band_ == eq::kHighShelf ? eq::kHighShelfSpan : eq::kParametricSpan;
  double limit = m.RangeLimit[band_];

  if (FactorShown()) {
    const double factor = LenientNumber(factorBox_->currentText(), true);
    if (factor < 1.0 || factor > 3.0) return Refuse(QStringLiteral("Width factor is out of range. (Range: 1 - 3)"), factorBox_);
    // The limit below is computed from the float as stored, not from the typed double. Until OK
    // succeeds this is provisional, and done undoes it.
    m.WidthFactor[band_] = static_cast<float>(factor);
    limit = eq::ParametricLimitFloored(rate, m.WidthFactor[band_]);
  }

  if (min < low) {
    // Suggests the highest usable min: one span under max, or one span under the limit when max
    // itself is unusable. If low were 20, span 100 and limit 16000, min 5 with max 500 would be
    // told 20 - 400, and with max 0, 20 - 15900.
    const double u = (max > limit || max < low) ? limit - span : max - span;
    return Refuse(QStringLiteral("Min frequency too low for the selected filter. (Range: ") + NT(low) +
                      QStringLiteral(" - ") + NT(u) + QStringLiteral(")"),
                  minBox_);
  }
  if (max > limit) {
    // The mirror case: max must lie at least one span above min, or above the lowest frequency
    // when min is beyond the limit too.
    const double d = min > limit ? low + span : min + span;
    return Refuse(QStringLiteral("Max frequency too high for the selected filter. (Range: ") + NT(d) +
                      QStringLiteral(" - ") + NT(limit) + QStringLiteral(")"),
                  maxBox_);
  }
  // Both ends are within bounds here but closer than one span. With a span of 100 and a limit of
  // 16000, 1000 to 1050 is told 1000 - 1100 and max is selected. For 15900 to 15950 there is no
  // room for a span above max, so min is selected and the range is 15850 - 16000.
  if (min > max - span) {
    // Neither box is clearly the wrong one, so none is selected.
    if (max < min) return Refuse(QStringLiteral("Min is greater than max."), nullptr);
    if (limit < max + span)
      return Refuse(QStringLiteral("Range incorrect. (Minimum range: ") + NT(max - span) + QStringLiteral(" - ") +
                        NT(limit) + QStringLiteral(")"),
                    minBox_);
    return Refuse(QStringLiteral("Range incorrect. (Minimum range: ") + NT(min) + QStringLiteral(" - ") +
                      NT(min + span) + QStringLiteral(")"),
                  maxBox_);
  }
  m.ScaleMode[band_] = logOption_->isChecked() ? 1 : 2;
  if (freq < min || freq > max)
    return Refuse(QStringLiteral("Incompatible center frequency. (Range: ") + NT(min) + QStringLiteral(" - ") +
                      NT(max) + QStringLiteral(")"),
                  freqBox_);

  // Every value has passed its limits (at most 32700), so the 16-bit fields hold them.
  m.RangeMin[band_] = static_cast<int16_t>(min);
  m.RangeMax[band_] = static_cast<int16_t>(max);
  m.Frequency[band_] = static_cast<int32_t>(freq);
  // Passes just the band index, so the model has to hold the new values before this call.
  controls_.FrequencyParametersChanged(band_);
  // Must precede accept(), which calls done() directly; otherwise done would put the old factor
  // back.
  committed_ = true;
  accept();
}

void FreqPar::done(int result) {
  // Closed without a committed OK: the factor the dialog opened with comes
  // back (a refused OK has applied the typed one for its checks), and the
  // frequency box no longer stands for the knob, so its next move counts.
  if (!committed_) {
    // savedFactor_ is filled only when the factor is shown; without this test other bands would
    // get its default of 1.0.
    if (FactorShown()) controls_.Model().WidthFactor[band_] = savedFactor_;
    controls_.Model().FrequencyTyped[band_] = 0;
  }
  QDialog::done(result);
}

}  // namespace kv::ui
