// The presets dialog frmPresets: lists the presets of one bank file, adds,
// updates and deletes them in memory, switches to another bank, and on OK
// writes the bank back (when it changed) and applies the preset chosen with
// Load.
//
// The dialog reaches the rest of the program only through PresetsHost, so
// that it applies a preset through the very paths a user's action takes (the
// main window supplies them) and tests can drive it on a bare band model.
#pragma once

#include <QColor>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>

#include "app/presets/EqImport.h"

#include "app/presets/Presets.h"

namespace kv::shell {

struct PresetsHost {
  // The current bank path; Bank replaces it for the rest of the run.
  std::string* bankPath = nullptr;
  // The sample rate of the open file, for the rate test.
  int32_t rate = 44100;
  QColor panelColor;
  // Fills every field of the record but its name from the current settings.
  std::function<void(kv::presets::PresetRecord&)> capture;
  // Applies the record as a user's actions would; a message when it was
  // refused (a damaged record), else empty.
  std::function<std::string(const kv::presets::PresetRecord&)> apply;
  // The bank chooser (an open-file dialog); empty when the user cancelled.
  // A parametric-EQ text file (IsEqImportName) may be chosen in place of a
  // bank: the dialog then lists its one preset, mapped at `rate`, while the
  // bank that was open stays the one Add stores into and OK writes.
  std::function<std::string(QWidget* parent)> chooseBank;
};

// The import report: a window of bounded size whose text scrolls, with OK.
void ShowImportReport(QWidget* parent, const QString& text);

class FrmPresets : public QDialog {
  Q_OBJECT
 public:
  explicit FrmPresets(PresetsHost host, QWidget* parent = nullptr);
  ~FrmPresets() override;

  QLineEdit* nameBox() const { return name_; }
  QListWidget* presetList() const { return list_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* updateButton() const { return update_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* bankButton() const { return bank_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  const kv::presets::Bank& bank() const { return bankData_; }
  // The array index of the record chosen by the last successful Load.
  std::optional<size_t> chosen() const { return chosen_; }
  // The imported file listed in place of the bank, if any, and whether its
  // preset is the one chosen by Load.
  const kv::presets::EqImport* imported() const { return import_ ? &*import_ : nullptr; }
  bool importChosen() const { return importChosen_; }
  // True while a chosen EQ file is being fitted (on a thread of its own,
  // under the busy pointer; the dialog's buttons but Cancel wait for it).
  bool fitting() const { return fitting_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ReadCurrentBank();
  // WriteBank of the current bank, its folder made first when needed.
  bool WriteCurrentBank(std::string& error);
  void FillList(long select = -1);
  void SetEntryButtons(bool enabled);
  // The record of the selected entry, or null when none is selected.
  kv::presets::PresetRecord* SelectedRecord();
  bool LoadSelected();
  void AddPreset();
  void UpdatePreset();
  void DeletePreset();
  void ChooseBank();
  // Lists the text file's one preset in place of the bank; false (with the
  // message shown) when it cannot be read.
  bool ShowImport(const std::string& path);
  // The fit is done (queued from its thread): join it, list its preset.
  Q_INVOKABLE void FitDone();
  void ImportFitted(kv::presets::EqImport imp);
  void SetFitting(bool on);

  PresetsHost host_;
  kv::presets::Bank bankData_;
  std::optional<size_t> chosen_;
  std::optional<kv::presets::EqImport> import_;
  bool importChosen_ = false;
  std::thread fitThread_;
  std::shared_ptr<kv::presets::EqImport> fitJob_;
  bool fitting_ = false;

  QLineEdit* name_;
  QListWidget* list_;
  QPushButton* bank_;
  QPushButton* load_;
  QPushButton* add_;
  QPushButton* update_;
  QPushButton* delete_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// The bank chooser of the main window: the open-file dialog for preset files,
// starting in `folder`.
std::string ChoosePresetBank(QWidget* parent, const QString& folder = {});

}  // namespace kv::shell

namespace kv::ui {
class BandControls;
}

namespace kv::shell {

// Applies a record through the main window's controls, band by band as a
// person would set them, so that readouts, lamps, the curve and a playing
// preview follow. A damaged record is refused (its message) and changes nothing.
std::string ApplyPresetToControls(kv::ui::BandControls& controls, const kv::presets::PresetRecord& r);

// The host for the main window's presets dialog: the program's bank path,
// rate and colour, its controls for capture and apply, the bank chooser.
PresetsHost MainWindowPresetsHost(kv::ui::BandControls& controls, std::string* bankPath);

}  // namespace kv::shell
