#include "app/main/FrmPar.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <utility>

#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/ScreenFit.h"
#include "app/dialogs/FrmPresets.h"
#include "app/equalizer/ui/Twips.h"
#include "app/equalizer/ui/WindowScale.h"
#include "app/monitor/FrmMonitor.h"
#include "app/commands/FileCommands.h"
#include "app/main/FileDrop.h"
#include "app/dialogs/FrmPref.h"
#include "app/main/LoudnessMatch.h"
#include "app/main/Transport.h"
#include "app/dialogs/FrmTips.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "app/main/ProgramHost.h"
#include "app/presets/Presets.h"
#include "app/commands/WorkingCopies.h"
#if defined(KV_HAVE_EQPLAY)
#include "eqplay/eqplay25.h"
#elif defined(KV_HAVE_WAVEOUT)
#include "platform/audio/waveout.h"
#endif

namespace kv::shell {

using kv::ui::Px;
using kv::ui::Twips;

namespace {

constexpr int kMonitorWidthTwips = 5310;
constexpr int kMonitorHeightTwips = 3420 + 270;  // with the loudness strip
constexpr int kHelpContextHelpItem = 10;

int16_t ToInt16(int v) { return static_cast<int16_t>(std::clamp(v, int(INT16_MIN), int(INT16_MAX))); }

// Items disabled until a file is opened.
const char* const kFileItems[] = {"MenuSave", "MenuSaveAs", "MenuPresets", "MenuUndo",
                                  "MenuRedo", "MenuInfo",   "MenuProcess", "MenuMonitor"};

}  // namespace

int16_t ChooseOutputDevice(const std::vector<std::string>& names, std::string& deviceName) {
  int index = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == deviceName) index = static_cast<int>(i);
  if (index >= 0) return static_cast<int16_t>(index);
  deviceName = names.empty() ? std::string() : names[0];
  return 0;
}

std::vector<std::string> OutputDeviceNames() {
  std::vector<std::string> names;
#if defined(KV_HAVE_EQPLAY)
  const int32_t count = FindWaveOutNumDevs();
  for (int32_t i = 0; i < count; ++i) {
    char buffer[255];
    const int32_t n = FindWaveOutDevs(i, buffer);
    names.emplace_back(buffer, static_cast<size_t>(std::clamp<int32_t>(n, 0, int32_t(sizeof buffer))));
  }
#elif defined(KV_HAVE_WAVEOUT)
  // The output layer directly, while the engine is not built.
  const int32_t count = kv::audio::DeviceCount();
  for (int32_t i = 0; i < count; ++i) {
    kv::audio::DeviceInfo info;
    names.emplace_back(kv::audio::GetDevice(i, &info) == kv::audio::kOk ? info.name : "");
  }
#endif
  return names;
}

FrmPar::FrmPar(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmPar"));
  setWindowTitle(QStringLiteral("Kelvara"));
  setAutoFillBackground(true);
  kv::ui::BuildFrontPanel(this, front_);
  front_.hasFile = [] { return !Program().CurrentPath.empty(); };
  // The band controls' behaviour; plugs Program().ResetBands and RedrawResponse.
  auto* controls = new kv::ui::BandControls(front_, Host(), this);
  for (auto* panel : front_.bandPanel)
    connect(panel, &kv::ui::Panel3D::pressed, this, [this](Qt::MouseButton b, const QPoint& at) {
      if (b == Qt::RightButton) OpenMenu(at);
    });
  for (auto* panel : {front_.volumePanel, front_.displayPanel})
    connect(panel, &kv::ui::Panel3D::pressed, this, [this](Qt::MouseButton b, const QPoint& at) {
      if (b == Qt::RightButton) OpenMenu(at);
    });
  files_ = new FileCommands(this);
  BuildMenu();
  transport_ = new Transport(this, front_);
  // After the band controls: a Bypass click reaches the engine's filter
  // first, then the level it is matched at.
  match_ = new LoudnessMatch(this, front_, *controls);
  connect(front_.bypassToggle, &QAbstractButton::toggled, match_, &LoudnessMatch::Refresh);
  AcceptWaveFileDrops(this, [this](const std::string& path) { OpenFromOutside(path); });
}

FrmPar::~FrmPar() {
  // The engine draws into this window's meters, lamps and counter while a
  // preview runs: it stops before they go, however the window ends.
  if (Program().PreviewRunning && Program().StopPreview) Program().StopPreview();
  if (help_) delete help_.data();
}

QAction* FrmPar::AddItem(const char* name, const QString& caption) {
  auto* a = menu_->addAction(caption);
  a->setObjectName(QLatin1String(name));
  return a;
}

void FrmPar::AddSeparator(int number) {
  menu_->addSeparator()->setObjectName(QStringLiteral("MenuSpazio%1").arg(number));
}

void FrmPar::BuildMenu() {
  menu_ = new QMenu(QStringLiteral("menu"), this);
  menu_->setObjectName(QStringLiteral("Menu"));
  connect(AddItem("MenuOpen", QStringLiteral("&Open")), &QAction::triggered, files_, &FileCommands::Open);
  connect(AddItem("MenuSave", QStringLiteral("&Save")), &QAction::triggered, files_, &FileCommands::Save);
  connect(AddItem("MenuSaveAs", QStringLiteral("Save &As...")), &QAction::triggered, files_, &FileCommands::SaveAs);
  AddSeparator(1);
  connect(AddItem("MenuPresets", QStringLiteral("&Presets")), &QAction::triggered, this, [this] { ShowPresets(); });
  AddSeparator(2);
  connect(AddItem("MenuPref", QStringLiteral("Pre&ferences")), &QAction::triggered, this,
          &FrmPar::ShowPreferences);
  AddSeparator(3);
  connect(AddItem("MenuUndo", QStringLiteral("&Undo")), &QAction::triggered, files_, &FileCommands::Undo);
  connect(AddItem("MenuRedo", QStringLiteral("&Redo")), &QAction::triggered, files_, &FileCommands::Redo);
  AddSeparator(4);
  // The check marks belong to the windows themselves (set while shown), so
  // choosing an item does not flip them.
  QAction* info = AddItem("MenuInfo", QStringLiteral("&Info"));
  info->setCheckable(true);
  connect(info, &QAction::triggered, this, [this, info](bool checked) {
    info->setChecked(!checked);
    files_->ToggleInfo();
  });
  QAction* monitor = AddItem("MenuMonitor", QStringLiteral("&Monitor"));
  monitor->setCheckable(true);
  connect(monitor, &QAction::triggered, this, [this, monitor](bool checked) {
    monitor->setChecked(!checked);
    ToggleMonitor();
  });
  AddSeparator(5);
  connect(AddItem("MenuProcess", QStringLiteral("Pro&cess")), &QAction::triggered, files_, &FileCommands::Process);
  AddSeparator(6);
  connect(AddItem("MenuHelp", QStringLiteral("&Help")), &QAction::triggered, this, &FrmPar::ShowHelp);
  AddShortcuts();
}

void FrmPar::AddShortcuts() {
  // Each key belongs to its menu item: it works only while the item is
  // enabled, and the menu shows it beside the caption. The items are also
  // the window's own actions, so the keys work while the menu is closed.
  const struct {
    const char* item;
    QList<QKeySequence> keys;
  } keys[] = {
      {"MenuOpen", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
      {"MenuSave", {QKeySequence(Qt::CTRL | Qt::Key_S)}},
      {"MenuSaveAs", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}},
      {"MenuUndo", {QKeySequence(Qt::CTRL | Qt::Key_Z)}},
      {"MenuRedo", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}},
      {"MenuProcess", {QKeySequence(Qt::CTRL | Qt::Key_P)}},
      {"MenuHelp", {QKeySequence(Qt::Key_F1)}},
  };
  for (const auto& k : keys) {
    QAction* a = MenuItem(QLatin1String(k.item));
    a->setShortcuts(k.keys);
    a->setShortcutContext(Qt::WindowShortcut);
    a->setShortcutVisibleInContextMenu(true);
    addAction(a);
  }
  // The menu key and Shift+F10 open the pop-up menu at the window's centre.
  auto* menuKey = new QAction(this);
  menuKey->setObjectName(QStringLiteral("MenuKey"));
  menuKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  menuKey->setShortcutContext(Qt::WindowShortcut);
  connect(menuKey, &QAction::triggered, this, [this] { OpenMenu(mapToGlobal(rect().center())); });
  addAction(menuKey);
}

QAction* FrmPar::MenuItem(const QString& name) const {
  for (QAction* a : menu_->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

void FrmPar::OpenMenu(const QPoint& globalPos) { menu_->popup(globalPos); }

void FrmPar::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::RightButton) OpenMenu(e->globalPosition().toPoint());
}

void FrmPar::ShowPreferences() {
  FrmPref dialog(this, monitor_);
  RunModal(&dialog, QStringLiteral("preferences"));
}

void FrmPar::ToggleMonitor() {
  if (!monitor_) return;
  if (MenuItem(QStringLiteral("MenuMonitor"))->isChecked())
    monitor_->close();
  else
    monitor_->ShowFromMenu();
  match_->Refresh();  // the monitor shows the loudness once it is measured
}

void FrmPar::ShowHelp() {
  if (!help_) help_ = new HelpWindow(nullptr);
  help_->ShowTopic(Program().HelpFile, kHelpContextHelpItem);
}

void FrmPar::Load() {
  ProgramState& prog = Program();
  // The preset bank.
  // The user's bank in the user's data folder: the program's own folder is
  // not the user's to write, and the folder a start came from is any folder.
  prog.PresetFile = QFile::decodeName(QByteArray::fromStdString(kv::presets::UserBankPath()));

  // The settings, with their write-backs and the centred positions.
  kv::settings::Geometry geometry;
  if (QScreen* s = QApplication::primaryScreen()) {
    geometry.ScreenWidth = Twips(s->geometry().width());
    geometry.ScreenHeight = Twips(s->geometry().height());
  }
  geometry.MainWidth = kv::ui::kMainWidthTwips;
  geometry.MainHeight = kv::ui::kMainHeightTwips;
  geometry.MonitorWidth = kMonitorWidthTwips;
  geometry.MonitorHeight = kMonitorHeightTwips;
  prog.SettingsPath = kv::settings::SettingsPath();
  prog.Settings = kv::settings::Load(prog.SettingsPath, geometry);
  // Every window at the stored size, from here on. A first start (no size
  // stored) takes the largest size that suits the screen.
  if (!prog.Settings.WindowSizeStored) {
    if (QScreen* s = QApplication::primaryScreen())
      prog.Settings.WindowSize = static_cast<int16_t>(kv::ui::FirstWindowSizePercent(
          s->availableGeometry().width(), Px(kv::ui::kMainWidthTwips), Px(kMonitorWidthTwips)));
  }
  kv::ui::SetWindowScale(kv::ui::ScaleOfPercent(prog.Settings.WindowSize));
  // The monitor window exists, hidden, from here on, at its stored place.
  if (!monitor_) {
    monitor_ = new kv::monitor::FrmMonitor(this, MenuItem(QStringLiteral("MenuMonitor")), Host());
    AddOwnedWindow(monitor_);
    match_->SetMonitor(monitor_);
  }

  // From here on a part that fails is skipped.
  // Leftover working copies of ended runs. Only while we hold the
  //    instance lock: without it another instance might be running.
  prog.WorkingFolder = WorkingFolder();
  if (Lock().Held() && !prog.WorkingFolder.empty())
    DeleteLeftoverWorkingCopies(prog.WorkingFolder, static_cast<long>(getpid()));

  // This instance's working copies.
  if (!prog.WorkingFolder.empty()) {
    prog.WorkingCopy1 = WorkingCopyPath(prog.WorkingFolder, 1, static_cast<long>(getpid()));
    prog.WorkingCopy2 = WorkingCopyPath(prog.WorkingFolder, 2, static_cast<long>(getpid()));
  }

  // Working-copy state.
  prog.Modified = false;
  prog.WorkingSlot = kOpenedFile;
  prog.UndoToOriginal = true;
  prog.FirstActivation = true;

  // Meters and counter digits.
  kv::ui::MakeMetersAndDigits();

  // The stored (or centred) position.
  move(Px(prog.Settings.MainLeft), Px(prog.Settings.MainTop));

  // No file yet.
  prog.NoFileYet = true;
  prog.MonitorShown = false;
  prog.SoundFile.SampleRate = 44100;
  prog.SoundFile.Channels = 2;

  // Every editing control and the file items wait for a file.
  for (QWidget* w : front_.EditingControls()) w->setEnabled(false);
  for (const char* name : kFileItems) MenuItem(QLatin1String(name))->setEnabled(false);
  for (const char* name : {"MenuOpen", "MenuPref", "MenuHelp"}) MenuItem(QLatin1String(name))->setEnabled(true);

  // The shared colour.
  front_.SetBackColor(prog.SharedBackColor);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, prog.SharedBackColor);
  setPalette(pal);
}

void FrmPar::EnableEditing() {
  for (auto* w : front_.Knobs()) w->setEnabled(true);
  for (auto* w : front_.gainRangeToggles) w->setEnabled(true);
  for (auto* w : front_.typeToggles) w->setEnabled(true);
  for (auto* w : front_.onToggles) w->setEnabled(true);
  front_.bypassToggle->setEnabled(true);
  front_.samplesToggle->setEnabled(true);
  front_.volumeSlider->setEnabled(true);
  for (auto* w : front_.rangeButtons) w->setEnabled(true);
  front_.playButton->setEnabled(true);
  for (const char* name : {"MenuSaveAs", "MenuPresets", "MenuInfo", "MenuMonitor", "MenuProcess"})
    MenuItem(QLatin1String(name))->setEnabled(true);
}

bool FrmPar::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) {
    const bool result = QWidget::event(e);
    // After the activation itself has been delivered, so that a modal tip
    // does not run inside Qt's activation handling.
    QMetaObject::invokeMethod(this, &FrmPar::Activate, Qt::QueuedConnection);
    return result;
  }
  return QWidget::event(e);
}

void FrmPar::Activate() {
  ProgramState& prog = Program();
  if (unloaded_) return;
  // The output device.
  prog.DeviceIndex = ChooseOutputDevice(OutputDeviceNames(), prog.Settings.DeviceName);
  // Tip 1 at the first activation, and never again in this run.
  const bool first = prog.FirstActivation;
  prog.FirstActivation = false;
  TestTrace(QStringLiteral("activated: device %1 \"%2\"")
                .arg(prog.DeviceIndex)
                .arg(QString::fromStdString(prog.Settings.DeviceName)));
  if (first) ShowTip(1, &prog.Settings.ShowTip1, this);
  if (first && !openAtStart_.empty()) OpenFromOutside(std::exchange(openAtStart_, std::string()));
}

bool FrmPar::Unload() {
  ProgramState& prog = Program();
  // The save question for a processed file.
  if (prog.Modified) {
    if (prog.PreviewRunning && prog.StopPreview) prog.StopPreview();
    prog.PreviewRunning = false;
    const auto answer = ShowMessage(
        this, QMessageBox::Information, QStringLiteral("Current file not saved"),
        QStringLiteral("Save changes to ") + QFile::decodeName(QByteArray::fromStdString(prog.SourcePath)) + QStringLiteral(" ?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel) return false;
    // A save that failed (its message has been shown) keeps the window
    // open, so the processed work is not dropped.
    if (answer == QMessageBox::Yes && prog.WorkingSlot != kOpenedFile &&
        (!prog.SaveOverSource || !prog.SaveOverSource()))
      return false;
  }
  // This instance's working copies.
  DeleteWorkingCopies(prog.WorkingCopy1, prog.WorkingCopy2);
  // The help window.
  if (help_) help_->close();
  // The settings, positions first when they are kept.
  if (prog.Settings.SavePositions) {
    const QPoint at = pos();
    prog.Settings.MainLeft = ToInt16(Twips(at.x()));
    prog.Settings.MainTop = ToInt16(Twips(at.y()));
  }
  kv::settings::Save(prog.SettingsPath, prog.Settings);
  // The other windows.
  for (auto& w : owned_)
    if (w) w->close();
  // The preview, if it still runs.
  if (prog.PreviewRunning && prog.StopPreview) prog.StopPreview();
  prog.PreviewRunning = false;
  TestTrace(QStringLiteral("unloaded"));
  return true;
}

void FrmPar::closeEvent(QCloseEvent* e) {
  if (unloaded_) {
    e->accept();
    return;
  }
  // During a process nothing is asked; the close comes when the run has ended.
  if (files_->Running()) {
    files_->CloseWhenDone();
    e->ignore();
    return;
  }
  if (!Unload()) {
    e->ignore();
    return;
  }
  unloaded_ = true;
  e->accept();
  // The program ends with its main window.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void FrmPar::ComeForward() {
  if (unloaded_) return;
  // A dialog that is up stays in front of the window it belongs to.
  QWidget* front = QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget() : this;
  if (isMinimized()) showNormal();
  for (QWidget* w : {static_cast<QWidget*>(this), front}) {
    w->raise();
    w->activateWindow();
  }
  TestTrace(QStringLiteral("came forward"));
}

void FrmPar::OpenFromOutside(const std::string& path) {
  if (unloaded_) return;
  if (QApplication::activeModalWidget() != nullptr) {
    QTimer::singleShot(100, this, [this, path] { OpenFromOutside(path); });
    return;
  }
  TestTrace(QStringLiteral("open from outside: ") + QFile::decodeName(QByteArray::fromStdString(path)));
  ComeForward();
  if (Program().OpenFile)
    Program().OpenFile(path);
  else
    NotAvailableYet(this, QStringLiteral("Opening a sound file"));
}

void FrmPar::ShowPresets() {
  auto* controls = findChild<kv::ui::BandControls*>();
  if (controls == nullptr) return;
  // The bank chosen in the dialog stays the current bank for the rest of the run.
  std::string bank = QFile::encodeName(Program().PresetFile).toStdString();
  FrmPresets dialog(MainWindowPresetsHost(*controls, &bank), this);
  RunModal(&dialog, dialog.windowTitle());
  Program().PresetFile = QFile::decodeName(QByteArray::fromStdString(bank));
}

}  // namespace kv::shell
