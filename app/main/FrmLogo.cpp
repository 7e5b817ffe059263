/*
 * Draws and runs the splash window and, in Load(), decides whether the program may go on. The
 * constructor paints the picture once and sets up the panels, a hidden button and two timers,
 * which showEvent() starts. Each animation tick copies the current grey levels to shown_, which
 * the picture widget reads through a pointer, and then steps them. Clicks, keys and the closing
 * timer all end in CloseSplash(), which acts once and emits closed().
 */
#include "app/main/FrmLogo.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <cmath>

#include "app/equalizer/ui/Twips.h"
#include "app/equalizer/ui/Widgets.h"
#include "app/main/HelpWindow.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "eqplot/eqplot20.h"

namespace kv::shell {

using kv::ui::Px;
using kv::ui::PxRect;

namespace {

constexpr int kWidthTwips = 4965;
constexpr int kHeightTwips = 3690;
constexpr int kBottomPanelTwips = 525;
// The animation ticks at the rate a desktop's system timer delivers; a 1 ms
// timer would spin a core for a picture that nobody can see change faster.
constexpr int kTickMs = 16;
constexpr int kCloseMs = 7000;

// Circles over the picture, in twips of the window: left, top, diameter.
struct Circle {
  int left, top, size;
};
constexpr Circle kCircles[4] = {{4320, 960, 50}, {400, 300, 40}, {4440, 2280, 40}, {3480, 2160, 50}};

// Keeps fractions of a pixel: at 15 twips to the pixel a 50-twip circle is about 3.3 pixels wide.
QRectF CircleRect(const Circle& c) {
  const double k = kv::ui::kTwipsPerPixel;
  return QRectF(c.left / k, c.top / k, c.size / k, c.size / k);
}

// The picture widget: our splash picture with the four circles drawn over it.
class SplashPicture : public QWidget {
 public:
  SplashPicture(QWidget* parent, const QImage* picture, const std::array<int16_t, 4>* levels)
      : QWidget(parent), picture_(picture), levels_(levels) {
    // Qt does not clear the background first, so paintEvent() must cover the whole widget;
    // drawImage() over rect() does.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(rect(), *picture_);
    p.setRenderHint(QPainter::Antialiasing);
    // Circles are placed in window coordinates; this widget sits inside.
    const QPoint offset = mapTo(window(), QPoint(0, 0));
    for (int k = 0; k < 4; ++k) {
      // Step() can take a level to 260, beyond the 255 that QColor accepts.
      const int g = std::min<int>((*levels_)[k], 255);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(g, g, g));
      p.drawEllipse(CircleRect(kCircles[k]).translated(-offset));
    }
  }

 private:
  // Borrowed from FrmLogo, not copied: what Tick() writes to shown_ appears at the next repaint,
  // and both must live as long as this widget paints.
  const QImage* picture_;
  const std::array<int16_t, 4>* levels_;
};

}  // namespace

// The direction is chosen from the old level and then the level moves, so a level can pass its
// limits by up to a step. The first circle climbs from 90 to 260 in 17 ticks, then falls back to
// 90 and turns. The third, in steps of 8 from 180, also peaks at 260 but falls past 92 to 84
// before it turns.
void SplashLevels::Step() {
  static constexpr int16_t kLower[4] = {kBase, kBase + 40, kBase, kBase};
  static constexpr int16_t kStep[4] = {10, 10, 8, 5};
  for (int k = 0; k < 4; ++k) {
    if (kLower[k] >= level[k]) rising[k] = true;
    if (level[k] > 254 && rising[k]) rising[k] = false;
    level[k] = static_cast<int16_t>(rising[k] ? level[k] + kStep[k] : level[k] - kStep[k]);
  }
}

QImage DrawSplashPicture(double ratio) {
  const int w = 320, h = 200;
  // At ratio 1.5 the image has 480 x 300 real pixels, while the painter below goes on working in
  // 320 x 200 logical ones.
  QImage img(QSize(int(std::ceil(w * ratio)), int(std::ceil(h * ratio))), QImage::Format_RGB32);
  img.setDevicePixelRatio(ratio);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // A dark anodised faceplate.
  QLinearGradient bg(0, 0, 0, h);
  bg.setColorAt(0.0, QColor(22, 28, 40));
  bg.setColorAt(0.6, QColor(10, 13, 20));
  bg.setColorAt(1.0, QColor(4, 5, 8));
  p.fillRect(QRectF(0, 0, w, h), bg);

  // The response display: a grid and a curve with three bands and a shelf.
  const QRectF plot(14, 112, 292, 76);
  p.setPen(QPen(QColor(40, 70, 60), 0.6));
  for (int i = 0; i <= 10; ++i) {
    // Eleven lines spaced as one decade of a logarithmic axis, closer together to the right: i = 5
    // gives log10(5.5) = 0.74 of the width, not half.
    const double x = plot.left() + plot.width() * std::log10(1.0 + 9.0 * i / 10.0);
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  for (int i = 0; i <= 4; ++i) {
    const double y = plot.top() + plot.height() * i / 4.0;
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  QPainterPath curve;
  for (int i = 0; i <= 292; ++i) {
    const double t = i / 292.0;
    // Three bell curves, +7 at 0.18, -9 at 0.47 and +5 at 0.70 of the width, plus a smooth step
    // that rises to +4 around 0.9.
    const double db = 7.0 * std::exp(-std::pow((t - 0.18) / 0.07, 2)) - 9.0 * std::exp(-std::pow((t - 0.47) / 0.05, 2)) +
                      5.0 * std::exp(-std::pow((t - 0.70) / 0.09, 2)) + 4.0 / (1.0 + std::exp(-(t - 0.9) / 0.03));
    // The plot's 76 pixels stand for 28 units, 14 each way from the centre line, so the dip of -9
    // lies about 24 pixels below it.
    const QPointF pt(plot.left() + i, plot.center().y() - db * plot.height() / 28.0);
    if (i == 0)
      curve.moveTo(pt);
    else
      curve.lineTo(pt);
  }
  QPainterPath fill = curve;
  // Closing the curve along the plot's bottom edge gives an area to fill; the open curve is kept
  // for the strokes.
  fill.lineTo(plot.bottomRight());
  fill.lineTo(plot.bottomLeft());
  fill.closeSubpath();
  QLinearGradient fg(0, plot.top(), 0, plot.bottom());
  fg.setColorAt(0.0, QColor(60, 255, 140, 90));
  fg.setColorAt(1.0, QColor(60, 255, 140, 0));
  p.fillPath(fill, fg);
  // The wide, faint stroke goes first, so that the thin bright one on top seems to glow.
  p.setPen(QPen(QColor(60, 255, 140, 60), 4.0));
  p.drawPath(curve);
  p.setPen(QPen(QColor(120, 255, 170), 1.3));
  p.drawPath(curve);

  // Name and line.
  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(46);
  title.setBold(true);
  title.setLetterSpacing(QFont::AbsoluteSpacing, 3.0);
  p.setFont(title);
  QLinearGradient metal(0, 36, 0, 84);
  metal.setColorAt(0.0, QColor(250, 250, 252));
  metal.setColorAt(0.5, QColor(170, 176, 186));
  metal.setColorAt(1.0, QColor(228, 230, 236));
  QPainterPath text;
  // As a path the text can be filled with the gradient and drawn a second time as its shadow. The
  // y of 80 is the baseline, not the top.
  text.addText(QPointF(28, 80), title, QStringLiteral("KELVARA"));
  p.fillPath(text.translated(1.5, 1.5), QColor(0, 0, 0, 160));
  p.fillPath(text, metal);

  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(10);
  sub.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
  p.setFont(sub);
  p.setPen(QColor(150, 200, 180));
  p.drawText(QRectF(28, 86, 280, 14), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("REAL-TIME PARAMETRIC EQUALIZER"));
  p.setPen(QColor(110, 120, 135));
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(8);
  p.setFont(small);
  p.drawText(QRectF(28, 20, 200, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("version 2.5 for Linux"));

  // Bezels for the four lamps that twinkle over the picture (the picture
  // sits 5 pixels into the window).
  for (const Circle& c : kCircles) {
    const QRectF r = CircleRect(c).translated(-5, -5);
    // The gradient is black up to 0.7 x 1.6 = 1.12 widths from the centre and lightens from there
    // to the ellipse's edge at 1.4 widths. The lamp itself reaches only 0.5, so a dark ring stays
    // around it.
    QRadialGradient rg(r.center(), r.width() * 1.6);
    rg.setColorAt(0.0, QColor(0, 0, 0));
    rg.setColorAt(0.7, QColor(0, 0, 0));
    rg.setColorAt(1.0, QColor(70, 76, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(rg);
    p.drawEllipse(r.center(), r.width() * 1.4, r.width() * 1.4);
  }
  p.end();
  return img;
}

FrmLogo::FrmLogo(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("frmLogo"));
  setWindowTitle(QStringLiteral("Kelvara"));
  setFixedSize(kv::ui::PxSize(kWidthTwips, kHeightTwips));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kv::ui::DefaultBackColor());
  setPalette(pal);

  const int bottomTop = kHeightTwips - kBottomPanelTwips;
  auto* upper = new kv::ui::Panel3D(this);
  upper->setObjectName(QStringLiteral("SSPanel1"));
  upper->setGeometry(PxRect(0, 0, kWidthTwips, bottomTop));
  auto* bottom = new kv::ui::Panel3D(this);
  bottom->setObjectName(QStringLiteral("SSPanel2"));
  bottom->setGeometry(PxRect(0, bottomTop, kWidthTwips, kBottomPanelTwips));
  bottom->AddLegend(QRect(0, 0, bottom->width(), bottom->height()),
                    QStringLiteral("Click or press a key to go on"), Qt::AlignCenter, 8);

  // Drawn once, at the pixel ratio the window has now; the ticks repaint this same image.
  picture_ = DrawSplashPicture(devicePixelRatioF());
  auto* picture = new SplashPicture(upper, &picture_, &shown_);
  picture->setObjectName(QStringLiteral("Picture1"));
  // At 15 twips to the pixel this is 320 x 200, the size DrawSplashPicture() works in, and the
  // offset is the 5 pixels its bezels subtract.
  picture->setGeometry(PxRect(75, 75, 4800, 3000));

  // Enter or the space bar press this button; it lies outside the window.
  auto* button = new QPushButton(this);
  button->setObjectName(QStringLiteral("Command1"));
  button->setGeometry(-100, -100, 20, 20);
  connect(button, &QPushButton::clicked, this, &FrmLogo::CloseSplash);

  connect(upper, &kv::ui::Panel3D::pressed, this, &FrmLogo::CloseSplash);
  connect(bottom, &kv::ui::Panel3D::pressed, this, &FrmLogo::CloseSplash);
  animation_.setInterval(kTickMs);
  connect(&animation_, &QTimer::timeout, this, &FrmLogo::Tick);
  closing_.setSingleShot(true);
  // A negative AutoCloseMs() means the usual 7000 ms; 0 counts as a real value and closes as soon
  // as the event loop runs.
  closing_.setInterval(AutoCloseMs() >= 0 ? AutoCloseMs() : kCloseMs);
  connect(&closing_, &QTimer::timeout, this, &FrmLogo::CloseSplash);
}

// The order matters: the colour check comes before the lock is touched, and the shared program
// state is written only once both checks have passed.
bool FrmLogo::Load() {
  ProgramState& prog = Program();
  if (GetColNum() < 8) {
    ShowMessage(nullptr, QMessageBox::Warning, kAppTitle, QStringLiteral("Kelvara requires 256 colors (or more) !"));
    return false;
  }
  // Only a lock held by another instance ends the start. When no lock can be had at all
  // (Unavailable), the program goes on without one.
  if (Lock().Acquire(RuntimeFolder()) == InstanceLock::State::HeldElsewhere) {
    if (handOver_ && handOver_()) return false;
    ShowMessage(nullptr, QMessageBox::Warning, kAppTitle, QStringLiteral("Kelvara is already active !"));
    return false;
  }
  prog.SharedBackColor = palette().color(QPalette::Window);
  for (auto* panel : findChildren<kv::ui::Panel3D*>()) panel->SetBackColor(prog.SharedBackColor);
  prog.ProgramFolder = QDir::currentPath();
  prog.HelpFile = HelpFileFor(prog.ProgramFolder);
  TestTrace(QStringLiteral("help file: ") + prog.HelpFile);
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    // The screen's own origin is added, since a primary screen need not start at 0, 0. On a screen
    // 1920 wide a window of 331 is placed 794 from its left edge.
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
  levels_ = SplashLevels{};
  // Gives the first paint the starting levels, before any tick has run.
  shown_ = levels_.level;
  return true;
}

void FrmLogo::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window manager does not give a splash window the focus on its own;
  // without asking for it, Enter and the space bar would go nowhere.
  activateWindow();
  if (auto* b = findChild<QPushButton*>(QStringLiteral("Command1"))) b->setFocus();
  // closed_ is not reset, so showing the window again after it has closed starts no timers.
  if (!closed_) {
    animation_.start();
    closing_.start();
  }
}

void FrmLogo::Tick() {
  shown_ = levels_.level;  // the circles are filled with the levels before this step
  levels_.Step();
  // The widget has no timer of its own and repaints only because of this request.
  if (auto* picture = findChild<QWidget*>(QStringLiteral("Picture1"))) picture->update();
}

void FrmLogo::CloseSplash() {
  if (closed_) return;
  // Set before hide() and the signal, so that a second click, key or timeout arriving meanwhile
  // returns at once and closed() is emitted a single time.
  closed_ = true;
  animation_.stop();
  closing_.stop();
  hide();
  emit closed();
}

// Nothing to draw: Qt fills the background from the palette, and the two panels cover the window.
void FrmLogo::paintEvent(QPaintEvent*) {}

void FrmLogo::mousePressEvent(QMouseEvent* e) {
  e->accept();
  CloseSplash();
}

// Keys that the focused button does not use come up to here from it; any of them will do, even
// Shift alone.
void FrmLogo::keyPressEvent(QKeyEvent* e) {
  e->accept();
  CloseSplash();
}

}  // namespace kv::shell
