/*
 * Replaces the drawing and sizing of radio buttons, check boxes and drop-down boxes, and leaves
 * the rest to the base style. An indicator takes two steps: pixelMetric gives it a size grown by
 * the window's scale, then drawPrimitive fills the rectangle built from that size with a ring or
 * box in palette colours. Drop-down boxes are not redrawn here; the base style works on a box
 * shrunk to 100 % and its result is scaled up, for the geometry and for the drawing alike. Both
 * must use the same scale, or clicks would miss the arrow that is drawn.
 */
#include "app/equalizer/ui/PanelStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOption>
#include <cmath>

#include "app/equalizer/ui/WindowScale.h"

namespace kv::ui {

namespace {

double ScaleOf(const QWidget* w) { return w != nullptr ? LayoutScale(w) : 1.0; }

// Rounds position and size each on their own, so the right edge can land a pixel away from the
// scaled right edge. At 1.5 a rectangle with x 3 and width 3 gets 5 and 5, since halves round away
// from zero.
QRect Scaled(const QRect& r, double s) {
  return QRect(int(std::lround(r.x() * s)), int(std::lround(r.y() * s)), int(std::lround(r.width() * s)),
               int(std::lround(r.height() * s)));
}

// The spacing between indicator and label is listed with the indicator sizes so that the label
// keeps its distance when the indicator grows. Metrics not listed keep the base style's value at
// any scale.
bool GrowsWithTheWindow(QStyle::PixelMetric m) {
  switch (m) {
    case QStyle::PM_ExclusiveIndicatorWidth:
    case QStyle::PM_ExclusiveIndicatorHeight:
    case QStyle::PM_IndicatorWidth:
    case QStyle::PM_IndicatorHeight:
    case QStyle::PM_RadioButtonLabelSpacing:
    case QStyle::PM_CheckBoxLabelSpacing:
      return true;
    default:
      return false;
  }
}

// The colours of an indicator on the widget's own palette: the text colour
// for the ring and the mark, a recess a little darker than the panel inside.
struct Ink {
  QColor ring, recess, mark;
};
Ink InkFor(const QStyleOption* o) {
  const bool on = (o->state & QStyle::State_Enabled) != 0;
  const QColor text = o->palette.color(on ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  const QColor panel = o->palette.color(QPalette::Window);
  Ink ink;
  // Disabled ink keeps the palette's disabled text colour and is thinned to an alpha of 120; the
  // mark below then takes the same ink, so a disabled choice stays visible but dim.
  ink.ring = on ? text : QColor(text.red(), text.green(), text.blue(), 120);
  ink.recess = panel.lightness() < 128 ? panel.darker(150) : panel.lighter(108);
  // The chosen mark: bright on a dark panel, the highlight colour on a light one.
  ink.mark = !on ? ink.ring : panel.lightness() < 128 ? QColor(255, 196, 64) : o->palette.color(QPalette::Highlight);
  return ink;
}

void DrawRadio(const QStyleOption* o, QPainter* p) {
  const Ink ink = InkFor(o);
  // The pen straddles the outline, so half a pixel of inset keeps a one-pixel ring inside the
  // rectangle and unclipped.
  const QRectF r = QRectF(o->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  const double d = std::min(r.width(), r.height());
  const QRectF disc(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(ink.ring, std::max(1.0, d / 12.0)));
  p->setBrush(ink.recess);
  p->drawEllipse(disc);
  if (o->state & QStyle::State_On) {
    p->setPen(Qt::NoPen);
    p->setBrush(ink.mark);
    // The dot is what remains after 26 % is taken off each side, 48 % of the disc: a disc of 12
    // gets a dot of 5.76.
    const double m = d * 0.26;
    p->drawEllipse(disc.adjusted(m, m, -m, -m));
  }
  p->restore();
}

void DrawCheck(const QStyleOption* o, QPainter* p) {
  const Ink ink = InkFor(o);
  const QRectF r = QRectF(o->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  const double d = std::min(r.width(), r.height());
  const QRectF box(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(ink.ring, std::max(1.0, d / 12.0)));
  p->setBrush(ink.recess);
  p->drawRoundedRect(box, d / 7.0, d / 7.0);
  if (o->state & (QStyle::State_On | QStyle::State_NoChange)) {
    p->setPen(QPen(ink.mark, std::max(1.5, d / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    QPainterPath tick;
    // A partly checked box gets a level bar across its middle half. This state is tested first, so
    // it wins over the tick.
    if (o->state & QStyle::State_NoChange) {
      tick.moveTo(box.left() + d * 0.25, box.center().y());
      tick.lineTo(box.right() - d * 0.25, box.center().y());
    } else {
      tick.moveTo(box.left() + d * 0.22, box.top() + d * 0.52);
      tick.lineTo(box.left() + d * 0.42, box.top() + d * 0.72);
      tick.lineTo(box.left() + d * 0.78, box.top() + d * 0.28);
    }
    p->drawPath(tick);
  }
  p->restore();
}

}  // namespace

PanelStyle::PanelStyle() = default;

// The base style is asked first, so its own sizes stay the measure: an indicator of 13 becomes 20
// at a scale of 1.5 (19.5 rounded).
int PanelStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  const int base = QProxyStyle::pixelMetric(metric, option, widget);
  if (!GrowsWithTheWindow(metric)) return base;
  return int(std::lround(base * ScaleOf(widget)));
}

QRect PanelStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
  const double s = ScaleOf(widget);
  const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (control != CC_ComboBox || combo == nullptr || s == 1.0)
    return QProxyStyle::subControlRect(control, option, sub, widget);
  // The parts of a drop-down box as at 100 % in a box 1/s as large, grown by s.
  QStyleOptionComboBox small(*combo);
  // Position is shrunk along with size, so scaling the answer back also puts it in the right
  // place. At 1.5 a box of 150 x 30 is laid out as 100 x 20.
  small.rect = Scaled(combo->rect, 1.0 / s);
  return Scaled(QProxyStyle::subControlRect(control, &small, sub, widget), s);
}

void PanelStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
  const double s = ScaleOf(widget);
  const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (control != CC_ComboBox || combo == nullptr || s == 1.0)
    return QProxyStyle::drawComplexControl(control, option, painter, widget);
  // Frame and arrow drawn as at 100 % through a painter scaled by s.
  QStyleOptionComboBox small(*combo);
  // The small box starts at the origin because the painter is moved to the real corner instead.
  // That move comes before the scaling; the other way round the corner itself would be multiplied
  // by s.
  small.rect = QRect(QPoint(0, 0), (QSizeF(combo->rect.size()) / s).toSize());
  painter->save();
  painter->translate(combo->rect.topLeft());
  painter->scale(s, s);
  QProxyStyle::drawComplexControl(control, &small, painter, widget);
  painter->restore();
}

void PanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  switch (element) {
    case PE_IndicatorRadioButton:
      return DrawRadio(option, painter);
    case PE_IndicatorCheckBox:
      return DrawCheck(option, painter);
    default:
      return QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void UsePanelStyle() {
  // The application takes ownership of the style. The cast finds a PanelStyle already in place, so
  // a repeated call changes nothing.
  if (qobject_cast<PanelStyle*>(QApplication::style()) == nullptr) QApplication::setStyle(new PanelStyle);
}

}  // namespace kv::ui
