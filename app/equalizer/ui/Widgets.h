// The main window's own controls, drawn to look like the front of a hardware
// unit: 3-D panels, rotary knobs, two-state toggle buttons, 3-D push buttons,
// the small black readouts and the vertical volume fader.
//
// Around their drawn shapes the controls are transparent, so the panel's face
// (in the shared background colour) shows through.
//
// Every control stops mouse events from travelling on to its panel
// (Qt::WA_NoMousePropagation), also while it is disabled, so that a right
// click on a control never opens the panel's pop-up menu.
#pragma once

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

namespace kv::ui {

// The colour every panel, knob and button of a window takes (the splash
// window's background colour, handed on at start-up).
QColor DefaultBackColor();

// A raised 3-D panel. Its legends (the printed texts of a front panel) are
// part of its face: a click on a legend is a click on the panel.
class Panel3D : public QWidget {
  Q_OBJECT
 public:
  explicit Panel3D(QWidget* parent = nullptr);

  void SetBackColor(const QColor& c);
  QColor BackColor() const { return back_; }

  // A printed legend in logical pixels of the panel; flags are Qt::Alignment.
  void AddLegend(const QRect& box, const QString& text, int flags = 0x0084 /*AlignCenter*/,
                 int pixelSize = 6);
  // A thin engraved line across the panel, e.g. between two sections.
  void AddRule(const QLine& line);

 signals:
  // A mouse button went down on the panel's own face (not on a control).
  void pressed(Qt::MouseButton button, const QPoint& globalPos);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  struct Legend {
    QRect box;
    QString text;
    int flags;
    int pixelSize;
  };
  QColor back_;
  QVector<Legend> legends_;
  QVector<QLine> rules_;
};

// A rotary knob holding an integer value between a minimum and a maximum.
// The user turns it by dragging up or down, with the wheel or with the arrow,
// page, Home and End keys; a click gives it the keyboard focus. While the user
// turns it, a tooltip shows the text its owner gives for the new value.
// - valueChanged: the value-change notice; sent only for a change the user
//   made. Setting the value or the range from code sends nothing, so the
//   program runs the handler it needs itself.
// - refreshNotice: the second notice, sent when a gesture that changed the
//   value ends (mouse release, each wheel step, each key).
class Knob : public QWidget {
  Q_OBJECT
 public:
  explicit Knob(QWidget* parent = nullptr);

  int Value() const { return value_; }
  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  // Clamps into the range; no notice.
  void SetValue(int v);
  // The value is kept, clamped into the new range; no notice.
  void SetMinimum(int v);
  void SetMaximum(int v);
  void SetRange(int min, int max);
  void SetBackColor(const QColor& c);
  // The text shown as a tooltip after each turn by the user (after the
  // value-change notice has been handled), e.g. " 1000 Hz"; none when empty.
  void SetTipText(std::function<QString()> text) { tipText_ = std::move(text); }

  // The pointer's angle in degrees, clockwise from straight up (-135..135).
  double PointerAngle() const;

 signals:
  void valueChanged(int value);
  void refreshNotice();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void UserSet(int v);  // clamps, repaints, sends valueChanged when it changed, shows the tip

  int min_ = 1;
  int max_ = 100;
  int value_ = 1;
  QColor back_;
  bool dragging_ = false;
  bool dragChanged_ = false;
  double dragStartY_ = 0;
  int dragStartValue_ = 0;
  int wheelRemainder_ = 0;  // eighths of a degree not yet turned into a step
  std::function<QString()> tipText_;
};

// A two-state toggle button: pressed or released. toggled(bool) comes for
// every change of state, from a click or from code; setting the state it
// already has sends nothing.
class ToggleButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleButton(QWidget* parent = nullptr);
  void SetBackColor(const QColor& c);
  QSize sizeHint() const override { return QSize(42, 10); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  QColor back_;
};

// A 3-D push button with a drawn symbol.
class CommandButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Glyph { None, Dots, Play, Pause, Stop };
  explicit CommandButton(Glyph glyph, QWidget* parent = nullptr);
  Glyph GetGlyph() const { return glyph_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  Glyph glyph_;
};

// A small black readout with green, centred text in a 6-point font.
class Readout : public QLabel {
  Q_OBJECT
 public:
  explicit Readout(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
};

// The vertical volume fader: positions 0 (top) to 300 (bottom). It carries
// QAbstractSlider's signals (valueChanged also for a value set from code;
// sliderMoved and actionTriggered only for the user's moves).
class VolumeFader : public QAbstractSlider {
  Q_OBJECT
 public:
  explicit VolumeFader(QWidget* parent = nullptr);
  void SetBackColor(const QColor& c);
  // Where the cap is drawn for a value, in layout pixels (the fader's own
  // pixels at 100 %; for tests and hits).
  QRect CapRect(int value) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  int ValueAt(int y) const;
  int TravelTop() const;
  int TravelLength() const;

  QColor back_;
  bool dragging_ = false;
  int grabOffset_ = 0;
};

}  // namespace kv::ui
