#include "app/monitor/FrmMonitor.h"

#include <QLabel>
#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMoveEvent>
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/equalizer/ui/Twips.h"
#include "app/equalizer/ui/Widgets.h"

namespace kv::monitor {

using kv::ui::Px;
using kv::ui::PxRect;
using kv::ui::Twips;

namespace {

constexpr int kWidthTwips = 5310;
constexpr int kHeightTwips = 3420;
// Below the frequency labels: the equalised sound's loudness, once measured.
constexpr int kLoudnessStripTwips = 270;
constexpr int kPictureBorder = 2;  // sunken frame around the picture, pixels

int PxF(float twips) { return static_cast<int>(std::lround(twips / kv::ui::kTwipsPerPixel)); }

int16_t ToInt16(int v) { return static_cast<int16_t>(std::clamp(v, int(INT16_MIN), int(INT16_MAX))); }

QLabel* MakeLabel(QWidget* parent, int number, int width, int height) {
  auto* l = new QLabel(parent);
  l->setObjectName(QStringLiteral("SSPanel2(%1)").arg(number));
  l->setFrameStyle(QFrame::Panel | QFrame::Raised);
  l->setLineWidth(1);
  l->setAlignment(Qt::AlignCenter);
  l->setAutoFillBackground(true);
  QFont f = l->font();
  f.setPixelSize(8);
  l->setFont(f);
  l->resize(Px(width), Px(height));
  return l;
}

// The shared colour, with captions that stay readable on it.
void SetBack(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  pal.setColor(QPalette::WindowText, c.lightness() < 128 ? QColor(235, 235, 235) : QColor(0, 0, 0));
  w->setPalette(pal);
}

}  // namespace

uint32_t SurfaceColour(int32_t graphColour) {
  const auto v = static_cast<uint32_t>(graphColour);
  return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

FrmMonitor::FrmMonitor(QWidget* mainWindow, QAction* menuItem, MonitorHost& host)
    : QWidget(mainWindow, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                              Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      menuItem_(menuItem),
      host_(host) {
  setObjectName(QStringLiteral("frmMonitor"));
  setWindowTitle(QStringLiteral("Monitor"));
  setFixedSize(kv::ui::PxSize(kWidthTwips, kHeightTwips + kLoudnessStripTwips));
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* panel = new kv::ui::Panel3D(this);
  panel->setObjectName(QStringLiteral("SSPanel1"));
  panel->setGeometry(PxRect(0, 0, 5295, kHeightTwips + kLoudnessStripTwips));
  loudness_ = new QLabel(panel);
  loudness_->setObjectName(QStringLiteral("Label1"));
  loudness_->setGeometry(PxRect(kPictureLeft, kHeightTwips - 15, kPictureWidth, kLoudnessStripTwips));
  loudness_->setAlignment(Qt::AlignCenter);

  // The picture box: a sunken frame, the inner area is what graph draws.
  auto* frame = new QFrame(panel);
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  frame->setLineWidth(kPictureBorder);
  frame->setGeometry(PxRect(kPictureLeft, kPictureTop, kPictureWidth, kPictureHeight));
  picture_ = new kv::SurfaceWidget(frame);
  picture_->setObjectName(QStringLiteral("Picture1"));
  picture_->setGeometry(frame->rect().adjusted(kPictureBorder, kPictureBorder, -kPictureBorder, -kPictureBorder));
  connect(picture_, &kv::SurfaceWidget::paintRequested, this, &FrmMonitor::RedrawResponse);
  spectrum_ = new SpectrumView(picture_);

  for (int i = 0; i < kFrequencyLabels; ++i)
    labels_[i] = MakeLabel(panel, i, kFrequencyLabelDrawnWidth, i == 0 ? kFirstLabelHeight : kFrequencyLabelHeight);
  // The decibel captions are wider than their 210-twip panels in our fonts:
  // those panels grow to the right, up to the picture's edge.
  for (int i = 13; i < 13 + kDecibelLabels; ++i)
    labels_[i] = MakeLabel(panel, i, kPictureLeft - kDecibelLabelLeft - 15, kDecibelLabelDrawnHeight);

  // Where the window was last, in its graph colour and the shared background.
  move(Px(host_.Settings().MonitorLeft), Px(host_.Settings().MonitorTop));
  SetGraphColour(host_.Settings().GraphColor);
  const QColor back = host_.SharedBackColor();
  SetBack(this, back);
  panel->SetBackColor(back);
  for (QLabel* l : labels_)
    if (l != nullptr) SetBack(l, back);
  PlaceDecibelLabels();
  PlaceFrequencyLabels();
  MakeSpectrumMenu();
  ApplySpectrumSettings();

  QPointer<FrmMonitor> self(this);
  // Every drawing of the curve comes through here, so the axis follows a new
  // rate or scale at every redraw, not only at the window's own repaints.
  host_.OfferPicture([self]() -> kv::SurfaceWidget* {
    if (!self || !self->host_.MonitorShown() || !self->isVisible()) return nullptr;
    self->FollowRateAndScale();
    return self->picture_;
  });
  host_.OfferPreviewFollower([self] {
    if (self) self->spectrum_->Follow();
  });
}

FrmMonitor::~FrmMonitor() {
  host_.OfferPicture(nullptr);
  host_.OfferPreviewFollower(nullptr);
  if (pen_ != nullptr) kv_delete_object(pen_);
  if (brush_ != nullptr) kv_delete_object(brush_);
}

void FrmMonitor::ShowFromMenu() {
  host_.SetMonitorShown(true);
  show();
  raise();
  Activate();
}

void FrmMonitor::Activate() {
  PlaceDecibelLabels();
  PlaceFrequencyLabels();
  if (menuItem_) menuItem_->setChecked(true);
}

bool FrmMonitor::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) Activate();
  return QWidget::event(e);
}

void FrmMonitor::closeEvent(QCloseEvent* e) {
  // Closing keeps the window's place for its next showing and the settings
  // file.
  host_.SetMonitorShown(false);
  StorePosition();
  if (menuItem_) menuItem_->setChecked(false);
  e->accept();
}

void FrmMonitor::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  spectrum_->SetMonitorShown(true);
}

void FrmMonitor::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Hidden, by its close box or with the main window: nothing analyses.
  spectrum_->SetMonitorShown(false);
}

void FrmMonitor::contextMenuEvent(QContextMenuEvent* e) { menu_->popup(e->globalPos()); }

void FrmMonitor::MakeSpectrumMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("SpectrumMenu"));
  kv::settings::Settings& set = host_.Settings();
  auto* sources = new QActionGroup(menu_);
  const struct {
    const char* name;
    const char* caption;
    SpectrumSource source;
  } items[] = {{"MenuSpectrumOff", "Spectrum &off", SpectrumSource::Off},
               {"MenuSpectrumAfter", "Spectrum &after the equalizer", SpectrumSource::After},
               {"MenuSpectrumBefore", "Spectrum &before the equalizer", SpectrumSource::Before}};
  for (const auto& it : items) {
    QAction* a = menu_->addAction(QString::fromLatin1(it.caption));
    a->setObjectName(QString::fromLatin1(it.name));
    a->setCheckable(true);
    a->setActionGroup(sources);
    const SpectrumSource source = it.source;
    connect(a, &QAction::triggered, this, [this, source, &set] {
      set.SpectrumSource = static_cast<int16_t>(source);
      ApplySpectrumSettings();
    });
  }
  menu_->addSeparator();
  auto* channels = new QActionGroup(menu_);
  for (bool monoSum : {false, true}) {
    QAction* a = menu_->addAction(monoSum ? QStringLiteral("&Mono sum") : QStringLiteral("&Louder channel"));
    a->setObjectName(monoSum ? QStringLiteral("MenuSpectrumMonoSum") : QStringLiteral("MenuSpectrumLouder"));
    a->setCheckable(true);
    a->setActionGroup(channels);
    connect(a, &QAction::triggered, this, [this, monoSum, &set] {
      set.SpectrumMonoSum = monoSum;
      ApplySpectrumSettings();
    });
  }
  QAction* hold = menu_->addAction(QStringLiteral("&Peak hold"));
  hold->setObjectName(QStringLiteral("MenuSpectrumPeakHold"));
  hold->setCheckable(true);
  connect(hold, &QAction::triggered, this, [this, &set](bool on) {
    set.SpectrumPeakHold = on;
    ApplySpectrumSettings();
  });
}

// The spectrum and the menu's marks as the settings hold them.
void FrmMonitor::ApplySpectrumSettings() {
  const kv::settings::Settings& set = host_.Settings();
  const auto source = static_cast<SpectrumSource>(std::clamp<int>(set.SpectrumSource, 0, 2));
  spectrum_->SetSource(source);
  spectrum_->SetChannels(set.SpectrumMonoSum ? SpectrumChannels::MonoSum : SpectrumChannels::Louder);
  spectrum_->SetPeakHold(set.SpectrumPeakHold);
  const bool marks[] = {source == SpectrumSource::Off, source == SpectrumSource::After,
                        source == SpectrumSource::Before, !set.SpectrumMonoSum, set.SpectrumMonoSum,
                        set.SpectrumPeakHold};
  const char* names[] = {"MenuSpectrumOff",    "MenuSpectrumAfter",   "MenuSpectrumBefore",
                         "MenuSpectrumLouder", "MenuSpectrumMonoSum", "MenuSpectrumPeakHold"};
  for (int i = 0; i < 6; ++i)
    if (QAction* a = menu_->findChild<QAction*>(QString::fromLatin1(names[i]))) a->setChecked(marks[i]);
}

void FrmMonitor::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  // While shown, the settings always hold where the window is, so that an
  // exit with the window open stores its current place.
  if (isVisible()) StorePosition();
}

void FrmMonitor::StorePosition() {
  const QPoint at = pos();
  host_.Settings().MonitorLeft = ToInt16(Twips(at.x()));
  host_.Settings().MonitorTop = ToInt16(Twips(at.y()));
}

void FrmMonitor::ShowLoudness(const QString& figures) {
  loudness_->setText(figures.isEmpty() ? QString() : QStringLiteral("Loudness after equalising: ") + figures);
}

void FrmMonitor::SetGraphColour(int32_t graphColour) {
  const uint32_t c = SurfaceColour(graphColour);
  KvSurface* s = picture_->surface();
  // The surface keeps its own copy of what is selected, so the objects
  // selected before can go at once.
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, c);
  KvGdiObject* brush = kv_create_brush(c);
  kv_select_object(s, pen);
  kv_select_object(s, brush);
  spectrum_->SetCurve(c, host_.Settings().LogMode);
  if (pen_ != nullptr) kv_delete_object(pen_);
  if (brush_ != nullptr) kv_delete_object(brush_);
  pen_ = pen;
  brush_ = brush;
}

void FrmMonitor::PlaceDecibelLabels() {
  for (const DecibelLabel& d : DecibelLabels()) {
    QLabel* l = labels_[d.number];
    l->move(Px(kDecibelLabelLeft), PxF(d.top));
    l->setText(QString::fromLatin1(d.caption));
  }
}

void FrmMonitor::PlaceFrequencyLeft() {
  for (int i = 0; i < kFrequencyLabels; ++i)
    labels_[i]->move(PxF(FrequencyLabelLeft(i)), Px(kFrequencyLabelTop));
}

void FrmMonitor::PlaceFrequencyCaptions(const std::array<QString, kFrequencyLabels>& captions, bool log) {
  PlaceFrequencyLeft();
  for (int i = 0; i < kFrequencyLabels; ++i) labels_[i]->setText(captions[i]);
  labelledRate_ = host_.SampleRate();
  labelledLog_ = log;
  spectrum_->SetCurve(SurfaceColour(host_.Settings().GraphColor), log);
}

void FrmMonitor::PlaceLinearLabels() { PlaceFrequencyCaptions(LinearCaptions(host_.SampleRate()), false); }

void FrmMonitor::PlaceLogLabels() { PlaceFrequencyCaptions(LogCaptions(host_.SampleRate()), true); }

void FrmMonitor::PlaceFrequencyLabels() {
  if (host_.Settings().LogMode)
    PlaceLogLabels();
  else
    PlaceLinearLabels();
}

void FrmMonitor::FollowRateAndScale() {
  if (labelledRate_ != host_.SampleRate() || labelledLog_ != host_.Settings().LogMode)
    PlaceFrequencyLabels();
}

void FrmMonitor::RedrawResponse() {
  FollowRateAndScale();
  // The band controls' RedrawResponse draws the curve into the picture
  // (through MonitorPicture) from the very coefficients that filter the sound.
  host_.RedrawResponse();
}

}  // namespace kv::monitor
