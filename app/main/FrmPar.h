// The main equalizer window: its load, activation and unload, the pop-up
// menu that holds every command, and the enabling of the editing controls.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/equalizer/ui/FrontPanel.h"
#include "app/monitor/FrmMonitor.h"
#include "app/main/HelpWindow.h"

namespace kv::shell {
class FileCommands;
}

namespace kv::shell {

class Transport;
class LoudnessMatch;

// The output device the preview uses: the last index whose name equals
// `deviceName` exactly; when none does, index 0, and `deviceName` becomes the
// name of device 0 (empty when there is no device).
int16_t ChooseOutputDevice(const std::vector<std::string>& names, std::string& deviceName);

// The names of the output devices, index 0 upward, as the engine lists them.
std::vector<std::string> OutputDeviceNames();

class FrmPar : public QWidget {
  Q_OBJECT
 public:
  explicit FrmPar(QWidget* parent = nullptr);
  ~FrmPar() override;

  // The load: settings, leftover working copies, this instance's paths,
  // meters and digits, position, the no-file state of every control.
  void Load();
  // Runs at every activation: the output device, tip 1 the first time.
  void Activate();
  // After the first open: the editing controls and their menu items.
  void EnableEditing();

  kv::ui::FrontPanel& Front() { return front_; }
  QMenu* PopupMenu() const { return menu_; }
  // A menu item by its name ("MenuOpen", "MenuHelp", ...).
  QAction* MenuItem(const QString& name) const;
  HelpWindow* Help() const { return help_; }
  // The sound-file commands (Open, Save, Save As, Undo, Redo, Process, Info).
  FileCommands* Files() const { return files_; }
  // Opens the pop-up menu at a screen position (also the menu key and
  // Shift+F10, at the window's centre).
  void OpenMenu(const QPoint& globalPos);

  // The monitor window, made hidden at the load.
  kv::monitor::FrmMonitor* Monitor() const { return monitor_; }
  Transport* TransportControls() const { return transport_; }
  LoudnessMatch* Match() const { return match_; }
  // The Preferences and Monitor menu items.
  void ShowPreferences();
  void ToggleMonitor();

  // Windows that the unload closes (information, monitor); later parts add theirs.
  void AddOwnedWindow(QWidget* w) { owned_.push_back(w); }

  // Opens `path` (native bytes) through Program().OpenFile, as the Open
  // command does once its file is chosen: a file named on the command line,
  // handed over by a second start, or dropped on the window. Waits while a
  // modal dialog is up. While no OpenFile is plugged in, it says that
  // opening is not available yet.
  void OpenFromOutside(const std::string& path);
  // Restored if minimised, raised and activated (with a dialog that is up in
  // front of it): a second start asked for the running window.
  void ComeForward();
  // The file named on the command line: opened after the first activation.
  void OpenAtStart(const std::string& path) { openAtStart_ = path; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QAction* AddItem(const char* name, const QString& caption);
  void AddSeparator(int number);
  void BuildMenu();
  void AddShortcuts();
  void ShowHelp();
  bool Unload();  // false when the user cancelled
  void ShowPresets();

  kv::ui::FrontPanel front_;
  QMenu* menu_ = nullptr;
  QPointer<HelpWindow> help_;
  FileCommands* files_ = nullptr;
  std::vector<QPointer<QWidget>> owned_;
  QPointer<kv::monitor::FrmMonitor> monitor_;
  Transport* transport_ = nullptr;
  LoudnessMatch* match_ = nullptr;
  bool unloaded_ = false;
  std::string openAtStart_;
};

}  // namespace kv::shell
