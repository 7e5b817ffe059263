/*
 * Shows a small tip dialog with a check box that turns the tip off for later. ShowTip is the way
 * in: it tests the caller's switch, runs the dialog modally and leaves it to accept to write the
 * switch back.
 */
#include "app/shell/FrmTips.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "app/equalizer/ui/Twips.h"
#include "app/shell/Messages.h"

namespace kv::shell {

using kv::ui::Px;
using kv::ui::PxRect;

// Any number other than 1 gives the second text.
QString FrmTips::TipText(int tip) {
  if (tip == 1)
    return QStringLiteral(
        "To enter the menu, please, click the right mouse button on the picture representing the equalizer.");
  return QStringLiteral("Remember to Save or Save As your audiofile to make changes permanent after processing.");
}

// Keeps the pointer to the switch, which must therefore outlive the dialog.
FrmTips::FrmTips(int tip, bool* showSwitch, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      switch_(showSwitch) {
  setObjectName(QStringLiteral("frmTips%1").arg(tip));
  setWindowTitle(QStringLiteral("Tips"));
  setFixedSize(kv::ui::PxSize(3870, 2040));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("Picture1"));
  icon->setGeometry(PxRect(240, 240, 480, 480));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(Px(480), Px(480)));

  auto* text = new QLabel(TipText(tip), this);
  text->setObjectName(QStringLiteral("Label1"));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The height is 675, so the text ends at 915, 45 above the check box at 960.
  text->setGeometry(PxRect(960, 240, 3870 - 960 - 240, 960 - 240 - 45));

  check_ = new QCheckBox(QStringLiteral("Don't show me this message again."), this);
  check_->setObjectName(QStringLiteral("SSCheck1"));
  check_->setGeometry(PxRect(960, 960, 3870 - 960 - 120, 300));
  check_->setChecked(false);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("Command1"));
  ok_->setGeometry(PxRect(1440, 1440, 1215, 405));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &FrmTips::accept);

  // Centred on the screen.
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    // A screen need not start at 0: one 1920 wide at x 1920 puts a 260 wide dialog at 1920 + 830 =
    // 2750.
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

// Ticking the box stores false, so the next ShowTip returns at once.
void FrmTips::accept() {
  if (switch_ != nullptr) *switch_ = !check_->isChecked();
  QDialog::accept();
}

// True means the tip was shown, however it was closed.
bool ShowTip(int tip, bool* showSwitch, QWidget* parent) {
  if (showSwitch == nullptr || !*showSwitch) return false;
  FrmTips dialog(tip, showSwitch, parent);
  RunModal(&dialog, FrmTips::TipText(tip));
  return true;
}

}  // namespace kv::shell
