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
constexpr int kHeadroomStrip = 780;  // twips: three lines of the headroom text
}  // namespace

FrmProcessPrefs::FrmProcessPrefs(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmProcessPrefs"));
  setWindowTitle(QStringLiteral("Process preferences"));
  // The headroom line adds a strip below the buttons; the rest keeps its place.
  setFixedSize(PxSize(3990, 2310 + kHeadroomStrip));

  auto* frame = new QGroupBox(QStringLiteral("Action"), this);
  frame->setObjectName(QStringLiteral("Frame1"));
  frame->setGeometry(PxRect(120, 60, 3735, 1335));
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
  const int textLeft = option2_->x() + style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option2_) +
                       style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option2_);
  const int comboLeft = std::max(kv::ui::Px(2340), textLeft + option2_->fontMetrics().horizontalAdvance(words) + 6);
  combo_->setGeometry(comboLeft, option2_->y(), kv::ui::Px(735), option2_->height());
  option2_->resize(comboLeft - option2_->x() - 2, option2_->height());
  auto* unit = new QLabel(QStringLiteral("dB"), frame);
  unit->setObjectName(QStringLiteral("Label1"));
  unit->setGeometry(combo_->geometry().right() + 6, option2_->y(), unit->sizeHint().width() + 2, option2_->height());
  const int needed = unit->geometry().right() + 8;
  if (needed > frame->width()) {
    frame->resize(needed, frame->height());
    setFixedSize(frame->geometry().right() + kv::ui::Px(135), height());
  }

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("Command1"));
  ok_->setGeometry(PxRect(600, 1620, 1215, 405));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Command2"));
  cancel_->setGeometry(PxRect(2160, 1620, 1215, 405));
  connect(ok_, &QPushButton::clicked, this, &FrmProcessPrefs::accept);
  connect(cancel_, &QPushButton::clicked, this, &FrmProcessPrefs::reject);  // Escape too

  headroom_ = new QLabel(this);
  headroom_->setObjectName(QStringLiteral("Label1"));
  headroom_->setGeometry(PxRect(120, 2130, 3735, kHeadroomStrip - 60));
  headroom_->setWordWrap(true);
  headroom_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // The load: the plain process, the level box disabled and at "0".
  option1_->setChecked(true);
  combo_->setEnabled(false);
  combo_->setEditText(QStringLiteral("0"));
  connect(option1_, &QRadioButton::toggled, this, [this](bool on) { combo_->setEnabled(!on); });

  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

FrmProcessPrefs::~FrmProcessPrefs() = default;

void FrmProcessPrefs::ShowHeadroom(HeadroomRequest request) {
  probe_ = std::make_unique<HeadroomProbe>(headroom_, std::move(request));
}

void FrmProcessPrefs::done(int result) {
  if (probe_) probe_->Stop();
  QDialog::done(result);
}

void FrmProcessPrefs::accept() {
  if (option2_->isChecked()) {
    const double level = LeadingNumber(combo_->currentText());
    if (level < -3.0 || level > 0.0) {
      RefuseTypedValue(this, QStringLiteral("Normalization value is out of range. (Range: -3 - 0)"));
      combo_->lineEdit()->setSelection(0, static_cast<int>(combo_->currentText().size()));
      combo_->setFocus();
      return;
    }
    level_ = level;
  }
  QDialog::accept();
}

}  // namespace kv::shell
