// The program's widget style: the desktop's style (Qt's Fusion where the
// desktop names none) with two changes for our windows.
// - Indicators grow with the window size: radio buttons, check boxes and the
//   drop-down boxes' arrow areas are drawn at the scale of the window they are
//   in (LayoutScale), as everything else in it is.
// - Radio buttons and check boxes show their state on the panels' colours: a
//   ring (a box) in the text colour over a recess of the panel colour, with
//   a bright dot (a tick) only when chosen, instead of a white disc that looks
//   the same either way on a dark panel.
#pragma once

#include <QProxyStyle>

namespace kv::ui {

class PanelStyle : public QProxyStyle {
  Q_OBJECT

 public:
  PanelStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

// Makes PanelStyle the application's style (once).
void UsePanelStyle();

}  // namespace kv::ui
