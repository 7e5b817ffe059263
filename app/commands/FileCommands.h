// The sound-file commands of the main window: Open, Save, Save As, Undo,
// Redo, Process and Info, and the working-copy state they move through
// (ProgramState: SourcePath, CurrentPath, WorkingSlot, UndoToOriginal,
// Modified).
//
// A process runs on a worker thread, one run at a time (the offline routines
// keep their block and section state in the library). Meanwhile the progress
// window's bar moves, the main window is disabled under the busy pointer, and
// nothing can start a second run; a close of the main window waits for the
// end of the run and asks its question then.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/files/WaveFile.h"
#include "platform/profile/atomic_file.h"
#include "app/dialogs/FrmInfo.h"
#include "app/dialogs/FrmPct.h"
#include "app/main/Program.h"

namespace kv::shell {

class FrmPar;

// What a file dialog asks for.
struct FileDialogRequest {
  QString title;   // "Open File" or "Save File As"
  QString filter;  // "Wave Files (*.wav)"
  bool save = false;
  QString folder;    // where the dialog starts
  QString fileName;  // the name filled in (Save As: the opened file's)
};

// The folder a file dialog starts in: `last` (the settings' folder last used
// for it) while it is a folder, else `fallback`.
QString StartFolder(const std::string& last, const QString& fallback);
// The folder of a chosen file, as the settings keep it.
std::string FolderOf(const QString& chosen);

// Chooses a file for a request; an empty answer means Cancel. The program's
// chooser is Qt's own (non-native) file dialog; tests put theirs in its place.
using FileChooser = std::function<QString(QWidget* parent, const FileDialogRequest&)>;
void SetFileChooser(FileChooser chooser);  // an empty function restores the dialog

// Test hook: called on the worker thread before each block of a run is read,
// after that block's progress went to the window (stage, block, blocks), so
// that a test can hold a run where it wants. Set it only while no run is going.
using ProcessGate = std::function<void(kv::files::ProcessStage, int32_t k, int32_t blocks)>;
void SetProcessGate(ProcessGate gate);

// The leading decimal number of a text: blanks, a sign, digits with a period
// as decimal point, an exponent; 0 when the text does not start with one.
double LeadingNumber(const QString& text);

// Length in the form "0.0#": one or two decimals, rounded (10 -> "10.0",
// 2.5 -> "2.5", 3.456 -> "3.46").
QString LengthText(double seconds);

// The last `count` characters of a path (all of it when shorter).
QString PathTail(const QString& path, int count);

class FileCommands : public QObject {
  Q_OBJECT
 public:
  explicit FileCommands(FrmPar* main);
  ~FileCommands() override;

  // The menu commands.
  void Open();          // the save question, OpenSoundFile with the dialog, then the steps after it
  void Save();
  void SaveAs();        // SaveCopyAs
  void Undo();
  void Redo();
  void Process();       // CheckProcessable, then the process preferences dialog
  void ToggleInfo();    // the Info item: show the window, or close it when checked

  // The Open command for a path chosen elsewhere (a second instance's hand-over).
  void OpenPath(const std::string& path);
  // Before an Open drops a processed result that is not saved: the exit's
  // question "Save changes to ... ?" (Yes saves as Save does, No drops it,
  // Cancel keeps everything). True when the Open may go on.
  bool SaveChangesFirst();
  // The exit question's Yes: the current working copy replaces the opened
  // file. False when it could not (the message has been shown).
  bool SaveOverSource();

  // The process flows, started by the preferences dialog's OK.
  void ProcessOnly();
  void ScanAndProcess(double normalizeLevel);
  // The loudness flow: the volume that puts the integrated loudness at
  // targetLufs, lowered to keep the true peak at or below ceilingDbtp.
  void NormaliseLoudness(double targetLufs, double ceilingDbtp);

  // Whether a process is running.
  bool Running() const { return worker_.joinable(); }
  // Closes the main window once the running process has ended.
  void CloseWhenDone() { closeWhenDone_ = true; }

  // The information window (created hidden by the first header read).
  FrmInfo* Info() const { return info_; }
  FrmPct* Progress() const { return pct_; }

  // The caption for the current state.
  QString Caption() const;

  // SoundFileInfo of the current file is read through this (it fills the
  // information window).
  kv::files::HeaderResult ReadWaveHeader(const std::string& path);
  void UpdateFileFacts();

 private:
  enum class OpenResult { kCancelled, kRefused, kOpened };
  OpenResult OpenSoundFile(const std::string* chosen);
  void AfterOpen(OpenResult result);
  void SwitchCurrentFile(const std::string& path);
  void StopPreview();
  void SetItem(const char* name, bool enabled);
  // What a run does: the plain flow, the peak or the loudness flow.
  struct RunChoice {
    bool normalize = false;
    double level = 0.0;
    bool loudness = false;
    double targetLufs = -16.0, ceilingDbtp = -1.0;
  };
  void StartRun(const RunChoice& choice);
  Q_INVOKABLE void OnProgress();  // queued from the worker
  Q_INVOKABLE void OnRunDone();   // queued from the worker
  FrmInfo* EnsureInfo();
  QWidget* Window() const;

  FrmPar* main_;
  QPointer<FrmInfo> info_;
  QPointer<FrmPct> pct_;

  // The run. The worker writes these; the GUI reads them after the queued
  // notices (progress through the atomics, the result after the join).
  std::thread worker_;
  std::atomic<int32_t> barRight_{0};
  std::atomic<int> barStage_{0};  // 0 scanning, 1 processing
  std::atomic<int> barPercent_{0};  // the stage's share done, 0 .. 100
  std::atomic<bool> stopRun_{false};  // Cancel in the progress window
  std::unique_ptr<kv::profile::ReplacingFile> runOut_;  // the target's replacement, committed when whole
  std::atomic<bool> progressQueued_{false};
  kv::files::ProcessResult runResult_;
  bool runNormalize_ = false;
  std::string runTarget_;
  Slot runSlot_ = kOpenedFile;
  bool closeWhenDone_ = false;
  std::string pendingOpen_;
  bool hasPendingOpen_ = false;
};

}  // namespace kv::shell
