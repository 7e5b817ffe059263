// The frequency parameters dialog "Freq. parameters" (freqPar): for one band,
// the span its frequency knob covers, its frequency, the knob's scale mode
// and, for a parametric band of filter type 1, the width factor. OK checks
// every value against the band's limits and explains a refusal; on success the
// band model takes the values and the change goes on like a knob turn.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <cstdint>

namespace kv::ui {

class BandControls;

// The value of a box read leniently: blanks first are skipped, then the
// leading digits (for a factor also one decimal point and its digits) count
// and anything from the first other character on is ignored; no digit is 0.
double LenientNumber(const QString& text, bool allowFraction);

// The width factor as its box shows it: the number text (a blank first) with
// at most seven significant digits and no trailing zeros (" 1.5", " 2").
QString FactorText(float factor);

class FreqPar : public QDialog {
  Q_OBJECT
 public:
  // Reads the band model for `band` (0-4) as the dialog opens.
  FreqPar(BandControls& controls, int band, QWidget* parent);

  int Band() const { return band_; }
  bool Committed() const { return committed_; }

  QLineEdit* minBox() const { return minBox_; }          // Text1
  QLineEdit* maxBox() const { return maxBox_; }          // Text2
  QLineEdit* frequencyBox() const { return freqBox_; }   // Text3
  QRadioButton* logOption() const { return logOption_; }       // Option1
  QRadioButton* linearOption() const { return linearOption_; } // Option2
  QComboBox* factorBox() const { return factorBox_; }    // Combo1
  QLabel* factorLabel() const { return factorLabel_; }   // Label1(7)
  QLabel* noticeLabel() const { return notice_; }        // Label2
  QPushButton* okButton() const { return ok_; }          // Command1
  QPushButton* cancelButton() const { return cancel_; }  // Command2

  // The OK steps: a refusal beeps, says why and selects the box to mend;
  // success writes the model, sends the change on and closes the dialog.
  void Confirm();

  // Whichever way the dialog closes without a committed OK: the width factor
  // it opened with goes back and the band's FrequencyTyped is cleared.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Load();
  // Beeps, shows the message and selects the whole text of `box` (when given).
  void Refuse(const QString& text, QWidget* box);
  bool FactorShown() const;

  BandControls& controls_;
  int band_;
  bool committed_ = false;
  float savedFactor_ = 1.0f;  // the band's factor as the dialog opened

  QLineEdit* minBox_ = nullptr;
  QLineEdit* maxBox_ = nullptr;
  QLineEdit* freqBox_ = nullptr;
  QGroupBox* scaleFrame_ = nullptr;
  QRadioButton* logOption_ = nullptr;
  QRadioButton* linearOption_ = nullptr;
  QComboBox* factorBox_ = nullptr;
  QLabel* factorLabel_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace kv::ui
