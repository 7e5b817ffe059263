#include "app/dialogs/FrmPresets.h"

#include <QApplication>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <thread>
#include <QVBoxLayout>
#include <QScreen>
#include <utility>

#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/Twips.h"
#include "app/files/Headroom.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"

namespace kv::shell {

using kv::presets::Latin1ToUtf8;
using kv::presets::PresetRecord;
using kv::presets::StoredName;
using kv::presets::TrimmedName;
using kv::presets::Utf8ToLatin1;
using kv::ui::Px;
using kv::ui::PxRect;

namespace {

template <class W>
W* Place(W* w, const char* name, int left, int top, int width, int height) {
  w->setObjectName(QLatin1String(name));
  w->setGeometry(PxRect(left, top, width, height));
  return w;
}

// A stored name as the person reads it: Latin-1 to text, blanks removed.
QString Shown(const std::string& stored) {
  return QString::fromStdString(Latin1ToUtf8(TrimmedName(stored)));
}

void Tell(QWidget* parent, const QString& text) {
  ShowMessage(parent, QMessageBox::NoIcon, kAppTitle, text);
}

bool Confirm(QWidget* parent, const QString& text) {
  return ShowMessage(parent, QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                     QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

FrmPresets::FrmPresets(PresetsHost host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      host_(std::move(host)) {
  setObjectName(QStringLiteral("frmPresets"));
  setWindowTitle(QStringLiteral("Presets"));
  setFixedSize(kv::ui::PxSize(4350, 3390));

  auto* panel = Place(new QWidget(this), "Panel1", 0, 0, 4350, 2655);
  if (host_.panelColor.isValid()) {
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, host_.panelColor);
    panel->setPalette(pal);
    panel->setAutoFillBackground(true);
  }

  Place(new QLabel(QStringLiteral("Preset name:"), panel), "Label1", 240, 120, 1575, 255);
  name_ = Place(new QLineEdit(panel), "Text1", 240, 360, 2775, 285);
  // Longer names are refused at Add with a message: a box that cut a pasted
  // name to its limit would store another name than the one given, silently.
  name_->setMaxLength(4 * static_cast<int>(kv::presets::kNameBytes));
  bank_ = Place(new QPushButton(QStringLiteral("&Bank"), panel), "LoadBankCommand", 3240, 360, 855, 255);
  Place(new QLabel(QStringLiteral("Presets:"), panel), "Label2", 240, 720, 1095, 255);
  list_ = Place(new QListWidget(panel), "List1", 240, 960, 2775, 1425);
  load_ = Place(new QPushButton(QStringLiteral("&Load"), panel), "LoadCommand", 3240, 960, 855, 255);
  add_ = Place(new QPushButton(QStringLiteral("&Add"), panel), "AddCommand", 3240, 1320, 855, 255);
  update_ = Place(new QPushButton(QStringLiteral("&Update"), panel), "UpdateCommand", 3240, 1680, 855, 255);
  delete_ = Place(new QPushButton(QStringLiteral("&Delete"), panel), "DeleteCommand", 3240, 2040, 855, 255);
  ok_ = Place(new QPushButton(QStringLiteral("OK"), this), "Command1", 120, 2880, 975, 375);
  cancel_ = Place(new QPushButton(QStringLiteral("Cancel"), this), "Command2", 3240, 2880, 975, 375);
  ok_->setDefault(true);
  for (QPushButton* b : {bank_, load_, add_, update_, delete_, cancel_}) b->setAutoDefault(false);

  connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) { add_->setEnabled(!t.isEmpty()); });
  connect(list_, &QListWidget::itemClicked, this, [this] {
    if (list_->currentRow() >= 0) SetEntryButtons(true);
  });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
    if (LoadSelected()) SetEntryButtons(true);
  });
  connect(load_, &QPushButton::clicked, this, [this] { LoadSelected(); });
  connect(add_, &QPushButton::clicked, this, &FrmPresets::AddPreset);
  connect(update_, &QPushButton::clicked, this, &FrmPresets::UpdatePreset);
  connect(delete_, &QPushButton::clicked, this, &FrmPresets::DeletePreset);
  connect(bank_, &QPushButton::clicked, this, &FrmPresets::ChooseBank);
  connect(ok_, &QPushButton::clicked, this, &FrmPresets::accept);
  connect(cancel_, &QPushButton::clicked, this, &FrmPresets::reject);  // Esc as well

  // Centred on the screen.
  if (QScreen* s = QApplication::primaryScreen()) {
    const QRect sr = s->geometry();
    move(sr.x() + (sr.width() - width()) / 2, sr.y() + (sr.height() - height()) / 2);
  }
  ReadCurrentBank();
}

void FrmPresets::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  name_->setFocus();
}

void FrmPresets::SetEntryButtons(bool enabled) {
  load_->setEnabled(enabled);
  // An imported file's preset is not the bank's: nothing to replace or delete.
  update_->setEnabled(enabled && !import_);
  delete_->setEnabled(enabled && !import_);
}

void FrmPresets::ReadCurrentBank() {
  chosen_.reset();
  import_.reset();
  importChosen_ = false;
  SetEntryButtons(false);
  add_->setEnabled(false);
  std::string error;
  if (!kv::presets::ReadBank(*host_.bankPath, bankData_, error)) {
    // An unreadable bank lists nothing; saying so beats an empty list that
    // looks like a bank without presets.
    ShowMessage(this, QMessageBox::Warning, kAppTitle, QString::fromStdString(error));
  }
  FillList();
  add_->setEnabled(!name_->text().isEmpty());
}

void FrmPresets::FillList(long select) {
  list_->clear();
  if (import_) {
    list_->addItem(QString::fromStdString(Latin1ToUtf8(StoredName(import_->record))));
    if (select >= 0) list_->setCurrentRow(0);
    return;
  }
  for (const auto& entry : bankData_.List)
    list_->addItem(QString::fromStdString(Latin1ToUtf8(entry.Name)));
  if (select >= 0) list_->setCurrentRow(static_cast<int>(select));
}

PresetRecord* FrmPresets::SelectedRecord() {
  const int row = list_->currentRow();
  if (row < 0 || list_->selectedItems().isEmpty()) return nullptr;
  if (import_) return row == 0 ? &import_->record : nullptr;
  if (static_cast<size_t>(row) >= bankData_.List.size()) return nullptr;
  return &bankData_.Records[bankData_.List[static_cast<size_t>(row)].Index];
}

bool FrmPresets::LoadSelected() {
  PresetRecord* r = SelectedRecord();
  if (r == nullptr) return false;
  // The rate test may lower range maximums in the record in memory; that
  // alone does not make the bank modified.
  const std::string why = kv::presets::CheckPresetRate(*r, host_.rate);
  if (!why.empty()) {
    chosen_.reset();
    importChosen_ = false;
    Tell(this, QString::fromStdString(why));
    return false;
  }
  if (import_) {
    // What became of each line of the file, before the preset is chosen.
    const QString volume = QString::fromStdString(kv::files::SignedDb(import_->volumeDb, 2));
    ShowImportReport(this, QString::fromStdString(kv::presets::ImportReport(*import_)) +
                               QStringLiteral("\nOK applies the bands; the volume slider stays as it is (the fit "
                                              "asks for a volume of ") +
                               volume + QStringLiteral(" dB)."));
  }
  name_->setText(Shown(StoredName(*r)));
  name_->selectAll();
  name_->setFocus();
  if (import_) {
    chosen_.reset();
    importChosen_ = true;
  } else {
    chosen_ = bankData_.List[static_cast<size_t>(list_->currentRow())].Index;
    importChosen_ = false;
  }
  return true;
}

void FrmPresets::AddPreset() {
  // A name the bank cannot hold exactly is refused, never cut or changed.
  if (const std::string why = kv::presets::PresetNameRefusal(name_->text().toStdString()); !why.empty()) {
    Tell(this, QString::fromStdString(why));
    name_->selectAll();
    name_->setFocus();
    return;
  }
  const std::string typed = Utf8ToLatin1(name_->text().toStdString());
  for (const auto& entry : bankData_.List) {
    if (!entry.Name.empty() && entry.Name[0] != '\0' && kv::presets::SameName(entry.Name, typed)) {
      Tell(this, QStringLiteral("A presets with the name ") + Shown(typed) +
                     QStringLiteral(" already exists. To create a new preset use another name. To replace an "
                                    "existing preset use the Update button."));
      return;
    }
  }
  PresetRecord r;
  if (import_)
    r = import_->record;  // the imported bands go into the bank that was open
  else if (host_.capture)
    host_.capture(r);
  kv::presets::SetName(r, typed);
  bankData_.Records.push_back(r);
  const size_t at = kv::presets::InsertListEntry(bankData_, bankData_.Records.size() - 1);
  if (import_) {
    // Back to the bank, on its new preset; a chosen import is this record now.
    if (importChosen_) chosen_ = bankData_.Records.size() - 1;
    import_.reset();
    importChosen_ = false;
  }
  FillList(static_cast<long>(at));
  SetEntryButtons(true);
  bankData_.Modified = true;
}

void FrmPresets::UpdatePreset() {
  PresetRecord* r = SelectedRecord();
  if (r == nullptr) return;
  if (!Confirm(this, QStringLiteral("Are you sure you want to replace ") + Shown(StoredName(*r)) +
                         QStringLiteral(" with the current settings ?")))
    return;
  PresetRecord fresh = *r;
  if (host_.capture) host_.capture(fresh);
  std::copy(std::begin(r->Name), std::end(r->Name), std::begin(fresh.Name));
  *r = fresh;
  bankData_.Modified = true;
}

void FrmPresets::DeletePreset() {
  PresetRecord* r = SelectedRecord();
  if (r == nullptr) return;
  if (!Confirm(this, QStringLiteral("Are you sure you want to delete ") + Shown(StoredName(*r)) +
                         QStringLiteral(" ?")))
    return;
  // The record stays in the array but is no longer listed, so it is not written.
  bankData_.List.erase(bankData_.List.begin() + list_->currentRow());
  FillList();
  SetEntryButtons(false);
  name_->clear();
  add_->setEnabled(false);
  name_->setFocus();
  bankData_.Modified = true;
}

void FrmPresets::ChooseBank() {
  if (bankData_.Modified) {
    const auto answer = ShowMessage(
        this, QMessageBox::Information, QStringLiteral("Current file not saved"),
        QStringLiteral("Save changes to ") + QString::fromStdString(*host_.bankPath) + QStringLiteral(" ?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel) return;
    if (answer == QMessageBox::Yes) {
      std::string error;
      if (!WriteCurrentBank(error)) {
        ShowMessage(this, QMessageBox::Critical, kAppTitle, QString::fromStdString(error));
        return;  // the changes are still here; nothing is lost
      }
    }
  }
  const std::string path = host_.chooseBank ? host_.chooseBank(this) : std::string();
  if (path.empty()) return;
  if (kv::presets::IsEqImportName(path)) {
    ShowImport(path);
    return;
  }
  if (!kv::presets::HasBankName(path)) {
    ShowMessage(this, QMessageBox::Critical, kAppTitle, QStringLiteral("Invalid file format."));
    return;
  }
  *host_.bankPath = path;
  list_->clear();
  name_->clear();
  ReadCurrentBank();
  name_->setFocus();
}

bool FrmPresets::ShowImport(const std::string& path) {
  kv::presets::EqImport imp;
  std::string error;
  if (!kv::presets::ReadEqImportFile(path, imp, error)) {
    ShowMessage(this, QMessageBox::Critical, kAppTitle, QString::fromStdString(error));
    return false;
  }
  // The bank that was open is read again, as a switch to another bank would
  // drop its unsaved changes (the question before the chooser kept them if
  // wanted); it stays the bank that Add stores into.
  ReadCurrentBank();
  // The fit takes a good part of a second at most; the window stays live.
  auto job = std::make_shared<kv::presets::EqImport>(std::move(imp));
  const int32_t rate = host_.rate;
  const std::string name = kv::presets::ImportPresetName(path);
  SetFitting(true);
  fitJob_ = job;
  fitThread_ = std::thread([this, job, rate, name] {
    kv::presets::MapEqImport(*job, rate, name);
    // Queued to the window's thread by name (nothing allocated here for it);
    // dropped when the dialog is gone by then, which joined this thread.
    QMetaObject::invokeMethod(this, "FitDone", Qt::QueuedConnection);
  });
  return true;
}

void FrmPresets::SetFitting(bool on) {
  fitting_ = on;
  if (on) {
    BusyPointerOn();
  } else {
    BusyPointerOff();
  }
  for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(name_), static_cast<QWidget*>(bank_),
                     static_cast<QWidget*>(ok_)})
    w->setEnabled(!on);
  if (on) SetEntryButtons(false);
  add_->setEnabled(!on && !name_->text().isEmpty());
}

void FrmPresets::FitDone() {
  // The join orders the result's reads after the thread's writes.
  fitThread_.join();
  std::shared_ptr<kv::presets::EqImport> job = std::move(fitJob_);
  ImportFitted(std::move(*job));
}

void FrmPresets::ImportFitted(kv::presets::EqImport imp) {
  SetFitting(false);
  import_ = std::move(imp);
  name_->clear();
  FillList();
  SetEntryButtons(false);
  name_->setFocus();
}

FrmPresets::~FrmPresets() {
  if (fitThread_.joinable()) {
    // Closed while fitting: the thread owns its data; wait for it here.
    fitThread_.join();
    BusyPointerOff();
  }
}

void ShowImportReport(QWidget* parent, const QString& text) {
  QDialog d(parent);
  d.setWindowTitle(kAppTitle);
  d.setObjectName(QStringLiteral("importReport"));
  auto* layout = new QVBoxLayout(&d);
  auto* view = new QPlainTextEdit(&d);
  view->setObjectName(QStringLiteral("reportText"));
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setPlainText(text);
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &d);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  layout->addWidget(buttons);
  // However long the report, the window stays this size and its text scrolls.
  d.resize(kv::ui::Px(9600), kv::ui::Px(6000));
  d.setMaximumSize(kv::ui::Px(14400), kv::ui::Px(9600));
  RunModal(&d, text);
}

bool FrmPresets::WriteCurrentBank(std::string& error) {
  // The user's bank is made, with its folder, only once there is something to store.
  if (bankData_.Modified && !bankData_.List.empty() && !kv::presets::MakeBankFolder(*host_.bankPath, error))
    return false;
  return kv::presets::WriteBank(*host_.bankPath, bankData_, error);
}

void FrmPresets::accept() {
  std::string error;
  if (!WriteCurrentBank(error)) {
    // The old bank is whole (it is replaced atomically); the dialog stays
    // open so that the presets in memory are not lost with it.
    ShowMessage(this, QMessageBox::Critical, kAppTitle, QString::fromStdString(error));
    return;
  }
  const PresetRecord* chosen = importChosen_ && import_ ? &import_->record
                               : chosen_                 ? &bankData_.Records[*chosen_]
                                                         : nullptr;
  if (chosen != nullptr && host_.apply) {
    const std::string why = host_.apply(*chosen);
    if (!why.empty()) ShowMessage(this, QMessageBox::Warning, kAppTitle, QString::fromStdString(why));
  }
  QDialog::accept();
}

std::string ChoosePresetBank(QWidget* parent, const QString& folder) {
  QFileDialog dialog(parent, QStringLiteral("Open File"), folder, QStringLiteral("Preset Files (*.prs);;EQ Text Files (*.txt)"));
  dialog.setObjectName(QStringLiteral("CommonDialog1"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (RunModal(&dialog, QStringLiteral("Open File")) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::string ApplyPresetToControls(kv::ui::BandControls& controls, const PresetRecord& r) {
  using kv::presets::kTrue;
  if (std::string why = kv::presets::CheckRecord(r); !why.empty()) return why;
  kv::eq::BandModel& m = controls.Model();
  const auto frequency = [&](int band, int16_t min, int16_t max, int32_t freq, int16_t log) {
    m.RangeMin[band] = min;
    m.RangeMax[band] = max;
    m.ScaleMode[band] = log == kTrue ? 1 : 2;
    m.Frequency[band] = freq;
  };
  // The shelves first, then the parametric bands, each in the order a
  // person would set its controls.
  const kv::presets::ShelfBlock* shelves[2] = {&r.High, &r.Low};
  const int shelfBand[2] = {kv::eq::kHighShelf, kv::eq::kLowShelf};
  for (int i = 0; i < 2; ++i) {
    const kv::presets::ShelfBlock& s = *shelves[i];
    const int band = shelfBand[i];
    frequency(band, s.RangeMin, s.RangeMax, s.Frequency, s.LogFlag);
    controls.SetFrequencyKnob(band, std::clamp(kv::eq::PositionFromFrequency(m, band), 1, 100));
    controls.SetBandOn(band, s.OnFlag == kTrue);
    controls.SetGainKnob(band, s.Gain);
  }
  for (int band = 0; band < kv::eq::kParametricBands; ++band) {
    const kv::presets::ParametricBlock& p = r.Band[band];
    frequency(band, p.RangeMin, p.RangeMax, p.Frequency, p.LogFlag);
    m.WidthFactor[band] = p.WidthFactor;
    controls.SetFrequencyKnob(band, std::clamp(kv::eq::PositionFromFrequency(m, band), 1, 100));
    // The type toggle is pressed for type 0, that is for a false type flag.
    controls.SetFilterTypePressed(band, p.TypeFlag != kTrue);
    controls.SetWidthKnob(band, p.WidthKnob);
    controls.SetBandOn(band, p.OnFlag == kTrue);
    controls.SetGainRangePressed(band, p.GainRangeFlag == kTrue);
    controls.SetGainKnob(band, p.Gain);
  }
  return {};
}

PresetsHost MainWindowPresetsHost(kv::ui::BandControls& controls, std::string* bankPath) {
  PresetsHost host;
  host.bankPath = bankPath;
  host.rate = Program().SoundFile.SampleRate;
  host.panelColor = Program().SharedBackColor;
  host.capture = [&controls](PresetRecord& r) {
    kv::presets::CaptureSettings(r, controls.Model(), controls.Controls());
  };
  host.apply = [&controls](const PresetRecord& r) { return ApplyPresetToControls(controls, r); };
  // Bank starts where it was last used, else in the folder of the bank now
  // open (the user's data folder, at first), else the home folder.
  host.chooseBank = [bankPath](QWidget* parent) {
    ProgramState& prog = Program();
    QString fallback = QFileInfo(QFile::decodeName(QByteArray::fromStdString(*bankPath))).absolutePath();
    if (!QFileInfo(fallback).isDir()) fallback = QDir::homePath();
    QString folder = QFile::decodeName(QByteArray::fromStdString(prog.Settings.BankFolder));
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = fallback;
    const std::string chosen = ChoosePresetBank(parent, folder);
    if (!chosen.empty())
      prog.Settings.BankFolder =
          QFile::encodeName(QFileInfo(QFile::decodeName(QByteArray::fromStdString(chosen))).absolutePath()).toStdString();
    return chosen;
  };
  return host;
}

}  // namespace kv::shell
