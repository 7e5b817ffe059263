// The progress window of a process (frmPct): its caption is the stage
// ("Scanning..." or "Processing..."), its picture box shows the bar whose
// right edge the offline run reports for each block, the label under it the
// stage's share done in percent, and Cancel (or Escape) asks to stop the run.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>

#include "platform/surface/SurfaceWidget.h"

namespace kv::shell {

class FrmPct : public QWidget {
  Q_OBJECT
 public:
  explicit FrmPct(QWidget* parent = nullptr);

  // A new stage: the caption, and an empty bar.
  void SetStage(const QString& caption);
  // The bar up to `right` pixels (1 .. 133), as the offline run computes it.
  void SetBar(int32_t right);
  int32_t Bar() const { return right_; }
  // The share of the stage done, 0 .. 100, shown as "N %".
  void SetPercent(int percent);
  kv::SurfaceWidget* Picture() const { return picture_; }
  QLabel* PercentLabel() const { return percent_; }
  QPushButton* CancelButton() const { return cancel_; }

 signals:
  // Cancel was pressed (once; the button is then disabled until the window goes).
  void cancelRequested();

 protected:
  // No control box: the window goes when its run has ended, not before.
  void closeEvent(QCloseEvent* e) override;

 private:
  void Draw();
  kv::SurfaceWidget* picture_;
  QLabel* percent_;
  QPushButton* cancel_;
  int32_t right_ = 0;
};

}  // namespace kv::shell
