#include "app/dialogs/FrmPref.h"

#include "app/commands/FileCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/equalizer/BandModel.h"
#include "app/equalizer/ui/Twips.h"
#include "app/equalizer/ui/WindowScale.h"
#include "app/monitor/FrmMonitor.h"
#include "app/main/FrmPar.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "app/main/Transport.h"
#include "eqplay/eqplay25.h"

namespace kv::shell {

namespace {

constexpr int kWidthTwips = 3855;
constexpr int kHeightTwips = 2910;
constexpr int kMinLatency = 15;
constexpr int kMaxLatency = 500;
constexpr int kWindowSizes[] = {100, 150, 200};

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// The settings' colour keeps red in its lowest byte.
QColor FromGraphColour(int32_t v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }
int32_t ToGraphColour(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

}  // namespace

FrmPref::FrmPref(QWidget* parent, kv::monitor::FrmMonitor* monitor)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      monitor_(monitor) {
  setObjectName(QStringLiteral("frmPref"));
  setWindowTitle(QStringLiteral("Preferences"));
  // The tab strip with its three pages. The pages are laid out by Qt rather
  // than placed in twips, so that every caption fits in the desktop's font.
  tabWidget_ = new QTabWidget(this);
  tabWidget_->setObjectName(QStringLiteral("TabStrip1"));
  tabs_ = tabWidget_->tabBar();
  tabWidget_->addTab(BuildMonitorPage(), QStringLiteral("Monitor"));
  tabWidget_->addTab(BuildPlayerPage(), QStringLiteral("Player"));
  tabWidget_->addTab(BuildMiscPage(), QStringLiteral("Misc."));
  BuildButtons();
  TakeSharedColour();
  adjustSize();
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect screen = s->geometry();
    move(screen.width() / 2 - width() / 2, screen.height() / 2 - height() / 2);
  }
}

// Page "Monitor": the scale and the curve's colour.
QWidget* FrmPref::BuildMonitorPage() {
  QWidget* monitorPage = pages_[0] = Named(new QWidget, "Picture1");
  auto* mode = new QGroupBox(QStringLiteral("Monitor mode"), monitorPage);
  mode->setObjectName(QStringLiteral("Frame1"));
  log_ = static_cast<QRadioButton*>(Named(new QRadioButton(QStringLiteral("Log."), mode), "Option1"));
  linear_ = static_cast<QRadioButton*>(Named(new QRadioButton(QStringLiteral("Linear"), mode), "Option2"));
  auto* modeLayout = new QVBoxLayout(mode);
  modeLayout->addWidget(log_);
  modeLayout->addWidget(linear_);
  auto* colourLabel = Named(new QLabel(QStringLiteral("Graphic color"), monitorPage), "Label2");
  auto* sampleFrame = new QFrame(monitorPage);
  sampleFrame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  sampleFrame->setFixedSize(kv::ui::PxSize(495, 495));
  sample_ = Named(sampleFrame, "Picture4");
  sample_->setAutoFillBackground(true);
  set_ = static_cast<QPushButton*>(Named(new QPushButton(QStringLiteral("Set"), monitorPage), "Command3"));
  set_->setAutoDefault(false);
  connect(set_, &QPushButton::clicked, this, &FrmPref::SetColour);
  auto* colourRow = new QHBoxLayout;
  colourRow->addWidget(sample_);
  colourRow->addWidget(set_, 0, Qt::AlignBottom);
  auto* colourColumn = new QVBoxLayout;
  colourColumn->addWidget(colourLabel);
  colourColumn->addLayout(colourRow);
  colourColumn->addStretch();
  auto* monitorLayout = new QHBoxLayout(monitorPage);
  monitorLayout->addWidget(mode);
  monitorLayout->addSpacing(12);
  monitorLayout->addLayout(colourColumn);
  monitorLayout->addStretch();
  return monitorPage;
}

// Page "Player": the output device, the latency and what follows from them.
QWidget* FrmPref::BuildPlayerPage() {
  QWidget* playerPage = pages_[1] = Named(new QWidget, "Picture3");
  auto* playback = Named(new QLabel(QStringLiteral("Playback:"), playerPage), "Label5");
  devices_ = static_cast<QComboBox*>(Named(new QComboBox(playerPage), "Combo2"));
  devices_->setMinimumWidth(kv::ui::Px(2055));
  // Its width follows the names in the list at once, not at its first
  // showing, so the dialog is sized once for its widest page.
  devices_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* latencyLabel = Named(new QLabel(QStringLiteral("Latency (ms):"), playerPage), "Label1");
  latency_ = static_cast<QComboBox*>(Named(new QComboBox(playerPage), "Combo1"));
  latency_->setEditable(true);
  latency_->setInsertPolicy(QComboBox::NoInsert);
  latency_->setCompleter(nullptr);  // "15" stays 15 ms rather than becoming the list's 150
  latency_->setMinimumWidth(kv::ui::Px(735));
  for (const char* v : {"20", "40", "60", "80", "100", "150", "200", "250", "500"})
    latency_->addItem(QLatin1String(v));
  // Keys reach the box itself when it has the focus (it hands them on to its
  // line edit directly), and the line edit when that has it: filter both.
  latency_->installEventFilter(this);
  latency_->lineEdit()->installEventFilter(this);
  connect(latency_, &QComboBox::editTextChanged, this, &FrmPref::LatencyChanged);
  connect(latency_, &QComboBox::textActivated, this, &FrmPref::LatencyChanged);
  auto* bufferLabel = Named(new QLabel(QStringLiteral("Buffer size (bytes):"), playerPage), "Label3");
  bufferBytes_ = static_cast<QLabel*>(Named(new QLabel(playerPage), "Label4"));
  // Bypass at the equalised sound's loudness, so an A/B compares the curve
  // and not the level.
  matchLoudness_ = static_cast<QCheckBox*>(Named(new QCheckBox(QStringLiteral("Match loudness"), playerPage), "Check2"));
  matchLoudness_->setToolTip(QStringLiteral("Bypass plays the file at the gain that gives it the loudness of the "
                                            "equalised sound; the gain is shown beside Bypass."));
  // Which priority the sound output got (said once on stderr as well), so a
  // person hearing drop-outs sees whether real time is granted.
  priority_ = static_cast<QLabel*>(Named(new QLabel(playerPage), "Label6"));
  priority_->setWordWrap(true);
  auto* playerLayout = new QGridLayout(playerPage);
  playerLayout->addWidget(playback, 0, 0);
  playerLayout->addWidget(devices_, 0, 1, 1, 2);
  playerLayout->addWidget(latencyLabel, 1, 0);
  playerLayout->addWidget(latency_, 1, 1);
  playerLayout->addWidget(bufferLabel, 2, 0);
  playerLayout->addWidget(bufferBytes_, 2, 1, 1, 2);
  playerLayout->addWidget(priority_, 3, 0, 1, 3);
  playerLayout->addWidget(matchLoudness_, 4, 0, 1, 3);
  playerLayout->setColumnStretch(2, 1);
  playerLayout->setRowStretch(5, 1);
  return playerPage;
}

// Page "Misc.": the window positions and the window size.
QWidget* FrmPref::BuildMiscPage() {
  QWidget* miscPage = pages_[2] = Named(new QWidget, "Picture2");
  savePositions_ = static_cast<QCheckBox*>(
      Named(new QCheckBox(QStringLiteral("Save windows position on exit"), miscPage), "Check1"));
  // Below it, how large every window of the program is drawn.
  auto* sizeLabel = static_cast<QLabel*>(Named(new QLabel(QStringLiteral("Window size"), miscPage), "Label6"));
  windowSize_ = static_cast<QComboBox*>(Named(new QComboBox(miscPage), "Combo3"));
  for (int percent : kWindowSizes) windowSize_->addItem(QStringLiteral("%1 %").arg(percent), percent);
  sizeLabel->setBuddy(windowSize_);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(sizeLabel);
  sizeRow->addWidget(windowSize_);
  sizeRow->addStretch();
  auto* miscLayout = new QVBoxLayout(miscPage);
  miscLayout->addWidget(savePositions_);
  miscLayout->addLayout(sizeRow);
  miscLayout->addStretch();
  return miscPage;
}

// OK and Cancel under the tab strip, and the dialog's layout of fixed size.
void FrmPref::BuildButtons() {
  ok_ = static_cast<QPushButton*>(Named(new QPushButton(QStringLiteral("OK"), this), "Command1"));
  cancel_ = static_cast<QPushButton*>(Named(new QPushButton(QStringLiteral("Cancel"), this), "Command2"));
  for (QPushButton* b : {ok_, cancel_}) b->setMinimumSize(kv::ui::PxSize(975, 375));
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  cancel_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &FrmPref::accept);
  connect(cancel_, &QPushButton::clicked, this, &FrmPref::reject);  // Escape rejects too
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabWidget_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumSize(kv::ui::PxSize(kWidthTwips, kHeightTwips));
}

// The shared colour on the dialog and its pages, with text that stays
// readable on it.
void FrmPref::TakeSharedColour() {
  const QColor back = Program().SharedBackColor;
  if (back.isValid()) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, back);
    const QColor text = back.lightness() < 128 ? QColor(235, 235, 235) : QColor(0, 0, 0);
    pal.setColor(QPalette::WindowText, text);
    setPalette(pal);
    for (QWidget* w : {pages_[0], pages_[1], pages_[2]}) w->setAutoFillBackground(true);
    // The tabs are drawn in the style's own button colours: their captions
    // keep the style's text colour.
    QPalette tabPal = tabs_->palette();
    tabPal.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::ButtonText));
    tabs_->setPalette(tabPal);
  }
}

QWidget* FrmPref::Page(int tab) const { return tab >= 0 && tab < 3 ? pages_[tab] : nullptr; }

QColor FrmPref::SampleColour() const { return sample_->palette().color(QPalette::Window); }

void FrmPref::SetSampleColour(const QColor& c) {
  QPalette pal = sample_->palette();
  pal.setColor(QPalette::Window, c);
  sample_->setPalette(pal);
}

void FrmPref::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!e->spontaneous()) Activate();
}

void FrmPref::Activate() {
  ProgramState& prog = Program();
  activationBlockBytes_ = prog.BlockBytes;
  activationDevice_ = prog.Settings.DeviceName;
  (prog.Settings.LogMode ? log_ : linear_)->setChecked(true);
  savePositions_->setChecked(prog.Settings.SavePositions);
  matchLoudness_->setChecked(prog.Settings.MatchLoudness);
  windowSize_->setCurrentIndex(std::max(0, windowSize_->findData(kv::ui::WindowSizePercent(prog.Settings.WindowSize))));
  tabWidget_->setCurrentIndex(0);
  latency_->setEditText(QString::number(prog.Settings.Latency));
  LatencyChanged(latency_->currentText());  // also when the text was already this
  devices_->clear();
  for (const std::string& name : OutputDeviceNames()) devices_->addItem(QString::fromStdString(name));
  // A name that is not in the list: show the device the preview would use.
  const int found = devices_->findText(QString::fromStdString(prog.Settings.DeviceName), Qt::MatchExactly);
  devices_->setCurrentIndex(found >= 0 ? found : std::min<int>(prog.DeviceIndex, devices_->count() - 1));
  SetSampleColour(FromGraphColour(prog.Settings.GraphColor));
  if (monitor_) monitor_->SetGraphColour(prog.Settings.GraphColor);
  char line[320] = {};
  PreviewPriority(line, sizeof line);
  QString said = QString::fromLocal8Bit(line);
  if (!said.isEmpty()) said[0] = said[0].toUpper();
  priority_->setText(said + QLatin1Char('.'));
  // Each page shown once (a page's controls take their fonts and sizes when
  // first shown), so the dialog takes the size of its widest page before it
  // is first drawn and keeps it on every page.
  for (int tab = tabWidget_->count() - 1; tab >= 0; --tab) {
    tabWidget_->setCurrentIndex(tab);
    if (layout() != nullptr) layout()->activate();
  }
  // The tab strip's size hint is the largest of its pages', but the dialog's
  // layout keeps the strip's last one until told: a hidden page that grew
  // (with the window size) tells nobody.
  // A wrapped line is as high as its lines at the width it got.
  if (priority_->wordWrap()) priority_->setMinimumHeight(priority_->heightForWidth(priority_->width()));
  tabWidget_->updateGeometry();
  if (layout() != nullptr) {
    layout()->invalidate();
    layout()->activate();
  }
}

namespace {
// Whether a typed character may enter the latency box: the slash, the digits
// and backspace; characters without a glyph (control keys) pass too.
bool LatencyCharacter(QChar c) {
  const ushort ch = c.unicode();
  return ch < 32 || ch == 127 || (ch >= 47 && ch <= 57);
}
}  // namespace

bool FrmPref::eventFilter(QObject* watched, QEvent* e) {
  if (watched != latency_ && watched != latency_->lineEdit()) return QDialog::eventFilter(watched, e);
  if (e->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(e)->text();
    for (QChar c : text)
      if (!LatencyCharacter(c)) {
        QApplication::beep();
        return true;
      }
  } else if (e->type() == QEvent::InputMethod) {
    // Text composed by an input method arrives this way rather than as keys.
    for (QChar c : static_cast<QInputMethodEvent*>(e)->commitString())
      if (!LatencyCharacter(c)) {
        QApplication::beep();
        return true;
      }
  }
  return QDialog::eventFilter(watched, e);
}

void FrmPref::LatencyChanged(const QString& text) {
  const double v = LeadingNumber(text);
  if (v < kMinLatency || v > kMaxLatency) return;  // the label keeps its figure
  const ProgramState& prog = Program();
  bufferBytes_->setText(QString::number(LatencyBytesFor(v, prog.SoundFile.Channels, prog.SoundFile.SampleRate)));
}

void FrmPref::SetColour() {
  QColorDialog dialog(SampleColour(), this);
  dialog.setObjectName(QStringLiteral("CommonDialog1"));
  dialog.setOption(QColorDialog::DontUseNativeDialog, true);
  if (RunModal(&dialog, QStringLiteral("colour")) != QDialog::Accepted) return;
  const QColor chosen = dialog.currentColor();
  if (chosen != SampleColour()) SetSampleColour(chosen);
  ok_->setFocus();
}

void FrmPref::accept() {
  if (Ok()) QDialog::accept();
}

bool FrmPref::Ok() {
  ProgramState& prog = Program();
  prog.Settings.SavePositions = savePositions_->isChecked();
  if (prog.Settings.MatchLoudness != matchLoudness_->isChecked()) {
    prog.Settings.MatchLoudness = matchLoudness_->isChecked();
    if (prog.MatchLoudnessChanged) prog.MatchLoudnessChanged();
  }
  // The window size is taken with the other switch of its page, and every
  // window takes it at once (this one too).
  const int percent = kv::ui::WindowSizePercent(windowSize_->currentData().toInt());
  if (percent != prog.Settings.WindowSize || kv::ui::WindowScale() != kv::ui::ScaleOfPercent(percent)) {
    prog.Settings.WindowSize = static_cast<int16_t>(percent);
    kv::ui::SetWindowScale(kv::ui::ScaleOfPercent(percent));
  }
  prog.Settings.GraphColor = ToGraphColour(SampleColour());
  if (monitor_) monitor_->SetGraphColour(prog.Settings.GraphColor);
  prog.Settings.LogMode = log_->isChecked();
  if (monitor_ && prog.MonitorShown) {
    monitor_->PlaceFrequencyLabels();
    monitor_->RedrawResponse();
  }
  const double v = LeadingNumber(latency_->currentText());
  if (v < kMinLatency || v > kMaxLatency) {
    RefuseTypedValue(this, QStringLiteral("Latency time is out of range. (Range: 15 - 500)"));
    return false;
  }
  prog.Settings.Latency = static_cast<int16_t>(kv::eq::RoundHalfEven(v));
  prog.BlockBytes = BlockBytesFor(prog.Settings.Latency, prog.SoundFile.Channels, prog.SoundFile.SampleRate);
  const auto stopPreview = [&prog] {
    if (prog.PreviewRunning && prog.StopPreview) prog.StopPreview();
    prog.PreviewRunning = false;
  };
  if (prog.BlockBytes != activationBlockBytes_ && prog.PreviewRunning) stopPreview();
  prog.Settings.DeviceName = devices_->currentText().toStdString();
  prog.DeviceIndex = static_cast<int16_t>(std::max(devices_->currentIndex(), 0));
  if (prog.Settings.DeviceName != activationDevice_ && prog.PreviewRunning) stopPreview();
  return true;
}

}  // namespace kv::shell
