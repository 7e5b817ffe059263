/*
 * Lets the user choose one of three ways to process and, while the dialog is open, shows what a
 * measurement of the file finds. The constructor builds the widgets first and links their signals
 * afterwards, so the handlers never meet an unset pointer. ShowHeadroom starts a probe; its
 * finished signal and later edits of the loudness boxes lead to ShowLoudness, which rewrites the
 * lower line from the kept figures. On OK, accept checks the boxes of the selected option before
 * it stores their numbers, and closing by OK or Cancel passes through done, which stops the probe.
 */
#include "app/dialogs/FrmProcessPrefs.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <algorithm>
#include <QLineEdit>
#include <QScreen>

#include "app/equalizer/ui/Twips.h"
#include "app/commands/FileCommands.h"
#include "app/messages/Messages.h"

namespace kv::shell {

using kv::ui::PxRect;
using kv::ui::PxSize;

namespace {
constexpr int kHeadroomStrip = 780;   // twips: three lines of the headroom text
constexpr int kLoudnessRows = 900;    // twips: the loudness option's two rows
constexpr int kLoudnessStrip = 1200;  // twips: five lines of the loudness text
}  // namespace

FrmProcessPrefs::FrmProcessPrefs(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmProcessPrefs"));
  setWindowTitle(QStringLiteral("Process preferences"));
  // The loudness option adds two rows to the Action frame, which moves the
  // buttons down by as much; the headroom and loudness lines add strips
  // below the buttons.
  setFixedSize(PxSize(3990, 2310 + kLoudnessRows + kHeadroomStrip + kLoudnessStrip));

  // The frame comes first because it may widen the dialog to fit its captions. Both calls must
  // come before the lines below, which use the option buttons and boxes they create.
  BuildActionFrame();
  BuildButtonsAndLines();

  // It opens on the plain process, the level box disabled and at "0".
  option1_->setChecked(true);
  // The plain option was checked before any toggled signal was connected, so no handler has run
  // yet and the box has to be disabled by hand.
  combo_->setEnabled(false);
  combo_->setEditText(QStringLiteral("0"));
  // Each option's boxes are enabled while it is selected.
  connect(option2_, &QRadioButton::toggled, this, [this](bool on) { combo_->setEnabled(on); });
  // This fires when the option goes on and again when it goes off, so the loudness line is also
  // redrawn without a target once another option is chosen.
  connect(option3_, &QRadioButton::toggled, this, [this](bool on) {
    loudnessBox_->setEnabled(on);
    ceilingBox_->setEnabled(on);
    ShowLoudness();
  });
  // The edit text changes both when a list entry is picked and when a number is typed, so one
  // signal covers both; a half-typed number goes through the range test in ShowLoudness.
  connect(loudnessBox_, &QComboBox::editTextChanged, this, [this] { ShowLoudness(); });
  connect(ceilingBox_, &QComboBox::editTextChanged, this, [this] { ShowLoudness(); });

  // Centring uses width() and height(), so it has to follow BuildActionFrame, which may have made
  // the dialog wider.
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

// The Action frame: the three options with their boxes and units; the frame
// and the dialog widen when the captions need it.
void FrmProcessPrefs::BuildActionFrame() {
  auto* frame = new QGroupBox(QStringLiteral("Action"), this);
  frame->setObjectName(QStringLiteral("Frame1"));
  frame->setGeometry(PxRect(120, 60, 3735, 1335 + kLoudnessRows));
  option1_ = new QRadioButton(QStringLiteral("Do not normalize (process)"), frame);
  option1_->setObjectName(QStringLiteral("Option1"));
  option1_->setGeometry(PxRect(120, 300, 3375, 375));
  option2_ = new QRadioButton(QStringLiteral("Normalize (scan + process)       dB"), frame);
  option2_->setObjectName(QStringLiteral("Option2"));
  option2_->setGeometry(PxRect(120, 780, 3495, 375));
  combo_ = new QComboBox(frame);
  combo_->setObjectName(QStringLiteral("Combo1"));
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setCompleter(nullptr);  // "-" stays "-" rather than becoming "-1"
  combo_->addItems({QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("-2"), QStringLiteral("-3")});
  // The level box stands in the blanks of the option's caption, between its
  // words and "dB": placed after the words as this font draws them, with
  // the option's own drawing ending there and "dB" drawn after the box.
  const QString words = QStringLiteral("Normalize (scan + process)");
  // The x in the frame where the caption starts: the option's left edge, plus the width of its
  // round mark, plus the style's gap between mark and text.
  const int textLeft = option2_->x() + style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option2_) +
                       style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option2_);
  // The box stays at 2340 twips unless the words end later; then it starts 6 pixels after them, so
  // a wide font pushes the box right and is not covered by it.
  const int comboLeft = std::max(kv::ui::Px(2340), textLeft + option2_->fontMetrics().horizontalAdvance(words) + 6);
  combo_->setGeometry(comboLeft, option2_->y(), kv::ui::Px(735), option2_->height());
  // Ends the option 2 pixels left of the box, which cuts the blanks and the "dB" off its own
  // caption; the label made below draws the unit instead.
  option2_->resize(comboLeft - option2_->x() - 2, option2_->height());
  auto* unit = new QLabel(QStringLiteral("dB"), frame);
  unit->setObjectName(QStringLiteral("Label1"));
  unit->setGeometry(combo_->geometry().right() + 6, option2_->y(), unit->sizeHint().width() + 2, option2_->height());
  // "Normalise loudness to [-16] LUFS, / true peak at most [-1] dBTP": the
  // option's words, then each box with its unit after it.
  option3_ = new QRadioButton(QStringLiteral("Normalise loudness to"), frame);
  option3_->setObjectName(QStringLiteral("Option3"));
  option3_->setGeometry(PxRect(120, 1260, 2100, 375));
  // Replaces the 2100 twips set above with the width this font needs. The loudness box and its
  // unit are placed from this right edge, so the resize must come before them.
  option3_->resize(option3_->sizeHint().width() + 2, option3_->height());
  // Makes an editable box for the loudness option. The text is set after the items, because adding
  // items to an empty combo box selects the first one: the loudness box would otherwise open at
  // -14, not -16. It starts disabled, as its option is not selected at opening.
  auto box = [frame](const char* name, const QStringList& items, const QString& text) {
    auto* b = new QComboBox(frame);
    b->setObjectName(QString::fromLatin1(name));
    b->setEditable(true);
    b->setInsertPolicy(QComboBox::NoInsert);
    b->addItems(items);
    b->setEditText(text);
    b->setEnabled(false);
    return b;
  };
  loudnessBox_ = box("Combo2", {QStringLiteral("-14"), QStringLiteral("-16"), QStringLiteral("-18"), QStringLiteral("-23")},
                     QStringLiteral("-16"));
  loudnessBox_->setGeometry(option3_->geometry().right() + 4, option3_->y(), kv::ui::Px(735), option3_->height());
  auto* lufs = new QLabel(QStringLiteral("LUFS,"), frame);
  lufs->setObjectName(QStringLiteral("Label3"));
  lufs->setGeometry(loudnessBox_->geometry().right() + 6, option3_->y(), lufs->sizeHint().width() + 2, option3_->height());
  auto* atMost = new QLabel(QStringLiteral("true peak at most"), frame);
  atMost->setObjectName(QStringLiteral("Label4"));
  // Worked out as for the level box above, so that the second row starts under the option's words
  // and not under its round mark.
  const int indent = option3_->x() + style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option3_) +
                     style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option3_);
  atMost->setGeometry(indent, option3_->y() + kv::ui::Px(420), atMost->sizeHint().width() + 2, option3_->height());
  ceilingBox_ = box("Combo3", {QStringLiteral("-1"), QStringLiteral("-2"), QStringLiteral("0")}, QStringLiteral("-1"));
  ceilingBox_->setGeometry(atMost->geometry().right() + 4, atMost->y(), kv::ui::Px(735), option3_->height());
  auto* dbtp = new QLabel(QStringLiteral("dBTP"), frame);
  dbtp->setObjectName(QStringLiteral("Label5"));
  dbtp->setGeometry(ceilingBox_->geometry().right() + 6, atMost->y(), dbtp->sizeHint().width() + 2, option3_->height());
  // The right-most of the three unit labels decides the width, with 8 pixels to spare. The 135
  // twips kept to the right of the frame are the margin of the normal layout: 3990 - 120 - 3735 =
  // 135. The height stays as it was.
  const int needed = std::max({unit->geometry().right(), lufs->geometry().right(), dbtp->geometry().right()}) + 8;
  if (needed > frame->width()) {
    frame->resize(needed, frame->height());
    setFixedSize(frame->geometry().right() + kv::ui::Px(135), height());
  }
}

// OK and Cancel, and the headroom and loudness lines below them.
void FrmProcessPrefs::BuildButtonsAndLines() {
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("Command1"));
  // With the 900 twips of the loudness rows the buttons start at 2520, which is 225 below the
  // frame's bottom edge at 60 + 1335 + 900 = 2295.
  ok_->setGeometry(PxRect(600, 1620 + kLoudnessRows, 1215, 405));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Command2"));
  cancel_->setGeometry(PxRect(2160, 1620 + kLoudnessRows, 1215, 405));
  // Goes to the overriding accept, so a click on OK passes the range checks before the dialog can
  // close.
  connect(ok_, &QPushButton::clicked, this, &FrmProcessPrefs::accept);
  connect(cancel_, &QPushButton::clicked, this, &FrmProcessPrefs::reject);  // Escape too

  headroom_ = new QLabel(this);
  headroom_->setObjectName(QStringLiteral("Label1"));
  // Starts at 3030 twips, 105 below the buttons, and is 720 high; the loudness line follows at
  // 3810, so the 60 taken off the strip is the gap between the two texts.
  headroom_->setGeometry(PxRect(120, 2130 + kLoudnessRows, 3735, kHeadroomStrip - 60));
  headroom_->setWordWrap(true);
  headroom_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  loudnessLine_ = new QLabel(this);
  loudnessLine_->setObjectName(QStringLiteral("Label2"));
  loudnessLine_->setGeometry(PxRect(120, 2130 + kLoudnessRows + kHeadroomStrip, 3735, kLoudnessStrip - 60));
  loudnessLine_->setWordWrap(true);
  loudnessLine_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Members are destroyed before the base class, so probe_ joins its worker while headroom_ still
// exists; QDialog deletes the child widgets afterwards.
FrmProcessPrefs::~FrmProcessPrefs() = default;

// Connecting after the probe has started loses nothing: its result arrives as a queued call on
// this thread, which cannot run before control is back in the event loop.
void FrmProcessPrefs::ShowHeadroom(HeadroomRequest request) {
  loudnessLine_->setText(QString::fromUtf8(kv::files::kLoudnessMeasuring));
  probe_ = std::make_unique<HeadroomProbe>(headroom_, std::move(request));
  connect(probe_.get(), &HeadroomProbe::Measured, this, &FrmProcessPrefs::ShowLoudness);
}

void FrmProcessPrefs::ShowLoudness() {
  // Edits and toggles get here before the figures exist, or with no probe at all; the line then
  // keeps the text it has.
  if (!probe_ || !probe_->Done()) return;
  // What the loudness option would do, for targets in their ranges.
  const double target = LeadingNumber(loudnessBox_->currentText());
  const double ceiling = LeadingNumber(ceilingBox_->currentText());
  // The bounds themselves count as in range. A target of -50 is below -40, so the line is made
  // without a target; nothing is refused here, since the user may still be typing.
  const bool withTarget = option3_->isChecked() && target >= kv::files::kLoudnessMin &&
                          target <= kv::files::kLoudnessMax && ceiling >= kv::files::kTruePeakMin &&
                          ceiling <= kv::files::kTruePeakMax;
  loudnessLine_->setText(QString::fromStdString(kv::files::LoudnessLine(probe_->Result(), withTarget, target, ceiling)));
}

// Stop only raises a flag, so this does not wait for the worker; the wait comes when the probe is
// destroyed.
void FrmProcessPrefs::done(int result) {
  if (probe_) probe_->Stop();
  QDialog::done(result);
}

void FrmProcessPrefs::accept() {
  if (option2_->isChecked()) {
    const double level = LeadingNumber(combo_->currentText());
    // Both ends are accepted: -3 and 0 pass, -3.5 and 1 are refused. On refusal the typed text is
    // selected and focused so that the next key replaces it, and level_ keeps its earlier value.
    if (level < -3.0 || level > 0.0) {
      RefuseTypedValue(this, QStringLiteral("Normalization value is out of range. (Range: -3 - 0)"));
      combo_->lineEdit()->setSelection(0, static_cast<int>(combo_->currentText().size()));
      combo_->setFocus();
      return;
    }
    level_ = level;
  }
  if (option3_->isChecked()) {
    const double target = LeadingNumber(loudnessBox_->currentText());
    if (target < kv::files::kLoudnessMin || target > kv::files::kLoudnessMax) {
      RefuseTypedValue(this, QStringLiteral("Loudness target is out of range. (Range: -40 - -5 LUFS)"));
      loudnessBox_->lineEdit()->selectAll();
      loudnessBox_->setFocus();
      return;
    }
    const double ceiling = LeadingNumber(ceilingBox_->currentText());
    if (ceiling < kv::files::kTruePeakMin || ceiling > kv::files::kTruePeakMax) {
      RefuseTypedValue(this, QStringLiteral("True peak ceiling is out of range. (Range: -9 - 0 dBTP)"));
      ceilingBox_->lineEdit()->selectAll();
      ceilingBox_->setFocus();
      return;
    }
    // Stored together once both have passed. With -14 typed as the target and -12 as the ceiling,
    // the ceiling is refused and loudness_ still holds its former value.
    loudness_ = target;
    ceiling_ = ceiling;
  }
  QDialog::accept();
}

}  // namespace kv::shell
