/*
 * Shows a running job's stage as a title, a drawn bar and a percentage, and passes on the user's
 * wish to stop. SetStage resets all three, after which SetPercent and SetBar are fed separately
 * and skip the work when nothing changed. The bar's state is right_ alone, from which Draw
 * repaints the whole picture, whether SetBar or the surface asks for it. Cancelling only emits a
 * signal; the window stays up.
 */
#include "app/dialogs/FrmPct.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QShortcut>
#include <algorithm>

#include "app/equalizer/ui/Twips.h"
#include "app/main/Program.h"
#include "platform/surface/kv_surface.h"

namespace kv::shell {

using kv::ui::PxRect;
using kv::ui::PxSize;

namespace {
constexpr uint32_t kBarColour = 0x0000C0;  // RGB(0, 0, 192)
constexpr int32_t kBarBottom = 17;          // the bar's lower edge, pixels
// QColor::rgb() carries alpha in the top byte; the mask drops it, so opaque white 0xFFFFFFFF
// becomes 0xFFFFFF, the same layout as kBarColour.
uint32_t Rgb(const QColor& c) { return static_cast<uint32_t>(c.rgb()) & 0xFFFFFFu; }
}  // namespace

FrmPct::FrmPct(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("frmPct"));
  // Taller than the bar alone by the row of the percentage and Cancel.
  setFixedSize(PxSize(2475, 975));
  setAutoFillBackground(true);
  QPalette pal = palette();
  const QColor back = Program().SharedBackColor;
  pal.setColor(QPalette::Window, back);
  // The percentage readable on the shared colour, dark or light.
  pal.setColor(QPalette::WindowText, back.lightness() < 128 ? QColor(235, 235, 235) : QColor(0, 0, 0));
  setPalette(pal);
  picture_ = new kv::SurfaceWidget(this);
  picture_->setObjectName(QStringLiteral("Picture1"));
  picture_->setGeometry(PxRect(240, 120, 2000, 300));
  picture_->setBackground(Rgb(Program().SharedBackColor));
  connect(picture_, &kv::SurfaceWidget::paintRequested, this, &FrmPct::Draw);
  percent_ = new QLabel(this);
  percent_->setObjectName(QStringLiteral("Label1"));
  percent_->setGeometry(PxRect(240, 540, 975, 255));
  percent_->setText(QStringLiteral("0 %"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Command1"));
  cancel_->setGeometry(PxRect(1440, 480, 800, 375));
  cancel_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Disabled before the signal goes out, so a slot that processes events cannot let a second
    // click through.
    cancel_->setEnabled(false);
    emit cancelRequested();
  });
  // A plain QWidget, unlike QDialog, does nothing on Escape; going through click() gives the key
  // the same path as the button.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, cancel_, [this] {
    if (cancel_->isEnabled()) cancel_->click();
  });
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

// An ignored close event leaves the window open, so its owner has to hide or delete it when the
// run ends.
void FrmPct::closeEvent(QCloseEvent* e) { e->ignore(); }

void FrmPct::SetStage(const QString& caption) {
  setWindowTitle(caption);
  SetPercent(0);
  // Set directly and followed by a paint request, because SetBar(0) would return without drawing
  // if the bar were already at 0.
  right_ = 0;
  picture_->requestPaint();
}

void FrmPct::SetPercent(int percent) {
  // Out-of-range shares are clamped, so 130 shows "100 %" and -5 shows "0 %".
  const QString text = QString::number(std::clamp(percent, 0, 100)) + QStringLiteral(" %");
  if (percent_->text() != text) percent_->setText(text);
}

void FrmPct::SetBar(int32_t right) {
  if (right == right_) return;
  right_ = right;
  Draw();
}

void FrmPct::Draw() {
  KvSurface* s = picture_->surface();
  // The whole picture is cleared first, otherwise a bar shorter than the last would leave the old
  // end standing.
  kv_fill_rect(s, 0, 0, kv_surface_width(s), kv_surface_height(s), Rgb(Program().SharedBackColor));
  if (right_ > 0) {
    KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kBarColour);
    KvGdiObject* brush = kv_create_brush(kBarColour);
    KvGdiObject* oldPen = kv_select_object(s, pen);
    KvGdiObject* oldBrush = kv_select_object(s, brush);
    // The corners (-1, -1) and (right, 17): the outline falls outside the box
    // on the left and the top, as the offline run's bar always has.
    kv_rectangle(s, -1, -1, right_, kBarBottom);
    // The previous pen and brush go back before the delete, so the surface never keeps a deleted
    // object selected.
    kv_select_object(s, oldPen);
    kv_select_object(s, oldBrush);
    kv_delete_object(pen);
    kv_delete_object(brush);
  }
  kv_surface_flush(s);
}

}  // namespace kv::shell
