/*
 * Lets the user edit monitor, playback and window settings on three tabbed pages and writes them
 * back to the shared program state. Each showing runs Activate, which fills the controls from that
 * state and notes the block size and device then in force. Edits stay in the controls until OK:
 * accept calls Ok, which stores them, checks the latency and stops a running preview if the block
 * size or device differs from the noted one. Between the colour dialog and OK, the chosen colour
 * lives only in the palette of the sample frame.
 */
#include "app/shell/FrmPref.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>

#include "app/equalizer/BandModel.h"
#include "app/equalizer/ui/Twips.h"
#include "app/monitor/FrmMonitor.h"
#include "app/shell/FrmPar.h"
#include "app/shell/Messages.h"
#include "app/shell/Program.h"
#include "app/shell/Transport.h"

namespace kv::shell {

using kv::ui::PxRect;

namespace {

constexpr int kWidthTwips = 3855;
constexpr int kHeightTwips = 2910;
// Both limits are allowed values. The refusal text in Ok spells them out as 15 - 500, so it has to
// change along with them.
constexpr int kMinLatency = 15;
constexpr int kMaxLatency = 500;

// Returns the widget so that creating, placing and storing it fit in one expression. Positions are
// relative to the parent: the Set button at 2160, 720 on a page at 240, 720 appears at 2400, 1440
// in the dialog.
template <class W>
W* Place(W* w, const char* name, int left, int top, int width, int height) {
  if (name != nullptr) w->setObjectName(QLatin1String(name));
  w->setGeometry(PxRect(left, top, width, height));
  return w;
}

// Without the auto fill, a child widget would leave its Window colour unpainted and show its
// parent's background.
void SetBack(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// The settings' colour keeps red in its lowest byte.
QColor FromGraphColour(int32_t v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }
// Inverse of FromGraphColour for the lower three bytes: red 255, green 128, blue 0 gives 255 + 128
// * 256 = 33023, and back.
int32_t ToGraphColour(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

}  // namespace

// Reads the number at the start of the text and ignores what follows: "20/5" gives 20, " 12.5ms"
// gives 12.5 and "1e3" gives 1, as exponents are not scanned. Text without a leading number gives
// 0, which the callers' range check then rejects.
double LeadingNumber(const QString& text) {
  const QByteArray s = text.toLatin1();
  int i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const int start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  // A lone sign or point, as in "-" or ".", ends here.
  if (!digits) return 0.0;
  bool ok = false;
  const double v = QByteArray(s.constData() + start, i - start).toDouble(&ok);
  return ok ? v : 0.0;
}

// The monitor may be null, so each use is guarded. The controls get their values in Activate, not
// here.
FrmPref::FrmPref(QWidget* parent, kv::monitor::FrmMonitor* monitor)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      monitor_(monitor) {
  setObjectName(QStringLiteral("frmPref"));
  setWindowTitle(QStringLiteral("Preferences"));
  setFixedSize(kv::ui::PxSize(kWidthTwips, kHeightTwips));

  // The tab strip: its row of tabs over a raised frame that the pages sit on.
  auto* strip = Place(new QFrame(this), nullptr, 120, 120 + 330, 3615, 2055 - 330);
  strip->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  tabs_ = Place(new QTabBar(this), "TabStrip1", 120, 120, 3615, 330);
  tabs_->setDrawBase(false);
  for (const char* t : {"Monitor", "Player", "Misc."}) tabs_->addTab(QLatin1String(t));
  connect(tabs_, &QTabBar::tabBarClicked, this, &FrmPref::ShowPage);
  // Both signals are needed: currentChanged also covers a tab change by keyboard, while
  // tabBarClicked reports -1 for a click beside the tabs, which ShowPage ignores.
  connect(tabs_, &QTabBar::currentChanged, this, &FrmPref::ShowPage);

  // Page "Monitor".
  QWidget* monitorPage = pages_[0] = Place(new QWidget(this), "Picture1", 240, 720, 2895, 1215);
  auto* mode = Place(new QGroupBox(QStringLiteral("Monitor mode"), monitorPage), "Frame1", 120, 0, 1215, 975);
  log_ = Place(new QRadioButton(QStringLiteral("Log."), mode), "Option1", 120, 360, 855, 255);
  linear_ = Place(new QRadioButton(QStringLiteral("Linear"), mode), "Option2", 120, 600, 975, 315);
  auto* colourLabel = Place(new QLabel(QStringLiteral("Graphic color"), monitorPage), "Label2", 1560, 0, 1095, 255);
  sample_ = Place(new QFrame(monitorPage), "Picture4", 1560, 480, 495, 495);
  static_cast<QFrame*>(sample_)->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  sample_->setAutoFillBackground(true);
  set_ = Place(new QPushButton(QStringLiteral("Set"), monitorPage), "Command3", 2160, 720, 615, 255);
  connect(set_, &QPushButton::clicked, this, &FrmPref::SetColour);

  // Page "Player".
  QWidget* playerPage = pages_[1] = Place(new QWidget(this), "Picture3", 240, 600, 3375, 1335);
  auto* playback = Place(new QLabel(QStringLiteral("Playback:"), playerPage), "Label5", 120, 120, 975, 255);
  devices_ = Place(new QComboBox(playerPage), "Combo2", 1200, 120, 2055, 315);
  auto* latencyLabel = Place(new QLabel(QStringLiteral("Latency (ms):"), playerPage), "Label1", 120, 600, 975, 255);
  latency_ = Place(new QComboBox(playerPage), "Combo1", 1200, 600, 735, 315);
  latency_->setEditable(true);
  // A typed latency stays in the edit field and does not become a new list entry.
  latency_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* v : {"20", "40", "60", "80", "100", "150", "200", "250", "500"})
    latency_->addItem(QLatin1String(v));
  // Keys reach the box itself when it has the focus (it hands them on to its
  // line edit directly), and the line edit when that has it: filter both.
  latency_->installEventFilter(this);
  latency_->lineEdit()->installEventFilter(this);
  connect(latency_, &QComboBox::editTextChanged, this, &FrmPref::LatencyChanged);
  connect(latency_, &QComboBox::textActivated, this, &FrmPref::LatencyChanged);
  auto* bufferLabel = Place(new QLabel(QStringLiteral("Buffer size (bytes):"), playerPage), "Label3", 120, 1080, 1335, 255);
  bufferBytes_ = Place(new QLabel(playerPage), "Label4", 1440, 1080, 1815, 255);

  // Page "Misc.".
  QWidget* miscPage = pages_[2] = Place(new QWidget(this), "Picture2", 240, 720, 2655, 1095);
  savePositions_ = Place(new QCheckBox(QStringLiteral("Save windows position on exit"), miscPage), "Check1", 120, 0,
                         2655, 255);

  ok_ = Place(new QPushButton(QStringLiteral("OK"), this), "Command1", 120, 2400, 975, 375);
  cancel_ = Place(new QPushButton(QStringLiteral("Cancel"), this), "Command2", 2760, 2400, 975, 375);
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  // Keeps Cancel from becoming the default button when it gets the focus.
  cancel_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &FrmPref::accept);
  connect(cancel_, &QPushButton::clicked, this, &FrmPref::reject);  // Escape rejects too

  // The load: centred on the screen, the shared colour on pages and labels.
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect screen = s->geometry();
    move(screen.width() / 2 - width() / 2, screen.height() / 2 - height() / 2);
  }
  // An invalid shared colour leaves the widgets with their normal palette.
  const QColor back = Program().SharedBackColor;
  for (QWidget* w : {pages_[0], pages_[1], pages_[2], static_cast<QWidget*>(colourLabel),
                     static_cast<QWidget*>(playback), static_cast<QWidget*>(latencyLabel),
                     static_cast<QWidget*>(bufferLabel), static_cast<QWidget*>(bufferBytes_),
                     static_cast<QWidget*>(savePositions_)})
    if (back.isValid()) SetBack(w, back);
}

QWidget* FrmPref::Page(int tab) const { return tab >= 0 && tab < 3 ? pages_[tab] : nullptr; }

QColor FrmPref::SampleColour() const { return sample_->palette().color(QPalette::Window); }

void FrmPref::SetSampleColour(const QColor& c) {
  QPalette pal = sample_->palette();
  pal.setColor(QPalette::Window, c);
  sample_->setPalette(pal);
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. Reloading then would throw away edits not yet confirmed.
void FrmPref::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!e->spontaneous()) Activate();
}

void FrmPref::Activate() {
  ProgramState& prog = Program();
  // Ok compares against these two values to decide whether a running preview must stop.
  activationBlockBytes_ = prog.BlockBytes;
  activationDevice_ = prog.Settings.DeviceName;
  (prog.Settings.LogMode ? log_ : linear_)->setChecked(true);
  savePositions_->setChecked(prog.Settings.SavePositions);
  {
    // The page is set by the direct ShowPage call below, which also works when tab 0 was already
    // current and no signal would come.
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(0);
  }
  ShowPage(0);
  latency_->setEditText(QString::number(prog.Settings.Latency));
  LatencyChanged(latency_->currentText());  // also when the text was already this
  // The same dialog can be shown again, so the old names must go or each showing would add them
  // once more.
  devices_->clear();
  for (const std::string& name : OutputDeviceNames()) devices_->addItem(QString::fromStdString(name));
  // A name that is not in the list: show the device the preview would use.
  const int found = devices_->findText(QString::fromStdString(prog.Settings.DeviceName), Qt::MatchExactly);
  // The index is capped to the list: index 3 with two devices selects 1. With no devices the cap
  // is -1, which selects nothing.
  devices_->setCurrentIndex(found >= 0 ? found : std::min<int>(prog.DeviceIndex, devices_->count() - 1));
  SetSampleColour(FromGraphColour(prog.Settings.GraphColor));
  if (monitor_) monitor_->SetGraphColour(prog.Settings.GraphColor);
}

void FrmPref::ShowPage(int tab) {
  if (tab < 0 || tab > 2) return;  // a click beside the tabs
  for (int i = 0; i < 3; ++i) pages_[i]->setVisible(i == tab);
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
    // Keys without text, such as the arrows, skip the loop and pass. Returning true swallows the
    // event, so one refused character drops the whole key press or composed text.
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

// Runs at each edit, so it also sees half-typed values: typing 200 passes 2, which is out of
// range, then 20 and 200, which each update the label.
void FrmPref::LatencyChanged(const QString& text) {
  const double v = LeadingNumber(text);
  if (v < kMinLatency || v > kMaxLatency) return;  // the label keeps its figure
  const ProgramState& prog = Program();
  bufferBytes_->setText(QString::number(LatencyBytesFor(v, prog.SoundFile.Channels, prog.SoundFile.SampleRate)));
}

// Changes only the sample. The setting and the monitor get the colour in Ok.
void FrmPref::SetColour() {
  QColorDialog dialog(SampleColour(), this);
  dialog.setObjectName(QStringLiteral("CommonDialog1"));
  dialog.setOption(QColorDialog::DontUseNativeDialog, true);
  if (RunModal(&dialog, QStringLiteral("colour")) != QDialog::Accepted) return;
  const QColor chosen = dialog.currentColor();
  if (chosen != SampleColour()) SetSampleColour(chosen);
  ok_->setFocus();
}

// The dialog closes only if Ok took the latency; otherwise it stays open for a correction.
void FrmPref::accept() {
  if (Ok()) QDialog::accept();
}

// Returns false when the latency is refused. The block size and the device are settled only after
// that check has passed.
bool FrmPref::Ok() {
  ProgramState& prog = Program();
  prog.Settings.SavePositions = savePositions_->isChecked();
  prog.Settings.GraphColor = ToGraphColour(SampleColour());
  if (monitor_) monitor_->SetGraphColour(prog.Settings.GraphColor);
  prog.Settings.LogMode = log_->isChecked();
  if (monitor_ && prog.MonitorShown) {
    monitor_->PlaceFrequencyLabels();
    monitor_->RedrawResponse();
  }
  const double v = LeadingNumber(latency_->currentText());
  // Checking before the conversion below keeps the value well within 16 bits.
  if (v < kMinLatency || v > kMaxLatency) {
    RefuseTypedValue(this, QStringLiteral("Latency time is out of range. (Range: 15 - 500)"));
    return false;
  }
  prog.Settings.Latency = static_cast<int16_t>(kv::eq::RoundHalfEven(v));
  // Uses the stored, rounded latency rather than the typed value, so that block size and setting
  // agree.
  prog.BlockBytes = BlockBytesFor(prog.Settings.Latency, prog.SoundFile.Channels, prog.SoundFile.SampleRate);
  // The callback may be unset; the flag is cleared either way.
  const auto stopPreview = [&prog] {
    if (prog.PreviewRunning && prog.StopPreview) prog.StopPreview();
    prog.PreviewRunning = false;
  };
  if (prog.BlockBytes != activationBlockBytes_ && prog.PreviewRunning) stopPreview();
  prog.Settings.DeviceName = devices_->currentText().toStdString();
  prog.DeviceIndex = static_cast<int16_t>(std::max(devices_->currentIndex(), 0));
  // If the block size already stopped the preview, the flag is now false and it is not stopped
  // twice.
  if (prog.Settings.DeviceName != activationDevice_ && prog.PreviewRunning) stopPreview();
  return true;
}

}  // namespace kv::shell
