// The process preferences dialog (frmProcessPrefs): a plain process, a
// normalising one with the peak level, or a loudness-normalising one with
// its loudness target and true-peak ceiling.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "app/dialogs/HeadroomProbe.h"

namespace kv::shell {

class FrmProcessPrefs : public QDialog {
  Q_OBJECT
 public:
  explicit FrmProcessPrefs(QWidget* parent = nullptr);
  ~FrmProcessPrefs() override;

  // Starts the headroom line for a plain process of request (a worker
  // measures while the dialog is open; closing it stops the measurement).
  void ShowHeadroom(HeadroomRequest request);
  void done(int result) override;  // OK and Cancel stop the measurement at once

  // OK: with a normalisation level out of -3 .. 0, a loudness target out of
  // -40 .. -5 LUFS or a ceiling out of -9 .. 0 dBTP the refusal is shown and
  // the dialog stays open.
  void accept() override;

  bool Normalize() const { return option2_->isChecked(); }
  double NormalizeLevel() const { return level_; }
  bool Loudness() const { return option3_->isChecked(); }
  double LoudnessTarget() const { return loudness_; }   // LUFS
  double TruePeakCeiling() const { return ceiling_; }   // dBTP

  QRadioButton* PlainOption() const { return option1_; }
  QRadioButton* NormalizeOption() const { return option2_; }
  QRadioButton* LoudnessOption() const { return option3_; }
  QComboBox* LevelBox() const { return combo_; }
  QComboBox* LoudnessBox() const { return loudnessBox_; }
  QComboBox* CeilingBox() const { return ceilingBox_; }
  QLabel* LoudnessLabel() const { return loudnessLine_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* HeadroomLabel() const { return headroom_; }
  HeadroomProbe* Probe() const { return probe_.get(); }

 private:
  QRadioButton* option1_;
  QRadioButton* option2_;
  QRadioButton* option3_;
  QComboBox* combo_;
  QComboBox* loudnessBox_;
  QComboBox* ceilingBox_;
  QLabel* loudnessLine_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QLabel* headroom_;
  std::unique_ptr<HeadroomProbe> probe_;
  double level_ = 0.0;
  double loudness_ = -16.0, ceiling_ = -1.0;

  void ShowLoudness();  // the loudness line from the probe's figures and the boxes
  void BuildActionFrame();
  void BuildButtonsAndLines();
};

}  // namespace kv::shell
