// The preferences dialog: the monitor's scale and curve colour, the preview's
// output device and latency, whether window positions are kept at exit, and
// the size every window is drawn at.
// It works on copies in its controls; OK takes them over, Cancel drops them.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTabWidget;
class QWidget;

namespace kv::monitor {
class FrmMonitor;
}

namespace kv::shell {

class FrmPref : public QDialog {
  Q_OBJECT
 public:
  // `monitor` is the monitor window (may be null or hidden).
  FrmPref(QWidget* parent, kv::monitor::FrmMonitor* monitor);

  // Reads the program state into the controls (runs when the dialog is shown).
  void Activate();
  // OK's steps; false when the latency was refused and the dialog stays open.
  bool Ok();
  // "Set": the colour dialog for the curve colour.
  void SetColour();

  QTabBar* Tabs() const { return tabs_; }
  QWidget* Page(int tab) const;  // 0 Monitor, 1 Player, 2 Misc.
  QRadioButton* LogOption() const { return log_; }
  QRadioButton* LinearOption() const { return linear_; }
  QWidget* ColourSample() const { return sample_; }
  QComboBox* DeviceList() const { return devices_; }
  QComboBox* LatencyBox() const { return latency_; }
  QLabel* BufferBytes() const { return bufferBytes_; }
  QLabel* PriorityText() const { return priority_; }  // the sound output's scheduling
  QCheckBox* SavePositions() const { return savePositions_; }
  QCheckBox* MatchLoudness() const { return matchLoudness_; }
  QComboBox* WindowSizeBox() const { return windowSize_; }  // "100 %", "150 %", "200 %"; data: the percentage
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QColor SampleColour() const;

  void accept() override;  // OK (also Enter and the test hook)

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* BuildMonitorPage();
  QWidget* BuildPlayerPage();
  QWidget* BuildMiscPage();
  void BuildButtons();
  void TakeSharedColour();
  void LatencyChanged(const QString& text);
  void SetSampleColour(const QColor& c);

  QPointer<kv::monitor::FrmMonitor> monitor_;
  QTabWidget* tabWidget_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QWidget* pages_[3] = {};
  QRadioButton* log_ = nullptr;
  QRadioButton* linear_ = nullptr;
  QWidget* sample_ = nullptr;
  QPushButton* set_ = nullptr;
  QComboBox* devices_ = nullptr;
  QComboBox* latency_ = nullptr;
  QLabel* bufferBytes_ = nullptr;
  QLabel* priority_ = nullptr;
  QCheckBox* savePositions_ = nullptr;
  QCheckBox* matchLoudness_ = nullptr;
  QComboBox* windowSize_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int32_t activationBlockBytes_ = 0;
  std::string activationDevice_;
};

}  // namespace kv::shell
