/*
 * Shows a tip with a tick box that can turn the tip off for good. ShowTip looks at the caller's
 * switch first and builds the dialog only when it is on; the constructor lays the parts out from
 * top to bottom, each placed from the real size of the one above. The switch is written through
 * the caller's pointer in accept alone, so the pointer must stay valid while the dialog is open.
 */
#include "app/dialogs/FrmTips.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "app/equalizer/ui/Twips.h"
#include "app/messages/Messages.h"

namespace kv::shell {

using kv::ui::Px;
using kv::ui::PxRect;

QString FrmTips::TipText(int tip) {
  // Any number other than 1 gets the second text.
  if (tip == 1)
    return QStringLiteral(
        "To enter the menu, please, click the right mouse button on the picture representing the equalizer.");
  return QStringLiteral("Remember to Save or Save As your audiofile to make changes permanent after processing.");
}

FrmTips::FrmTips(int tip, bool* showSwitch, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      switch_(showSwitch) {
  setObjectName(QStringLiteral("frmTips%1").arg(tip));
  setWindowTitle(QStringLiteral("Tips"));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("Picture1"));
  icon->setGeometry(PxRect(240, 240, 480, 480));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(Px(480), Px(480)));

  // The places are those of the layout; the text, the box and the button
  // move down (and the dialog grows) when the desktop's font needs the room.
  check_ = new QCheckBox(QStringLiteral("Don't show me this message again."), this);
  check_->setObjectName(QStringLiteral("SSCheck1"));
  auto* text = new QLabel(TipText(tip), this);
  text->setObjectName(QStringLiteral("Label1"));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The layout gives 3870 - 960 - 240 = 2670 twips, or more if the tick box's caption is wider.
  // The width must be settled first, since the height of wrapped text depends on it.
  const int textWidth = std::max(Px(3870 - 960 - 240), check_->sizeHint().width());
  const int textHeight = std::max(Px(960 - 240 - 60), text->heightForWidth(textWidth));
  text->setGeometry(Px(960), Px(240), textWidth, textHeight);

  // Takes the layout's place unless the text reaches lower, then 8 pixels below the text; the
  // button follows the box in the same way.
  const int checkTop = std::max(Px(960), text->geometry().bottom() + 8);
  check_->setGeometry(Px(960), checkTop, std::max(Px(3870 - 960 - 120), check_->sizeHint().width()),
                      std::max(Px(300), check_->sizeHint().height()));
  check_->setChecked(false);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("Command1"));
  const int okTop = std::max(Px(1440), check_->geometry().bottom() + 10);
  ok_->setGeometry(Px(1440), okTop, Px(1215), std::max(Px(405), ok_->sizeHint().height()));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &FrmTips::accept);
  // Comes last, when the final edges of the box and the button are known.
  setFixedSize(std::max(Px(3870), check_->geometry().right() + 12), std::max(Px(2040), ok_->geometry().bottom() + 14));

  // Centred on the screen.
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

void FrmTips::accept() {
  // The box says "don't show" while the switch means "show", hence the negation. Closing with
  // Escape or the title bar goes through reject and leaves the switch alone.
  if (switch_ != nullptr) *switch_ = !check_->isChecked();
  QDialog::accept();
}

bool ShowTip(int tip, bool* showSwitch, QWidget* parent) {
  if (showSwitch == nullptr || !*showSwitch) return false;
  FrmTips dialog(tip, showSwitch, parent);
  // The text is handed over along with the dialog; the result is not looked at, so true means
  // shown, not confirmed.
  RunModal(&dialog, FrmTips::TipText(tip));
  return true;
}

}  // namespace kv::shell
