#include "app/commands/FileCommands.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "app/equalizer/BandModel.h"
#include "app/dialogs/FrmInfo.h"
#include "app/main/FrmPar.h"
#include "app/dialogs/FrmPct.h"
#include "app/dialogs/FrmProcessPrefs.h"
#include "app/files/Loudness.h"
#include "app/dialogs/FrmTips.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "platform/profile/atomic_file.h"

namespace kv::shell {

namespace files = kv::files;

namespace {

const QString kNoticeTitle = QStringLiteral("NOTICE !");
const QString kWaveFilter = QStringLiteral("Wave Files (*.wav)");

FileChooser& Chooser() {
  static FileChooser chooser;
  return chooser;
}

ProcessGate& Gate() {
  static ProcessGate gate;
  return gate;
}

QString DialogChoice(QWidget* parent, const FileDialogRequest& r) {
  QFileDialog dialog(parent, r.title, r.folder, r.filter);
  dialog.setObjectName(r.save ? QStringLiteral("SaveFileDialog") : QStringLiteral("OpenFileDialog"));
  // Qt's own dialog: the same on every desktop, and one that tests can drive.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (r.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before overwriting
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    if (!r.fileName.isEmpty()) dialog.selectFile(QDir(r.folder).filePath(r.fileName));
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  ModalLog().push_back(r.title + QStringLiteral(": ") + r.filter);
  TestTrace(QStringLiteral("modal: ") + r.title + QStringLiteral(": ") + r.filter);
  if (const int ms = AutoCloseMs(); ms >= 0) {
    // Under the test hook nobody picks a file: the dialog is cancelled.
    QPointer<QFileDialog> guard(&dialog);
    QTimer::singleShot(ms, &dialog, [guard] {
      if (guard && guard->isVisible()) guard->reject();
    });
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

QString Choose(QWidget* parent, const FileDialogRequest& r) {
  if (Chooser()) return Chooser()(parent, r);
  return DialogChoice(parent, r);
}

QString Decode(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
std::string Encode(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WavSpelling(const std::string& name) {
  if (name.size() < 3) return false;
  const std::string last = name.substr(name.size() - 3);
  return last == "wav" || last == "WAV";
}

// The working copies a process reads and writes for a slot, and the slot after it.
struct ProcessRoute {
  std::string source, target;
  Slot slotAfter;
};

ProcessRoute RouteFor(const ProgramState& p) {
  if (p.WorkingSlot == kWorkingCopy1) return {p.WorkingCopy1, p.WorkingCopy2, kWorkingCopy2};
  if (p.WorkingSlot == kWorkingCopy2) return {p.WorkingCopy2, p.WorkingCopy1, kWorkingCopy1};
  return {p.SourcePath, p.WorkingCopy1, kWorkingCopy1};
}

// The file that holds the current state.
const std::string& CurrentFileOf(const ProgramState& p) {
  if (p.WorkingSlot == kWorkingCopy1) return p.WorkingCopy1;
  if (p.WorkingSlot == kWorkingCopy2) return p.WorkingCopy2;
  return p.SourcePath;
}

// Tells the information window whenever a header read derived the facts.
class InfoFiller final : public files::FileFactsObserver {
 public:
  explicit InfoFiller(std::function<FrmInfo*()> window) : window_(std::move(window)) {}
  void FileFactsChanged(const files::SoundFileInfo& info, const std::string&) override {
    if (FrmInfo* w = window_()) w->Fill(info, Decode(Program().SourcePath), QDateTime::currentDateTime());
  }

 private:
  std::function<FrmInfo*()> window_;
};

}  // namespace

void SetFileChooser(FileChooser chooser) { Chooser() = std::move(chooser); }

QString StartFolder(const std::string& last, const QString& fallback) {
  const QString folder = Decode(last);
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return fallback;
}

std::string FolderOf(const QString& chosen) { return Encode(QFileInfo(chosen).absolutePath()); }
void SetProcessGate(ProcessGate gate) { Gate() = std::move(gate); }

// ---- Small forms ------------------------------------------------------------

double LeadingNumber(const QString& text) {
  int i = 0;
  const int n = static_cast<int>(text.size());
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  const int start = i;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
  int digits = 0;
  while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i, ++digits;
  if (i < n && text[i] == QLatin1Char('.')) {
    ++i;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  int end = i;
  if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
    int j = i + 1;
    if (j < n && (text[j] == QLatin1Char('-') || text[j] == QLatin1Char('+'))) ++j;
    int expDigits = 0;
    while (j < n && text[j].isDigit() && text[j].unicode() < 128) ++j, ++expDigits;
    if (expDigits > 0) end = j;
  }
  bool ok = false;
  QString number = text.mid(start, end - start);
  if (number.endsWith(QLatin1Char('.'))) number.chop(1);
  const double v = number.toDouble(&ok);  // C locale: the period is the decimal point
  return ok ? v : 0.0;
}

QString LengthText(double seconds) {
  QString t = QString::number(seconds, 'f', 2);
  if (t.endsWith(QLatin1Char('0'))) t.chop(1);
  return t;
}

QString PathTail(const QString& path, int count) {
  const QList<uint> chars = path.toUcs4();  // characters, not UTF-16 halves
  if (chars.size() <= count) return path;
  const QList<uint> tail = chars.mid(chars.size() - count);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

// ---- The commands -------------------------------------------------------------

FileCommands::FileCommands(FrmPar* main) : QObject(main), main_(main) {
  ProgramState& prog = Program();
  prog.OpenFile = [this](const std::string& path) { OpenPath(path); };
  prog.SaveOverSource = [this] { return SaveOverSource(); };
}

FileCommands::~FileCommands() {
  if (worker_.joinable()) worker_.join();
  ProgramState& prog = Program();
  prog.OpenFile = nullptr;
  prog.SaveOverSource = nullptr;
}

QWidget* FileCommands::Window() const { return main_; }

void FileCommands::SetItem(const char* name, bool enabled) {
  if (QAction* a = main_->MenuItem(QLatin1String(name))) a->setEnabled(enabled);
}

QString FileCommands::Caption() const {
  const ProgramState& prog = Program();
  QString c = QStringLiteral("Kelvara");
  if (!prog.SourceTitle.empty()) c += QStringLiteral(" - ") + Decode(prog.SourceTitle);
  if (prog.WorkingSlot != kOpenedFile) c += QStringLiteral(" [modified]");
  return c;
}

void FileCommands::StopPreview() {
  ProgramState& prog = Program();
  if (prog.PreviewRunning && prog.StopPreview) prog.StopPreview();
  prog.PreviewRunning = false;
}

FrmInfo* FileCommands::EnsureInfo() {
  if (!info_) {
    info_ = new FrmInfo(main_->MenuItem(QStringLiteral("MenuInfo")), main_);
    main_->AddOwnedWindow(info_);
  }
  return info_;
}

files::HeaderResult FileCommands::ReadWaveHeader(const std::string& path) {
  InfoFiller filler([this] { return EnsureInfo(); });
  return files::ReadWaveHeader(path, Program().SoundFile, &filler);
}

void FileCommands::UpdateFileFacts() {
  InfoFiller filler([this] { return EnsureInfo(); });
  files::UpdateFileFacts(Program().SoundFile, Program().CurrentPath, &filler);
}

FileCommands::OpenResult FileCommands::OpenSoundFile(const std::string* chosen) {
  ProgramState& prog = Program();
  std::string path;
  if (chosen != nullptr) {
    path = *chosen;
  } else {
    // Where Open was last used; the first time, the folder the program was started from.
    const QString q = Choose(Window(), {QStringLiteral("Open File"), kWaveFilter, false,
                                        StartFolder(prog.Settings.OpenFolder, prog.ProgramFolder), QString()});
    if (q.isEmpty()) return OpenResult::kCancelled;
    prog.Settings.OpenFolder = FolderOf(q);
    path = Encode(q);
  }
  if (path.empty()) return OpenResult::kCancelled;
  const std::string name = BaseName(path);
  if (!WavSpelling(name)) {
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle, QStringLiteral("Invalid file format."));
    return OpenResult::kRefused;
  }
  const std::string oldPath = prog.SourcePath;
  const std::string oldTitle = prog.SourceTitle;
  const files::SoundFileInfo oldInfo = prog.SoundFile;
  prog.SourcePath = path;
  prog.SourceTitle = name;

  const files::HeaderResult header = ReadWaveHeader(prog.SourcePath);
  std::string refusal;
  if (header.status != files::HeaderStatus::kOk)
    refusal = files::HeaderMessage(header);
  else if (refusal = files::CheckSoundFile(prog.SoundFile); refusal.empty() &&
                                                             !kv::eq::RateSupported(prog.SoundFile.SampleRate))
    refusal = kv::eq::UnsupportedRateMessage(header.sampleRate);  // as stated, unsaturated
  const bool refused = !refusal.empty();
  if (refused) {
    ShowMessage(Window(), QMessageBox::Warning, kNoticeTitle, QString::fromStdString(refusal));
    // Back to the file that was open before, in its saved form.
    prog.SourcePath = oldPath;
    prog.SourceTitle = oldTitle;
    if (prog.SourcePath.empty() || ReadWaveHeader(prog.SourcePath).status != files::HeaderStatus::kOk)
      prog.SoundFile = oldInfo;
  }
  prog.Modified = false;
  prog.WorkingSlot = kOpenedFile;
  prog.UndoToOriginal = true;
  StopPreview();
  prog.CurrentPath = prog.SourcePath;
  main_->setWindowTitle(Caption());
  for (const char* item : {"MenuUndo", "MenuSave", "MenuRedo"}) SetItem(item, false);
  main_->Front().positionCounter->requestPaint();  // the resting counter of the file now current
  return refused ? OpenResult::kRefused : OpenResult::kOpened;
}

void FileCommands::AfterOpen(OpenResult result) {
  ProgramState& prog = Program();
  if (result != OpenResult::kCancelled && !prog.SourcePath.empty()) {
    if (prog.NoFileYet) {
      main_->EnableEditing();
      prog.NoFileYet = false;
    }
    // The band reset that follows ends a preview; the engine stops with it.
    StopPreview();
    if (prog.ResetBands) prog.ResetBands();
    prog.PreviewRunning = false;
  }
  if (!prog.SourcePath.empty()) UpdateFileFacts();
}

bool FileCommands::SaveChangesFirst() {
  ProgramState& prog = Program();
  if (!prog.Modified) return true;
  // The question the exit asks, with its three answers.
  const auto answer = ShowMessage(
      Window(), QMessageBox::Information, QStringLiteral("Current file not saved"),
      QStringLiteral("Save changes to ") + Decode(prog.SourcePath) + QStringLiteral(" ?"),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (answer == QMessageBox::Cancel) return false;
  if (answer == QMessageBox::Yes) {
    Save();
    // A save that failed has said so and kept the work: nothing is opened over it.
    return !prog.Modified;
  }
  return true;
}

void FileCommands::Open() {
  if (Running()) return;
  if (!SaveChangesFirst()) return;
  AfterOpen(OpenSoundFile(nullptr));
}

void FileCommands::OpenPath(const std::string& path) {
  if (Running()) {
    // After the run, as if chosen then.
    pendingOpen_ = path;
    hasPendingOpen_ = true;
    return;
  }
  if (!SaveChangesFirst()) return;
  AfterOpen(OpenSoundFile(&path));
}

void FileCommands::SwitchCurrentFile(const std::string& path) {
  ProgramState& prog = Program();
  ReadWaveHeader(path);
  StopPreview();
  prog.CurrentPath = path;
  main_->setWindowTitle(Caption());
  SetItem("MenuUndo", false);
}

void FileCommands::Undo() {
  ProgramState& prog = Program();
  if (Running() || prog.WorkingSlot == kOpenedFile) return;
  std::string file;
  if (prog.WorkingSlot == kWorkingCopy2) {
    file = prog.WorkingCopy1;
    prog.WorkingSlot = kWorkingCopy1;
  } else if (prog.UndoToOriginal) {
    file = prog.SourcePath;
    prog.WorkingSlot = kOpenedFile;
  } else {
    file = prog.WorkingCopy2;
    prog.WorkingSlot = kWorkingCopy2;
  }
  SwitchCurrentFile(file);
  SetItem("MenuRedo", true);
}

void FileCommands::Redo() {
  ProgramState& prog = Program();
  if (Running()) return;
  std::string file;
  if (prog.WorkingSlot == kWorkingCopy1) {
    file = prog.WorkingCopy2;
    prog.WorkingSlot = kWorkingCopy2;
  } else {
    file = prog.WorkingCopy1;
    prog.WorkingSlot = kWorkingCopy1;
  }
  SwitchCurrentFile(file);
  SetItem("MenuUndo", true);
  SetItem("MenuRedo", false);
}

bool FileCommands::SaveOverSource() {
  ProgramState& prog = Program();
  StopPreview();
  if (prog.WorkingSlot == kOpenedFile) return true;  // the opened file is the current state
  const std::string& copy = CurrentFileOf(prog);
  std::string reason;
  BusyPointerOn();
  const bool saved = kv::profile::CopyFileReplacing(copy, prog.SourcePath, &reason);
  BusyPointerOff();
  if (!saved) {
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle,
                QStringLiteral("The file could not be saved: ") + QString::fromLocal8Bit(reason.c_str()));
    return false;
  }
  // Moved, as far as the working copies go.
  ::unlink(copy.c_str());
  return true;
}

void FileCommands::Save() {
  ProgramState& prog = Program();
  if (Running()) return;
  const bool moved = prog.WorkingSlot != kOpenedFile;
  // A failed save keeps every state as it was: the processed file stays
  // current and can still be saved, or saved elsewhere.
  if (!SaveOverSource()) return;
  if (moved) prog.SoundFile.DataOffset = 44;  // the working copy's header
  prog.Modified = false;
  prog.WorkingSlot = kOpenedFile;
  prog.UndoToOriginal = true;
  prog.CurrentPath = prog.SourcePath;
  main_->setWindowTitle(Caption());
  for (const char* item : {"MenuUndo", "MenuRedo", "MenuSave"}) SetItem(item, false);
}

void FileCommands::SaveAs() {
  const ProgramState& prog = Program();
  if (Running()) return;
  const std::string current = CurrentFileOf(prog);
  // Where Save As was last used, else beside the opened file; its name filled in.
  const QString sourceFolder = QFileInfo(Decode(prog.SourcePath)).absolutePath();
  const QString q = Choose(Window(), {QStringLiteral("Save File As"), kWaveFilter, true,
                                      StartFolder(Program().Settings.SaveAsFolder, sourceFolder),
                                      Decode(prog.SourceTitle)});
  if (q.isEmpty()) return;
  Program().Settings.SaveAsFolder = FolderOf(q);
  const std::string path = Encode(q);
  bool same = false;
  for (const std::string* other : {&current, &prog.WorkingCopy1, &prog.WorkingCopy2})
    // The very text, or another name (a link) of the same file.
    if (!other->empty() && (path == *other || files::SameFile(path, *other))) same = true;
  if (same) {
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle, QString::fromLatin1(files::kMsgSameFile));
    return;
  }
  std::string reason;
  BusyPointerOn();
  const bool saved = kv::profile::CopyFileReplacing(current, path, &reason);
  BusyPointerOff();
  if (!saved)
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle,
                QStringLiteral("The file could not be saved: ") + QString::fromLocal8Bit(reason.c_str()));
}

void FileCommands::ToggleInfo() {
  QAction* item = main_->MenuItem(QStringLiteral("MenuInfo"));
  if (item != nullptr && item->isChecked()) {
    if (info_) info_->close();
    item->setChecked(false);
    return;
  }
  const bool fresh = !info_;
  FrmInfo* w = EnsureInfo();
  if (fresh) UpdateFileFacts();  // the window's load fills it
  w->show();
  w->raise();
  w->activateWindow();
}

// ---- Processing ----------------------------------------------------------------

void FileCommands::Process() {
  ProgramState& prog = Program();
  if (Running()) return;
  bool active = false;
  for (int16_t g : prog.Bands.BandGains) active = active || g != 0;
  if (!active) {
    ShowMessage(Window(), QMessageBox::Warning, kAppTitle, QStringLiteral("All gains are zero !"));
    return;
  }
  if (prog.SoundFile.BitsPerSample != 16) {
    ShowMessage(Window(), QMessageBox::Warning, kNoticeTitle, QString::fromLatin1(files::kMsg16Bit));
    return;
  }
  if (prog.SoundFile.SampleRate < 16000) {
    ShowMessage(Window(), QMessageBox::Warning, kNoticeTitle, QString::fromLatin1(files::kMsgRate));
    return;
  }
  FrmProcessPrefs dialog(Window());
  dialog.ShowHeadroom({prog.CurrentPath, prog.SoundFile, BandStateOf(prog.Bands), prog.Bands.MasterGain});
  if (RunModal(&dialog, QStringLiteral("Action")) != QDialog::Accepted) return;
  if (dialog.Loudness())
    NormaliseLoudness(dialog.LoudnessTarget(), dialog.TruePeakCeiling());
  else if (dialog.Normalize())
    ScanAndProcess(dialog.NormalizeLevel());
  else
    ProcessOnly();
}

void FileCommands::ProcessOnly() { StartRun({}); }
void FileCommands::ScanAndProcess(double normalizeLevel) { StartRun({true, normalizeLevel}); }
void FileCommands::NormaliseLoudness(double targetLufs, double ceilingDbtp) {
  RunChoice c;
  c.loudness = true;
  c.targetLufs = targetLufs;
  c.ceilingDbtp = ceilingDbtp;
  StartRun(c);
}

namespace {

// Runs on the worker: the gate for tests, then the bar's state for the GUI.
class RunObserver final : public files::ProcessObserver {
 public:
  RunObserver(FileCommands* owner, std::atomic<int32_t>& right, std::atomic<int>& stage,
              std::atomic<int>& percent, std::atomic<bool>& queued)
      : owner_(owner), right_(right), stage_(stage), percent_(percent), queued_(queued) {}
  void Progress(files::ProcessStage stage, int32_t right, int32_t k, int32_t blocks) override {
    stage_.store(stage == files::ProcessStage::kScanning ? 0 : 1);
    right_.store(right);
    // The share of the stage read so far: the blocks before this one.
    percent_.store(blocks > 0 ? static_cast<int>(int64_t{100} * k / blocks) : 0);
    // One notice in the queue at a time; the GUI reads the latest values.
    if (!queued_.exchange(true)) QMetaObject::invokeMethod(owner_, "OnProgress", Qt::QueuedConnection);
    if (Gate()) Gate()(stage, k, blocks);
  }

 private:
  FileCommands* owner_;
  std::atomic<int32_t>& right_;
  std::atomic<int>& stage_;
  std::atomic<int>& percent_;
  std::atomic<bool>& queued_;
};

}  // namespace

void FileCommands::StartRun(const RunChoice& choice) {
  const bool scanFirst = choice.normalize || choice.loudness;
  ProgramState& prog = Program();
  if (Running()) return;
  const ProcessRoute route = RouteFor(prog);
  // A working copy opened as the sound file: replacing the target would replace it.
  if (files::SameFile(route.source, route.target)) {
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle, QString::fromLatin1(files::kMsgSameFile));
    return;
  }
  StopPreview();
  // The run writes a new file that replaces the target only when it is whole,
  // so a run that is cancelled or fails leaves the working copies, and what
  // Undo and Redo lead to, exactly as they were. A working copy need not
  // outlive a crash: no flush to disk.
  auto out = std::make_unique<kv::profile::ReplacingFile>();
  std::string openError;
  if (!out->Open(route.target, &openError)) {
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle,
                QStringLiteral("The file could not be processed: the working copy ") + Decode(route.target) +
                    QStringLiteral(" could not be written (") +
                    QString::fromLocal8Bit(std::strerror(out->LastErrno())) + QStringLiteral(")."));
    return;
  }
  out->SkipDiskFlush();

  files::ProcessRequest req;
  req.source = route.source;
  req.target = route.target;
  req.targetFd = out->fd();
  req.stop = &stopRun_;
  req.info = prog.SoundFile;
  req.bands = BandStateOf(prog.Bands);
  req.masterGainDb = prog.Bands.MasterGain;
  req.normalize = choice.normalize;
  req.normalizeDb = choice.level;
  req.loudness = choice.loudness;
  req.loudnessLufs = choice.targetLufs;
  req.truePeakDbtp = choice.ceilingDbtp;
  // The INFO chunk's engineer text stays empty, as kelva25-process's default.

  runNormalize_ = scanFirst;
  runTarget_ = route.target;
  runSlot_ = prog.WorkingSlot;
  runOut_ = std::move(out);
  barStage_.store(scanFirst ? 0 : 1);
  barRight_.store(0);
  barPercent_.store(0);
  progressQueued_.store(false);
  stopRun_.store(false);

  pct_ = new FrmPct(main_);
  pct_->SetStage(scanFirst ? QStringLiteral("Scanning...") : QStringLiteral("Processing..."));
  connect(pct_, &FrmPct::cancelRequested, this, [this] {
    stopRun_.store(true);
    TestTrace(QStringLiteral("process: cancel asked"));
  });
  pct_->show();
  BusyPointerOn();
  // The rest of the window waits for the run; the progress window, a window
  // of its own, stays enabled for its Cancel.
  main_->setEnabled(false);
  pct_->setEnabled(true);
  TestTrace(QStringLiteral("process: started"));

  worker_ = std::thread([this, req]() mutable {
    RunObserver observer(this, barRight_, barStage_, barPercent_, progressQueued_);
    req.observer = &observer;
    runResult_ = files::ProcessFile(req);
    QMetaObject::invokeMethod(this, "OnRunDone", Qt::QueuedConnection);
  });
}

void FileCommands::OnProgress() {
  progressQueued_.store(false);
  if (!pct_) return;
  const QString stage = barStage_.load() == 0 ? QStringLiteral("Scanning...") : QStringLiteral("Processing...");
  if (pct_->windowTitle() != stage) pct_->SetStage(stage);
  pct_->SetBar(barRight_.load());
  pct_->SetPercent(barPercent_.load());
}

void FileCommands::OnRunDone() {
  if (!worker_.joinable()) return;
  worker_.join();
  ProgramState& prog = Program();
  files::ProcessResult res = runResult_;
  std::unique_ptr<kv::profile::ReplacingFile> out = std::move(runOut_);
  BusyPointerOff();
  delete pct_.data();
  main_->setEnabled(true);
  // A whole result replaces the target; anything else is dropped with its
  // partial file, and the target stays as it was.
  std::string commitError;
  if (res.status == files::ProcessStatus::kOk && out && !out->Commit(&commitError)) {
    res.status = files::ProcessStatus::kTargetError;
    res.targetErrno = out->LastErrno();
  }
  if (out) out->Abort();
  TestTrace(res.status == files::ProcessStatus::kStopped ? QStringLiteral("process: cancelled")
                                                         : QStringLiteral("process: ended"));

  if (res.status == files::ProcessStatus::kStopped) {
    // Cancelled: the current file, the undo state and the caption as before.
  } else if (res.status != files::ProcessStatus::kOk) {
    // Nothing was replaced: every state, Undo and Redo too, stays as it was.
    const ProcessRoute route = RouteFor(prog);
    QString text = QStringLiteral("The file could not be processed: ");
    int reason = 0;
    if (res.status == files::ProcessStatus::kSourceError) {
      text += Decode(route.source) + QStringLiteral(" could not be read");
      if (::access(route.source.c_str(), R_OK) != 0) reason = errno;  // gone, or no longer ours to read
    } else if (res.status == files::ProcessStatus::kNoLoudness) {
      text = QString::fromLatin1(files::kMsgNoLoudness).chopped(1);
    } else if (res.status == files::ProcessStatus::kReadError) {
      text += Decode(route.source) + QStringLiteral(" could not be read to its end (it changed while it was processed)");
    } else {
      text += QStringLiteral("the working copy ") + Decode(route.target) + QStringLiteral(" could not be written");
      reason = res.targetErrno;
    }
    if (reason != 0) text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(reason)) + QLatin1Char(')');
    ShowMessage(Window(), QMessageBox::Critical, kAppTitle, text + QLatin1Char('.'));
  } else {
    if (!runNormalize_ && res.clips != 0)
      ShowMessage(Window(), QMessageBox::Warning, kAppTitle, QString::fromStdString(files::DistortionMessage(res.clips)));
    // The target is current: a working copy with our 44-byte header.
    prog.CurrentPath = runTarget_;
    prog.SoundFile.DataOffset = 44;
    prog.SoundFile.DataBytes = res.dataBytes;
    if (prog.WorkingSlot == kWorkingCopy2) prog.UndoToOriginal = false;
    prog.WorkingSlot = RouteFor(prog).slotAfter;
    prog.Modified = true;
    main_->setWindowTitle(Caption());
    SetItem("MenuUndo", true);
    SetItem("MenuSave", true);
    SetItem("MenuRedo", false);
    ShowTip(2, &prog.Settings.ShowTip2, Window());
  }

  if (closeWhenDone_) {
    closeWhenDone_ = false;
    hasPendingOpen_ = false;
    QTimer::singleShot(0, main_, [m = main_] { m->close(); });
  } else if (hasPendingOpen_) {
    hasPendingOpen_ = false;
    const std::string path = pendingOpen_;
    OpenPath(path);
  }
}

}  // namespace kv::shell
