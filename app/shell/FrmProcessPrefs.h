// The process preferences dialog (frmProcessPrefs): a plain process or a
// normalising one, with the peak level for the latter.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>

namespace kv::shell {

class FrmProcessPrefs : public QDialog {
  Q_OBJECT
 public:
  explicit FrmProcessPrefs(QWidget* parent = nullptr);

  // OK: with a normalisation level out of -3 .. 0 the refusal is shown and
  // the dialog stays open.
  void accept() override;

  bool Normalize() const { return option2_->isChecked(); }
  double NormalizeLevel() const { return level_; }

  QRadioButton* PlainOption() const { return option1_; }
  QRadioButton* NormalizeOption() const { return option2_; }
  QComboBox* LevelBox() const { return combo_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  QRadioButton* option1_;
  QRadioButton* option2_;
  QComboBox* combo_;
  QPushButton* ok_;
  QPushButton* cancel_;
  double level_ = 0.0;
};

}  // namespace kv::shell
