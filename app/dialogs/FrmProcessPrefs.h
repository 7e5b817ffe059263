// The process preferences dialog (frmProcessPrefs): a plain process or a
// normalising one, with the peak level for the latter.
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

  // OK: with a normalisation level out of -3 .. 0 the refusal is shown and
  // the dialog stays open.
  void accept() override;

  bool Normalize() const { return option2_->isChecked(); }
  double NormalizeLevel() const { return level_; }

  QRadioButton* PlainOption() const { return option1_; }
  QRadioButton* NormalizeOption() const { return option2_; }
  QComboBox* LevelBox() const { return combo_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* HeadroomLabel() const { return headroom_; }
  HeadroomProbe* Probe() const { return probe_.get(); }

 private:
  QRadioButton* option1_;
  QRadioButton* option2_;
  QComboBox* combo_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QLabel* headroom_;
  std::unique_ptr<HeadroomProbe> probe_;
  double level_ = 0.0;
};

}  // namespace kv::shell
