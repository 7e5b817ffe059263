/*
 * Builds a small fixed-size window of eight captioned value labels and fills them from a sound
 * file's facts. The constructor walks kFields once, making a caption and a value label for each
 * entry and keeping the value labels in values_ under the entry's index. Fill then writes its
 * texts by those same indices. The event handlers tie the menu item's check mark to the window
 * being open.
 */
#include "app/dialogs/FrmInfo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

#include "app/equalizer/BandModel.h"
#include "app/equalizer/ui/Twips.h"
#include "app/equalizer/ui/Widgets.h"
#include "app/commands/FileCommands.h"
#include "app/main/Program.h"

namespace kv::shell {

using kv::ui::PxRect;
using kv::ui::PxSize;

namespace {

struct Field {
  const char* caption;
  int left, top, width;  // label; the value panel sits 240 twips lower
  bool lower;            // in the lower panel
};

// The order is a contract with Fill: entry i becomes Value(i), so moving a row here without moving
// its line there puts a value under the wrong caption. Positions are relative to the row's own
// panel, which is why Date starts again at 120, 120.
constexpr Field kFields[8] = {
    {"Input soundfile", 120, 120, 2415, false}, {"Sample rate", 120, 720, 975, false},
    {"Bit", 1320, 720, 375, false},             {"Channel", 1920, 720, 615, false},
    {"Lenght (sec.)", 120, 1320, 975, false},   {"Samples", 1320, 1320, 1215, false},
    {"Date", 120, 120, 1095, true},             {"Time", 1440, 120, 1095, true},
};

QString Number(int32_t v) { return QString::fromStdString(kv::eq::NumberText(v)); }

}  // namespace

FrmInfo::FrmInfo(QAction* menuItem, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      item_(menuItem) {
  setObjectName(QStringLiteral("frmInfo"));
  setWindowTitle(QStringLiteral("Info"));
  setAttribute(Qt::WA_DeleteOnClose);  // closing unloads it
  setFixedSize(PxSize(2655, 2730));
  // The small dialog font the layout's 255-twip rows were made for.
  QFont small = font();
  small.setPixelSize(10);
  setFont(small);
  const QColor back = Program().SharedBackColor;

  auto* upper = new kv::ui::Panel3D(this);
  upper->setObjectName(QStringLiteral("SSPanel1"));
  upper->setGeometry(PxRect(0, 0, 2655, 1935));
  auto* lower = new kv::ui::Panel3D(this);
  lower->setObjectName(QStringLiteral("SSPanel2"));
  // Placed from the bottom edge, so the fixed size must already be set. In twips its top is 2730 -
  // 735 = 1995, leaving 60 below the upper panel.
  lower->setGeometry(0, height() - kv::ui::Px(735), width(), kv::ui::Px(735));
  for (auto* p : {upper, lower}) p->SetBackColor(back);

  for (int i = 0; i < 8; ++i) {
    const Field& f = kFields[i];
    QWidget* panel = f.lower ? static_cast<QWidget*>(lower) : upper;
    auto* label = new QLabel(QLatin1String(f.caption), panel);
    label->setObjectName(QStringLiteral("Label1(%1)").arg(i));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(PxRect(f.left, f.top, f.width, 255));
    QPalette lp = label->palette();
    lp.setColor(QPalette::Window, back);
    label->setPalette(lp);
    auto* value = new QLabel(panel);
    // Numbers 1 and 2 belong to the two large panels, so entry 0 is SSPanel3 and entry 7 is
    // SSPanel10.
    value->setObjectName(QStringLiteral("SSPanel%1").arg(i + 3));
    value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    value->setAlignment(Qt::AlignCenter);
    value->setGeometry(PxRect(f.left, f.top + 240, f.width, 255));
    values_[static_cast<size_t>(i)] = value;
  }

  if (QScreen* s = QApplication::primaryScreen()) {
    // The screen's own origin is added because the primary screen need not start at 0, 0 on a
    // desktop of several.
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

void FrmInfo::Fill(const kv::files::SoundFileInfo& info, const QString& sourcePath, const QDateTime& now) {
  Value(0)->setText(PathTail(sourcePath, 20));
  Value(1)->setText(Number(info.SampleRate));
  Value(2)->setText(Number(info.BitsPerSample));
  // Every count other than 1 reads "stereo".
  Value(3)->setText(info.Channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
  Value(4)->setText(LengthText(info.LengthSeconds));
  Value(5)->setText(Number(info.SampleFrames));
  // Date and time come from the one `now`, so they cannot fall on either side of midnight.
  Value(6)->setText(now.toString(QStringLiteral("MM-dd-yyyy")));
  Value(7)->setText(now.toString(QStringLiteral("HH:mm:ss")));
}

bool FrmInfo::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && item_) item_->setChecked(true);
  // The base class must still see the event, since it is what dispatches to showEvent and
  // closeEvent below.
  return QWidget::event(e);
}

void FrmInfo::showEvent(QShowEvent* e) {
  // Shown means open, also where the window system does not activate it.
  if (item_) item_->setChecked(true);
  QWidget::showEvent(e);
}

void FrmInfo::closeEvent(QCloseEvent* e) {
  if (item_) item_->setChecked(false);
  QWidget::closeEvent(e);
}

}  // namespace kv::shell
