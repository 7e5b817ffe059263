#include "app/dialogs/FrmPct.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

#include "app/equalizer/ui/Twips.h"
#include "app/main/Program.h"
#include "platform/surface/kv_surface.h"

namespace kv::shell {

using kv::ui::PxRect;
using kv::ui::PxSize;

namespace {
constexpr uint32_t kBarColour = 0x0000C0;  // RGB(0, 0, 192)
constexpr int32_t kBarBottom = 17;          // the bar's lower edge, pixels
uint32_t Rgb(const QColor& c) { return static_cast<uint32_t>(c.rgb()) & 0xFFFFFFu; }
}  // namespace

FrmPct::FrmPct(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("frmPct"));
  setFixedSize(PxSize(2475, 495));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Program().SharedBackColor);
  setPalette(pal);
  picture_ = new kv::SurfaceWidget(this);
  picture_->setObjectName(QStringLiteral("Picture1"));
  picture_->setGeometry(PxRect(240, 120, 2000, 300));
  picture_->setBackground(Rgb(Program().SharedBackColor));
  connect(picture_, &kv::SurfaceWidget::paintRequested, this, &FrmPct::Draw);
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
}

void FrmPct::closeEvent(QCloseEvent* e) { e->ignore(); }

void FrmPct::SetStage(const QString& caption) {
  setWindowTitle(caption);
  right_ = 0;
  picture_->requestPaint();
}

void FrmPct::SetBar(int32_t right) {
  if (right == right_) return;
  right_ = right;
  Draw();
}

void FrmPct::Draw() {
  KvSurface* s = picture_->surface();
  kv_fill_rect(s, 0, 0, kv_surface_width(s), kv_surface_height(s), Rgb(Program().SharedBackColor));
  if (right_ > 0) {
    KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kBarColour);
    KvGdiObject* brush = kv_create_brush(kBarColour);
    KvGdiObject* oldPen = kv_select_object(s, pen);
    KvGdiObject* oldBrush = kv_select_object(s, brush);
    // The corners (-1, -1) and (right, 17): the outline falls outside the box
    // on the left and the top, as the offline run's bar always has.
    kv_rectangle(s, -1, -1, right_, kBarBottom);
    kv_select_object(s, oldPen);
    kv_select_object(s, oldBrush);
    kv_delete_object(pen);
    kv_delete_object(brush);
  }
  kv_surface_flush(s);
}

}  // namespace kv::shell
