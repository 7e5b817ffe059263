#include "app/equalizer/ui/WindowScale.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLayout>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>
#include <cmath>
#include <cstring>

#include "app/equalizer/ui/ScreenFit.h"
#include "app/equalizer/ui/Twips.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::ui {

namespace {

double g_scale = 1.0;
bool g_applying = false;  // our own geometry changes, not the code's

// What a widget looked like at 100 %, and what the scaler last gave it.
constexpr char kApplied[] = "kvWindowScale";
constexpr char kLayoutPos[] = "kvLayoutPos";
constexpr char kLayoutSize[] = "kvLayoutSize";
constexpr char kScaledPos[] = "kvScaledPos";
constexpr char kScaledSize[] = "kvScaledSize";
constexpr char kLayoutMin[] = "kvLayoutMinimumSize";
constexpr char kLayoutMax[] = "kvLayoutMaximumSize";
constexpr char kLayoutFont[] = "kvLayoutFont";
constexpr char kOwnFont[] = "kvOwnFont";
constexpr char kLayoutMargins[] = "kvLayoutMargins";
constexpr char kLayoutSpacing[] = "kvLayoutSpacing";
constexpr char kFitPending[] = "kvFitOnActivation";

int Scaled(int v, double s) { return v >= QWIDGETSIZE_MAX ? v : ScaledEdge(v, s); }
QSize Scaled(QSize v, double s) { return QSize(Scaled(v.width(), s), Scaled(v.height(), s)); }

QFont ScaledFont(QFont f, double s) {
  if (f.pixelSize() > 0)
    f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * s))));
  else if (f.pointSizeF() > 0)
    f.setPointSizeF(f.pointSizeF() * s);
  return f;
}

// Containers whose children we placed ourselves; Qt's composite widgets
// place their own parts.
bool PlainContainer(const QWidget* w) {
  const char* cls = w->metaObject()->className();
  if (std::strncmp(cls, "kv::", 4) == 0) return true;
  for (const char* plain : {"QWidget", "QDialog", "QFrame", "QGroupBox", "QStackedWidget", "QTabWidget"})
    if (std::strcmp(cls, plain) == 0) return true;
  return false;
}

bool InLayout(const QLayout* layout, const QWidget* w) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == w) return true;
    if (item->layout() != nullptr && InLayout(item->layout(), w)) return true;
  }
  return false;
}

// Placed by hand (so by us at scale): not a window, not one of Qt's own
// parts, not under a layout.
bool PlacedByHand(const QWidget* w) {
  if (w->isWindow() || w->objectName().startsWith(QLatin1String("qt_"))) return false;
  const QWidget* parent = w->parentWidget();
  if (parent == nullptr || !PlainContainer(parent)) return false;
  return parent->layout() == nullptr || !InLayout(parent->layout(), w);
}

// Every ancestor up to the window places its children by our rules.
bool Reachable(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (!PlainContainer(p)) return false;
    if (p->isWindow()) return true;
  }
  return true;
}

void ScaleLayout(QLayout* layout, double s) {
  if (!layout->property(kLayoutMargins).isValid()) {
    const QMargins m = layout->contentsMargins();
    layout->setProperty(kLayoutMargins, QRect(m.left(), m.top(), m.right(), m.bottom()));
    layout->setProperty(kLayoutSpacing, layout->spacing());
  }
  const QRect m = layout->property(kLayoutMargins).toRect();
  layout->setContentsMargins(ScaledEdge(m.x(), s), ScaledEdge(m.y(), s), ScaledEdge(m.width(), s),
                             ScaledEdge(m.height(), s));
  const int spacing = layout->property(kLayoutSpacing).toInt();
  if (spacing >= 0) layout->setSpacing(ScaledEdge(spacing, s));
  for (int i = 0; i < layout->count(); ++i)
    if (QLayout* inner = layout->itemAt(i)->layout()) ScaleLayout(inner, s);
}

void PlaceScaled(QWidget* w, double s) {
  const QPoint lp = w->property(kLayoutPos).toPoint();
  const QSize ls = w->property(kLayoutSize).toSize();
  const QRect r = ScaledRect(QRect(lp, ls), s);
  w->setProperty(kScaledPos, r.topLeft());
  w->setProperty(kScaledSize, r.size());
  g_applying = true;
  w->setGeometry(r);
  g_applying = false;
}

// The code placed `w` anew (in layout pixels): what changed is its new layout.
void Rebase(QWidget* w) {
  if (w->pos() != w->property(kScaledPos).toPoint()) w->setProperty(kLayoutPos, w->pos());
  if (w->size() != w->property(kScaledSize).toSize()) w->setProperty(kLayoutSize, w->size());
}

class Watcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
};

Watcher* TheWatcher() {
  static Watcher* w = [] {
    auto* watcher = new Watcher(qApp);
    qApp->installEventFilter(watcher);
    return watcher;
  }();
  return w;
}

void Apply(QWidget* w, double s) {
  const bool first = !w->property(kApplied).isValid();
  if (first && s == 1.0) return;  // never scaled: nothing to do, nothing to record
  const double before = first ? 1.0 : w->property(kApplied).toDouble();
  const bool placed = PlacedByHand(w);
  if (first) {
    w->setProperty(kLayoutMin, w->minimumSize());
    w->setProperty(kLayoutMax, w->maximumSize());
    w->setProperty(kOwnFont, w->testAttribute(Qt::WA_SetFont));
    w->setProperty(kLayoutFont, w->font());
    if (placed) {
      w->setProperty(kLayoutPos, w->pos());
      w->setProperty(kLayoutSize, w->size());
      w->setProperty(kScaledPos, w->pos());
      w->setProperty(kScaledSize, w->size());
    }
  } else if (placed) {
    Rebase(w);
  }
  w->setProperty(kApplied, s);
  if (before == s && !first) {
    if (placed) PlaceScaled(w, s);
    return;
  }

  // Fonts: a window's own (its children inherit it) and every font set on a control.
  const QFont font = w->property(kLayoutFont).value<QFont>();
  if (w->property(kOwnFont).toBool())
    w->setFont(ScaledFont(font, s));
  else if (w->isWindow())
    w->setFont(s == 1.0 ? QFont() : ScaledFont(font, s));

  const QSize min = w->property(kLayoutMin).toSize();
  const QSize max = w->property(kLayoutMax).toSize();
  w->setMinimumSize(0, 0);  // so that neither bound crosses the other on the way
  w->setMaximumSize(Scaled(max, s));
  w->setMinimumSize(Scaled(min, s));
  if (QLayout* layout = w->layout()) ScaleLayout(layout, s);
  if (placed) PlaceScaled(w, s);
  if (auto* surface = qobject_cast<kv::SurfaceWidget*>(w)) surface->setDrawingScale(s);
  // The style draws indicators at the widget's scale: its cached sizes go.
  QEvent styleChange(QEvent::StyleChange);
  QApplication::sendEvent(w, &styleChange);
  w->update();
}

// A window once its controls are done: its layout's size now rather than at
// the next event, a resizable window grown by the change of scale, and a
// dialog first shown at a scale still centred where it centred itself.
void FinishWindow(QWidget* w, double s, double before, bool first, QSize oldSize) {
  if (QLayout* layout = w->layout()) layout->activate();
  if (w->minimumSize() != w->maximumSize() && before != s)
    w->resize(QSize(Scaled(int(std::lround(oldSize.width() / before)), s),
                    Scaled(int(std::lround(oldSize.height() / before)), s)));
  if (first && w->windowType() == Qt::Dialog) {
    const QSize grown = w->size() - oldSize;
    w->move(w->pos() - QPoint(grown.width() / 2, grown.height() / 2));
  }
}

void ApplyChildren(QWidget* w, double s);

void ApplyTree(QWidget* w, double s) {
  const bool first = !w->property(kApplied).isValid();
  const double before = LayoutScale(w);
  const QSize oldSize = w->size();
  Apply(w, s);
  ApplyChildren(w, s);
  if (w->isWindow() && w->property(kApplied).isValid() && (first || before != s))
    FinishWindow(w, s, before, first, oldSize);
}

void ApplyChildren(QWidget* w, double s) {
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) ApplyTree(tabs->widget(i), s);
    return;
  }
  if (!PlainContainer(w)) return;
  for (QObject* child : w->children())
    if (auto* cw = qobject_cast<QWidget*>(child); cw != nullptr && !cw->isWindow()) ApplyTree(cw, s);
}

bool Watcher::eventFilter(QObject* o, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize && type != QEvent::WindowActivate)
    return false;
  if (!o->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(o);
  if (type == QEvent::WindowActivate) {
    // By its first activation the window manager has told the window's frame.
    if (w->isWindow() && w->property(kFitPending).toBool()) {
      w->setProperty(kFitPending, false);
      KeepOnScreen(w);
    }
    return false;
  }
  if (type == QEvent::Show) {
    // A window as it is shown, scaled and wholly on its screen; a control
    // that came after its window was scaled.
    if (w->isWindow()) {
      ApplyTree(w, g_scale);
      KeepOnScreen(w);
      KeepOnScreenOnceFramed(w);
      w->setProperty(kFitPending, true);
    } else if (!w->property(kApplied).isValid() && w->window()->property(kApplied).isValid() && Reachable(w))
      ApplyTree(w, g_scale);
    return false;
  }
  if (g_applying || !w->property(kScaledPos).isValid()) return false;
  if (w->pos() == w->property(kScaledPos).toPoint() && w->size() == w->property(kScaledSize).toSize()) return false;
  Rebase(w);
  PlaceScaled(w, LayoutScale(w));
  return false;
}

}  // namespace

int WindowSizePercent(int stored) { return stored == 150 || stored == 200 ? stored : 100; }

double WindowScale() { return g_scale; }

void WatchWindows() { TheWatcher(); }

void SetWindowScale(double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
  WatchWindows();
  g_scale = scale;
  for (QWidget* w : QApplication::topLevelWidgets()) ApplyTree(w, scale);
  // Grown from their top-left corners: still wholly on their screens.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) KeepOnScreen(w);
}

double LayoutScale(const QWidget* w) {
  const QVariant v = w->property(kApplied);
  return v.isValid() ? v.toDouble() : 1.0;
}

int ScaledEdge(int layoutPx, double scale) { return int(std::floor(layoutPx * scale + 0.5)); }

QRect ScaledRect(const QRect& r, double s) {
  const int left = ScaledEdge(r.left(), s);
  const int top = ScaledEdge(r.top(), s);
  const int right = ScaledEdge(r.left() + r.width(), s);
  const int bottom = ScaledEdge(r.top() + r.height(), s);
  return QRect(left, top, right - left, bottom - top);
}

int ScreenPx(int twips) { return ScaledEdge(Px(twips), g_scale); }

}  // namespace kv::ui
