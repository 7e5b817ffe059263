// The two tip dialogs, frmTips1 (at the first activation of the main window)
// and frmTips2 (after each process). Same layout; each has its own text and
// its own switch, kept in the settings ("Show Tip1", "Show Tip2").
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

namespace kv::shell {

class FrmTips : public QDialog {
  Q_OBJECT
 public:
  // tip: 1 or 2. `showSwitch` is the tip's switch; OK writes it.
  FrmTips(int tip, bool* showSwitch, QWidget* parent = nullptr);

  static QString TipText(int tip);

  // OK: the switch goes off when the box is ticked, on otherwise.
  void accept() override;

  QCheckBox* DontShowBox() const { return check_; }

 private:
  bool* switch_;
  QCheckBox* check_;
  QPushButton* ok_;
};

// Shows tip `tip` modally when its switch is on; returns whether it was shown.
bool ShowTip(int tip, bool* showSwitch, QWidget* parent);

}  // namespace kv::shell
