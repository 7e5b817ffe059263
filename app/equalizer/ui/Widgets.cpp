/*
 * Draws the panel's controls by hand and turns mouse, wheel and key input into value changes.
 * Apart from Readout, which paints in widget pixels, painting goes through LayoutFace, which
 * scales the painter so that the numbers in the drawing code are layout pixels; mouse positions
 * must be divided by the same LayoutScale before they are compared with them. Setters store a
 * value and ask for a repaint. A knob keeps two ways in: SetValue is silent, for the program,
 * while input from the user goes through UserSet, which emits valueChanged, with refreshNotice
 * following once a gesture has changed the value. The fader leaves value, range and signals to
 * QAbstractSlider and only maps between values and pixels.
 */
#include "app/equalizer/ui/Widgets.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QApplication>
#include <QScreen>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/equalizer/ui/WindowScale.h"

namespace kv::ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Marks a control as the end of the road for mouse events, so that a press on
// it (enabled or not) never reaches the panel under it.
void StopsMouse(QWidget* w) {
  w->setAttribute(Qt::WA_NoMousePropagation);
}

// Two L-shaped pieces, mitred where they meet at the bottom left and top right corners. Light
// above and left makes the face stand out; a caller that swaps the two colours makes it look sunk.
// The painter is left without a pen, so set one before drawing lines afterwards.
void Bevel(QPainter& p, const QRectF& r, const QColor& light, const QColor& dark, double width) {
  p.setPen(Qt::NoPen);
  QPainterPath top;
  top.moveTo(r.bottomLeft());
  top.lineTo(r.topLeft());
  top.lineTo(r.topRight());
  top.lineTo(r.topRight() + QPointF(-width, width));
  top.lineTo(r.topLeft() + QPointF(width, width));
  top.lineTo(r.bottomLeft() + QPointF(width, -width));
  top.closeSubpath();
  p.setBrush(light);
  p.drawPath(top);
  QPainterPath bottom;
  bottom.moveTo(r.bottomLeft());
  bottom.lineTo(r.bottomRight());
  bottom.lineTo(r.topRight());
  bottom.lineTo(r.topRight() + QPointF(-width, width));
  bottom.lineTo(r.bottomRight() + QPointF(-width, -width));
  bottom.lineTo(r.bottomLeft() + QPointF(width, -width));
  bottom.closeSubpath();
  p.setBrush(dark);
  p.drawPath(bottom);
}

QColor LegendInk() { return QColor(214, 218, 222); }

// The tooltip of a knob, left of the knob and level with it: its readout lies
// to its right and the tip, which repeats it, must not cover it. Qt places a
// tip under the pointer; it is moved once shown (each new text places it anew).
void ShowTipBeside(QWidget* knob, const QString& text) {
  // The tip is a top-level window, so the knob's rectangle is taken in global coordinates.
  const QRect k(knob->mapToGlobal(QPoint(0, 0)), knob->size());
  QToolTip::showText(k.topLeft(), text, knob);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Qt offers no handle to its tip window, so it is found by its class name. If no such window
    // is visible, the tip simply stays where Qt put it.
    if (!w->inherits("QTipLabel") || !w->isVisible()) continue;
    QPoint at(k.left() - w->width() - 2, k.center().y() - w->height() / 2);
    const QScreen* screen = knob->screen();
    // With the knob at x 20 and a tip 60 wide, the tip would start at -42; on a screen beginning
    // at 0 it goes below the knob instead.
    if (screen != nullptr && at.x() < screen->geometry().left()) at = QPoint(k.left(), k.bottom() + 2);  // no room: below
    w->move(at);
  }
}

// Our controls draw in layout pixels: the painter takes the window scale,
// and the control's face is given back in layout pixels.
QRectF LayoutFace(QPainter& p, const QWidget* w) {
  // This changes the painter, so call it once per paint and before any drawing. At a scale of 2 a
  // widget 50 pixels wide gives a face 25 wide.
  const double s = LayoutScale(w);
  p.scale(s, s);
  return QRectF(0, 0, w->width() / s, w->height() / s);
}

}  // namespace

QColor DefaultBackColor() { return QColor(56, 60, 66); }

// ---------------------------------------------------------------- Panel3D

Panel3D::Panel3D(QWidget* parent) : QWidget(parent), back_(DefaultBackColor()) {}

void Panel3D::SetBackColor(const QColor& c) {
  back_ = c;
  update();
}

// The box and the font size are in layout pixels, as the painter is scaled when legends are drawn.
// Legends add up; a second call with the same box draws over the first.
void Panel3D::AddLegend(const QRect& box, const QString& text, int flags, int pixelSize) {
  legends_.push_back({box, text, flags, pixelSize});
  update();
}

void Panel3D::AddRule(const QLine& line) {
  rules_.push_back(line);
  update();
}

void Panel3D::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = LayoutFace(p, this);
  // Brushed-metal face: a faint vertical sheen over the back colour.
  QLinearGradient face(r.topLeft(), r.bottomLeft());
  face.setColorAt(0.0, back_.lighter(112));
  face.setColorAt(0.5, back_);
  face.setColorAt(1.0, back_.darker(112));
  p.fillRect(r, face);
  Bevel(p, r, back_.lighter(165), back_.darker(230), 1.5);

  // Each horizontal rule is a groove: a dark line half a pixel above its position and a light one
  // half a pixel below. Rules and legends come after the face and bevel, which would otherwise
  // cover them.
  for (const QLine& l : rules_) {
    p.setPen(QPen(back_.darker(170), 1.0));
    p.drawLine(QLineF(l).translated(0, -0.5));
    p.setPen(QPen(back_.lighter(140), 1.0));
    p.drawLine(QLineF(l).translated(0, 0.5));
  }
  for (const Legend& l : legends_) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(l.pixelSize);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    p.setFont(f);
    p.setPen(LegendInk());
    p.drawText(l.box, l.flags, l.text);
  }
}

// Reports presses of any button, with the global position. Presses on the controls do not arrive
// here, because StopsMouse keeps them from travelling up to the panel.
void Panel3D::mousePressEvent(QMouseEvent* e) {
  emit pressed(e->button(), e->globalPosition().toPoint());
  e->accept();
}

// ---------------------------------------------------------------- Knob

Knob::Knob(QWidget* parent) : QWidget(parent), back_(DefaultBackColor()) {
  StopsMouse(this);
  setFocusPolicy(Qt::StrongFocus);
}

// Silent by design of the two ways in: no valueChanged, so the program can set a knob from within
// a handler of that signal without a loop. Out-of-range values are clamped, which relies on min_
// never exceeding max_; the two setters below keep that true.
void Knob::SetValue(int v) {
  v = std::clamp(v, min_, max_);
  if (v != value_) {
    value_ = v;
    update();
  }
}

void Knob::SetMinimum(int v) {
  min_ = v;
  // A minimum above the maximum pulls the maximum up with it. The value is then clamped again
  // without a signal, and the repaint is asked for even if the value stays, since the pointer
  // angle depends on the range.
  if (max_ < min_) max_ = min_;
  SetValue(value_);
  update();
}

void Knob::SetMaximum(int v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  SetValue(value_);
  update();
}

// The two steps work from any earlier range. From 0..10 with value 5 to 20..30, the first step
// gives 20..20 with value 20, the second 20..30. If min is larger than max, both ends finish at
// max.
void Knob::SetRange(int min, int max) {
  SetMinimum(min);
  SetMaximum(max);
}

void Knob::SetBackColor(const QColor& c) {
  back_ = c;
  update();
}

// Degrees clockwise from straight up. In a range of 0..100 the value 25 gives -135 + 67.5 = -67.5.
// An empty range would divide by zero, so it rests at the left stop.
double Knob::PointerAngle() const {
  if (max_ == min_) return -135.0;
  return -135.0 + 270.0 * double(value_ - min_) / double(max_ - min_);
}

// Shared by drag, wheel and keys. The value is stored before the signal, so a handler reads the
// new one, and the tip text is fetched after the handlers have run, so it can show what they
// updated. Callers compare value_ before and after to learn whether anything changed.
void Knob::UserSet(int v) {
  v = std::clamp(v, min_, max_);
  if (v == value_) return;
  value_ = v;
  update();
  emit valueChanged(value_);
  if (tipText_) {
    const QString tip = tipText_();
    if (!tip.isEmpty()) ShowTipBeside(this, tip);
  }
}

void Knob::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF face = LayoutFace(p, this);
  const QPointF c = face.center();
  const double R = std::min(face.width(), face.height()) / 2.0;
  const bool on = isEnabled();

  // Scale: eleven ticks from -135 to +135 degrees.
  p.setPen(QPen(on ? QColor(200, 204, 208) : QColor(120, 124, 128), 0.8, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i <= 10; ++i) {
    const double a = (-135.0 + 27.0 * i) * kPi / 180.0;
    // Zero degrees points up and widget y grows downwards, hence sine for x and negated cosine for
    // y. The pointer below uses the same conversion, so it lines up with the ticks.
    const QPointF d(std::sin(a), -std::cos(a));
    p.drawLine(c + d * (R - 0.6), c + d * (R - 2.4));
  }

  // Skirt and cap, on a shadow of the back colour.
  const double skirt = R - 3.2;
  p.setPen(Qt::NoPen);
  p.setBrush(back_.darker(170));
  p.drawEllipse(c + QPointF(0.4, 0.6), skirt + 0.9, skirt + 0.9);
  QRadialGradient sg(c + QPointF(-skirt * 0.3, -skirt * 0.4), skirt * 1.6);
  sg.setColorAt(0.0, QColor(70, 72, 76));
  sg.setColorAt(1.0, QColor(12, 12, 14));
  p.setPen(QPen(QColor(0, 0, 0), 0.6));
  p.setBrush(sg);
  p.drawEllipse(c, skirt, skirt);
  const double cap = skirt * 0.72;
  QRadialGradient cg(c + QPointF(-cap * 0.35, -cap * 0.45), cap * 1.5);
  cg.setColorAt(0.0, QColor(150, 154, 160));
  cg.setColorAt(0.45, QColor(70, 73, 78));
  cg.setColorAt(1.0, QColor(28, 29, 32));
  p.setPen(QPen(QColor(8, 8, 10), 0.5));
  p.setBrush(cg);
  p.drawEllipse(c, cap, cap);

  // Pointer.
  const double a = PointerAngle() * kPi / 180.0;
  const QPointF d(std::sin(a), -std::cos(a));
  // The pointer's colour is the only sign of keyboard focus: amber when focused, white when not.
  // Disabled grey takes precedence over both.
  const QColor pointer = !on ? QColor(130, 130, 130) : hasFocus() ? QColor(255, 190, 60) : QColor(245, 245, 245);
  p.setPen(QPen(pointer, 1.3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + d * (skirt * 0.25), c + d * (skirt - 0.8));
}

void Knob::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // Other buttons are swallowed without effect, so a right click neither turns the knob nor opens
  // a menu of the panel.
  if (e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  dragging_ = true;
  dragChanged_ = false;
  // A drag is measured from the press, not from the last move, so the rounding of single moves
  // cannot add up.
  dragStartY_ = e->position().y();
  dragStartValue_ = value_;
}

void Knob::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!dragging_) return;
  // The whole range over 160 layout pixels of travel; upwards turns it clockwise.
  const double span = std::max(1, max_ - min_);
  // Dividing by the scale makes the same layout distance turn the knob equally far at any window
  // size. With a span of 320, 40 layout pixels upwards add 80. Past an end the value is clamped,
  // and the pointer must come back over the excess before the knob turns again.
  const double dy = (dragStartY_ - e->position().y()) / LayoutScale(this);
  const int before = value_;
  UserSet(dragStartValue_ + int(std::lround(dy * span / 160.0)));
  // Stays set once the value has moved, even if the drag ends where it began, because handlers
  // have already seen the values in between.
  if (value_ != before) dragChanged_ = true;
}

void Knob::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  // Sent once at the end of a drag, after the valueChanged signals sent along the way; a click
  // that turned nothing sends none.
  if (dragChanged_) emit refreshNotice();
}

void Knob::wheelEvent(QWheelEvent* e) {
  e->accept();
  // One step per notch (120 eighths of a degree); fine-grained wheels and
  // touchpads add up until they make a notch.
  wheelRemainder_ += e->angleDelta().y();
  // Three events of 50 make 150: one step, with 30 carried over. Division truncates towards zero,
  // so turning the other way gathers up in the same manner.
  const int steps = wheelRemainder_ / 120;
  wheelRemainder_ -= steps * 120;
  if (steps == 0) return;
  const int before = value_;
  UserSet(value_ + steps);
  // At an end of the range the clamped value does not change, so turning further sends no notice.
  if (value_ != before) emit refreshNotice();
}

void Knob::keyPressEvent(QKeyEvent* e) {
  // A page is a tenth of the range but at least 1, so that Page Up and Page Down still work on
  // ranges shorter than ten.
  const int page = std::max(1, (max_ - min_) / 10);
  int v = value_;
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right: v += 1; break;
    case Qt::Key_Down:
    case Qt::Key_Left: v -= 1; break;
    case Qt::Key_PageUp: v += page; break;
    case Qt::Key_PageDown: v -= page; break;
    case Qt::Key_Home: v = min_; break;
    case Qt::Key_End: v = max_; break;
    // Keys without a meaning here go to the base class, so that the parent can still use them.
    default: QWidget::keyPressEvent(e); return;
  }
  e->accept();
  const int before = value_;
  UserSet(v);
  if (value_ != before) emit refreshNotice();
}

void Knob::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// ---------------------------------------------------------------- ToggleButton

ToggleButton::ToggleButton(QWidget* parent) : QAbstractButton(parent), back_(DefaultBackColor()) {
  StopsMouse(this);
  setCheckable(true);
  // Tab reaches the button but a click does not, so clicking it leaves the keyboard focus where it
  // was.
  setFocusPolicy(Qt::TabFocus);
}

void ToggleButton::SetBackColor(const QColor& c) {
  back_ = c;
  update();
}

void ToggleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A held button already looks pressed before its state changes on release; one that is latched
  // keeps this look while it is held.
  const bool down = isChecked() || isDown();
  const QRectF face = LayoutFace(p, this);
  // A latching key: released it stands out, a light rubber cap; pressed it
  // sits down in the panel, a dark cap with the panel's shadow over its top
  // edge, so that its state shows without the lamp beside it.
  const bool on = isEnabled();
  if (!down) {
    const QRectF r = face.adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor top = on ? QColor(214, 216, 212) : QColor(150, 152, 150);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, top);
    g.setColorAt(1.0, top.darker(125));
    p.setPen(QPen(back_.darker(400), 0.8));
    p.setBrush(g);
    p.drawRoundedRect(r, 1.5, 1.5);
    const QRectF in = r.adjusted(1.2, 1.2, -1.2, -1.2);
    p.setPen(QPen(QColor(255, 255, 255, 160), 0.8));
    p.drawLine(in.topLeft(), in.topRight());
  } else {
    // Sunk by half a pixel all round, in the dark.
    const QRectF r = face.adjusted(1.0, 1.0, -1.0, -1.0);
    const QColor top = on ? QColor(58, 60, 58) : QColor(84, 86, 84);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, top.darker(140));
    g.setColorAt(1.0, top);
    p.setPen(QPen(QColor(0, 0, 0), 0.8));
    p.setBrush(g);
    p.drawRoundedRect(r, 1.5, 1.5);
    p.setPen(QPen(QColor(0, 0, 0, 150), 1.0));
    p.drawLine(r.topLeft() + QPointF(1.0, 0.8), r.topRight() + QPointF(-1.0, 0.8));
    // A light line along the lower edge is the panel's rim catching the light below the sunken
    // cap.
    p.setPen(QPen(back_.lighter(150), 0.6));
    p.drawLine(QPointF(face.left() + 1.5, face.bottom() - 0.3), QPointF(face.right() - 1.5, face.bottom() - 0.3));
  }
  if (!text().isEmpty()) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // A face 10 pixels high gets letters of 6. Low faces stop at 5, which also keeps the size
    // positive, as QFont requires.
    f.setPixelSize(std::max(5, int(face.height()) - 4));
    f.setBold(true);
    p.setFont(f);
    p.setPen(down ? QColor(225, 225, 220) : QColor(30, 30, 30));
    p.drawText(face.translated(0, down ? 0.5 : 0), Qt::AlignCenter, text());
  }
}

void ToggleButton::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// ---------------------------------------------------------------- CommandButton

CommandButton::CommandButton(Glyph glyph, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
  StopsMouse(this);
  setFocusPolicy(Qt::TabFocus);
}

void CommandButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Nothing latches here: the sunk look lasts only while the button is held. Playing or paused
  // state has to be shown elsewhere.
  const bool down = isDown();
  const QRectF r = LayoutFace(p, this);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  const QColor face = QColor(88, 92, 98);
  g.setColorAt(0.0, down ? face.darker(120) : face.lighter(135));
  g.setColorAt(1.0, down ? face.darker(105) : face.darker(115));
  p.fillRect(r, g);
  // Pressed, the dark colour goes above and left and the light one below, which turns the raised
  // edge into a sunk one.
  if (down)
    Bevel(p, r, QColor(20, 20, 22), face.lighter(150), 1.2);
  else
    Bevel(p, r, face.lighter(190), QColor(18, 18, 20), 1.2);

  const QColor ink = isEnabled() ? QColor(240, 240, 236) : QColor(120, 124, 128);
  const QPointF c = r.center() + (down ? QPointF(0.6, 0.6) : QPointF(0, 0));
  // The glyph's half height follows the shorter side: a button of 33 x 23 gives 23 * 0.22, about
  // 5.1, so the glyph is some 10 pixels high.
  const double s = std::min(r.width(), r.height()) * 0.22;
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  switch (glyph_) {
    case Glyph::Play: {
      // The tip reaches 1.0 s to the right and the base only 0.8 s to the left.
      const QPointF t[3] = {c + QPointF(-s * 0.8, -s), c + QPointF(s * 1.0, 0), c + QPointF(-s * 0.8, s)};
      p.drawPolygon(t, 3);
      break;
    }
    case Glyph::Pause:
      // The bars span -0.9 s to -0.3 s and 0.3 s to 0.9 s, so the gap is as wide as each bar.
      p.drawRect(QRectF(c.x() - s * 0.9, c.y() - s, s * 0.6, 2 * s));
      p.drawRect(QRectF(c.x() + s * 0.3, c.y() - s, s * 0.6, 2 * s));
      break;
    case Glyph::Stop:
      p.drawRect(QRectF(c.x() - s * 0.85, c.y() - s * 0.85, s * 1.7, s * 1.7));
      break;
    case Glyph::Dots:
      // The spacing follows the button's width but the radius is fixed: 10 pixels wide puts the
      // dots 2.5 apart, slightly below the middle.
      for (int i = -1; i <= 1; ++i) p.drawEllipse(c + QPointF(i * r.width() * 0.25, r.height() * 0.12), 0.6, 0.6);
      break;
    case Glyph::None:
      break;
  }
}

void CommandButton::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// ---------------------------------------------------------------- Readout

Readout::Readout(QWidget* parent) : QLabel(parent) {
  StopsMouse(this);
  setAlignment(Qt::AlignCenter);
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  // This is a starting size. The painter below is not scaled, so the text grows with the window
  // only if the widget's font is changed.
  f.setPointSizeF(6.0);
  f.setBold(true);
  setFont(f);
}

void Readout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  p.fillRect(r, QColor(0, 0, 0));
  // A recessed window: dark rim above and left, a faint highlight below.
  p.setPen(QPen(QColor(255, 255, 255, 40), 1.0));
  p.drawLine(r.bottomLeft() + QPointF(0.5, -0.5), r.bottomRight() + QPointF(-0.5, -0.5));
  p.setFont(font());
  p.setPen(QColor(40, 255, 90));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// Accepted and otherwise ignored: a click on a readout does nothing, and the panel does not report
// it.
void Readout::mousePressEvent(QMouseEvent* e) { e->accept(); }
void Readout::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// ---------------------------------------------------------------- VolumeFader

namespace {
// An odd height gives the cap a middle row, on which the index line and the value's position lie.
constexpr int kCapHeight = 11;
constexpr int kTravelMargin = 3;
}  // namespace

VolumeFader::VolumeFader(QWidget* parent) : QAbstractSlider(parent), back_(DefaultBackColor()) {
  StopsMouse(this);
  setOrientation(Qt::Vertical);
  setRange(0, 300);
  setSingleStep(1);
  setPageStep(30);
  // 0 is at the top: Up, Page Up and the wheel turned away move the cap up.
  setInvertedControls(true);
  setFocusPolicy(Qt::StrongFocus);
}

void VolumeFader::SetBackColor(const QColor& c) {
  back_ = c;
  update();
}

// Travel is that of the cap's centre, in layout pixels. The top is 3 + 5 = 8, and a fader 167 high
// has a travel of 167 - 6 - 11 = 150, which leaves the margin free at both ends. The length is at
// least 1 because ValueAt divides by it.
int VolumeFader::TravelTop() const { return kTravelMargin + kCapHeight / 2; }
int VolumeFader::TravelLength() const {
  const int layoutHeight = int(std::lround(height() / LayoutScale(this)));
  return std::max(1, layoutHeight - 2 * kTravelMargin - kCapHeight);
}

QRect VolumeFader::CapRect(int value) const {
  const int span = std::max(1, maximum() - minimum());
  // With a travel of 150 the value 300 puts the centre at 158 and the cap from 153 to 164, three
  // pixels short of a height of 167.
  const int y = TravelTop() + int(std::lround(double(value - minimum()) * TravelLength() / span));
  const int layoutWidth = int(std::lround(width() / LayoutScale(this)));
  const int w = std::min(layoutWidth - 10, 26);
  return QRect((layoutWidth - w) / 2, y - kCapHeight / 2, w, kCapHeight);
}

// The inverse of CapRect for a centre at y: with a travel of 150, y 83 is halfway and gives 150. A
// pointer beyond either end gives the end value, so a drag may leave the widget.
int VolumeFader::ValueAt(int y) const {
  const int span = maximum() - minimum();
  const double t = double(y - TravelTop()) / TravelLength();
  return std::clamp(minimum() + int(std::lround(t * span)), minimum(), maximum());
}

void VolumeFader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF face = LayoutFace(p, this);
  const double cx = face.width() / 2.0;
  const double top = TravelTop();
  const double len = TravelLength();
  const bool on = isEnabled();

  // Scale ticks on both sides, every 30 positions, longer every 150.
  p.setPen(QPen(on ? QColor(200, 204, 208) : QColor(120, 124, 128), 0.7));
  // The ticks assume the range 0..300 set in the constructor, while the cap follows minimum() and
  // maximum(). Changing the range means changing this loop too, or the cap will not match the
  // scale.
  for (int v = 0; v <= 300; v += 15) {
    const double y = top + len * v / 300.0;
    const double l = (v % 150 == 0) ? 5.0 : (v % 30 == 0) ? 3.5 : 2.0;
    p.drawLine(QPointF(1.5, y), QPointF(1.5 + l, y));
    p.drawLine(QPointF(face.width() - 1.5, y), QPointF(face.width() - 1.5 - l, y));
  }
  // The slot, in a recess of the back colour.
  p.setPen(Qt::NoPen);
  p.setBrush(back_.darker(135));
  p.drawRoundedRect(QRectF(cx - 3.5, top - 3.5, 7.0, len + 7), 2.5, 2.5);
  const QRectF slot(cx - 2.0, top - 2, 4.0, len + 4);
  p.setPen(QPen(QColor(0, 0, 0), 0.8));
  p.setBrush(QColor(8, 8, 10));
  p.drawRoundedRect(slot, 1.5, 1.5);

  // The cap: a ridged fader knob with a white index line.
  const QRectF cap = CapRect(value());
  QLinearGradient g(cap.topLeft(), cap.bottomLeft());
  g.setColorAt(0.0, QColor(120, 124, 130));
  g.setColorAt(0.45, QColor(42, 44, 48));
  g.setColorAt(0.55, QColor(30, 31, 34));
  g.setColorAt(1.0, QColor(70, 72, 78));
  p.setPen(QPen(QColor(0, 0, 0), 0.8));
  p.setBrush(g);
  p.drawRoundedRect(cap, 1.5, 1.5);
  p.setPen(QPen(on ? QColor(250, 250, 250) : QColor(140, 140, 140), 1.0));
  p.drawLine(QPointF(cap.left() + 2, cap.center().y()), QPointF(cap.right() - 2, cap.center().y()));
}

void VolumeFader::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  // CapRect answers in layout pixels, so the pointer is converted before the hit test.
  const QPoint pos = (e->position() / LayoutScale(this)).toPoint();
  const QRect cap = CapRect(value());
  if (cap.contains(pos)) {
    dragging_ = true;
    // Remembers where on the cap it was grabbed, so that it does not jump to the pointer. Grabbed
    // at 86 with its centre at 83, the offset is 3; moving to 96 puts the centre at 93, which is
    // the value 170 with a travel of 150.
    grabOffset_ = pos.y() - cap.center().y();
    setSliderDown(true);
  } else {
    // Off the cap, a press moves one page of 30 towards smaller values above it and larger ones
    // otherwise. It starts no drag, so later moves are ignored until the cap itself is pressed.
    triggerAction(pos.y() < cap.top() ? SliderPageStepSub : SliderPageStepAdd);
  }
}

void VolumeFader::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!dragging_) return;
  // The slider position, not the value, is set, so that QAbstractSlider emits its signals and
  // applies its tracking setting.
  setSliderPosition(ValueAt(int(e->position().y() / LayoutScale(this)) - grabOffset_));
}

void VolumeFader::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  // Pairs with the call on press: the base class announces the release and commits the position if
  // tracking is off. Leaving it out would keep the slider marked as held.
  setSliderDown(false);
}

void VolumeFader::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

}  // namespace kv::ui
